#include "platform/ui/dialogs/dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "platform/fs/fs.h"
#include "platform/testing/pictures.h"
#include "platform/testing/qt_printers.h"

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

namespace {

QString windowsForm(const QString& native) {
    return QString::fromStdString(platform::fs::toWindows(native.toStdString()));
}

// What a picker showed when it came up, and the answer the test gave it there.
struct PickerSeen {
    QPointer<QFileDialog> picker;
    QString title, folder, typed, filter;
    QStringList filters;
    bool anyChosen = false;
};

// Whether the picker's list shows a file of that name, waited for as the folder is read.
bool listsSoon(QFileDialog& picker, const QString& name) {
    auto* list = picker.findChild<QListView*>(QStringLiteral("listView"));
    return QTest::qWaitFor(
        [&] {
            const QModelIndex root = list->rootIndex();
            for (int row = 0; row < list->model()->rowCount(root); ++row)
                if (list->model()->index(row, 0, root).data().toString() == name) return true;
            return false;
        },
        10000);
}

// Runs `ask` with `answer` given to the picker it brings up; what the picker showed first. A
// picker still up long after is closed, so a fault fails the test instead of holding it.
template <typename Ask>
PickerSeen answerPicker(Ask ask, std::function<void(QFileDialog&)> answer) {
    PickerSeen seen;
    QTimer poll;
    QElapsedTimer since;
    since.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (since.elapsed() > 20000) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* up = qobject_cast<QDialog*>(w); up && up->isVisible()) {
                    ADD_FAILURE() << "left up: " << up->windowTitle().toStdString();
                    up->reject();
                }
            return;
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* picker = qobject_cast<QFileDialog*>(w);
            if (seen.picker || !picker || !picker->isVisible()) continue;
            seen.picker = picker;
            seen.title = picker->windowTitle();
            seen.folder = picker->directory().absolutePath();
            seen.filters = picker->nameFilters();
            seen.filter = picker->selectedNameFilter();
            if (auto* typed = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                seen.typed = typed->text();
            for (auto* view : picker->findChildren<QAbstractItemView*>())
                if (view->objectName() == QLatin1String("listView") ||
                    view->objectName() == QLatin1String("treeView"))
                    seen.anyChosen |= view->selectionModel()->hasSelection();
            answer(*picker);
            return;
        }
    });
    poll.start(20);
    ask();
    return seen;
}

}  // namespace

// A picker is kept for the program's life, yet each ask finds it as a picker made for that ask
// would be: the ask's title and filters with the first chosen, nothing typed or chosen from
// the ask before, the ask's folder, or else the folder the last picker of any kind was left in.
TEST(QtDialogs, AKeptPickerShowsEachAskAsANewOneWould) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString a = QDir(root.path()).filePath("a"), b = QDir(root.path()).filePath("b");
    for (const QString& folder : {a, b}) ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& file : {a + "/one.mp3", b + "/three.mp3", b + "/notes.txt"}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QtDialogs dialogs;
    QString got;
    bool listed = false, chosenThere = false;

    // Chosen in another folder than the one asked: the user went there and picked a file.
    const PickerSeen first = answerPicker(
        [&] {
            got = dialogs.openFile("Load a sound file", "Sounds|*.mp3;*.wav|All files|*.*",
                                   windowsForm(a));
        },
        [&](QFileDialog& picker) {
            picker.setDirectory(b);
            auto* list = picker.findChild<QListView*>(QStringLiteral("listView"));
            listed = listsSoon(picker, "three.mp3");
            picker.selectNameFilter("All files (*.*)");
            for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
                if (QModelIndex i = list->model()->index(row, 0, list->rootIndex());
                    i.data().toString() == "three.mp3")
                    list->setCurrentIndex(i);  // as a click on it does
            chosenThere = list->selectionModel()->hasSelection();
            static_cast<QDialog&>(picker).accept();  // as the Open button does
        });
    ASSERT_TRUE(first.picker);
    EXPECT_EQ(first.title, "Load a sound file");
    EXPECT_EQ(first.folder, QDir(a).absolutePath());
    EXPECT_EQ(first.filters, QStringList({"Sounds (*.mp3 *.wav)", "All files (*.*)"}));
    EXPECT_EQ(got, windowsForm(b + "/three.mp3"));
    EXPECT_TRUE(listed);
    EXPECT_TRUE(chosenThere);

    // A file written while the picker is hidden.
    {
        QFile f(b + "/new.mp3");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    // The same picker, asked again with no folder: where it was left, its folder read afresh,
    // with nothing of the first ask's choice in it.
    bool listedNew = false;
    const PickerSeen second = answerPicker(
        [&] {
            got = dialogs.openFile("Preload a sound file", "Sounds|*.mp3;*.wav|All files|*.*", {});
        },
        [&](QFileDialog& picker) {
            listedNew = listsSoon(picker, "new.mp3");
            picker.reject();
        });
    ASSERT_TRUE(first.picker) << "the picker was taken down after its ask";
    EXPECT_EQ(second.picker, first.picker);
    EXPECT_EQ(second.title, "Preload a sound file");
    EXPECT_EQ(second.folder, QDir(b).absolutePath());
    EXPECT_EQ(second.filter, "Sounds (*.mp3 *.wav)");
    EXPECT_EQ(second.typed, "");
    EXPECT_TRUE(listedNew);
    EXPECT_FALSE(second.anyChosen);
    EXPECT_EQ(got, "");

    // A save picker asked with a file: the file's folder, its name typed.
    const PickerSeen save = answerPicker(
        [&] {
            got = dialogs.saveFile("Save file as...", "Wave|*.wav", windowsForm(a + "/new.wav"));
        },
        [](QFileDialog& picker) { picker.reject(); });
    EXPECT_EQ(save.folder, QDir(a).absolutePath());
    EXPECT_EQ(save.typed, "new.wav");

    // A folder picker with no title of its own, and the open picker again: both where the save
    // picker was left, though the open picker itself was last in another folder.
    const PickerSeen folder = answerPicker([&] { got = dialogs.pickFolder({}, {}); },
                                           [](QFileDialog& picker) { picker.reject(); });
    EXPECT_EQ(folder.title, QFileDialog::tr("Find Directory"));
    EXPECT_EQ(folder.folder, QDir(a).absolutePath());
    const PickerSeen third =
        answerPicker([&] { got = dialogs.openFile("Select Skin", "Skin|*.sk|Text|*.txt", {}); },
                     [](QFileDialog& picker) { picker.reject(); });
    EXPECT_EQ(third.picker, first.picker);
    EXPECT_EQ(third.folder, QDir(a).absolutePath());
    EXPECT_EQ(third.filters, QStringList({"Skin (*.sk)", "Text (*.txt)"}));

    // Answered by typing a path, with the completion list open: nothing of the picker stays
    // up to take the program's next click.
    bool listOpen = false;
    answerPicker([&] { got = dialogs.openFile("Load a sound file", "Sounds|*.mp3", {}); },
                 [&](QFileDialog& picker) {
                     auto* typed = picker.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                     typed->setFocus();
                     QTest::keyClicks(typed, b + "/thr");
                     listOpen = QTest::qWaitFor(
                         [] { return QApplication::activePopupWidget() != nullptr; }, 10000);
                     typed->setText(b + "/three.mp3");
                     QTest::keyClick(typed, Qt::Key_Return);
                 });
    EXPECT_TRUE(listOpen);
    EXPECT_EQ(got, windowsForm(b + "/three.mp3"));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QFileDialog*>(w) && w->isVisible()) << "a picker left up";
}
