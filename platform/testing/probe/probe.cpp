// What a scenario test sees of a started program: a Qt generic plugin, loaded only when the
// test asks for it (QT_QPA_GENERIC_PLUGINS=mlwprobe), that answers a request file in
// MLW_PROBE_DIR with every visible window, control, list row and menu entry: its name, kind,
// text, state and place on the screen. It only reads; the test drives the program through
// the X server like a user, and this tells it where to click and what the user now sees.
// A request that names the controls it judges ({"names": [...], "rows": [...]}) is answered
// with the visible windows and those controls alone, the rows only of the views named in
// "rows": a bench that asks again at once while the program works would otherwise take the
// window's thread for every grid's rows and every control's properties at each answer.
// It also counts the window manager's closes the program received ("closes"): a story that
// sends one can tell a close the program got from one that reached no window.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractNativeEventFilter>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QGenericPlugin>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QSet>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <xcb/xcb.h>

namespace {

QJsonArray rectOf(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

QJsonArray globalRect(const QWidget* w, const QRect& local) {
    return rectOf(QRect(w->mapToGlobal(local.topLeft()), local.size()));
}

// Rows of a list or grid as the user sees them; rows scrolled out of sight have no place.
QJsonArray rowsOf(const QAbstractItemView* view) {
    QJsonArray rows;
    const QAbstractItemModel* model = view->model();
    if (!model) return rows;
    const QWidget* port = view->viewport();
    int budget = 400;
    // A list that names its rows' icon numbers (the suite's list view) has them told.
    const int iconRole = model->roleNames().key("smallIcon", -1);
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
        const int count = model->rowCount(parent);
        for (int r = 0; r < count && budget > 0; ++r) {
            const QModelIndex first = model->index(r, 0, parent);
            QRect place = view->visualRect(first);
            QJsonArray texts;
            for (int c = 0; c < model->columnCount(parent); ++c) {
                const QModelIndex cell = model->index(r, c, parent);
                texts.append(model->data(cell, Qt::DisplayRole).toString());
                if (c > 0) place = place.united(view->visualRect(cell));
            }
            const bool seen = place.isValid() && port->rect().intersects(place);
            if (seen || depth == 0) {
                QJsonObject row{{"row", r},
                                {"depth", depth},
                                {"texts", texts},
                                {"selected", view->selectionModel() &&
                                                 view->selectionModel()->isSelected(first)}};
                const QVariant check = model->data(first, Qt::CheckStateRole);
                if (check.isValid()) row["checked"] = check.toInt();
                if (iconRole >= 0) {
                    const QVariant icon = model->data(first, iconRole);
                    if (icon.isValid()) row["icon"] = icon.toInt();
                }
                if (seen) row["rect"] = globalRect(port, place.intersected(port->rect()));
                rows.append(row);
                --budget;
            }
            if (model->hasChildren(first)) walk(first, depth + 1);
        }
    };
    walk(QModelIndex(), 0);
    return rows;
}

// How much of a control is told: everything, or what a brief request judges.
struct Detail {
    bool rows = true;
    bool properties = true;
};

QJsonObject describe(QWidget* w, Detail detail = {}) {
    QJsonObject o{{"cls", QString::fromLatin1(w->metaObject()->className())},
                  {"name", w->objectName()},
                  {"rect", globalRect(w, w->rect())},
                  {"enabled", w->isEnabled()}};
    if (w->isWindow()) {
        o["title"] = w->windowTitle();
        o["frame"] = rectOf(w->frameGeometry());
        o["maximized"] = w->isMaximized();
        o["modal"] = w->isModal();
        o["active"] = w->isActiveWindow();
        // Shown is not yet mapped: a click before the X server maps the window falls through it.
        const QWindow* handle = w->windowHandle();
        o["exposed"] = handle && handle->isExposed();
    }
    if (!w->toolTip().isEmpty()) o["tip"] = w->toolTip();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        o["text"] = b->text();
        if (b->isCheckable()) o["checked"] = b->isChecked();
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        o["text"] = l->text();
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        o["text"] = e->text();
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        o["text"] = c->currentText();
        QJsonArray items;
        for (int i = 0; i < c->count(); ++i) items.append(c->itemText(i));
        o["items"] = items;
    } else if (auto* t = qobject_cast<QPlainTextEdit*>(w)) {
        o["text"] = t->toPlainText();
    } else if (auto* t = qobject_cast<QTextEdit*>(w)) {
        o["text"] = t->toPlainText();
    } else if (auto* s = qobject_cast<QAbstractSlider*>(w)) {
        o["value"] = s->value();
        o["min"] = s->minimum();
        o["max"] = s->maximum();
    }
    if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
        o["rowCount"] = v->model() ? v->model()->rowCount() : 0;
        if (detail.rows) o["rows"] = rowsOf(v);
        if (auto* tree = qobject_cast<QTreeView*>(v); tree && !tree->isHeaderHidden()) {
            QJsonArray heads;
            const QHeaderView* h = tree->header();
            for (int c = 0; c < h->count(); ++c)
                heads.append(
                    QJsonObject{{"text", v->model()->headerData(c, Qt::Horizontal).toString()},
                                {"rect", globalRect(h, QRect(h->sectionViewportPosition(c), 0,
                                                             h->sectionSize(c), h->height()))}});
            o["headers"] = heads;
        }
    }
    if (auto* tabs = qobject_cast<QTabBar*>(w)) {
        QJsonArray list;
        for (int i = 0; i < tabs->count(); ++i)
            list.append(
                QJsonObject{{"text", tabs->tabText(i)}, {"rect", globalRect(w, tabs->tabRect(i))}});
        o["tabs"] = list;
        o["current"] = tabs->currentIndex();
    }
    QJsonArray actions;
    if (auto* menu = qobject_cast<QMenu*>(w)) {
        for (QAction* a : menu->actions())
            if (a->isVisible() && !a->isSeparator())
                actions.append(QJsonObject{{"text", a->text()},
                                           {"enabled", a->isEnabled()},
                                           {"checked", a->isChecked()},
                                           {"rect", globalRect(w, menu->actionGeometry(a))}});
    } else if (auto* bar = qobject_cast<QMenuBar*>(w)) {
        for (QAction* a : bar->actions())
            if (a->isVisible() && !a->isSeparator())
                actions.append(QJsonObject{{"text", a->text()},
                                           {"enabled", a->isEnabled()},
                                           {"rect", globalRect(w, bar->actionGeometry(a))}});
    }
    if (!actions.isEmpty()) o["actions"] = actions;
    if (!detail.properties) return o;
    // The suite's own controls keep their state in designed properties (Caption, Value, ...).
    const QMetaObject* meta = w->metaObject();
    for (int i = QWidget::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        const QVariant v = p.read(w);
        switch (v.metaType().id()) {
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::Short:
            case QMetaType::Long:
            case QMetaType::LongLong:
            case QMetaType::Double:
            case QMetaType::QString:
                o[QStringLiteral("p.") + QLatin1String(p.name())] = QJsonValue::fromVariant(v);
                break;
            default:
                break;
        }
    }
    return o;
}

