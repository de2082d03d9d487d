#include "main/shell/frm_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include "common/globals.h"
#include "controls/choice_box.h"
#include "drawn/active_button.h"
#include "drawn/uc_slider.h"
#include "drawn/xp_progress_bar.h"
#include "main/database/db_globals.h"
#include "main/database/frm_loading.h"
#include "main/shell/drive_space.h"
#include "main/shell/player_pictures.h"
#include "main/shell/shell_globals.h"
#include "platform/fs/fs.h"
#include "platform/media/player.h"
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
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
    w->setAutoFillBackground(true);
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

QStyle::StandardPixmap toolPixmap(const QString& name) {
    if (name == QLatin1String("Image6")) return QStyle::SP_FileDialogDetailedView;
    if (name == QLatin1String("Image4")) return QStyle::SP_MessageBoxInformation;
    if (name == QLatin1String("Image2")) return QStyle::SP_DialogHelpButton;
    if (name == QLatin1String("imgBackup")) return QStyle::SP_DriveHDIcon;
    if (name == QLatin1String("Image5")) return QStyle::SP_FileDialogContentsView;
    return QStyle::SP_TrashIcon;
}

shell::Transport transportOf(const QString& name) {
    if (name == QLatin1String("butPrev")) return shell::Transport::Previous;
    if (name == QLatin1String("butPlay")) return shell::Transport::Play;
    if (name == QLatin1String("butPause")) return shell::Transport::Pause;
    if (name == QLatin1String("butStop")) return shell::Transport::Stop;
    if (name == QLatin1String("butNext")) return shell::Transport::Next;
    if (name == QLatin1String("butShuffle")) return shell::Transport::Shuffle;
    return shell::Transport::Repeat;
}

bool isModeButton(const QString& name) {
    for (const auto& m : shell::modeControls())
        if (name == QLatin1String(m.button)) return true;
    return name == QLatin1String("butSearch");
}

}  // namespace

frmMain::frmMain(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Mellowin"));
    // From now on the database's reads and writes show their progress window.
    frmLoading::Install();
    setBackground(this, kWindowColor);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(11);
    setFont(f);
    buildControls();
    buildTimers();
    wireModeButtons();
    installDefaultHooks();
    setMinimumSize(twipsToWholePixels(shell::kMinWidth - shell::kFrameWidthTwips),
                   twipsToWholePixels(shell::kMinHeight - shell::kFrameHeightTwips));
    resize(minimumSize());
    dockStrips();
    setMouseTracking(true);
}

frmMain::~frmMain() = default;

// ---------------------------------------------------------------- designed controls

