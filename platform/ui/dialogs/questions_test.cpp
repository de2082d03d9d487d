// A program of its own: no one answering is for the rest of the program's life.
#include "platform/ui/dialogs/questions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include "platform/ui/dialogs/dialogs.h"

using namespace platform::ui;

namespace {

QMessageBox* shownBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

}  // namespace

// Once no one answers, the question open closes with its closing's answer and every loop of
// the program ends with the code given; a question asked later never shows.
TEST(Questions, NoOneAnsweringEndsTheOpenQuestionAndEachLaterOne) {
    QtDialogs dialogs;
    QEventLoop program;  // the program's own loop, under the question's
    int answer = 0;
    bool shown = false;
    QTimer::singleShot(0, &program, [&] {
        QTimer::singleShot(50, &program, [&] {
            shown = shownBox() != nullptr;
            endAtQuestions(7);
        });
        answer = dialogs.messageBox(QStringLiteral("Overwrite the copy?"), mb::YesNo, {});
    });
    // A box nobody closes fails the test instead of holding it.
    QTimer::singleShot(30000, &program, [&] {
        if (QMessageBox* box = shownBox()) box->reject();
        program.exit(-1);
    });
    EXPECT_EQ(program.exec(), 7);
    EXPECT_TRUE(shown);
    EXPECT_EQ(answer, mb::No);
    EXPECT_EQ(shownBox(), nullptr);

    EXPECT_EQ(dialogs.messageBox(QStringLiteral("Retry?"), mb::RetryCancel, {}), mb::Cancel);
    EXPECT_EQ(dialogs.messageBox(QStringLiteral("Done."), mb::OkOnly, {}), mb::Ok);
    EXPECT_EQ(dialogs.inputBox(QStringLiteral("Name?"), {}, QStringLiteral("x")), std::nullopt);
    EXPECT_EQ(dialogs.pickFolder(QStringLiteral("Where?"), {}), QString());
    EXPECT_EQ(shownBox(), nullptr);
}
