#include "widgets/WinPlace.h"

#include "services/SettingsStore.h"

#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace vell {

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const std::vector<uint8_t>& data, size_t offset) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
    return v;
}

int32_t GetI32(const std::vector<uint8_t>& data, size_t offset) {
    return static_cast<int32_t>(GetU32(data, offset));
}

} // namespace

std::vector<uint8_t> EncodePlacement(const TWindowPlacement& p) {
    std::vector<uint8_t> out;
    out.reserve(WindowPlacementSize);
    PutU32(out, WindowPlacementSize);
    PutU32(out, p.Flags);
    PutU32(out, p.ShowCmd);
    for (int32_t v :
         {p.MinPosition.X, p.MinPosition.Y, p.MaxPosition.X, p.MaxPosition.Y, p.NormalPosition.Left,
          p.NormalPosition.Top, p.NormalPosition.Right, p.NormalPosition.Bottom})
        PutU32(out, static_cast<uint32_t>(v));
    return out;
}

bool DecodePlacement(const std::vector<uint8_t>& data, TWindowPlacement& p) {
    if (data.size() != WindowPlacementSize || GetU32(data, 0) != WindowPlacementSize) return false;
    TWindowPlacement r;
    r.Length = WindowPlacementSize;
    r.Flags = GetU32(data, 4);
    r.ShowCmd = GetU32(data, 8);
    r.MinPosition = {GetI32(data, 12), GetI32(data, 16)};
    r.MaxPosition = {GetI32(data, 20), GetI32(data, 24)};
    r.NormalPosition = {GetI32(data, 28), GetI32(data, 32), GetI32(data, 36), GetI32(data, 40)};
    // Sizes up to the largest image width keep the arithmetic below far from overflow.
    const int64_t w = int64_t(r.NormalPosition.Right) - r.NormalPosition.Left;
    const int64_t h = int64_t(r.NormalPosition.Bottom) - r.NormalPosition.Top;
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535) return false;
    if (std::abs(int64_t(r.NormalPosition.Left)) > 1000000 ||
        std::abs(int64_t(r.NormalPosition.Top)) > 1000000)
        return false;
    p = r;
    return true;
}

bool ShowsOnScreens(const QRect& rect, const QList<QRect>& screens) {
    const int needW = std::min(64, rect.width());
    const int needH = std::min(32, rect.height());
    for (const QRect& screen : screens) {
        const QRect common = screen.intersected(rect);
        if (common.width() >= needW && common.height() >= needH) return true;
    }
    return false;
}

QRect BringOntoScreens(const QRect& rect, const QList<QRect>& screens) {
    if (screens.isEmpty()) return rect;
    if (!ShowsOnScreens(rect, screens)) {
        const QRect& first = screens.first();
        QRect fitted(0, 0, std::min(rect.width(), first.width()), std::min(rect.height(), first.height()));
        fitted.moveCenter(first.center());
        return fitted;
    }
    // The screen that shows the most of it takes all of it.
    const QRect* best = &screens.first();
    int64_t bestArea = -1;
    for (const QRect& screen : screens) {
        const QRect common = screen.intersected(rect);
        const int64_t area = common.isEmpty() ? 0 : int64_t(common.width()) * common.height();
        if (area > bestArea) {
            bestArea = area;
            best = &screen;
        }
    }
    // Its size where it fits, the screen's where it does not.
    const auto along = [](int start, int size, int screenStart, int screenSize) {
        return std::clamp(start, screenStart, screenStart + screenSize - std::min(size, screenSize));
    };
    return QRect(along(rect.left(), rect.width(), best->left(), best->width()),
                 along(rect.top(), rect.height(), best->top(), best->height()),
                 std::min(rect.width(), best->width()), std::min(rect.height(), best->height()));
}

QList<QRect> ScreenAreas() {
    QList<QRect> list;
    for (const QScreen* screen : QGuiApplication::screens())
        list.append(screen->availableGeometry());
    return list;
}

QMargins FrameMarginsOf(const QWidget* window, const QWidget* standIn) {
    if (window->windowFlags() & Qt::FramelessWindowHint) return {};
    for (const QWidget* shown : {window, standIn != nullptr ? standIn->window() : window})
        if (shown != nullptr && shown->isVisible()) {
            const QRect outer = shown->frameGeometry();
            const QRect inner = shown->geometry();
            return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                            outer.right() - inner.right(), outer.bottom() - inner.bottom());
        }
    const int side = window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window);
    const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    return QMargins(side, title + side, side, side);
}

namespace {

// Watches a window until its native window is next exposed, then brings its frame onto the screens once,
// unless the window was moved or resized since it was placed (when Placed is set): what moved it placed it.
class TFrameWatch : public QObject {
public:
    explicit TFrameWatch(QWidget* window) : QObject(window), FWindow(window) {
        setObjectName(QStringLiteral("FrameWatch"));
        window->installEventFilter(this);
        if (QWindow* handle = window->windowHandle()) handle->installEventFilter(this);
    }
    std::optional<QRect> Placed;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FWindow && event->type() == QEvent::Show) {
            if (QWindow* handle = FWindow->windowHandle()) handle->installEventFilter(this);
        } else if (watched != FWindow && event->type() == QEvent::Expose &&
                   static_cast<QWindow*>(watched)->isExposed()) {
            // Once the exposure is handled: the frame is measured by then.
            QPointer<QWidget> window = FWindow;
            const std::optional<QRect> placed = Placed;
            QTimer::singleShot(0, FWindow, [window, placed] {
                if (window && (!placed || window->geometry() == *placed)) BringFrameOntoScreens(window);
            });
            watched->removeEventFilter(this);
            FWindow->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QWidget* FWindow;
};

} // namespace