QWidget* frmMain::makeControl(const shell::ControlSpec& spec, QWidget* parent) {
    const QString name = QString::fromLatin1(spec.name);
    const QString caption = QString::fromUtf8(spec.caption);
    QWidget* w = nullptr;
    switch (spec.kind) {
        case shell::Kind::Picture: {
            if (name.startsWith(QLatin1String("picSpectrum"))) {
                // Black as designed, with the meter's unlit bars so it reads as a display.
                auto* spectrum = new QLabel(parent);
                setBackground(spectrum, Qt::black);
                spectrum->setPixmap(QPixmap::fromImage(shell::spectrumIdle(
                    QSize(twipsToWholePixels(spec.width), twipsToWholePixels(spec.height)))));
                w = spectrum;
                break;
            }
            auto* box = new QWidget(parent);
            if (name == QLatin1String("Picture3") || name == QLatin1String("picTitleBar") ||
                name == QLatin1String("Picture1") || name == QLatin1String("frPLbot"))
                setBackground(box, kStripColor);
            else if (name == QLatin1String("frTools"))
                setBackground(box, kToolsColor);
            else if (name == QLatin1String("PicMP3controls") ||
                     name == QLatin1String("PicRadioControl") || name == QLatin1String("picGraph"))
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
            // The rip button toggles itself when clicked.
            if (name == QLatin1String("butRipCD")) b->setStyle(1);
            w = b;
            break;
        }
        case shell::Kind::PlayerButton: {
            auto* b = new QPushButton(parent);
            const QSize size(twipsToWholePixels(spec.width), twipsToWholePixels(spec.height));
            const shell::Transport symbol = transportOf(name);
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
            b->setFocusPolicy(Qt::NoFocus);
            if (name == QLatin1String("butShuffle")) b->setCheckable(true);
            w = b;
            break;
        }
        case shell::Kind::ToolImage: {
            auto* l = new QLabel(parent);
            const int side = twipsToWholePixels(spec.width);
            l->setPixmap(style()->standardIcon(toolPixmap(name)).pixmap(side, side));
            l->setAlignment(Qt::AlignCenter);
            l->setCursor(Qt::PointingHandCursor);
            w = l;
            break;
        }
        case shell::Kind::Label: {
            auto* l = new QLabel(caption, parent);
            const bool onStrip = parent && (parent->objectName() == QLatin1String("Picture1"));
            if (onStrip) {
                QPalette p = l->palette();
                p.setColor(QPalette::WindowText, Qt::white);
                l->setPalette(p);
                if (name == QLatin1String("lblTrack")) {
                    QFont f = l->font();
                    f.setBold(true);
                    f.setPixelSize(13);
                    l->setFont(f);
                }
            }
            if (name.startsWith(QLatin1String("Label1("))) l->setAlignment(Qt::AlignHCenter);
            if (name == QLatin1String("lblStreamIP")) {
                l->setWordWrap(true);
                l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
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

void frmMain::buildControls() {
    for (const auto& spec : shell::designedControls()) {
        QWidget* parent = spec.parent ? controls_.value(QString::fromLatin1(spec.parent)) : this;
        controls_.insert(QString::fromLatin1(spec.name), makeControl(spec, parent));
    }
    // The strips lie over everything else of the window.
    control(QStringLiteral("Picture1"))->raise();
    control(QStringLiteral("Picture3"))->raise();
    for (const char* l : {"lblTrack", "lblAlbum", "lblArtist"}) control(QLatin1String(l))->raise();
    for (const auto& m : shell::modeControls()) {
        if (auto* b = button(QLatin1String(m.button)))
            b->setHostScale(ActiveButton::HostScale::Twips);
    }
    // Pressed when the window is created.
    button(QStringLiteral("butIPOD"))->setValue(1);
    auto* tools = control(QStringLiteral("Image5"));
    Q_UNUSED(tools);
    // Searching and find go through the hidden search boxes.
    for (const char* box : {"txtSong", "txtArtist", "txtAlbum", "txtGenre"}) {
        connect(controlAs<QLineEdit>(QLatin1String(box)), &QLineEdit::textChanged, this,
                [this] { Timer1_Timer(); });
    }
    connect(controlAs<QPushButton>(QStringLiteral("cmdStreamStart")), &QPushButton::clicked, this,
            [this] {
                if (hooks_.cmdStreamStart_Click) hooks_.cmdStreamStart_Click();
            });
    connect(controlAs<QPushButton>(QStringLiteral("cmdStreamStop")), &QPushButton::clicked, this,
            [this] {
                if (hooks_.cmdStreamStop_Click) hooks_.cmdStreamStop_Click();
            });
    connect(controlAs<QPushButton>(QStringLiteral("butStop")), &QPushButton::clicked, this, [this] {
        if (hooks_.cmdStopMP3_Click) hooks_.cmdStopMP3_Click();
    });
}

void frmMain::buildTimers() {
    struct TimerSpec {
        const char* name;
        int interval;
        bool enabled;
    };
    static const TimerSpec kTimers[] = {
        {"Timer_CheckMountedIPOD", 1000, true},
        {"Timer_Eject", 0, true},
        {"tmrCheckSC", 2000, true},
        {"tmr_ControlButtons", 1000, false},
        {"tmrMediaPlayer", 1000, false},
        {"TmrCmdNextMP3", 500, false},
        {"tmrGetCover", 4000, false},
        {"tmrSpectrum", 500, false},
        {"tmrStartRipCd", 1000, false},
        {"TimerRip", 500, false},
        {"tmrCDDB", 2000, false},
        {"tmrScanCD", 500, false},
        {"tmrGetImportCovers", 10000, false},
        {"tmrSync", 500, false},
        {"Timer1", 1000, false},
        {"tmrSetPlaylist", 1000, false},
        {"tmrExport", 1000, false},
        {"tmriTunesLib", 500, false},
    };
    for (const auto& t : kTimers) {
        auto* timer = new platform::ui::IntervalTimer(this, t.interval, t.enabled);
        timer->setObjectName(QLatin1String(t.name));
        timers_.insert(QLatin1String(t.name), timer);
    }
    connect(timer(QStringLiteral("Timer1")), &platform::ui::IntervalTimer::Timer, this,
            &frmMain::Timer1_Timer);
    connect(timer(QStringLiteral("tmr_ControlButtons")), &platform::ui::IntervalTimer::Timer, this,
            [this] {
                if (hooks_.tmr_ControlButtons_Timer) hooks_.tmr_ControlButtons_Timer();
            });
}

void frmMain::plugList(const QString& name, QWidget* list) {
    QWidget* old = control(name);
    if (!old || !list) return;
    list->setParent(old->parentWidget());
    list->setObjectName(name);
    list->setGeometry(old->geometry());
    list->setVisible(old->isVisible());
    list->setMouseTracking(true);
    list->installEventFilter(this);
    controls_.insert(name, list);
    // The designed controls inside the old one go with it: a control of the same name in
    // the subsystem's widget takes its place, and a name nothing takes is forgotten, so
    // that no handler reaches a deleted control.
    for (auto it = controls_.begin(); it != controls_.end();) {
        if (it.value() == list || !old->isAncestorOf(it.value())) {
            ++it;
        } else if (auto* same = list->findChild<QWidget*>(it.key())) {
            it.value() = same;
            ++it;
        } else {
            it = controls_.erase(it);
        }
    }
    old->deleteLater();
    control(QStringLiteral("Picture1"))->raise();
}

void frmMain::plugPanel(const QString& name, QWidget* panel) {
    plugList(name, panel);
}

QComboBox* frmMain::combo(const QString& name) const {
    return controlAs<QComboBox>(name);
}

ActiveButton* frmMain::button(const QString& name) const {
    return controlAs<ActiveButton>(name);
}

// ---------------------------------------------------------------- twips

void frmMain::placeTwips(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(twipsToWholePixels(left), twipsToWholePixels(top), twipsToWholePixels(width),
                   twipsToWholePixels(height));
}

void frmMain::setLeftTwips(const QString& name, int left) {
    if (auto* w = control(name)) w->move(twipsToWholePixels(left), w->y());
}
void frmMain::setTopTwips(const QString& name, int top) {
    if (auto* w = control(name)) w->move(w->x(), twipsToWholePixels(top));
}
void frmMain::setWidthTwips(const QString& name, int width) {
    if (auto* w = control(name)) w->resize(std::max(0, twipsToWholePixels(width)), w->height());
}
void frmMain::setHeightTwips(const QString& name, int height) {
    if (auto* w = control(name)) w->resize(w->width(), std::max(0, twipsToWholePixels(height)));
}
int frmMain::leftOf(const QString& name) const {
    auto* w = control(name);
    return w ? w->x() * kTwipsPerPixel : 0;
}
int frmMain::topOf(const QString& name) const {
    auto* w = control(name);
    return w ? w->y() * kTwipsPerPixel : 0;
}
int frmMain::widthOf(const QString& name) const {
    auto* w = control(name);
    return w ? w->width() * kTwipsPerPixel : 0;
}
int frmMain::heightOf(const QString& name) const {
    auto* w = control(name);
    return w ? w->height() * kTwipsPerPixel : 0;
}

void frmMain::setVisible(const QString& name, bool on) {
    if (auto* w = control(name)) w->setVisible(on);
}

bool frmMain::isShown(const QString& name) const {
    auto* w = control(name);
    return w && !w->isHidden();
}

void frmMain::setText(const QString& name, const QString& text) {
    QWidget* w = control(name);
    if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* c = qobject_cast<QComboBox*>(w))
        c->setCurrentText(text);
}

QString frmMain::text(const QString& name) const {
    QWidget* w = control(name);
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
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

void frmMain::rememberFrameMargins() {
    if (!isWindow() || isMaximized() || isFullScreen() || isMinimized()) return;
    const QMargins m = frameMarginsNow();
    if (!m.isNull()) normalMargins_ = m;
}

void frmMain::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    rememberFrameMargins();
}

void frmMain::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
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
    resize(std::max(1, twipsToWholePixels(width - frameWidthTwips())),
           std::max(1, twipsToWholePixels(height - frameHeightTwips())));
    moveFrameTo(QPoint(twipsToWholePixels(left), twipsToWholePixels(top)));
}

// Left and Top name the frame's corner, as they were stored. A framed window puts its
// inside the frame's margins from there. One not framed yet has its inside put there for
// now, and moves down and right by its frame once the window manager has framed it: left
// alone, its title bar would stand a bar's height higher at every start.
void frmMain::moveFrameTo(const QPoint& corner) {
    const QMargins m = frameMarginsNow();
    if (isWindow() && isVisible() && !m.isNull()) {
        wantedFrame_.reset();
        windowHandle()->setPosition(corner + QPoint(m.left(), m.top()));
        return;
    }
    move(corner);
    if (!isWindow()) return;
    wantedFrame_ = corner;
    settleFrame(kSettleTries);
}

void frmMain::settleFrame(int triesLeft) {
    if (!wantedFrame_) return;
    const QMargins m = frameMarginsNow();
    if (isVisible() && !m.isNull()) {
        const QPoint corner = *wantedFrame_;
        wantedFrame_.reset();
        windowHandle()->setPosition(corner + QPoint(m.left(), m.top()));
        return;
    }
    // Without a window manager there is no frame, and the inside stands where it should.
    if (triesLeft <= 0) {
        if (isVisible()) wantedFrame_.reset();
        return;
    }
    QTimer::singleShot(50, this, [this, triesLeft] { settleFrame(triesLeft - 1); });
}

// The title strip and the player strip are docked: they span the window's width.
void frmMain::dockStrips() {
    if (auto* title = control(QStringLiteral("Picture3")))
        title->setGeometry(0, 0, width(), twipsToWholePixels(shell::kTitleStripHeight));
    if (auto* player = control(QStringLiteral("Picture1")))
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
    in.minimised = isMinimized();
    auto down = [this](const char* b) {
        auto* btn = button(QLatin1String(b));
        return btn && btn->Value() == 1;
    };
    in.burnDown = down("butBurn");
    in.ripDown = down("butRipCD");
    in.importDown = down("butImport");
    in.syncDown = down("butSync");
    in.streamDown = down("butStream");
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

    setHeightTwips(QStringLiteral("frPlaylists"), r.frPlaylistsHeight);
    setTopTwips(QStringLiteral("frPLbot"), r.frPLbotTop);
    setHeightTwips(QStringLiteral("grbiPodPlayLists"), r.playListsHeight);
    setWidthTwips(QStringLiteral("frPLbot"), r.frPLbotWidth);

    setLeftTwips(QStringLiteral("PicMP3controls"), r.mp3ControlsLeft);
    setLeftTwips(QStringLiteral("PicRadioControl"), r.radioControlsLeft);
    setLeftTwips(QStringLiteral("picTitleBar"), r.titleBarLeft);

    setLeftTwips(QStringLiteral("grdMusic"), r.grdMusic.left);
    setLeftTwips(QStringLiteral("picIPOD"), r.picIPODLeft);
    setWidthTwips(QStringLiteral("grdMusic"), r.grdMusic.width);
    setLeftTwips(QStringLiteral("picGraph"), r.picGraphLeft);
    setHeightTwips(QStringLiteral("grdMusic"), r.grdMusic.height);

    if (r.hidePlaylistFrame) {
        setVisible(QStringLiteral("frPlaylists"), false);
        setVisible(QStringLiteral("frPLbot"), false);
    }
    setVisible(QStringLiteral("Picture1"), true);

    auto follow = [this](const QString& list, const shell::Rect& rect) {
        if (auto* w = control(list))
            w->setGeometry(twipsToWholePixels(rect.left), w->y(), twipsToWholePixels(rect.width),
                           twipsToWholePixels(rect.height));
    };
    auto followTop = [this](const QString& list, const shell::Rect& rect) {
        if (auto* w = control(list))
            w->setGeometry(twipsToWholePixels(rect.left), twipsToWholePixels(rect.top),
                           twipsToWholePixels(rect.width), twipsToWholePixels(rect.height));
    };
    followTop(QStringLiteral("grdBurnList"), r.burnList);
    setLeftTwips(QStringLiteral("picBurnCD"), r.picIPODLeft);
    setWidthTwips(QStringLiteral("picBurnCD"), widthOf(QStringLiteral("picIPOD")));
    if (r.importMoved) {
        follow(QStringLiteral("grdImport"), r.importList);
        if (auto* w = control(QStringLiteral("picImport")))
            w->setGeometry(twipsToWholePixels(r.picIPODLeft), w->y(),
                           control(QStringLiteral("picIPOD"))->width(),
                           control(QStringLiteral("picIPOD"))->height());
    }
    if (!r.otherList.isEmpty()) {
        follow(r.otherList, r.other);
        if (auto* w = control(r.otherPanel))
            w->setGeometry(twipsToWholePixels(r.picIPODLeft), w->y(), w->width(),
                           control(QStringLiteral("picIPOD"))->height());
    }

    // Now-playing texts follow the room there is, while the player plays or pauses.
    int status = platform::media::PlaybackControl::Playing;
    if (ampMP3_) status = ampMP3_->GetPlayerStatus(0);
    if (status == platform::media::PlaybackControl::Playing ||
        status == platform::media::PlaybackControl::Paused) {
        const int limit = shell::nowPlayingLimit(r.width, leftOf(QStringLiteral("lblAlbum")));
        setText(QStringLiteral("lblTrack"), shell::shortenNowPlaying(mTrackTitle, limit));
        setText(QStringLiteral("lblAlbum"), shell::shortenNowPlaying(mTrackAlbum, limit));
        setText(QStringLiteral("lblArtist"), shell::shortenNowPlaying(mTrackArtist, limit));
    }
    if (mRefreshPlayerBar) {
        if (auto* strip = control(QStringLiteral("Picture1"))) strip->update();
    }
    inResize_ = false;
}

// ---------------------------------------------------------------- modes

void frmMain::ResetButtons(int lngType) {
    auto* butRipCD = button(QStringLiteral("butRipCD"));
    auto* butBurn = button(QStringLiteral("butBurn"));
    auto* butImport = button(QStringLiteral("butImport"));
    auto* butSync = button(QStringLiteral("butSync"));
    // 1. Release the mode buttons; a disabled one keeps its state.
    if (butRipCD->Enabled()) butRipCD->setValue(0);
    if (mWriterFound) butBurn->setValue(0);
    button(QStringLiteral("butIPOD"))->setValue(0);
    button(QStringLiteral("butStream"))->setValue(0);
    if (butImport->Enabled()) butImport->setValue(0);
    if (butSync->Enabled()) butSync->setValue(0);
    button(QStringLiteral("butSearch"))->setValue(0);

    // 2. Hide every panel and list.
    for (const char* n :
         {"picIPOD", "picBurnCD", "picRipCD", "picImport", "picSync", "picStream", "grdBurnList",
          "grdImport", "grdImportCD", "grdMusic", "grdRipCD", "grdStream", "grdiTunes"})
        setVisible(QLatin1String(n), false);

    // 3. The playlists belong to the music mode.
    setVisible(QStringLiteral("frPlaylists"), lngType == shell::ModeMusic);
    setVisible(QStringLiteral("frPLbot"), lngType == shell::ModeMusic);

    // 4. The mode's own steps.
    auto emptyTrackWhenNoAlbum = [this] {
        if (text(QStringLiteral("lblAlbum")).isEmpty()) {
            setText(QStringLiteral("lblArtist"), QString());
            setText(QStringLiteral("lblTrack"), QString());
        }
    };
    auto hideSpectra = [this] {
        setVisible(QStringLiteral("picSpectrum"), false);
        setVisible(QStringLiteral("picSpectrumCD"), false);
    };
    switch (lngType) {
        case shell::ModeMusic:
            mCurrentMode = 0;
            mRefreshPlayerBar = true;
            setVisible(QStringLiteral("picIPOD"), true);
            setVisible(QStringLiteral("grdMusic"), true);
            button(QStringLiteral("butIPOD"))->setValue(1);
            setVisible(QStringLiteral("picSpectrum"), true);
            setVisible(QStringLiteral("picSpectrumCD"), false);
            // Emptying a box that holds text runs the command check through its change event.
            for (const char* box : {"txtSong", "txtArtist", "txtAlbum", "txtGenre"})
                if (!text(QLatin1String(box)).isEmpty()) setText(QLatin1String(box), QString());
            break;
        case shell::ModeImport:
            mCurrentMode = 2;
            mRefreshPlayerBar = false;
            setVisible(QStringLiteral("picImport"), true);
            setVisible(QStringLiteral("grdImport"), true);
            if (butImport->Enabled()) butImport->setValue(1);
            setVisible(QStringLiteral("PicRadioControl"), false);
            setVisible(QStringLiteral("PicMP3controls"), true);
            hideSpectra();
            emptyTrackWhenNoAlbum();
            break;
        case shell::ModeRip:
            mCurrentMode = 3;
            mRefreshPlayerBar = true;
            setVisible(QStringLiteral("picRipCD"), true);
            setVisible(QStringLiteral("grdRipCD"), true);
            if (butRipCD->Enabled()) butRipCD->setValue(1);
            setVisible(QStringLiteral("PicRadioControl"), false);
            setText(QStringLiteral("lblAlbum"), QString());
            setText(QStringLiteral("lblArtist"), QString());
            setText(QStringLiteral("lblTrack"), QString());
            break;
        case shell::ModeBurn:
            if (text(QStringLiteral("cboWriteSpeed")).trimmed().isEmpty() &&
                hooks_.cboDevices_Click)
                hooks_.cboDevices_Click();
            mCurrentMode = 4;
            mRefreshPlayerBar = false;
            setVisible(QStringLiteral("picBurnCD"), true);
            setVisible(QStringLiteral("grdBurnList"), true);
            setVisible(QStringLiteral("PicRadioControl"), false);
            hideSpectra();
            emptyTrackWhenNoAlbum();
            break;
        case shell::ModeSync:
            if (!butSync->Enabled()) break;
            mCurrentMode = 5;
            mRefreshPlayerBar = false;
            setVisible(QStringLiteral("picSync"), true);
            setVisible(QStringLiteral("grdiTunes"), true);
            butSync->setValue(1);
            setVisible(QStringLiteral("PicRadioControl"), false);
            setVisible(QStringLiteral("PicMP3controls"), true);
            hideSpectra();
            emptyTrackWhenNoAlbum();
            break;
        case shell::ModeStream:
            mCurrentMode = 6;
            mRefreshPlayerBar = false;
            setVisible(QStringLiteral("picStream"), true);
            setVisible(QStringLiteral("grdStream"), true);
            button(QStringLiteral("butStream"))->setValue(1);
            hideSpectra();
            break;
        default:
            break;
    }

    // 5. The layout pass shows the player strip again.
    setVisible(QStringLiteral("Picture1"), mRefreshPlayerBar);
    Form_Resize();

    // 6. Without a writer the burn button cannot stay pressed.
    if (!mWriterFound && butBurn->Value() == 1) {
        butBurn->setValue(0);
        butBurn->setEnabledProperty(false);
    }
}

void frmMain::wireModeButtons() {
    auto on = [this](const char* name, void (frmMain::*handler)()) {
        connect(button(QLatin1String(name)), &ActiveButton::Click, this, handler);
    };
    on("butIPOD", &frmMain::butIPOD_Click);
    on("butImport", &frmMain::butImport_Click);
    on("butRipCD", &frmMain::butRipCD_Click);
    on("butBurn", &frmMain::butBurn_Click);
    on("butSync", &frmMain::butSync_Click);
    on("butStream", &frmMain::butStream_Click);
}

// The mode buttons' own handlers belong to the panels' subsystems; until those take
// them over, a click switches when no job runs and the mode is not already shown.
void frmMain::butIPOD_Click() {
    if (modDB::model().busy || mCurrentMode == shell::ModeMusic) {
        button(QStringLiteral("butIPOD"))->setValue(mCurrentMode == shell::ModeMusic ? 1 : 0);
        return;
    }
    ResetButtons(shell::ModeMusic);
}
void frmMain::butImport_Click() {
    if (modDB::model().busy || !button(QStringLiteral("butImport"))->Enabled()) return;
    if (mCurrentMode != shell::ModeImport) ResetButtons(shell::ModeImport);
}
void frmMain::butRipCD_Click() {
    auto* b = button(QStringLiteral("butRipCD"));
    if (modDB::model().busy || !b->Enabled()) return;
    if (mCurrentMode != shell::ModeRip)
        ResetButtons(shell::ModeRip);
    else
        b->setValue(1);
}
void frmMain::butBurn_Click() {
    auto* b = button(QStringLiteral("butBurn"));
    if (modDB::model().busy || !b->Enabled() || !mWriterFound) return;
    if (mCurrentMode != shell::ModeBurn) ResetButtons(shell::ModeBurn);
    b->setValue(1);
}
void frmMain::butSync_Click() {
    if (hooks_.butSync_Click) {
        hooks_.butSync_Click();
        return;
    }
    auto* b = button(QStringLiteral("butSync"));
    if (modDB::model().busy || b->property("Tag").toString() == QLatin1String("DIS")) return;
    if (mCurrentMode != shell::ModeSync) {
        ResetButtons(shell::ModeSync);
        if (auto* t = timer(QStringLiteral("tmrSync"))) t->setEnabled(true);
    }
}
void frmMain::butStream_Click() {
    if (modDB::model().busy) return;
    if (mCurrentMode != shell::ModeStream) ResetButtons(shell::ModeStream);
}

// ---------------------------------------------------------------- tools panel, pointer

bool frmMain::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseMove) pointerOver(watched);
    if (e->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(e);
        auto* w = qobject_cast<QWidget*>(watched);
        if (me->button() == Qt::LeftButton && w && w->rect().contains(me->position().toPoint())) {
            const QString name = watched->objectName();
            if (name == QLatin1String("Image6"))
                Image6_Click();
            else if (name == QLatin1String("Image4"))
                Image4_Click();
            else if (name == QLatin1String("Image2"))
                Image2_Click();
            else if (name == QLatin1String("imgBackup"))
                imgBackup_Click();
            else if (name == QLatin1String("Image5")) {
                if (hooks_.Image5_Click) hooks_.Image5_Click();
            } else if (name == QLatin1String("imgLostFiles"))
                imgLostFiles_Click();
        }
    }
    return QWidget::eventFilter(watched, e);
}

