#include "main/shell/frm_main.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <type_traits>
#include <utility>

#include "common/globals.h"
#include "controls/choice_box.h"
#include "drawn/active_button.h"
#include "drawn/uc_slider.h"
#include "drawn/xp_progress_bar.h"
#include "main/database/db_globals.h"
#include "main/shell/drive_space.h"
#include "main/shell/player_pictures.h"
#include "platform/fs/fs.h"
#include "platform/media/player.h"
#include "platform/ui/control_support/control_support.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/gdi/gdi.h"

namespace {

using platform::gdi::kTwipsPerPixel;

using platform::gdi::twipsToWholePixels;

// The window's colours: a dark blue-grey for the strips, light panels between them.
const QColor kStripColor(57, 67, 103);
const QColor kStripLight(84, 97, 143);
const QColor kWindowColor(226, 229, 238);
const QColor kPanelColor(245, 246, 250);
const QColor kToolsColor(236, 238, 245);

void setBackground(QWidget* w, const QColor& c) {
    platform::ui::setColours(w, QPalette::Window, c);
}

// A mode button's four pictures: its caption on a rounded tab in the strip's colours.
QImage modeButtonPicture(const QString& caption, QSize size, int look) {
    QImage img(size, QImage::Format_ARGB32);
    img.fill(kStripColor);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QColor top, bottom, text = Qt::white;
    switch (look) {
        case 0:  // up
            top = kStripLight;
            bottom = kStripColor.darker(110);
            break;
        case 1:  // down: the mode shown
            top = QColor(242, 244, 250);
            bottom = QColor(205, 212, 232);
            text = kStripColor;
            break;
        case 2:  // hot
            top = kStripLight.lighter(125);
            bottom = kStripLight;
            break;
        default:  // disabled
            top = kStripColor.lighter(115);
            bottom = kStripColor;
            text = QColor(140, 148, 175);
            break;
    }
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    QPainterPath path;
    path.addRoundedRect(QRectF(1.5, 1.5, size.width() - 3, size.height() - 3), 6, 6);
    p.fillPath(path, g);
    p.setPen(QPen(kStripColor.darker(140), 1));
    p.drawPath(path);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    p.setPen(text);
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, caption);
    return img;
}

QStyle::StandardPixmap toolPixmap(shell::Icon icon) {
    switch (icon) {
        case shell::Icon::Settings:
            return QStyle::SP_FileDialogDetailedView;
        case shell::Icon::About:
            return QStyle::SP_MessageBoxInformation;
        case shell::Icon::Help:
            return QStyle::SP_DialogHelpButton;
        case shell::Icon::Backup:
            return QStyle::SP_DriveHDIcon;
        case shell::Icon::Find:
            return QStyle::SP_FileDialogContentsView;
        default:
            return QStyle::SP_TrashIcon;
    }
}

// The tool panel's pictures as a style drew them, kept while that style lasts.
struct ToolPictures {
    QPointer<QStyle> style;
    QHash<QPair<int, int>, QPixmap> made;  // by picture and side
};

ToolPictures& toolPictures() {
    static ToolPictures pictures;
    // Pictures belong to the application: they go with it, not after it.
    static const bool goWithTheApplication = [] {
        qAddPostRoutine([] { toolPictures().made.clear(); });
        return true;
    }();
    (void)goWithTheApplication;
    return pictures;
}

QPixmap toolPicture(QStyle* style, shell::Icon icon, int side) {
    ToolPictures& kept = toolPictures();
    if (kept.style != style) {
        kept.made.clear();
        kept.style = style;
    }
    const QStyle::StandardPixmap which = toolPixmap(icon);
    const QPair<int, int> key(static_cast<int>(which), side);
    if (const auto it = kept.made.constFind(key); it != kept.made.constEnd()) return *it;
    return *kept.made.insert(key, style->standardIcon(which).pixmap(side, side));
}

shell::Transport transportOf(shell::Icon icon) {
    switch (icon) {
        case shell::Icon::Previous:
            return shell::Transport::Previous;
        case shell::Icon::Play:
            return shell::Transport::Play;
        case shell::Icon::Pause:
            return shell::Transport::Pause;
        case shell::Icon::Stop:
            return shell::Transport::Stop;
        case shell::Icon::Next:
            return shell::Transport::Next;
        case shell::Icon::Shuffle:
            return shell::Transport::Shuffle;
        default:
            return shell::Transport::Repeat;
    }
}

// The class every control of a kind is made as, and so the class of its member.
const QMetaObject* classOf(shell::Kind kind) {
    switch (kind) {
        case shell::Kind::Picture:
            return &QWidget::staticMetaObject;
        case shell::Kind::Frame:
            return &QGroupBox::staticMetaObject;
        case shell::Kind::ModeButton:
            return &ActiveButton::staticMetaObject;
        case shell::Kind::PlayerButton:
        case shell::Kind::Button:
            return &QPushButton::staticMetaObject;
        case shell::Kind::ToolImage:
        case shell::Kind::Label:
            return &QLabel::staticMetaObject;
        case shell::Kind::Text:
            return &QLineEdit::staticMetaObject;
        case shell::Kind::Combo:
            return &QComboBox::staticMetaObject;
        case shell::Kind::List:
            return &QAbstractItemView::staticMetaObject;
        case shell::Kind::Check:
            return &CheckBox_Zol::staticMetaObject;
        case shell::Kind::Option:
            return &OptionBox_Zol::staticMetaObject;
        case shell::Kind::Progress:
            return &XP_ProgressBar::staticMetaObject;
        case shell::Kind::Slider:
            return &ucSlider::staticMetaObject;
    }
    return nullptr;
}