// What a request asks for: nothing named means everything.
struct Wanted {
    bool brief = false;
    QSet<QString> names;
    QSet<QString> rows;
};

Wanted wantedOf(const QByteArray& request) {
    Wanted wanted;
    const QJsonObject asked = QJsonDocument::fromJson(request).object();
    if (!asked.contains(QLatin1String("names"))) return wanted;
    wanted.brief = true;
    for (const QJsonValue& n : asked.value(QLatin1String("names")).toArray())
        wanted.names.insert(n.toString());
    for (const QJsonValue& n : asked.value(QLatin1String("rows")).toArray())
        wanted.rows.insert(n.toString());
    return wanted;
}

// A window always opens its list (its state tells whether it is modal); a brief request
// gets the controls it names after it.
void collect(QWidget* w, const Wanted& wanted, QJsonArray& out) {
    if (!w->isVisible()) return;
    if (!wanted.brief)
        out.append(describe(w));
    else if (w->isWindow() || wanted.names.contains(w->objectName()))
        out.append(describe(w, {wanted.rows.contains(w->objectName()), false}));
    for (QObject* child : w->children())
        if (auto* cw = qobject_cast<QWidget*>(child); cw && !cw->isWindow())
            collect(cw, wanted, out);
}

// The window manager's closes (WM_DELETE_WINDOW) as they come from the X server, before Qt
// or any filter of the program's sees them.
class WindowManagerCloses : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        auto* asked = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (asked->format != 32) return false;
        if (!protocols_) {
            auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
            if (!x11) return false;
            protocols_ = atom(x11->connection(), "WM_PROTOCOLS");
            deleteWindow_ = atom(x11->connection(), "WM_DELETE_WINDOW");
        }
        if (asked->type == protocols_ && asked->data.data32[0] == deleteWindow_) ++count;
        return false;
    }
    int count = 0;

