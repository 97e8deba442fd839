#pragma once
// Batch conversion: a list of image files converted into one output type in one folder, with a
// colour-depth change, alpha and greyscale changes, an optional palette file, a resize and a
// transparency rule on the way. Windowless: the batch dialog fills a TBatchConv, installs the
// callbacks and calls Run; tests and benchmarks do the same without a window.
//
// Threading contract of TBatchConv::Run
// - Run converts the files on a pool of worker threads (ThreadCount, 0: as many as the processors the
//   process may use and the memory allow). Files are independent: each is read, converted and written
//   by one worker, whose raster work splits over its share of the processors; plug-in reads take one
//   lock, so plug-ins are called one at a time; an image of 16 million pixels or more (16 times
//   RasterSplitThreshold) is converted alone, its work split over every processor.
// - Every callback (OnLog, OnOverwrite, OnProcessMessages) is called on the thread that called Run,
//   never on a worker, and in input order: the log is the one a single worker would write.
// - Workers never wait for the calling thread while they hold anything it waits for: a file whose
//   output exists is set aside for the overwrite question and its worker goes on with the next file;
//   the calling thread asks, and the write goes back to the pool. So Run may be called on a worker
//   thread of a window, whose callbacks make blocking calls into the interface thread, as long as the
//   interface thread never waits for Run's thread meanwhile (the window refuses to close until Run has
//   returned, and Abort() is the way to stop it).
// - While it waits for the workers the calling thread calls OnProcessMessages about every 50 ms: a
//   window that runs Run on its own thread processes its events there.
// - Abort (the flag of a callback, or Abort() from any thread) stops within one file: no file starts
//   after it, files in progress are dropped before their write, a write under way completes (through
//   a temporary file, so no output is ever half written) and is logged. Every file is still logged in
//   input order: converted, skipped, failed, or named as not converted (Batch/NotConverted), so an
//   aborted run leaves no file unaccounted for. Run returns once every worker has stopped.
// - Message boxes that the readers and writers ask for on a worker are not shown: they become log
//   lines of their file. The status and progress hooks of the main window are not called from workers.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "raster/DIBSurface.h"

namespace vell {

// The run's own refusals (unknown types, sizes past the limits); the message is the whole log line.
VELL_DECLARE_ERROR(EBatchError, EVellError);

class TFrameList;
class TPaletteMan;
struct TSaveOption;

// One frame read from an input file.
class TBatchDIB : public TDIBSurface {
public:
    // The frame has a transparent colour: TransRed, TransGreen, TransBlue (8-bit channels).
    bool HasTransparent = false;
    uint8_t TransRed = 0;
    uint8_t TransGreen = 0;
    uint8_t TransBlue = 0;
    // Milliseconds.
    int32_t Delay = 0;

    // The nearest raw value of the surface as it is now becomes the transparent one.
    void SetTransparentColor(uint8_t red, uint8_t green, uint8_t blue);
    // From a raw pixel value of the surface as it is now; below 0 clears it.
    void SetTransparentPixel(int32_t raw);
    // The transparent raw value (the pixels that are transparent, not the first entry of their colour),
    // -1 none. Every step that changes the frame's depth or colours carries it along.
    int32_t GetTransparentPixel() const;

private:
    int32_t FTransPixel = -1;
};

// The frames of one input file (owned) and its background colour.
class TBatchDIBList {
public:
    // Colour value $00BBGGRR, -1 none.
    int32_t BGColor = -1;

    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    // Appends a new empty frame.
    TBatchDIB* AddFrame();
    TBatchDIB* GetItem(int32_t index) const { return FItems.at(static_cast<size_t>(index)).get(); }
    // Frees the frames from index on.
    void Truncate(int32_t count);
    void Clear();
    // Every frame at 8 bits or below with the same colour table (no frames: true).
    bool SamePalettes() const;
    // The bytes of all frames' pixels together.
    int64_t PixelBytes() const;

private:
    std::vector<std::unique_ptr<TBatchDIB>> FItems;
};

// Largest side and pixel memory a resize may make.
constexpr int64_t BatchMaxSide = 65535;
constexpr int64_t BatchMaxPixelBytes = int64_t(4) << 30;

struct TBatchResample {
    // 0 keep, 1 the given size, 2 the given size keeping the aspect ratio, 3 percent.
    int32_t Mode = 0;
    // 1..9999.
    int32_t Percent = 100;
    int32_t Width = 100;
    int32_t Height = 100;
    bool Smooth = true;