// What a screen reader calls the lists in the middle of the window, which stand under no
// caption: what each mode lists there.
const std::pair<const char*, const char*> kListNames[] = {
    {"grdMusic", "Songs on the iPod"}, {"grdImport", "Songs to import"},
    {"grdImportCD", "CD tracks"},      {"grdRipCD", "CD tracks"},
    {"grdBurnList", "Songs to burn"},  {"grdiTunes", "iTunes songs"},
    {"grdStream", "Songs to stream"},  {"grdMusicList", "Songs on the iPod"},
};

// The row of the layout table of the name given (a control array's element as "Label6(8)").
const MainControlRow* rowOf(const QString& name) {
    for (const MainControlRow& row : mainControlRows())
        if (name == QLatin1String(row.spec.name)) return &row;
    return nullptr;
}

}  // namespace

frmMain::frmMain(const ModMainCode::IPodIdentity& ipod, modDB::SongDatabase& database,
                 QWidget* parent)
    : QWidget(parent), ipod_(ipod), database_(database), model_(database.songs()) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Mellowin"));
    setBackground(this, kWindowColor);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(11);
    setFont(f);
    buildControls();
    for (const auto& [list, words] : kListNames)
        if (QWidget* w = designed(QString::fromLatin1(list)))
            w->setAccessibleName(QString::fromUtf8(words));
    designed::nameAfterCaptions(this);
    designed::giveAltKeys(this);
    buildTimers();
    wireModeButtons();
    installDefaultHooks();
    fitLeastSizeTo(screen());
    resize(minimumSize());
    dockStrips();
    designed::keepFocusInView(this);
    designed::tabInReadingOrder(this);
    setMouseTracking(true);
}

frmMain::~frmMain() = default;

// ---------------------------------------------------------------- designed controls

QWidget* frmMain::makeControl(const shell::ControlSpec& spec, QWidget* parent) {
    const QString name = QString::fromLatin1(spec.name);
    const QString caption = QString::fromUtf8(spec.caption);
    const shell::Look& look = spec.look;
    QWidget* w = nullptr;
    switch (spec.kind) {
        case shell::Kind::Picture: {
            if (look.ground == shell::Ground::Spectrum) {
                // Black as designed, with the meter's unlit bars so it reads as a display.
                auto* spectrum = new QLabel(parent);
                setBackground(spectrum, Qt::black);
                spectrum->setPixmap(QPixmap::fromImage(shell::spectrumIdle(
                    QSize(twipsToWholePixels(spec.width), twipsToWholePixels(spec.height)))));
                w = spectrum;
                break;
            }
            auto* box = new QWidget(parent);
            if (look.ground == shell::Ground::Strip)
                setBackground(box, kStripColor);
            else if (look.ground == shell::Ground::Tools)
                setBackground(box, kToolsColor);
            else if (look.ground == shell::Ground::Clear)
                box->setAutoFillBackground(false);
            else
                setBackground(box, kPanelColor);
            w = box;
            break;
        }
        case shell::Kind::Frame: {
            auto* frame = new QGroupBox(caption, parent);
            setBackground(frame, kToolsColor);
            w = frame;
            break;
        }
        case shell::Kind::ModeButton: {
            auto* b = new ActiveButton(parent);
            const QSize size(twipsToWholePixels(spec.width), twipsToWholePixels(spec.height));
            b->setImageUp(modeButtonPicture(caption, size, 0));
            b->setImageDown(modeButtonPicture(caption, size, 1));
            b->setImageHot(modeButtonPicture(caption, size, 2));
            b->setImageDisabled(modeButtonPicture(caption, size, 3));
            if (look.toggles) b->setStyle(1);
            platform::ui::actAsButton(b, caption);
            w = b;
            break;
        }
        case shell::Kind::PlayerButton: {
            auto* b = new QPushButton(parent);
            const QSize size(twipsToWholePixels(spec.width), twipsToWholePixels(spec.height));
            const shell::Transport symbol = transportOf(look.icon);
            QIcon icon;
            auto picture = [&](shell::TransportLook look) {
                return QPixmap::fromImage(shell::transportPicture(symbol, size, look));
            };
            icon.addPixmap(picture(shell::TransportLook::Up), QIcon::Normal, QIcon::Off);
            icon.addPixmap(picture(shell::TransportLook::Down), QIcon::Normal, QIcon::On);
            icon.addPixmap(picture(shell::TransportLook::Disabled), QIcon::Disabled, QIcon::Off);
            icon.addPixmap(picture(shell::TransportLook::Disabled), QIcon::Disabled, QIcon::On);
            b->setIcon(icon);
            b->setIconSize(size);
            // The picture is the whole button: no frame of the style around it.
            b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
            if (look.toggles) b->setCheckable(true);
            platform::ui::actAsButton(b, QString::fromUtf8(spec.tooltip));
            w = b;
            break;
        }
        case shell::Kind::ToolImage: {
            auto* l = new QLabel(parent);
            const int side = twipsToWholePixels(spec.width);
            l->setPixmap(toolPicture(style(), look.icon, side));
            l->setAlignment(Qt::AlignCenter);
            l->setCursor(Qt::PointingHandCursor);
            platform::ui::actAsButton(l, caption);
            w = l;
            break;
        }
        case shell::Kind::Label: {
            auto* l = new QLabel(caption, parent);
            switch (look.text) {
                case shell::TextLook::Plain:
                    break;
                case shell::TextLook::Centred:
                    l->setAlignment(Qt::AlignHCenter);
                    break;
                case shell::TextLook::Wrapped:
                    l->setWordWrap(true);
                    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                    break;
                case shell::TextLook::OnStrip:
                case shell::TextLook::TitleOnStrip: {
                    QPalette p = l->palette();
                    p.setColor(QPalette::WindowText, Qt::white);
                    l->setPalette(p);
                    if (look.text == shell::TextLook::TitleOnStrip) {
                        QFont f = l->font();
                        f.setBold(true);
                        f.setPixelSize(13);
                        l->setFont(f);
                    }
                    break;
                }
            }
            w = l;
            break;
        }
        case shell::Kind::Text:
            w = new QLineEdit(caption, parent);
            break;
        case shell::Kind::Combo: {
            auto* c = new QComboBox(parent);
            if (!caption.isEmpty()) {
                c->addItems(caption.split(QLatin1Char('|')));
                c->setCurrentIndex(0);
            }
            w = c;
            break;
        }
        case shell::Kind::List: {
            auto* t = new QTreeWidget(parent);
            t->setRootIsDecorated(false);
            t->setAlternatingRowColors(true);
            t->setUniformRowHeights(true);
            if (caption.contains(QLatin1Char('|'))) {
                t->setHeaderLabels(caption.split(QLatin1Char('|')));
            } else {
                t->setHeaderLabels({caption});
                if (caption.isEmpty()) t->setHeaderHidden(true);
            }
            w = t;
            break;
        }
        case shell::Kind::Button:
            w = new QPushButton(caption, parent);
            break;
        case shell::Kind::Check: {
            auto* c = new CheckBox_Zol(parent);
            c->setCaption(caption);
            c->setBackColor(0xFAF6F5);  // the panel's colour, blue-green-red
            w = c;
            break;
        }
        case shell::Kind::Option: {
            auto* o = new OptionBox_Zol(parent);
            o->setCaption(caption);
            o->setBackColor(0xFAF6F5);
            w = o;
            break;
        }
        case shell::Kind::Progress: {
            auto* bar = new XP_ProgressBar(parent);
            bar->setMin(0);
            bar->setMax(100);
            bar->setShowText(true);
            w = bar;
            break;
        }
        case shell::Kind::Slider: {
            // Stored horizontal on a dark ground, with a rail and a thumb picture.
            auto* slider = new ucSlider(parent);
            constexpr int kSliderBack = 0x404040;
            slider->setBackColor(kSliderBack);
            slider->setShowValueTip(false);
            slider->setOrientation(0);
            slider->setRailStyle(99);
            slider->setSliderImage(shell::sliderThumb(11, 14, kSliderBack));
            slider->setRailImage(shell::sliderRail(twipsToWholePixels(spec.width),
                                                   std::max(16, twipsToWholePixels(spec.height)),
                                                   kSliderBack));
            // Drawn by hand, it is named for the screen reader as the player's button are.
            if (spec.tooltip) slider->setAccessibleName(QString::fromUtf8(spec.tooltip));
            w = slider;
            break;
        }
    }
    w->setObjectName(name);
    if (spec.tooltip) w->setToolTip(QString::fromUtf8(spec.tooltip));
    placeTwips(w, spec.left, spec.top, spec.width, spec.height);
    w->setVisible(spec.visible);
    w->setMouseTracking(true);
    w->installEventFilter(this);
    return w;
}

