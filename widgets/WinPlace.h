#pragma once
// A window's placement kept in the settings: the 44-byte placement record of the platform the
// settings were first written on (length, flags, show command, minimised and maximised positions and
// the normal rectangle, each a little-endian 32-bit field), stored as a binary value named after the
// owner window and the component. A value of any other size or with a wrong length field is ignored,
// and a window always comes back wholly on a screen.
#include "platform/Exceptions.h"
#include "platform/Geometry.h"

#include <QList>
#include <QMargins>
#include <QObject>
#include <QRect>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace vell {

class EWinPlaceError : public EVellError {
public:
    using EVellError::EVellError;
};

constexpr uint32_t WindowPlacementSize = 44;
// Show commands and the flag of the placement record.
constexpr uint32_t SW_SHOWNORMAL = 1;
constexpr uint32_t SW_SHOWMINIMIZED = 2;
constexpr uint32_t SW_SHOWMAXIMIZED = 3;
constexpr uint32_t WPF_RESTORETOMAXIMIZED = 2;

struct TWindowPlacement {
    uint32_t Length = WindowPlacementSize;
    uint32_t Flags = 0;
    uint32_t ShowCmd = SW_SHOWNORMAL;
    TPoint MinPosition{-1, -1};
    TPoint MaxPosition{-1, -1};
    // The window's client area while neither minimised nor maximised, right and bottom exclusive.
    TRect NormalPosition{};
};

std::vector<uint8_t> EncodePlacement(const TWindowPlacement& placement);
// False unless data is exactly 44 bytes, its length field says 44 and the normal rectangle is not
// empty.
bool DecodePlacement(const std::vector<uint8_t>& data, TWindowPlacement& placement);
// Whether at least a corner strip of rect (64 x 32 pixels, or all of a smaller window) lies on one of
// the screens.
bool ShowsOnScreens(const QRect& rect, const QList<QRect>& screens);
// rect wholly on a screen: moved onto the screen that shows the most of it, keeping its size where it
// fits and shrunk to the screen where it does not; a rect no screen shows (ShowsOnScreens) goes, shrunk
// to fit, centred on the first screen. Empty screens leave rect as it is.
QRect BringOntoScreens(const QRect& rect, const QList<QRect>& screens);
// The screens' areas windows may take (without panels and docks), the first screen first.
QList<QRect> ScreenAreas();
// The frame a window manager puts around window's client area: window's own once it shows, else that
// of standIn (a shown window of the same program), else the style's title bar and border standing in.
// A window without a frame has none.
QMargins FrameMarginsOf(const QWidget* window, const QWidget* standIn = nullptr);
// A window in its normal state comes wholly onto a screen with its frame as it measures now, moved and,
// where it cannot fit, shrunk; a maximised, minimised or full-screen window is left alone.
void BringFrameOntoScreens(QWidget* window);
// The same once window is next exposed, when the window manager has put its frame around it: a window
// placed before it shows was placed with a frame that stood in for the real one. With unlessMovedFirst,
// a window moved or resized between this call and then is left where that put it.
void BringFrameOntoScreensWhenShown(QWidget* window, bool unlessMovedFirst = true);
// Places window, about to open over owner (nullptr: none), wholly on a screen, its frame included: at
// rect when given (its client area), else at its size (laid out when never resized) centred on owner;
// without owner, no larger than the first screen and centred on it.
// A window not shown yet has no frame to measure: owner's stands for it. The client area is what is placed
// (at rect exactly wherever its frame fits on a screen, whatever the frame then measures).
void PlaceWhollyOnScreen(QWidget* window, const QWidget* owner, std::optional<QRect> rect = std::nullopt);

class TWinPlace : public QObject {
    Q_OBJECT
public:
    // owner must be a top-level window ("WinPlace: Owner must be a form" otherwise).
    explicit TWinPlace(QWidget* owner, const QString& name = QStringLiteral("WinPlace"));

    // The settings section the value lives in, and the settings key (application) it belongs to.
    std::string KeyName = "Place";
    std::string Application = "Vell";

    // owner's object name followed by this component's name.
    std::string ValueName() const;
    // Applies a stored, well-formed placement, its frame wholly on a screen (the screen that shows most of
    // it, or the first when none does) and shrunk only where it cannot fit; anything else changes
    // nothing. True when applied.
    bool RestorePlacement();
    // Written only when the window was placed otherwise than the settings held it when this run read or
    // last wrote them: another instance's window closed meanwhile keeps its place for the next start.
    void SavePlacement();

    TWindowPlacement GetPlacement() const;
    void SetPlacement(const TWindowPlacement& placement);

private:
    QWidget* FOwner;
    std::vector<uint8_t> FSeen; // the value as last read or written
};

} // namespace vell