// The window's own pointer: a hand over what can be clicked in the title strip and the
// tools panel, the arrow again over the backgrounds and the lists.
void frmMain::pointerOver(QObject* watched) {
    const QString name = watched->objectName();
    static const QStringList kHand = {QStringLiteral("Image6"), QStringLiteral("Image4"),
                                      QStringLiteral("Image2"), QStringLiteral("imgBackup"),
                                      QStringLiteral("imgLostFiles")};
    static const QStringList kArrow = {
        QStringLiteral("picTitleBar"), QStringLiteral("Picture7"),    QStringLiteral("picIPOD"),
        QStringLiteral("picImport"),   QStringLiteral("picRipCD"),    QStringLiteral("picBurnCD"),
        QStringLiteral("picSync"),     QStringLiteral("picStream"),   QStringLiteral("grdMusic"),
        QStringLiteral("grdImport"),   QStringLiteral("grdImportCD"), QStringLiteral("grdRipCD"),
        QStringLiteral("grdBurnList"), QStringLiteral("grdiTunes"),   QStringLiteral("grdStream")};
    if (isModeButton(name)) {
        if (auto* b = button(name); b && b->Enabled()) setCursor(Qt::PointingHandCursor);
    } else if (kHand.contains(name)) {
        setCursor(Qt::PointingHandCursor);
    } else if (name == QLatin1String("Image5")) {
        setCursor(mCurrentMode == shell::ModeMusic ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    } else if (watched == this || kArrow.contains(name)) {
        setCursor(Qt::ArrowCursor);
    }
    // Controls with their own pointer follow the window's.
    if (auto* w = qobject_cast<QWidget*>(watched); w && w != this && w->window() == this) {
        if (isModeButton(name) || kHand.contains(name) || name == QLatin1String("Image5") ||
            kArrow.contains(name))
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
    if (services_.shellOpen)
        services_.shellOpen(QString::fromStdString(platform::fs::programFolder()) +
                            QStringLiteral("\\mellowin.chm"));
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
    if (auto s = platform::fs::space(
            (ModMainCode::iPod().root.left(2) + QStringLiteral("\\")).toStdString())) {
        total = s->total;
        available = s->free;
    }
    const shell::SpaceShown shown = shell::driveSpace(total, available);
    if (!total) return;  // no drive: the label keeps what it showed
    auto* bar = controlAs<XP_ProgressBar>(QStringLiteral("pgbFreeSpace"));
    bar->setValue(shown.percent);
    bar->setColor(shown.color);
    if (shown.sizeText) setText(QStringLiteral("lblDriveSize"), *shown.sizeText);
    if (auto* other = controlAs<XP_ProgressBar>(QStringLiteral("progImportCurUsed")))
        other->setValue(bar->Value());
}
