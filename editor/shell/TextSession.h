#pragma once
// The text tool's session in one document window: the text window while it is open, the text layer it
// writes live above the current layer, and a text started again across a change of frame or layer.
// The end of the input draws the text into the layer as one step of the history or leaves no trace.
#include "platform/Geometry.h"

#include <QPoint>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace vell {

class TColorState;
class TFormFont;
class TToolHost;

class TTextSession {
public:
    // What the session uses of its window besides the tool host.
    struct TSite {
        // The colour state the text follows while it is edited; nullptr for a window built alone.
        TColorState* Colors = nullptr;
        // The text window's owner.
        std::function<QWidget*()> Owner;
        // The screen point of an image pixel (the text window keeps clear of the text's start).
        std::function<QPoint(TPoint)> ScreenPoint;
        // The window is the active document window.
        std::function<bool()> IsActive;
    };
    TTextSession(TToolHost& host, TSite site);
    ~TTextSession();
    TTextSession(const TTextSession&) = delete;
    TTextSession& operator=(const TTextSession&) = delete;

    // The text window is open (it sits beside the main window).
    bool DialogOpen() const;
    // A text waits for the frame change in progress to be started again.
    bool RestartPending() const { return FPendingPos.has_value(); }
    // A new text at x, y (image pixels) above the current layer; opens the text window when none is open.
    void Start(int32_t x, int32_t y);
    // The text window's values into the text layer, with the current colours and opacity.
    void Apply();
    // Ends the text: kept (into the layer, one step in the history) or dropped; closeDialog also closes
    // the window, which takes a kept text into its history.
    void End(bool keep, bool closeDialog);
    void CloseDialog(bool keep);
    // The window shows only while its document window is the bound one.
    void HideDialog();
    void ShowDialog();
    // Around a change of the shown frame: the text is dropped, its position kept, and started again there
    // on the new frame (the window stays open with its text).
    void Suspend();
    void Resume();
    // The same at once, for a change of the current layer.
    void RestartOnLayer();

private:
    // The text window's close button: the text goes into the layer, the window closes.
    void DialogClosed();

    TToolHost& FHost;
    TSite FSite;
    QPointer<TFormFont> FDialog;
    // Where the text starts again once the frame change it waits for is done.
    std::optional<TPoint> FPendingPos;
};

} // namespace vell
