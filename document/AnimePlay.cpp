/*
 * Plays a document's frames in a preview, timed by a separate thread. That thread does no drawing:
 * Execute posts Step to the thread the player was made on, waits for it, then sleeps for the delay
 * Step left behind. Step picks the frame, and Draw builds it in Buffer and hands it to the paint
 * target. Setters change the shared state under Lock and then signal the event, which cuts the
 * sleep short for a restart or a redraw. Lock is not recursive, so Step releases it before calling
 * Draw.
 */
#include "document/AnimePlay.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>
#include <chrono>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "platform/AppState.h"
#include "services/Settings.h"
#include "services/ShellHooks.h"

namespace vell {

namespace {

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::unique_ptr<TDIBSurface> Unswappable() {
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    return s;
}

// x mod m in 0 .. m - 1, also for negative x.
int32_t Wrap(int32_t x, int32_t m) {
    // The remainder takes the sign of x: for x = -30 and m = 100, r is -30 and the result 70.
    const int32_t r = x % m;
    return r < 0 ? r + m : r;
}

// First and last frame of the repeat section, both included, and the frame count. E below S means
// a section that runs past the last frame and goes on at frame 0.
struct TSection {
    int32_t S, E, N;
};

// Needs at least one frame, or the clamp's upper bound would lie below its lower one. A negative
// RepeatEnd stands for the last frame: with 10 frames, start 3 and end -1 give 3 to 9.
TSection SectionOf(TFrameList& doc) {
    const int32_t n = doc.Count();
    const int32_t s = std::clamp(doc.RepeatStart, 0, n - 1);
    const int32_t e = doc.RepeatEnd < 0 ? n - 1 : std::min(n - 1, doc.RepeatEnd);
    return {s, e, n};
}

// With 10 frames, S = 7 and E = 2, frames 7, 8, 9, 0, 1 and 2 are inside and 3 to 6 outside.
bool InSection(const TSection& sec, int32_t i) {
    return sec.E >= sec.S ? i >= sec.S && i <= sec.E : i >= sec.S || i <= sec.E;
}

// The next frame by the document's direction.
int32_t Advance(TFrameList& doc, int32_t c) {
    const auto [S, E, n] = SectionOf(doc);
    // A frame outside the section is not always pulled in at once. Playing forward with S = 3 and
    // E = 5, frame 0 walks on through 1 and 2, while frame 8 goes to 3 because 9 lies past E.
    const bool wraps = E < S;
    // A structured binding cannot be captured before C++20 in every compiler: capture a copy.
    auto back = [count = n](int32_t i) { return i - 1 < 0 ? count - 1 : i - 1; };
    switch (doc.RepeatMode) {
    case 1: {
        int32_t next = wraps ? back(c) : c - 1;
        if (!wraps && next < S) next = E;
        if (wraps && E < next && next < S) next = E;
        return next;
    }
    case 2:
        // After E comes E - 1, so an end frame is not shown twice in a row. The direction is kept
        // in the document between calls, and the max and min hold a section of one frame on that
        // frame.
        if (!doc.PingPongBack) {
            int32_t next = wraps ? (c + 1) % n : c + 1;
            if (!wraps && next > E) {
                next = std::max(S, E - 1);
                doc.PingPongBack = true;
            } else if (wraps && E < next && next <= S) {
                // With S = 7, E = 2 and 10 frames, 2 is followed by 3, which lies in the gap, so
                // play turns to 1. If E is 0, the frame before it is the last one.
                next = E - 1 < 0 ? n - 1 : E - 1;
                doc.PingPongBack = true;
            }
            return next;
        } else {
            int32_t next = wraps ? back(c) : c - 1;
            if (!wraps && next < S) {
                next = std::min(E, S + 1);
                doc.PingPongBack = false;
            } else if (wraps && E <= next && next < S) {
                next = (S + 1) % n;
                doc.PingPongBack = false;
            }
            return next;
        }
    default: {
        int32_t next = wraps ? (c + 1) % n : c + 1;
        if (!wraps && next > E) next = S;
        if (wraps && E < next && next < S) next = S;
        return next;
    }
    }
}

} // namespace

TAnimePlay::TAnimePlay(bool createSuspended)
    : Buffer(Unswappable()), Work(Unswappable()), KeyPixel(Unswappable()),
      FInvoker(std::make_unique<QObject>()) {
    FThread.reset(QThread::create([this] { Execute(); }));
    if (!createSuspended) Resume();
}

TAnimePlay::~TAnimePlay() {
    {
        // The flag changes under FSyncMutex so that SyncCall cannot test it, miss the change and
        // then sleep through the notification. The thread may be in WaitEvent instead, so the
        // event is signalled too.
        std::lock_guard<std::mutex> guard(FSyncMutex);
        FTerminated = true;
    }
    FSyncCv.notify_all();
    SignalEvent();
    if (FStarted) FThread->wait();
    // Calls the thread queued and gave up on are dropped with their receiver.
    FInvoker.reset();
}

void TAnimePlay::Resume() {
    if (FStarted) return;
    FStarted = true;
    // Normal class: the thread only keeps time (the frames are drawn on the interface thread), and an
    // idle-class thread is starved on a busy machine, so the preview stalled and closing it waited.
    FThread->start(QThread::NormalPriority);
}

void TAnimePlay::SetHighPriority(bool high) {
    if (FStarted) FThread->setPriority(high ? QThread::HighPriority : QThread::NormalPriority);
}

// ---- setters and getters

void TAnimePlay::SetFrameList(TFrameList* frameList) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        // The player does not own the document: another list or nullptr must be set before it is
        // destroyed.
        FrameList = frameList;
        Restart = true;
        NeedsDraw = true;
        CurrentIndex = frameList != nullptr ? frameList->CurrentFrame : 0;
    }
    SignalEvent();
}

