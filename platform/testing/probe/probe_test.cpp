// The probe as a started program carries it: loaded by Qt from the plugin folder (the test's
// environment names it), answering requests put into its folder while events run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <optional>

#include "platform/testing/qt_printers.h"

namespace {

struct Window {
    QWidget top;
    QPushButton* button = new QPushButton(QStringLiteral("Add"), &top);
    QLabel* label = new QLabel(QStringLiteral("3 files"), &top);
    QTreeView* grid = new QTreeView(&top);
    QStandardItemModel model{3, 2};

    Window() {
        top.setObjectName(QStringLiteral("frmTest"));
        button->setObjectName(QStringLiteral("cmdAdd"));
        label->setObjectName(QStringLiteral("lblCount"));
        grid->setObjectName(QStringLiteral("grdFiles"));
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c)
                model.setItem(r, c, new QStandardItem(QStringLiteral("r%1c%2").arg(r).arg(c)));
        grid->setModel(&model);
        auto* layout = new QVBoxLayout(&top);
        for (QWidget* w : {static_cast<QWidget*>(button), static_cast<QWidget*>(label),
                           static_cast<QWidget*>(grid)})
            layout->addWidget(w);
        top.resize(400, 300);
        top.show();
    }
};

QString probeFolder() {
    return QDir(qEnvironmentVariable("MLW_PROBE_DIR"))
        .filePath(QString::number(QCoreApplication::applicationPid()));
}

// Puts a request into the probe's folder as an asker does (renamed into place) and runs
// events until the answer stands there.
std::optional<QJsonObject> ask(const QByteArray& request) {
    const QDir dir(probeFolder());
    QFile::remove(dir.filePath(QStringLiteral("state.json")));
    const QString part = dir.filePath(QStringLiteral("request.part"));
    {
        QFile f(part);
        if (!f.open(QIODevice::WriteOnly) || f.write(request) != request.size()) return {};
    }
    if (std::rename(QFile::encodeName(part).constData(),
                    QFile::encodeName(dir.filePath(QStringLiteral("request"))).constData()) != 0)
        return {};
    const QDeadlineTimer deadline(20000);
    QFile answer(dir.filePath(QStringLiteral("state.json")));
    while (!answer.exists() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!answer.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(answer.readAll()).object();
}

// The one visible window's controls by name.
QJsonObject controlsOf(const QJsonObject& state) {
    QJsonObject byName;
    const QJsonArray windows = state.value(QLatin1String("windows")).toArray();
    if (windows.size() != 1) return byName;
    for (const QJsonValue& c : windows.first().toArray())
        byName.insert(c.toObject().value(QLatin1String("name")).toString(), c);
    return byName;
}

class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariable("MLW_PROBE_DIR").isEmpty())
            GTEST_SKIP() << "the probe is loaded only when the test's environment names it";
        ASSERT_TRUE(QDir(probeFolder()).exists()) << "the probe was not loaded";
    }
    Window window;
};

// An empty request, as the stories make, is told everything: every control, the rows.
TEST_F(ProbeTest, AnEmptyRequestTellsEveryControlWithTheGridsRows) {
    // Once the X server mapped it, the window is told exposed: a story clicks it only then.
    const QDeadlineTimer mapped(20000);
    while (!(window.top.windowHandle() && window.top.windowHandle()->isExposed()) &&
           !mapped.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const auto state = ask({});
    ASSERT_TRUE(state);
    const QJsonObject c = controlsOf(*state);
    EXPECT_TRUE(c[QLatin1String("frmTest")][QLatin1String("exposed")].toBool());
    for (const char* name : {"frmTest", "cmdAdd", "lblCount", "grdFiles"})
        EXPECT_TRUE(c.contains(QLatin1String(name))) << name;
    EXPECT_EQ(c[QLatin1String("lblCount")][QLatin1String("text")].toString(), "3 files");
    const QJsonArray rows = c[QLatin1String("grdFiles")][QLatin1String("rows")].toArray();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2][QLatin1String("texts")].toArray()[1].toString(), "r2c1");
}

// A request that names what it judges is told the window and those controls, the rows only
// of the grids it names for them: asked again at once, it must cost the program next to
// nothing.
TEST_F(ProbeTest, ABriefRequestTellsTheWindowAndTheNamedControlsAlone) {
    struct Case {
        const char* request;
        QStringList told;
        bool rows;
    };
    const Case cases[] = {
        {R"({"names": ["grdFiles", "cmdAdd", "qt_msgbox_label"]})",
         {"frmTest", "grdFiles", "cmdAdd"},
         false},
        {R"({"names": ["grdFiles"], "rows": ["grdFiles"]})", {"frmTest", "grdFiles"}, true},
        {R"({"names": []})", {"frmTest"}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request);
        const auto state = ask(k.request);
        ASSERT_TRUE(state);
        const QJsonObject c = controlsOf(*state);
        QStringList told = c.keys();
        QStringList wanted = k.told;
        told.sort();
        wanted.sort();
        EXPECT_EQ(told, wanted);
        const QJsonObject top = c[QLatin1String("frmTest")].toObject();
        EXPECT_TRUE(top.contains(QLatin1String("modal")));
        if (!c.contains(QLatin1String("grdFiles"))) continue;
        const QJsonObject grid = c[QLatin1String("grdFiles")].toObject();
        EXPECT_EQ(grid[QLatin1String("rowCount")].toInt(), 3);
        EXPECT_EQ(grid.contains(QLatin1String("rows")), k.rows);
    }
    // Asked in full again, it tells everything once more.
    const auto full = ask({});
    ASSERT_TRUE(full);
    const QJsonObject c = controlsOf(*full);
    for (const char* name : {"frmTest", "cmdAdd", "lblCount", "grdFiles"})
        EXPECT_TRUE(c.contains(QLatin1String(name))) << name;
    EXPECT_TRUE(c[QLatin1String("grdFiles")].toObject().contains(QLatin1String("rows")));
}

}  // namespace
