#pragma once
// TAnimePlay: the preview player. A thread times the playback of the bound document's frames (repeat
// section, direction, delays scaled by PreviewSpeed); choosing and drawing a frame runs on the main
// thread through a synchronised call, so documents need no lock. The frame is built in a 24-bit buffer
// (the frame plane seen through the view rectangle, with transparency and disposal) and handed to the
// paint target, the preview's paint box, stretched by the zoom.
//
// While the application is inactive, playback is vetoed, paused or has one frame, the thread sleeps
// until woken: the shell wakes it when the document changes. Destroying the
// player while the thread waits for a synchronised call never deadlocks: the call is abandoned.
#include <QObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Geometry.h"
#include "raster/DIBSurface.h"

namespace vell {

class TFrameList;
class TAnimePlay;

// Where the player shows its buffer (the preview window's paint box).
class TAnimePaintTarget {
public:
    virtual ~TAnimePaintTarget() = default;
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    // The whole buffer stretched onto destRect of the target; halftone: smooth reduction, else nearest.
    virtual void StretchDraw(TDIBSurface& buffer, const TRect& destRect, bool halftone) = 0;
};

// The shell's veto: set veto while no document window is active.
using TCanPlayEvent = std::function<void(TAnimePlay& sender, bool& veto)>;

// With no frame of the played section holding a positive delay, every frame is shown this long.
constexpr int32_t AnimeMinDelay = 20;

class TAnimePlay {
public:
    // On the main thread; a suspended player starts with Resume.
    explicit TAnimePlay(bool createSuspended);
    ~TAnimePlay();
    TAnimePlay(const TAnimePlay&) = delete;
    TAnimePlay& operator=(const TAnimePlay&) = delete;

    void Resume();
    // Above normal when high (setting PrevTaskHigh), else normal; never the idle class, which a busy
    // machine starves.
    void SetHighPriority(bool high);

    // Set by the creator before Resume.
    TAnimePaintTarget* PaintBox = nullptr;
    TCanPlayEvent OnCanPlay;
    // Whether the application is active; the platform's answer when empty (tests replace it).
    std::function<bool()> IsApplicationActive;

    void SetFrameList(TFrameList* frameList);
    // 1 the first frame of the repeat section, any other value the document's current frame.
    void Jump(uint8_t mode);
    void SetRestart(bool value);
    void SetViewRect(const TRect& rect);
    void SetTile(bool value);
    void SetIdle(bool value);
    void SetZoom(int32_t percent);
    void SetStopped(bool value);
    void SetAutoStart(bool value);
    // The document or the view changed: the shown frame is drawn again. Nothing polls: a paused or
    // single-frame player sleeps until it is woken.
    void Wake();

    TFrameList* GetFrameList();
    TAnimePaintTarget* GetPaintBox();
    TDIBSurface* GetBuffer();
    bool GetStopped();
    int32_t GetZoom();
    bool GetTile();
    TRect GetViewRect();
    int32_t GetBGColor();
    int32_t GetCurrentIndex();

private:
    void Execute();
    void Step();
    void Draw();
    bool NeedsReset();
    int32_t FirstFrameOfSection();
    // Runs f on the main thread and waits for it; false when the player is being destroyed.
    bool SyncCall(const std::function<void()>& f);
    // The auto-reset event: true when signalled within ms (below 0: no time-out).
    bool WaitEvent(int64_t ms);
    void SignalEvent();
    bool Terminated() const { return FTerminated.load(); }

    std::mutex Lock;
    TFrameList* FrameList = nullptr;
    int32_t CurrentIndex = 0;
    std::unique_ptr<TDIBSurface> Buffer;
    std::unique_ptr<TDIBSurface> Work;
    std::unique_ptr<TDIBSurface> KeyPixel;
    bool Restart = true;
    int32_t Zoom = 100;
    bool Stopped = false;
    int32_t Delay = 0;
    int32_t LastCursor = -1;
    // Stored for the shell; the step reads the setting PrevAutoStart itself.
    bool AutoStart = true;
    TRect ViewRect{};
    uint32_t BGPixel = 0;
    bool ResetDraw = false;
    bool Tile = false;
    bool BGPixelValid = false;
    uint8_t JumpMode = 0;
    bool Idle = false;
    // The shown frame is drawn even with delay 0 (no frame of the section has a positive delay).
    bool ShowZeroDelay = false;
    // The last step had nothing to play or no view to draw into: a pending restart waits for a wake.
    bool HoldRestart = false;
    // A change of the document or of the view wants the shown frame drawn again.
    bool NeedsDraw = true;

    std::mutex FEventMutex;
    std::condition_variable FEventCv;
    bool FEventSignalled = false;

    std::mutex FSyncMutex;
    std::condition_variable FSyncCv;
    std::atomic<bool> FTerminated{false};
    std::unique_ptr<QObject> FInvoker;
    std::unique_ptr<QThread> FThread;
    bool FStarted = false;
};

} // namespace vell