// Restart cuts short the delay of the shown frame, and Step turns JumpMode into a frame number. If
// Step finds that the buffer needs a new size, it drops the jump and takes the document's current
// frame.
void TAnimePlay::Jump(uint8_t mode) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        Restart = true;
        NeedsDraw = true;
        JumpMode = mode;
    }
    SignalEvent();
}

void TAnimePlay::SetRestart(bool value) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        Restart = value;
        NeedsDraw = true;
    }
    SignalEvent();
}

void TAnimePlay::SetViewRect(const TRect& rect) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (rect == ViewRect) return;
        ViewRect = rect;
        NeedsDraw = true;
    }
    SignalEvent();
}

void TAnimePlay::SetTile(bool value) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        Tile = value;
        NeedsDraw = true;
    }
    SignalEvent();
}

void TAnimePlay::SetIdle(bool value) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        Idle = value;
        if (!value) NeedsDraw = true;
    }
    // Setting true sends no signal: Execute reads the flag after its next step and then sleeps.
    if (!value) SignalEvent();
}

void TAnimePlay::SetZoom(int32_t percent) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Zoom == percent) return;
        Zoom = percent;
        NeedsDraw = true;
    }
    SignalEvent();
}

void TAnimePlay::SetStopped(bool value) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Stopped == value) return;
        Stopped = value;
        NeedsDraw = true;
    }
    // A player waiting while paused starts again.
    SignalEvent();
}

void TAnimePlay::SetAutoStart(bool value) {
    std::lock_guard<std::mutex> guard(Lock);
    AutoStart = value;
}

void TAnimePlay::Wake() {
    {
        std::lock_guard<std::mutex> guard(Lock);
        NeedsDraw = true;
    }
    SignalEvent();
}

TFrameList* TAnimePlay::GetFrameList() {
    std::lock_guard<std::mutex> guard(Lock);
    return FrameList;
}