#define MLW_VIEW_INIT(name) name,
#define MLW_VIEW_ACCESSOR(View, accessor, LIST) \
    View frmMain::accessor() const {            \
        return View{LIST(MLW_VIEW_INIT)};       \
    }
MLW_MAIN_VIEWS(MLW_VIEW_ACCESSOR)
#undef MLW_VIEW_ACCESSOR
#undef MLW_VIEW_INIT

QStringList frmMain::tableFaults() {
    QStringList faults;
    for (const MainControlRow& row : mainControlRows()) {
        const QString name = QString::fromLatin1(row.spec.name);
        if (rowOf(name) != &row) faults << name + QStringLiteral(": two rows");
        if (row.member.memberClass != classOf(row.spec.kind))
            faults << name + QStringLiteral(": a %1 member for a %2 control")
                                 .arg(QLatin1String(row.member.memberClass->className()),
                                      QLatin1String(classOf(row.spec.kind)->className()));
    }
    return faults;
}

void frmMain::prepareToolPictures() {
    for (const auto& spec : shell::designedControls())
        if (spec.kind == shell::Kind::ToolImage)
            toolPicture(QApplication::style(), spec.look.icon, twipsToWholePixels(spec.width));
}

QWidget* frmMain::designed(const QString& name) const {
    const MainControlRow* row = rowOf(name);
    return row ? row->member.get(*this) : nullptr;
}

void frmMain::buildControls() {
    if (const QStringList faults = tableFaults(); !faults.isEmpty())
        qFatal("The main window's layout table and members disagree: %s",
               qPrintable(faults.join(QStringLiteral("; "))));
    for (const MainControlRow& row : mainControlRows()) {
        const shell::ControlSpec& spec = row.spec;
        QWidget* parent = spec.parent ? designed(QString::fromLatin1(spec.parent)) : this;
        if (!row.member.put(*this, makeControl(spec, parent)))
            qFatal("The main window's %s is not made as its member's class", spec.name);
    }
    // A row bound to another row's member would leave the first row's control unreachable.
    for (const MainControlRow& row : mainControlRows())
        if (row.member.get(*this)->objectName() != QLatin1String(row.spec.name))
            qFatal("The main window's %s is kept in the member of another row", row.spec.name);
    // The strips lie over everything else of the window.
    Picture1->raise();
    Picture3->raise();
    for (QLabel* l : {lblTrack, lblAlbum, lblArtist}) l->raise();
    for (ActiveButton* b : modeButtons()) b->setHostScale(ActiveButton::HostScale::Twips);
    // Pressed when the window is created.
    butIPOD->setValue(1);
    // Searching and find go through the hidden search boxes.
    for (QLineEdit* box : {txtSong, txtArtist, txtAlbum, txtGenre}) {
        connect(box, &QLineEdit::textChanged, this, [this] { Timer1_Timer(); });
    }
    connect(cmdStreamStart, &QPushButton::clicked, this, [this] {
        if (hooks_.cmdStreamStart_Click) hooks_.cmdStreamStart_Click();
    });
    connect(cmdStreamStop, &QPushButton::clicked, this, [this] {
        if (hooks_.cmdStreamStop_Click) hooks_.cmdStreamStop_Click();
    });
    connect(butStop, &QPushButton::clicked, this, [this] {
        if (hooks_.cmdStopMP3_Click) hooks_.cmdStopMP3_Click();
    });
}

