#pragma once
// What the file formats ask of the file pipelines: the JPEG options dialog, the AVI range dialog,
// the wait window with its Abort button, and the identification code of randomized native files.
// The dialogs are interfaces here; the shell installs factories for its Qt forms at start-up. Without
// a factory (command scripts, the browser's loader thread, the tests) the defaults below answer
// without a window: the stored JPEG settings, the whole AVI range at the recorded rate, never aborted.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vell {

class TDIBSurface;

// Modal result of an accepted dialog.
constexpr int32_t ModalResultOk = 1;

class TFormJpeg {
public:
    virtual ~TFormJpeg() = default;
    // Shows a preview of surface at the current quality; nullptr does nothing.
    virtual void SetSourceImage(TDIBSurface* surface);
    // 1..100.
    virtual int32_t GetQuality();
    virtual bool GetProgressive();
    // ModalResultOk when accepted.
    virtual int32_t ShowModal();

protected:
    int32_t FQuality = 0; // 0: the setting JpgQualty
    bool FProgressive = false;
};

// Decodes one frame of the clip for the AVI dialog's preview; false when it cannot.
using TAviFrameDecoder = std::function<bool(int32_t frame, TDIBSurface& image)>;

class TFormAVI {
public:
    virtual ~TFormAVI() = default;
    virtual void SetFirstFrame(int32_t value);
    virtual void SetLastFrame(int32_t value);
    // Kept for the preview only; the dialog never owns the decoder.
    virtual void SetFrameSource(TAviFrameDecoder decoder);
    virtual void SetSingleFrame(bool on);
    virtual int32_t GetStartFrame();
    // In single-frame mode the start frame.
    virtual int32_t GetEndFrame();
    // The frame-rate setting as a factor: max(1, percent) / 100.
    virtual float GetRateFactor();
    virtual int32_t ShowModal();

protected:
    int32_t FFirst = 0;
    int32_t FLast = 0;
    int32_t FStart = 0;
    int32_t FEnd = 0;
    int32_t FRatePercent = 100;
    bool FSingle = false;
    TAviFrameDecoder FDecoder;
};

class TFormWait {
public:
    virtual ~TFormWait() = default;
    // Shows the window without blocking; the default shows nothing.
    virtual void Show() {}
    virtual void SetProgress(int32_t value) { FProgress = value; }
    int32_t GetProgress() const { return FProgress; }
    // Set by the Abort button; the caller polls it after letting events run.
    bool Aborted = false;
    // Lets queued events run (the Qt form processes its events); nothing by default.
    virtual void ProcessEvents() {}

protected:
    int32_t FProgress = 0;
};

using TFormJpegFactory = std::function<std::unique_ptr<TFormJpeg>()>;
using TFormAVIFactory = std::function<std::unique_ptr<TFormAVI>()>;
using TFormWaitFactory = std::function<std::unique_ptr<TFormWait>()>;

// Installed by the shell; empty means the window-less defaults.
extern TFormJpegFactory FormJpegFactory;
extern TFormAVIFactory FormAVIFactory;
extern TFormWaitFactory FormWaitFactory;

std::unique_ptr<TFormJpeg> CreateFormJpeg();
std::unique_ptr<TFormAVI> CreateFormAVI();
std::unique_ptr<TFormWait> CreateFormWait();

// The code with which randomized native files are read: 0 at start. Read by the loader thread too.
extern std::atomic<int32_t> ScrambleCode;

// A 4-byte text packed big-endian (the first byte most significant). False for any other length.
bool PackScrambleCode(const std::string& text, int32_t& code);
// The script command that sets the code: an empty argument sets 0, a 4-byte one its packed value;
// any other length returns false and leaves the code as it was.
bool SetScrambleCodeText(const std::string& argument);

} // namespace vell