TAnimePaintTarget* TAnimePlay::GetPaintBox() {
    std::lock_guard<std::mutex> guard(Lock);
    return PaintBox;
}

// The surface stays the player's. After a drawing it has already been through the frame's
// disposal, so it may differ from the picture shown.
TDIBSurface* TAnimePlay::GetBuffer() {
    std::lock_guard<std::mutex> guard(Lock);
    return Buffer.get();
}

bool TAnimePlay::GetStopped() {
    std::lock_guard<std::mutex> guard(Lock);
    return Stopped;
}

int32_t TAnimePlay::GetZoom() {
    std::lock_guard<std::mutex> guard(Lock);
    return Zoom;
}

bool TAnimePlay::GetTile() {
    std::lock_guard<std::mutex> guard(Lock);
    return Tile;
}

TRect TAnimePlay::GetViewRect() {
    std::lock_guard<std::mutex> guard(Lock);
    return ViewRect;
}

int32_t TAnimePlay::GetBGColor() {
    TFrameList* doc = GetFrameList();
    return doc != nullptr ? doc->BGColor : 0xFFFFFF;
}

int32_t TAnimePlay::GetCurrentIndex() {
    std::lock_guard<std::mutex> guard(Lock);
    return CurrentIndex;
}

// ---- the event and the synchronised call

void TAnimePlay::SignalEvent() {
    {
        std::lock_guard<std::mutex> guard(FEventMutex);
        FEventSignalled = true;
    }
    FEventCv.notify_one();
}

// The flag keeps a signal that comes before the wait, and several signals before one wait count as
// one. The predicate also sends spurious wake-ups back to sleep.
bool TAnimePlay::WaitEvent(int64_t ms) {
    std::unique_lock<std::mutex> guard(FEventMutex);
    auto ready = [this] { return FEventSignalled; };
    const bool signalled = ms < 0 ? (FEventCv.wait(guard, ready), true)
                                  : FEventCv.wait_for(guard, std::chrono::milliseconds(ms), ready);
    FEventSignalled = false;
    return signalled;
}