void BringFrameOntoScreens(QWidget* window) {
    if (window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    const QRect outer = window->frameGeometry();
    const QRect placed = BringOntoScreens(outer, ScreenAreas());
    if (placed == outer) return;
    // A window's position is its frame's.
    window->move(placed.topLeft());
    if (placed.size() != outer.size()) window->resize(window->size() - (outer.size() - placed.size()));
}

void BringFrameOntoScreensWhenShown(QWidget* window, bool unlessMovedFirst) {
    auto* watch = static_cast<TFrameWatch*>(
        window->findChild<QObject*>(QStringLiteral("FrameWatch"), Qt::FindDirectChildrenOnly));
    if (watch == nullptr) watch = new TFrameWatch(window);
    watch->Placed = unlessMovedFirst ? std::optional<QRect>(window->geometry()) : std::nullopt;
}

void PlaceWhollyOnScreen(QWidget* window, const QWidget* owner, std::optional<QRect> rect) {
    const QWidget* top = owner ? owner->window() : nullptr;
    // A window not shown yet takes its owner's frame, or the style's without one.
    const QMargins frame =
        top && !top->isVisible() && !window->isVisible() ? QMargins() : FrameMarginsOf(window, top);
    QRect place;
    if (rect) {
        place = *rect;
    } else {
        if (!window->testAttribute(Qt::WA_Resized)) window->adjustSize();
        place = QRect(QPoint(), window->size());
        if (top) {
            place.moveCenter(top->geometry().center());
        } else if (const QList<QRect> screens = ScreenAreas(); !screens.isEmpty()) {
            // A window of its own (the main window's first start): as large as the screen allows, centred.
            place.setSize(place.size().boundedTo(screens.first().marginsRemoved(frame).size()));
            place.moveCenter(screens.first().center());
        }
    }
    const QRect outer = BringOntoScreens(place.marginsAdded(frame), ScreenAreas());
    // The client area itself is placed, as the window manager keeps it where it is asked to be: a frame's
    // corner placed instead would put the client area off by whatever the margins above got wrong (a
    // window's frame is not known before it shows, and a shown owner's reads as none until the window
    // manager has said it). The margins only keep the frame on the screen, and are measured again once it
    // shows.
    window->setGeometry(outer.marginsRemoved(frame));
    if (!window->isVisible()) BringFrameOntoScreensWhenShown(window);
}

TWinPlace::TWinPlace(QWidget* owner, const QString& name) : QObject(owner), FOwner(owner) {
    if (owner == nullptr || !owner->isWindow()) throw EWinPlaceError("WinPlace: Owner must be a form");
    setObjectName(name);
}

std::string TWinPlace::ValueName() const {
    return (FOwner->objectName() + objectName()).toStdString();
}

TWindowPlacement TWinPlace::GetPlacement() const {
    TWindowPlacement p;
    const Qt::WindowStates state = FOwner->windowState();
    if (state & Qt::WindowMinimized)
        p.ShowCmd = SW_SHOWMINIMIZED;
    else if (state & (Qt::WindowMaximized | Qt::WindowFullScreen))
        p.ShowCmd = SW_SHOWMAXIMIZED;
    if (state & (Qt::WindowMaximized | Qt::WindowFullScreen)) p.Flags |= WPF_RESTORETOMAXIMIZED;
    const QRect r = (state & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
                        ? FOwner->normalGeometry()
                        : FOwner->geometry();
    p.NormalPosition = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    return p;
}

void TWinPlace::SetPlacement(const TWindowPlacement& p) {
    const TRect& n = p.NormalPosition;
    // The stored rectangle is the client area: the frame around it comes onto the screen as well.
    const QMargins frame = FrameMarginsOf(FOwner);
    const QRect outer = BringOntoScreens(
        QRect(n.Left, n.Top, n.Right - n.Left, n.Bottom - n.Top).marginsAdded(frame), ScreenAreas());
    FOwner->setGeometry(outer.marginsRemoved(frame));
    // A window closed while minimised comes back as it was before (never minimised at start).
    const bool maximized = p.ShowCmd == SW_SHOWMAXIMIZED ||
                           (p.ShowCmd == SW_SHOWMINIMIZED && (p.Flags & WPF_RESTORETOMAXIMIZED));
    FOwner->setWindowState(maximized ? Qt::WindowMaximized : Qt::WindowNoState);
    // The frame measured once it shows may be larger than the one that stood in for it.
    if (!FOwner->isVisible()) BringFrameOntoScreensWhenShown(FOwner);
}

bool TWinPlace::RestorePlacement() {
    TSettingsStore store(Application.c_str());
    TWindowPlacement p;
    FSeen = store.ReadBinary(KeyName, ValueName());
    if (!DecodePlacement(FSeen, p)) return false;
    SetPlacement(p);
    return true;
}

void TWinPlace::SavePlacement() {
    std::vector<uint8_t> placement = EncodePlacement(GetPlacement());
    if (placement == FSeen) return;
    TSettingsStore store(Application.c_str());
    store.WriteBinary(KeyName, ValueName(), placement);
    FSeen = std::move(placement);
}

} // namespace vell