void frmMain::buildTimers() {
    timers_ = std::make_unique<MainTimers>(this);
    connect(timers_->Timer1, &platform::ui::IntervalTimer::Timer, this, &frmMain::Timer1_Timer);
    connect(timers_->tmr_ControlButtons, &platform::ui::IntervalTimer::Timer, this, [this] {
        if (hooks_.tmr_ControlButtons_Timer) hooks_.tmr_ControlButtons_Timer();
    });
}

void frmMain::plugNamed(const QString& name, QWidget* list) {
    const MainControlRow* place = rowOf(name);
    QWidget* old = place ? place->member.get(*this) : nullptr;
    if (!old || !list) return;
    list->setParent(old->parentWidget());
    list->setObjectName(name);
    list->setGeometry(old->geometry());
    list->setVisible(old->isVisible());
    list->setMouseTracking(true);
    list->installEventFilter(this);
    // The subsystem's list is what the user met in its place, by the same name; a panel's
    // fields are named after their captions as the window's own are.
    if (list->accessibleName().isEmpty()) list->setAccessibleName(old->accessibleName());
    designed::nameAfterCaptions(list->parentWidget());
    designed::giveAltKeys(this);
    designed::tabInReadingOrder(this);
    if (!place->member.put(*this, list))
        qWarning("%s: the plugged widget is not a %s", qPrintable(name),
                 place->member.memberClass->className());
    // The designed controls inside the old one go with it: a control of the same name in
    // the subsystem's widget takes its place, and a name nothing takes is forgotten, so
    // that no handler reaches a deleted control.
    for (const MainControlRow& row : mainControlRows()) {
        QWidget* w = row.member.get(*this);
        if (!w || w == list || !old->isAncestorOf(w)) continue;
        QWidget* same = list->findChild<QWidget*>(QLatin1String(row.spec.name));
        if (!row.member.put(*this, same))
            qWarning("%s: the plugged panel's control is not a %s", row.spec.name,
                     row.member.memberClass->className());
    }
    old->deleteLater();
    Picture1->raise();
}

void frmMain::plugList(QWidget* place, QWidget* list) {
    for (const MainControlRow& row : mainControlRows())
        if (place && row.member.get(*this) == place)
            return plugNamed(QString::fromLatin1(row.spec.name), list);
}

void frmMain::plugPanel(QWidget* place, QWidget* panel) {
    plugList(place, panel);
}

// ---------------------------------------------------------------- twips

void frmMain::placeTwips(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(twipsToWholePixels(left), twipsToWholePixels(top), twipsToWholePixels(width),
                   twipsToWholePixels(height));
}

void frmMain::setLeftTwips(QWidget* w, int left) {
    if (w) w->move(twipsToWholePixels(left), w->y());
}
void frmMain::setTopTwips(QWidget* w, int top) {
    if (w) w->move(w->x(), twipsToWholePixels(top));
}
void frmMain::setWidthTwips(QWidget* w, int width) {
    if (w) w->resize(std::max(0, twipsToWholePixels(width)), w->height());
}
void frmMain::setHeightTwips(QWidget* w, int height) {
    if (w) w->resize(w->width(), std::max(0, twipsToWholePixels(height)));
}
int frmMain::leftOf(const QWidget* w) const {
    return w ? w->x() * kTwipsPerPixel : 0;
}
int frmMain::topOf(const QWidget* w) const {
    return w ? w->y() * kTwipsPerPixel : 0;
}
int frmMain::widthOf(const QWidget* w) const {
    return w ? w->width() * kTwipsPerPixel : 0;
}
int frmMain::heightOf(const QWidget* w) const {
    return w ? w->height() * kTwipsPerPixel : 0;
}

void frmMain::setVisible(QWidget* w, bool on) {
    if (w) w->setVisible(on);
}

bool frmMain::isShown(const QWidget* w) const {
    return w && !w->isHidden();
}

// A label's or a text box's text, a list's chosen entry; nothing of another control.
void frmMain::setText(QWidget* w, const QString& text) {
    if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* c = qobject_cast<QComboBox*>(w))
        c->setCurrentText(text);
}

QString frmMain::text(const QWidget* w) const {
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
    if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
    return {};
}

int frmMain::frameWidthTwips() const {
    return shell::kFrameWidthTwips;
}
int frmMain::frameHeightTwips() const {
    return shell::kFrameHeightTwips;
}

// What the settings keep is the window's normal place: a maximised window keeps the place
// and size it comes back to, not the whole screen it fills for now.
QRect frmMain::normalFrame() const {
    if (!isWindow()) return geometry();
    const bool normal = !isMaximized() && !isFullScreen();
    const QRect client = normal ? geometry() : normalGeometry();
    if (!client.isValid()) return frameGeometry();
    // A maximised frame often drops its borders; the normal one has the margins last seen.
    const QMargins m = normal ? frameMarginsNow() : normalMargins_;
    return QRect(client.left() - m.left(), client.top() - m.top(), client.width(), client.height());
}