// Must not be called on the thread that runs the posted call, which would wait for itself. The
// wait can be given up while the call is still queued, so done is shared with the posted function
// instead of living on this stack.
bool TAnimePlay::SyncCall(const std::function<void()>& f) {
    auto done = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        FInvoker.get(),
        [this, f, done] {
            if (!Terminated()) {
                try {
                    f();
                } catch (...) {
                    // A failing document never stops the player; the next cycle tries again.
                }
            }
            {
                std::lock_guard<std::mutex> guard(FSyncMutex);
                *done = true;
            }
            FSyncCv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> guard(FSyncMutex);
    FSyncCv.wait(guard, [&] { return *done || Terminated(); });
    return *done;
}

// ---- the thread

void TAnimePlay::Execute() {
    while (!Terminated()) {
        const int64_t t0 = NowMs();
        if (!SyncCall([this] { Step(); })) break;
        bool idle;
        int64_t d;
        {
            std::lock_guard<std::mutex> guard(Lock);
            idle = Idle;
            Idle = false;
            // The step's own time counts towards the frame's delay: with a delay of 100 ms and a
            // step of 30 ms, 70 ms are left. At 0 or below the waiting loop is skipped and the
            // next step follows at once.
            Delay -= static_cast<int32_t>(NowMs() - t0);
            d = Delay;
        }
        if (idle) {
            WaitEvent(-1);
            continue;
        }
        bool restart;
        {
            std::lock_guard<std::mutex> guard(Lock);
            // A restart the last step could not use waits for a wake instead of stepping in a loop.
            restart = Restart && !HoldRestart;
        }
        if (restart) continue;
        const int64_t t1 = NowMs();
        int64_t e = d;
        while (!Terminated() && NowMs() - t1 < d) {
            // A signal without a restart draws the current frame again without moving on, and the
            // frame keeps its time: of 100 ms, with a signal after 40 and a drawing of 5, 55
            // remain. The lower bound of 1 matters because a negative value would mean a wait
            // without time-out.
            if (WaitEvent(std::max<int64_t>(1, e))) {
                {
                    std::lock_guard<std::mutex> guard(Lock);
                    restart = Restart;
                }
                if (restart) break;
                if (!Terminated() && !SyncCall([this] { Draw(); })) break;
            }
            e = d - (NowMs() - t1);
        }
    }
}

bool TAnimePlay::NeedsReset() {
    if (Restart) return true;
    if (FrameList != nullptr && FrameList->GetBpp() != Buffer->BitCount) return true;
    return ViewRect.Width() != Buffer->Width || ViewRect.Height() != Buffer->Height;
}

int32_t TAnimePlay::FirstFrameOfSection() {
    const TSection sec = SectionOf(*FrameList);
    return FrameList->RepeatMode == 1 ? sec.E : sec.S;
}

void TAnimePlay::Step() {
    const bool active = IsApplicationActive ? IsApplicationActive() : ApplicationIsActive();
    bool veto = false;
    // The veto is asked for before Lock is taken, since a handler may call the player's getters,
    // which lock it too. OnCanPlay, when set, replaces the shell's hook.
    if (OnCanPlay)
        OnCanPlay(*this, veto);
    else if (ShellHooks.PlayerVeto)
        veto = ShellHooks.PlayerVeto();
    std::unique_lock<std::mutex> guard(Lock);
    if (!active) {
        // Restart and NeedsDraw stay set, so the request is still there when a later step finds
        // the application active.
        Idle = true;
        Delay = 1000;
        return;
    }
    if (veto) {
        Idle = true;
        Restart = false;
        Delay = 1000;
        return;
    }
    HoldRestart = false;
    const bool reset = NeedsReset();
    // Something asked for the picture again (the document or the view changed, a wake).
    const bool wanted = std::exchange(NeedsDraw, false);
    TFrameList* doc = FrameList;
    const bool moved = doc != nullptr && doc->HistoryCursor != LastCursor;
    // The order of the tests matters: frame 0 is read only once the count is known not to be 0. A
    // single frame without any change also counts as nothing to play.
    const bool nothing = doc == nullptr || doc->Count() == 0 || (Stopped && !AppSettings.PrevAutoStart) ||
                         (doc->Count() == 1 && !reset && !moved && !wanted) ||
                         doc->GetFrameRaw(0)->Layers->GetWidth() == 0 ||
                         doc->GetFrameRaw(0)->Layers->GetHeight() == 0;
    if (!nothing) {
        LastCursor = doc->HistoryCursor;
        // Nothing to show yet: the view's arrival wakes the player.
        if (ViewRect.IsEmpty()) {
            Delay = std::max(Delay, 100);
            HoldRestart = true;
            Idle = true;
            return;
        }
        const int32_t n = doc->Count();
        const int32_t shownBefore = CurrentIndex;
        const int32_t current = std::clamp(doc->CurrentFrame, 0, n - 1);
        // A reset alone does not move playback back: with a fitting buffer and a valid index, the
        // cases below decide.
        if (reset &&
            (Buffer->Width != ViewRect.Width() || Buffer->Height != ViewRect.Height() || CurrentIndex >= n)) {
            Buffer->SetSize(ViewRect.Width(), ViewRect.Height(), 24);
            Buffer->FillRect(Buffer->GetBounds(), SwapRedBlue(static_cast<uint32_t>(doc->BGColor)));
            CurrentIndex = current;
            JumpMode = 0;
        } else if (JumpMode != 0) {
            CurrentIndex = JumpMode == 1 ? FirstFrameOfSection() : current;
            doc->PingPongBack = false;
            JumpMode = 0;
        } else if (CurrentIndex >= n || CurrentIndex < 0) {
            CurrentIndex = current;
        } else if (Stopped) {
            CurrentIndex = current;
        } else {
            CurrentIndex = Advance(*doc, CurrentIndex);
        }
        Restart = false;
        // Negative delays count as 0; a section without any positive delay plays at a minimum pace.
        const TSection sec = SectionOf(*doc);
        bool anyPositive = false;
        for (int32_t i = 0; i < n && !anyPositive; ++i)
            anyPositive = InSection(sec, i) && doc->GetFrameRaw(i)->Delay > 0;
        ShowZeroDelay = !anyPositive;
        if (n == 1 || Stopped) {
            // Nothing moves by itself: the player sleeps until the document or the view changes (a
            // wake), and draws only when the shown frame or what it shows changed.
            Delay = 100;
            Idle = true;
            if (!reset && !moved && !wanted && CurrentIndex == shownBefore) return;
        } else {
            // PreviewSpeed is a percentage of the delay, so a larger value plays slower: 100 ms
            // become 50 ms at 50 and 200 ms at 200. Without a positive delay in the section,
            // AnimeMinDelay is scaled the same way, to at least 1 ms.
            const int64_t speed = std::max(1, PreviewSpeed.load());
            const int64_t frameDelay = std::max(0, doc->GetFrameRaw(CurrentIndex)->Delay);
            Delay = anyPositive ? static_cast<int32_t>(frameDelay * speed / 100)
                                : static_cast<int32_t>(std::max<int64_t>(1, AnimeMinDelay * speed / 100));
        }
    } else {
        // Nothing to play: asleep until woken; the shown frame is drawn again only when asked.
        Delay = 100;
        HoldRestart = true;
        Idle = true;
        if (!reset && !wanted) return;
    }
    ResetDraw = reset;
    // Draw takes Lock itself, so keeping it here would block the thread on its own mutex.
    // ResetDraw stays set for this one drawing.
    guard.unlock();
    Draw();
    guard.lock();
    ResetDraw = false;
}

void TAnimePlay::Draw() {
    if (Terminated()) return;
    std::unique_lock<std::mutex> guard(Lock);
    TFrameList* doc = FrameList;
    TAnimePaintTarget* box = PaintBox;
    if (doc == nullptr || CurrentIndex >= doc->Count() || CurrentIndex < 0) return;
    TFastLayerList& first = *doc->GetFrameRaw(0)->Layers;
    if (first.GetWidth() == 0 || first.GetHeight() == 0) return;
    TFrame& frame = *doc->GetFrameRaw(CurrentIndex);
    // During playback a frame without a positive delay is passed over if another frame of the
    // section has one.
    if (frame.Delay <= 0 && doc->Count() >= 2 && !Stopped && !ShowZeroDelay) return;
    if (ViewRect.IsEmpty()) return;
    // A view resized during a frame's delay leads here without a new step, so the size is tested
    // again.
    if (Buffer->Width != ViewRect.Width() || Buffer->Height != ViewRect.Height() || Buffer->BitCount != 24) {
        Buffer->SetSize(ViewRect.Width(), ViewRect.Height(), 24);
        Buffer->FillRect(Buffer->GetBounds(), SwapRedBlue(static_cast<uint32_t>(doc->BGColor)));
    }
    TFastLayerList& stack = *frame.Layers;
    stack.Update();
    TDIBSurface& composite = *stack.Composite->Surface;
    const int32_t depth = GetDIBColorDepth(composite);

    if (ResetDraw || CurrentIndex == 0 || !BGPixelValid) {
        int32_t b = doc->BGColor & 0xFFFFFF;
        if (depth <= 8) {
            TDIBSurface& paletted = doc->SyncPal ? *first.Composite->Surface : composite;
            // For paletted frames the background becomes the table colour that ColorToPixel picks,
            // so it is one the frame itself can show. With SyncPal the table of frame 0 serves
            // every frame.
            const uint32_t index = paletted.ColorToPixel(b);
            const TRGBQuad& e = paletted.ColorTable[index & 0xFF];
            b = e.rgbRed | (e.rgbGreen << 8) | (e.rgbBlue << 16);
        }
        BGPixel = SwapRedBlue(static_cast<uint32_t>(b));
        BGPixelValid = true;
    }
    std::unique_ptr<TDIBSurface> saved;
    // Disposal 3 puts back what was there before this frame, so the buffer is copied before
    // anything is drawn on it.
    if (frame.Disposal == 3) {
        saved = Unswappable();
        saved->CopyFrom(*Buffer);
    }

    // The frame plane, repeated endlessly, seen through the view rectangle.
    const int32_t W = composite.Width, H = composite.Height;
    // The first tile starts at or before the buffer's edge. With W = 100, Left = -30 gives startX
    // = -70 and the next tile at 30, where column 0 of the plane belongs. W and H must be above 0,
    // as they divide here and step the loops below.
    const int32_t startX = -Wrap(ViewRect.Left, W), startY = -Wrap(ViewRect.Top, H);
    int32_t key = frame.TransColor;
    TDIBSurface* source = &composite;
    if (depth == 15 || depth == 16 || depth == 32) {
        Work->SetSize(W, H, 24);
        Work->DrawConverted(0, 0, composite, -1);
        if (key >= 0) {
            // The key is a pixel value at the frame's depth, but the pixels compared with it are
            // now 24-bit. It goes through the same conversion as a single pixel, so that it still
            // equals the transparent ones.
            KeyPixel->SetSize(1, 1, depth);
            KeyPixel->SetPixel(0, 0, static_cast<uint32_t>(key));
            TDIBSurface converted;
            converted.SetSize(1, 1, 24);
            converted.DrawConverted(0, 0, *KeyPixel, -1);
            key = static_cast<int32_t>(converted.GetPixel(0, 0));
        }
        source = Work.get();
    }
    for (int32_t y = startY; y < Buffer->Height; y += H)
        for (int32_t x = startX; x < Buffer->Width; x += W) {
            if (depth <= 8)
                Buffer->DrawConverted(x, y, composite, key);
            else
                Buffer->DrawTrans(x, y, *source, source->GetBounds(), key);
        }

    // The target may ask the player for its state: it is painted without the lock.
    const int32_t zoom = Zoom;
    const bool tile = Tile;
    guard.unlock();
    if (box != nullptr) {
        const bool halftone = zoom <= 99;
        // A small buffer at a small zoom can come out as 0, for example 9 pixels at 10 percent.
        // Nothing is drawn then, and the tiling loops, which could not advance by 0, are not
        // entered.
        const int32_t dw = static_cast<int32_t>(int64_t(zoom) * Buffer->Width / 100);
        const int32_t dh = static_cast<int32_t>(int64_t(zoom) * Buffer->Height / 100);
        if (dw > 0 && dh > 0) {
            if (!tile) {
                const int32_t x = (box->GetWidth() - dw) / 2, y = (box->GetHeight() - dh) / 2;
                box->StretchDraw(*Buffer, TRect{x, y, x + dw, y + dh}, halftone);
            } else {
                for (int32_t y = 0; y < box->GetHeight(); y += dh)
                    for (int32_t x = 0; x < box->GetWidth(); x += dw)
                        box->StretchDraw(*Buffer, TRect{x, y, x + dw, y + dh}, halftone);
            }
        }
    }

    // Disposal follows once the picture has been handed over and readies the buffer for the next
    // frame: 3 restores the copy, 1 leaves the frame in place, and any other value clears the
    // whole buffer to the background.
    if (frame.Disposal == 3)
        Buffer->CopyFrom(*saved);
    else if (frame.Disposal != 1)
        Buffer->FillRect(Buffer->GetBounds(), BGPixel);
}

} // namespace vell
