#pragma once
// The questions a program has open, for a program no one answers any more: a worker whose
// starter has ended ends at its questions instead of standing on the screen.

namespace platform::ui {

// From now on no one answers: each question open now is closed unanswered, and so is each one
// asked later, before it shows; either way every event loop of the program then ends with
// `exitCode`, so that the program leaves through its own closing path and nothing it does is
// cut off halfway. An unanswered question gives what closing it gives: Cancel, No, or OK for a
// box of OK alone; nothing for an input box or a picker. On the window's thread.
void endAtQuestions(int exitCode);

// Held while a question waits for its answer (a box, a picker, or a program's own window that
// waits to be read): what endAtQuestions() closes. A question whose wait says `unanswered()`
// before it shows is not shown; after its wait it gives its closing's answer.
class QuestionWait {
public:
    QuestionWait();
    ~QuestionWait();
    QuestionWait(const QuestionWait&) = delete;
    QuestionWait& operator=(const QuestionWait&) = delete;
    bool unanswered() const;
};

}  // namespace platform::ui