// The window manager's frame around the window; none before it framed it, or without one.
QMargins frmMain::frameMarginsNow() const {
    QWindow* handle = windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

// Framed means a frame's corner stands up and left of the inside. While a busy window manager
// is still framing the window, it may tell margins on the right and bottom only; the inside
// put there would stay where it stood, a title bar higher at every start.
bool frmMain::framedAtCorner(const QMargins& m) {
    return m.left() > 0 || m.top() > 0;
}

void frmMain::rememberFrameMargins() {
    if (!isWindow() || isMaximized() || isFullScreen() || isMinimized()) return;
    const QMargins m = frameMarginsNow();
    if (framedAtCorner(m)) normalMargins_ = m;
}

void frmMain::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    rememberFrameMargins();
    // Framing moves the window: its place is settled then, not at the next try.
    if (wantedFrame_ && isVisible() && framedAtCorner(frameMarginsNow())) settleFrame(0);
}

void frmMain::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Taken to another screen, or shown on one whose room changed, the window takes its
    // least size from it.
    if (QWindow* handle = windowHandle(); handle && !followsScreen_) {
        followsScreen_ = true;
        connect(handle, &QWindow::screenChanged, this, [this](QScreen* s) { fitLeastSizeTo(s); });
    }
    if (wantedFrame_) settleFrame(kSettleTries);
}

int frmMain::outerWidthTwips() const {
    return width() * kTwipsPerPixel + frameWidthTwips();
}
int frmMain::outerHeightTwips() const {
    return height() * kTwipsPerPixel + frameHeightTwips();
}
int frmMain::leftTwips() const {
    return (isWindow() ? frameGeometry().x() : x()) * kTwipsPerPixel;
}
int frmMain::topTwips() const {
    return (isWindow() ? frameGeometry().y() : y()) * kTwipsPerPixel;
}

QRect frmMain::placementTwips() const {
    const QRect f = normalFrame();
    return QRect(f.x() * kTwipsPerPixel, f.y() * kTwipsPerPixel,
                 f.width() * kTwipsPerPixel + frameWidthTwips(),
                 f.height() * kTwipsPerPixel + frameHeightTwips());
}

void frmMain::moveTwips(int left, int top, int width, int height) {
    placeOnScreen(QPoint(twipsToWholePixels(left), twipsToWholePixels(top)),
                  QSize(twipsToWholePixels(width - frameWidthTwips()),
                        twipsToWholePixels(height - frameHeightTwips())));
}

// The frame the window manager puts around the window: its own margins once it has framed
// the window, else the designed frame's, split as a title bar and thin borders.
QMargins frmMain::expectedFrameMargins() const {
    const QMargins m = frameMarginsNow();
    if (framedAtCorner(m)) return m;
    const int side = twipsToWholePixels(frameWidthTwips()) / 2;
    return QMargins(side, twipsToWholePixels(frameHeightTwips()) - side, side, side);
}

// The least size follows the screen: the designed least where its free area holds it with
// the frame, else as tall as that area leaves, down to the layout's floor. A scaled screen
// has fewer pixels of room than its mode says, and the player strip at the bottom would lie
// below it.
void frmMain::fitLeastSizeTo(QScreen* screen) {
    int room = shell::kMinHeight;
    if (screen && isWindow()) {
        const QMargins m = expectedFrameMargins();
        room = (screen->availableGeometry().height() - m.top() - m.bottom()) * kTwipsPerPixel +
               frameHeightTwips();
    }
    setMinimumSize(twipsToWholePixels(shell::kMinWidth - frameWidthTwips()),
                   twipsToWholePixels(shell::leastOuterHeight(room) - frameHeightTwips()));
}

// Every way the window is given a place and size (the settings at start, a move asked in
// twips) keeps it whole on the screen it lands on: a size bigger than the screen's free area
// is made to fit it, down to the least size, and a frame reaching past the area is moved
// inside it. A place that fits is kept to the pixel: until the window manager has framed
// the window its frame is not known, so the inside alone is kept in the area now and the
// frame once it is known (a frame guessed too big would move a window left at the screen's
// edge a little at every start).
void frmMain::placeOnScreen(QPoint corner, QSize size) {
    QScreen* target = screenFor(corner);
    if (!target) {
        resize(size.expandedTo(QSize(1, 1)));
        moveFrameTo(corner);
        return;
    }
    fitLeastSizeTo(target);
    const QRect avail = target->availableGeometry();
    const QMargins m = expectedFrameMargins();
    const QSize room(avail.width() - m.left() - m.right(), avail.height() - m.top() - m.bottom());
    resize(size.boundedTo(room).expandedTo(minimumSize()));
    const QMargins known = frameMarginsNow();
    moveFrameTo(cornerInside(corner, framedAtCorner(known) ? known : QMargins()));
}

QScreen* frmMain::screenFor(const QPoint& corner) const {
    if (!isWindow()) return nullptr;
    if (QScreen* s = QGuiApplication::screenAt(corner + QPoint(40, 10))) return s;
    return screen();
}

// The frame's corner, moved just enough that a frame of those margins around the window's
// inside lies in the free area of the screen it is on.
QPoint frmMain::cornerInside(QPoint corner, const QMargins& m) const {
    QScreen* target = screenFor(corner);
    if (!target) return corner;
    const QRect avail = target->availableGeometry();
    const QSize outer = size().grownBy(m);
    corner.setX(std::clamp(corner.x(), avail.left(),
                           std::max(avail.left(), avail.left() + avail.width() - outer.width())));
    corner.setY(std::clamp(corner.y(), avail.top(),
                           std::max(avail.top(), avail.top() + avail.height() - outer.height())));
    return corner;
}