private:
    static xcb_atom_t atom(xcb_connection_t* c, const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 1, static_cast<uint16_t>(qstrlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    }
    xcb_atom_t protocols_ = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow_ = XCB_ATOM_NONE;
};

class Probe : public QObject {
public:
    // Each program answers in a folder named by its process id: a program started by another
    // inherits the same MLW_PROBE_DIR.
    explicit Probe(const QString& folder)
        : dir_(QDir(folder).filePath(QString::number(QCoreApplication::applicationPid()))) {
        dir_.mkpath(QStringLiteral("."));
        qApp->installNativeEventFilter(&closes_);
        // A request is answered as soon as the window's events run: a tick of its own would
        // add up to a tick to every wait a test or a bench times. The tick stays only where
        // the folder cannot be watched.
        if (watcher_.addPath(dir_.path())) {
            connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &Probe::poll);
            // A request made before the watch began.
            QTimer::singleShot(0, this, &Probe::poll);
        } else {
            timer_.setInterval(50);
            connect(&timer_, &QTimer::timeout, this, &Probe::poll);
            timer_.start();
        }
    }

private:
    void poll() {
        // The request goes before the answer is written: a test that reads the answer may
        // ask again at once, and removing the request after the answer would swallow that
        // next request and leave the test waiting as if the program were frozen. An asker
        // renames its request into place, so what is read here is whole.
        QFile request(dir_.filePath(QStringLiteral("request")));
        if (!request.open(QIODevice::ReadOnly)) return;
        const Wanted wanted = wantedOf(request.readAll());
        request.close();
        if (!request.remove()) return;
        QJsonArray windows;
        // The windows' named timers that count their ticks: how far the program's own time
        // has gone, for a test that must see a moment pass before it says nothing happened.
        QJsonObject ticks;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            QJsonArray controls;
            collect(top, wanted, controls);
            windows.append(controls);
            for (QObject* child : top->children()) {
                if (child->isWidgetType() || child->objectName().isEmpty()) continue;
                const QVariant count = child->property("Ticks");
                if (count.isValid()) ticks[child->objectName()] = count.toInt();
            }
        }
        QJsonObject state{{"pid", QCoreApplication::applicationPid()},
                          {"windows", windows},
                          {"closes", closes_.count},
                          {"ticks", ticks}};
        if (QWidget* focus = QApplication::focusWidget()) state["focus"] = focus->objectName();
        if (QWidget* modal = QApplication::activeModalWidget())
            state["modal"] = modal->windowTitle();
        // Written beside and renamed, so the reader sees the answer whole; never waited onto
        // the disk (a reader on the same machine needs no more), as that wait on a busy disk
        // held the window's thread and showed as the program's own stall.
        const QString answer = dir_.filePath(QStringLiteral("state.json"));
        QFile out(answer + QStringLiteral(".part"));
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            const QByteArray bytes = QJsonDocument(state).toJson(QJsonDocument::Compact);
            const bool whole = out.write(bytes) == bytes.size() && out.flush();
            out.close();
            if (whole)
                ::rename(QFile::encodeName(out.fileName()).constData(),
                         QFile::encodeName(answer).constData());
        }
    }
    QDir dir_;
    WindowManagerCloses closes_;
    QFileSystemWatcher watcher_;
    QTimer timer_;
};

}  // namespace

class ProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "probe.json")
public:
    QObject* create(const QString& key, const QString&) override {
        const QString folder = qEnvironmentVariable("MLW_PROBE_DIR");
        if (key.compare(QLatin1String("mlwprobe"), Qt::CaseInsensitive) != 0 || folder.isEmpty())
            return nullptr;
        return new Probe(folder);
    }
};

#include "probe.moc"