    // The size an input of w x h becomes (64-bit: mode 3 can pass every limit); sides at least 1.
    void ComputeSize(int64_t w, int64_t h, int64_t& width, int64_t& height) const;
    // Resizes every frame; raises EBatchError (Batch/TooLarge, named with name) before anything is
    // allocated when the new size is over BatchMaxSide a side or BatchMaxPixelBytes of pixels.
    void Apply(TBatchDIBList& list, const std::string& name) const;
};

struct TBatchColor {
    // 0 (keep), 1, 4, 8, 15, 16 or 24.
    int32_t Depth = 0;
    bool KeepDepth = true;
    bool Greyscale = false;
    bool Dither = true;
    // 0 keep, 1 none, 2 the palette index TransValue, 3-6 the pixel at the top-left, top-right,
    // bottom-left, bottom-right corner.
    int32_t TransMode = 0;
    int32_t TransValue = 0;
    // 0 keep, 1 add (opaque), 2 remove.
    int32_t AlphaMode = 0;

    // The GIF rule: above 8 bits the target becomes 8 (also with KeepDepth when frame 0 is deeper).
    void LimitForGif(const TBatchDIBList& list);
    // Depth, alpha and greyscale per frame. multiFrame (the output keeps every frame): with KeepDepth,
    // frames shallower than the deepest are first raised to its depth, since a document has one depth.
    void Apply(TBatchDIBList& list, bool multiFrame) const;
    // The loaded palette into every frame: with match the pixels take the nearest new colours, without
    // it the indexes stay and the colours change. A palette without entries does nothing.
    void ApplyPaletteFile(TBatchDIBList& list, const TPaletteMan& palette, bool match) const;
    // The transparent raw value a frame is written with, given its own (-1 none).
    int32_t TransparentPixel(TBatchDIB& frame, int32_t current) const;
};

class TBatchConv {
public:
    using TLogEvent =
        std::function<void(TBatchConv& sender, const std::string& line, bool& abort, int32_t percent)>;
    using TOverwriteEvent =
        std::function<void(TBatchConv& sender, const std::string& path, bool& abort, bool& skip)>;
    using TProcessMessagesEvent = std::function<void(TBatchConv& sender, bool& abort)>;

    TBatchConv();
    ~TBatchConv();
    TBatchConv(const TBatchConv&) = delete;
    TBatchConv& operator=(const TBatchConv&) = delete;

    // Full paths, converted in this order.
    std::vector<std::string> Files;
    // With its dot (".png"); compared without case.
    std::string OutputExt;
    // One line per file (the percentage done after it); the callee may set abort.
    TLogEvent OnLog;
    // Before writing over an existing file; unset writes over it.
    TOverwriteEvent OnOverwrite;
    // Stands for processing the window's pending messages: after each file and while Run waits.
    TProcessMessagesEvent OnProcessMessages;

    TBatchResample Resample;
    TBatchColor Color;

    bool GifOptimize = false;
    bool GifInterlace = false;
    std::string GifComment;
    uint8_t JpegQuality = 70;
    bool JpegProgressive = true;
    bool TgaCompress = false;
    // Native compression: type (1 none, 2 lossy), level and scrambling code.
    uint8_t CompType = 1;
    uint8_t CompLevel = 70;
    int32_t Code = 0;
    // Empty: none.
    std::string PaletteFile;
    bool PaletteMatch = false;
    // Workers of Run; 0 as many as the processors the process may use and the memory allow.
    int32_t ThreadCount = 0;

    // Adds the trailing "/".
    void SetOutputFolder(const std::string& folder);
    const std::string& GetOutputFolder() const { return FOutputFolder; }

    // Converts every file; the outcome of each reaches OnLog. Callback exceptions pass on after the
    // workers have stopped; nothing a file does is raised.
    void Run();
    // Stops Run within one file; any thread may call it.
    void Abort() { FAbort.store(true); }
    bool Aborted() const { return FAbort.load(); }

    // The two halves of one file, for callers that convert one file at a time. ReadFile replaces list
    // by the file's frames (by its extension; Batch/UnableOpen for an unknown one). WriteFile asks
    // OnOverwrite first when the file exists and returns false when it says skip or abort (abort is set
    // then); otherwise it writes list as the type of path's extension (Batch/UnableSave when unknown).
    void ReadFile(const std::string& path, TBatchDIBList& list) const;
    bool WriteFile(const std::string& path, TBatchDIBList& list, bool& abort);

    // The output file name of an input: its name without the last extension, plus OutputExt.
    std::string OutputNameOf(const std::string& input) const;
    // The pool size Run takes for ThreadCount 0.
    static int32_t DefaultThreadCount();

private:
    struct TRunState;
    friend struct TRunState;
    // The document the writers get: frame 0 alone for single-image types. alphaDropped (when given) is
    // set when the type cannot hold the transparency a picture shows (ShowsTransparentPixels: an alpha
    // plane that lets something show through, or pixels of its transparent colour).
    std::unique_ptr<TFrameList> BuildDocument(TBatchDIBList& list, const std::string& ext,
                                              TSaveOption& options, bool* alphaDropped = nullptr) const;

    std::string FOutputFolder;
    std::atomic<bool> FAbort{false};
};

// The types a batch can write (lower case, without dot): the native type and every type written by
// the document save path with one frame or all.
bool IsBatchOutputType(const std::string& ext);

} // namespace vell