// Left and Top name the frame's corner, as they were stored and as the close reads it back.
// A framed window puts its inside the frame's margins from there. One not shown yet asks the
// window manager to put the frame's corner there when it frames the window: told only where
// the inside goes, it puts the frame a title bar higher, and the window jumps when moved
// down after. Should a manager not heed it, the window moves down and right by its frame
// once framed.
void frmMain::moveFrameTo(const QPoint& corner) {
    const QMargins m = frameMarginsNow();
    if (isWindow() && isVisible() && framedAtCorner(m)) {
        wantedFrame_.reset();
        windowHandle()->setPosition(corner + QPoint(m.left(), m.top()));
        return;
    }
    move(corner);
    if (!isWindow()) return;
    // A window not made yet takes the corner as its frame's from the move alone.
    if (QWindow* handle = windowHandle(); handle && !isVisible()) handle->setFramePosition(corner);
    wantedFrame_ = corner;
    settleFrame(kSettleTries);
}

void frmMain::settleFrame(int triesLeft) {
    if (!wantedFrame_) return;
    const QMargins m = frameMarginsNow();
    if (isVisible() && framedAtCorner(m)) {
        const QPoint corner = cornerInside(*wantedFrame_, m);
        wantedFrame_.reset();
        windowHandle()->setPosition(corner + QPoint(m.left(), m.top()));
        return;
    }
    // Without a window manager there is no frame, and the inside stands where it should.
    // Hidden, the window waits for its show, which tries again from the start.
    if (triesLeft <= 0 || !isVisible()) {
        if (isVisible()) wantedFrame_.reset();
        return;
    }
    QTimer::singleShot(50, this, [this, triesLeft] { settleFrame(triesLeft - 1); });
}

// The title strip and the player strip are docked: they span the window's width.
void frmMain::dockStrips() {
    if (auto* title = Picture3)
        title->setGeometry(0, 0, width(), twipsToWholePixels(shell::kTitleStripHeight));
    if (auto* player = Picture1)
        player->setGeometry(0, height() - twipsToWholePixels(shell::kPlayerStripHeight), width(),
                            twipsToWholePixels(shell::kPlayerStripHeight));
}

// ---------------------------------------------------------------- layout pass

void frmMain::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    rememberFrameMargins();
    dockStrips();
    Form_Resize();
}

void frmMain::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && !isMinimized()) Form_Resize();
}

void frmMain::Form_Resize() {
    if (inResize_) return;
    inResize_ = true;
    shell::LayoutInput in;
    in.width = outerWidthTwips();
    in.height = outerHeightTwips();
    in.leastHeight = minimumHeight() * kTwipsPerPixel + frameHeightTwips();
    in.minimised = isMinimized();
    auto down = [](const ActiveButton* btn) { return btn && btn->Value() == 1; };
    in.burnDown = down(butBurn);
    in.ripDown = down(butRipCD);
    in.importDown = down(butImport);
    in.syncDown = down(butSync);
    in.streamDown = down(butStream);
    const shell::LayoutResult r = shell::layoutPass(in);
    if (r.skipped) {
        inResize_ = false;
        return;
    }
    if (r.width != in.width || r.height != in.height) {
        resize(twipsToWholePixels(r.width - frameWidthTwips()),
               twipsToWholePixels(r.height - frameHeightTwips()));
        dockStrips();
    }

    setHeightTwips(frPlaylists, r.frPlaylistsHeight);
    setTopTwips(frPLbot, r.frPLbotTop);
    setHeightTwips(grbiPodPlayLists, r.playListsHeight);
    setWidthTwips(frPLbot, r.frPLbotWidth);

    setLeftTwips(PicMP3controls, r.mp3ControlsLeft);
    setLeftTwips(PicRadioControl, r.radioControlsLeft);
    setLeftTwips(picTitleBar, r.titleBarLeft);

    setLeftTwips(grdMusic, r.grdMusic.left);
    setLeftTwips(picIPOD, r.picIPODLeft);
    setWidthTwips(grdMusic, r.grdMusic.width);
    setLeftTwips(picGraph, r.picGraphLeft);
    setHeightTwips(grdMusic, r.grdMusic.height);

    if (r.hidePlaylistFrame) {
        setVisible(frPlaylists, false);
        setVisible(frPLbot, false);
    }
    setVisible(Picture1, true);

    auto follow = [](QWidget* w, const shell::Rect& rect) {
        if (w)
            w->setGeometry(twipsToWholePixels(rect.left), w->y(), twipsToWholePixels(rect.width),
                           twipsToWholePixels(rect.height));
    };
    auto followTop = [](QWidget* w, const shell::Rect& rect) {
        if (w)
            w->setGeometry(twipsToWholePixels(rect.left), twipsToWholePixels(rect.top),
                           twipsToWholePixels(rect.width), twipsToWholePixels(rect.height));
    };
    followTop(grdBurnList, r.burnList);
    setLeftTwips(picBurnCD, r.picIPODLeft);
    setWidthTwips(picBurnCD, widthOf(picIPOD));
    if (r.importMoved) {
        follow(grdImport, r.importList);
        if (auto* w = picImport)
            w->setGeometry(twipsToWholePixels(r.picIPODLeft), w->y(), picIPOD->width(),
                           picIPOD->height());
    }
    if (!r.otherList.isEmpty()) {
        follow(designed(r.otherList), r.other);
        if (auto* w = designed(r.otherPanel))
            w->setGeometry(twipsToWholePixels(r.picIPODLeft), w->y(), w->width(),
                           picIPOD->height());
    }

    // Now-playing texts follow the room there is, while the player plays or pauses.
    int status = platform::media::PlaybackControl::Playing;
    if (ampMP3_) status = ampMP3_->GetPlayerStatus(0);
    if (status == platform::media::PlaybackControl::Playing ||
        status == platform::media::PlaybackControl::Paused) {
        const int limit = shell::nowPlayingLimit(r.width, leftOf(lblAlbum));
        setText(lblTrack, shell::shortenNowPlaying(mTrackTitle, limit));
        setText(lblAlbum, shell::shortenNowPlaying(mTrackAlbum, limit));
        setText(lblArtist, shell::shortenNowPlaying(mTrackArtist, limit));
    }
    if (mRefreshPlayerBar) {
        if (auto* strip = Picture1) strip->update();
    }
    inResize_ = false;
}

