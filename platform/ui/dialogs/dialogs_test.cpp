#include "platform/ui/dialogs/dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <memory>

#include "platform/testing/pictures.h"

using namespace platform::ui;

TEST(ScriptedDialogs, AnswersInOrderAndRecordsUnexpectedPrompts) {
    auto owned = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs* d = owned.get();
    Dialogs::setInstance(std::move(owned));
    d->expectMessage("Eject iPod?", mb::Yes);
    d->expectInput("playlist name", QStringLiteral("Road trip"));
    d->expectInput("another", std::nullopt);

    EXPECT_EQ(MsgBox("Eject iPod?", mb::YesNo | mb::Question), mb::Yes);
    EXPECT_EQ(InputBox("Enter the playlist name"), std::optional<QString>("Road trip"));
    EXPECT_EQ(InputBox("another one"), std::nullopt);
    EXPECT_TRUE(d->failures().isEmpty());
    EXPECT_EQ(d->seen()[0].title, "Mellowin");  // no title of its own: the program's

    // Out of script: answered with Cancel and recorded.
    EXPECT_EQ(MsgBox("Surprise", mb::OkCancel), mb::Cancel);
    // Wrong text: also recorded.
    d->expectMessage("expected text");
    MsgBox("other text");
    EXPECT_EQ(d->failures().size(), 2);
    Dialogs::setInstance(nullptr);
}

// The import's end box lists every song not added, one a line: two thousand of them must
// still leave the box, and its OK button, on the screen, with every line readable.
TEST(QtDialogs, AMessageOfThousandsOfLinesStaysOnTheScreen) {
    QStringList lines;
    for (int i = 1; i <= 2000; ++i)
        lines << QStringLiteral("F:\\Music\\Song %1.mp3 is on the iPod already").arg(i);
    const QString text = QStringLiteral("0 of 2000 songs added.\r\n\r\n") + lines.join("\r\n");
    QRect shown, screen;
    QString details, summary;
    bool found = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            found = true;
            shown = box->frameGeometry();
            screen = box->screen()->availableGeometry();
            details = box->detailedText();
            summary = box->text();
            testing_support::saveSnapshot(QStringLiteral("dialogs"), box->grab().toImage(),
                                          QStringLiteral("message-of-2000-lines"));
            box->button(QMessageBox::Ok)->click();
        }
    });
    QtDialogs dialogs;
    EXPECT_EQ(dialogs.messageBox(text, mb::OkOnly | mb::Exclamation, "Mellowin"), mb::Ok);
    ASSERT_TRUE(found);
    EXPECT_LE(shown.height(), screen.height()) << shown.height() << " on " << screen.height();
    EXPECT_TRUE(screen.contains(shown.bottomRight())) << shown.y() << "+" << shown.height();
    EXPECT_TRUE(summary.startsWith("0 of 2000 songs added.")) << summary.left(80).toStdString();
    EXPECT_TRUE(summary.contains("and 1")) << summary.right(120).toStdString();
    // Every line is in the box's details, whole.
    for (int i : {1, 1000, 2000}) EXPECT_TRUE(details.contains(lines[i - 1])) << i;
}

// A short prompt under a long title: the box is as wide as its title needs, or the window
// manager cuts the title, and the title is what tells one "Set" question from another.
TEST(QtDialogs, AnInputBoxIsWideEnoughForItsTitle) {
    const QString title = QStringLiteral("Multiple change of comment");
    int width = 0, titleWidth = 0;
    bool found = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QDialog*>(w);
            if (!box || !box->isVisible()) continue;
            found = true;
            width = box->width();
            QFont bold = box->font();
            bold.setBold(true);
            titleWidth = QFontMetrics(bold).horizontalAdvance(box->windowTitle());
            box->reject();
        }
    });
    QtDialogs dialogs;
    EXPECT_EQ(dialogs.inputBox(QStringLiteral("Enter new comment:"), title, QString()),
              std::nullopt);
    ASSERT_TRUE(found);
    // Room beside the title for the title bar's icon and three buttons.
    EXPECT_GE(width, titleWidth + 100) << width << " for a title of " << titleWidth;
}

// A run's end that would take its window down waits while a question stands over the windows,
// runs once it is answered, and never runs for an owner that has gone.
TEST(AfterQuestions, WaitsForTheQuestionStandingAndForgetsAGoneOwner) {
    QObject owner;
    int ran = 0;
    platform::ui::afterQuestions(&owner, [&] { ++ran; });
    EXPECT_EQ(ran, 1);  // none stands: at once

    QDialog question;
    question.setWindowModality(Qt::ApplicationModal);
    question.show();
    ASSERT_TRUE(QApplication::activeModalWidget());
    platform::ui::afterQuestions(&owner, [&] { ++ran; });
    auto gone = std::make_unique<QObject>();
    platform::ui::afterQuestions(gone.get(), [&] { ran += 100; });
    gone.reset();
    QTest::qWait(300);
    EXPECT_EQ(ran, 1);
    question.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran == 2; }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(ran, 2);
}