// ---------------------------------------------------------------- modes

void frmMain::ResetButtons(int lngType) {
    // 1. Release the mode buttons; a disabled one keeps its state.
    if (butRipCD->Enabled()) butRipCD->setValue(0);
    if (mWriterFound) butBurn->setValue(0);
    butIPOD->setValue(0);
    butStream->setValue(0);
    if (butImport->Enabled()) butImport->setValue(0);
    if (butSync->Enabled()) butSync->setValue(0);
    butSearch->setValue(0);

    // 2. Hide every panel and list.
    for (QWidget* n : std::initializer_list<QWidget*>{
             picIPOD, picBurnCD, picRipCD, picImport, picSync, picStream, grdBurnList, grdImport,
             grdImportCD, grdMusic, grdRipCD, grdStream, grdiTunes})
        setVisible(n, false);

    // 3. The playlists belong to the music mode.
    setVisible(frPlaylists, lngType == shell::ModeMusic);
    setVisible(frPLbot, lngType == shell::ModeMusic);

    // 4. The mode's own steps.
    auto emptyTrackWhenNoAlbum = [this] {
        if (text(lblAlbum).isEmpty()) {
            setText(lblArtist, QString());
            setText(lblTrack, QString());
        }
    };
    auto hideSpectra = [this] {
        setVisible(picSpectrum, false);
        setVisible(picSpectrumCD, false);
    };
    switch (lngType) {
        case shell::ModeMusic:
            mCurrentMode = 0;
            mRefreshPlayerBar = true;
            setVisible(picIPOD, true);
            setVisible(grdMusic, true);
            butIPOD->setValue(1);
            setVisible(picSpectrum, true);
            setVisible(picSpectrumCD, false);
            // Emptying a box that holds text runs the command check through its change event.
            for (QLineEdit* box : {txtSong, txtArtist, txtAlbum, txtGenre})
                if (!text(box).isEmpty()) setText(box, QString());
            break;
        case shell::ModeImport:
            mCurrentMode = 2;
            mRefreshPlayerBar = false;
            setVisible(picImport, true);
            setVisible(grdImport, true);
            if (butImport->Enabled()) butImport->setValue(1);
            setVisible(PicRadioControl, false);
            setVisible(PicMP3controls, true);
            hideSpectra();
            emptyTrackWhenNoAlbum();
            break;
        case shell::ModeRip:
            mCurrentMode = 3;
            mRefreshPlayerBar = true;
            setVisible(picRipCD, true);
            setVisible(grdRipCD, true);
            if (butRipCD->Enabled()) butRipCD->setValue(1);
            setVisible(PicRadioControl, false);
            setText(lblAlbum, QString());
            setText(lblArtist, QString());
            setText(lblTrack, QString());
            break;
        case shell::ModeBurn:
            if (text(cboWriteSpeed).trimmed().isEmpty() && hooks_.cboDevices_Click)
                hooks_.cboDevices_Click();
            mCurrentMode = 4;
            mRefreshPlayerBar = false;
            setVisible(picBurnCD, true);
            setVisible(grdBurnList, true);
            setVisible(PicRadioControl, false);
            hideSpectra();
            emptyTrackWhenNoAlbum();
            break;
        case shell::ModeSync:
            if (!butSync->Enabled()) break;
            mCurrentMode = 5;
            mRefreshPlayerBar = false;
            setVisible(picSync, true);
            setVisible(grdiTunes, true);
            butSync->setValue(1);
            setVisible(PicRadioControl, false);
            setVisible(PicMP3controls, true);
            hideSpectra();
            emptyTrackWhenNoAlbum();
            break;
        case shell::ModeStream:
            mCurrentMode = 6;
            mRefreshPlayerBar = false;
            setVisible(picStream, true);
            setVisible(grdStream, true);
            butStream->setValue(1);
            hideSpectra();
            break;
        default:
            break;
    }

    // 5. The layout pass shows the player strip again.
    setVisible(Picture1, mRefreshPlayerBar);
    Form_Resize();

    // 6. Without a writer the burn button cannot stay pressed.
    if (!mWriterFound && butBurn->Value() == 1) {
        butBurn->setValue(0);
        butBurn->setEnabledProperty(false);
    }
}

void frmMain::wireModeButtons() {
    connect(butIPOD, &ActiveButton::Click, this, &frmMain::butIPOD_Click);
    connect(butImport, &ActiveButton::Click, this, &frmMain::butImport_Click);
    connect(butRipCD, &ActiveButton::Click, this, &frmMain::butRipCD_Click);
    connect(butBurn, &ActiveButton::Click, this, &frmMain::butBurn_Click);
    connect(butSync, &ActiveButton::Click, this, &frmMain::butSync_Click);
    connect(butStream, &ActiveButton::Click, this, &frmMain::butStream_Click);
}

// The title strip's buttons: the modes' and the search button beyond the strip's end.
QVector<ActiveButton*> frmMain::modeButtons() const {
    QVector<ActiveButton*> buttons;
    for (const auto& m : shell::modeControls())
        if (auto* b = qobject_cast<ActiveButton*>(designed(QLatin1String(m.button)))) buttons << b;
    buttons << butSearch;
    return buttons;
}

bool frmMain::modeButtonsHeld() const {
    const auto runs = [](const std::function<bool()>& run) { return run && run(); };
    return model_.busy || runs(hooks_.ripRunning) || runs(hooks_.importRunning);
}

// The mode buttons' own handlers belong to the panels' subsystems; until those take
// them over, a click switches when no job runs and the mode is not already shown.
void frmMain::butIPOD_Click() {
    if (modeButtonsHeld() || mCurrentMode == shell::ModeMusic) {
        butIPOD->setValue(mCurrentMode == shell::ModeMusic ? 1 : 0);
        return;
    }
    ResetButtons(shell::ModeMusic);
}
void frmMain::butImport_Click() {
    if (modeButtonsHeld() || !butImport->Enabled()) return;
    if (mCurrentMode != shell::ModeImport) ResetButtons(shell::ModeImport);
}
void frmMain::butRipCD_Click() {
    auto* b = butRipCD;
    if (modeButtonsHeld() || !b->Enabled()) return;
    if (mCurrentMode != shell::ModeRip)
        ResetButtons(shell::ModeRip);
    else
        b->setValue(1);
}
void frmMain::butBurn_Click() {
    auto* b = butBurn;
    if (modeButtonsHeld() || !b->Enabled() || !mWriterFound) return;
    if (mCurrentMode != shell::ModeBurn) ResetButtons(shell::ModeBurn);
    b->setValue(1);
}
void frmMain::butSync_Click() {
    if (hooks_.butSync_Click) {
        hooks_.butSync_Click();
        return;
    }
    auto* b = butSync;
    if (modeButtonsHeld() || b->property("Tag").toString() == QLatin1String("DIS")) return;
    if (mCurrentMode != shell::ModeSync) {
        ResetButtons(shell::ModeSync);
        timers_->tmrSync->setEnabled(true);
    }
}
void frmMain::butStream_Click() {
    if (modeButtonsHeld()) return;
    if (mCurrentMode != shell::ModeStream) ResetButtons(shell::ModeStream);
}

// ---------------------------------------------------------------- tools panel, pointer

bool frmMain::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseMove) pointerOver(watched);
    if (e->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(e);
        auto* w = qobject_cast<QWidget*>(watched);
        if (me->button() == Qt::LeftButton && w && w->rect().contains(me->position().toPoint())) {
            if (watched == Image6)
                Image6_Click();
            else if (watched == Image4)
                Image4_Click();
            else if (watched == Image2)
                Image2_Click();
            else if (watched == imgBackup)
                imgBackup_Click();
            else if (watched == Image5) {
                if (hooks_.Image5_Click) hooks_.Image5_Click();
            } else if (watched == imgLostFiles)
                imgLostFiles_Click();
        }
    }
    return QWidget::eventFilter(watched, e);
}

// The window's own pointer: a hand over what can be clicked in the title strip and the
// tools panel, the arrow again over the backgrounds and the lists.
void frmMain::pointerOver(QObject* watched) {
    const QList<QObject*> hand = {Image6, Image4, Image2, imgBackup, imgLostFiles};
    const QList<QObject*> arrow = {picTitleBar, picIPOD,     picImport, picRipCD,  picBurnCD,
                                   picSync,     picStream,   grdMusic,  grdImport, grdImportCD,
                                   grdRipCD,    grdBurnList, grdiTunes, grdStream};
    auto* modeButton = qobject_cast<ActiveButton*>(watched);
    if (modeButton && !modeButtons().contains(modeButton)) modeButton = nullptr;
    const bool onArrow = watched && arrow.contains(watched);
    if (modeButton) {
        if (modeButton->Enabled()) setCursor(Qt::PointingHandCursor);
    } else if (hand.contains(watched)) {
        setCursor(Qt::PointingHandCursor);
    } else if (watched && watched == Image5) {
        setCursor(mCurrentMode == shell::ModeMusic ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    } else if (watched == this || onArrow) {
        setCursor(Qt::ArrowCursor);
    }
    // Controls with their own pointer follow the window's.
    if (auto* w = qobject_cast<QWidget*>(watched); w && w != this && w->window() == this) {
        if (modeButton || hand.contains(watched) || watched == Image5 || onArrow)
            w->setCursor(cursor());
    }
}

void frmMain::Image6_Click() {
    if (hooks_.showConfigure) hooks_.showConfigure();
}
void frmMain::Image4_Click() {
    if (hooks_.showAbout) hooks_.showAbout();
}
void frmMain::Image2_Click() {
    // The help is a page of the suite's own: beside the program in the build tree, with the
    // suite's data once installed.
    if (services_.shellOpen)
        services_.shellOpen(QString::fromStdString(
            platform::fs::toWindows(platform::fs::programDataNative("help/mellowin.html"))));
}
void frmMain::imgBackup_Click() {
    if (services_.shellOpen)
        services_.shellOpen(QString::fromStdString(platform::fs::programFolder()) +
                            QStringLiteral("\\Stowfold.exe"));
}
void frmMain::imgLostFiles_Click() {
    if (hooks_.showCleanup) hooks_.showCleanup();
}

// ---------------------------------------------------------------- drive space

void frmMain::GetSpace() {
    std::optional<std::uint64_t> total;
    std::uint64_t available = 0;
    if (auto s = platform::fs::space((ipod_.root.left(2) + QStringLiteral("\\")).toStdString())) {
        total = s->total;
        available = s->free;
    }
    const shell::SpaceShown shown = shell::driveSpace(total, available);
    if (!total) return;  // no drive: the label keeps what it showed
    auto* bar = pgbFreeSpace;
    bar->setValue(shown.percent);
    bar->setColor(shown.color);
    if (shown.sizeText) setText(lblDriveSize, *shown.sizeText);
    if (auto* other = progImportCurUsed) other->setValue(bar->Value());
}
