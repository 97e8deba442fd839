#include "editor/pipelines/BatchConv.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/FrameListResize.h"
#include "editor/pipelines/BatchSupport.h"
#include "editor/pipelines/SaveDocument.h"
#include "formats/FileTypes.h"
#include "formats/PaletteMan.h"
#include "platform/Processors.h"
#include "platform/Stream.h"
#include "raster/RowSplit.h"
#include "raster/SaveOption.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/ShellHooks.h"

namespace vell {

using namespace batchconv;

namespace {

const char* const OutputTypes[] = {"vel", "bmp", "dib",  "jpg", "jpeg", "gif", "png",
                                   "tga", "tif", "tiff", "ico", "cur",  "ani"};

// Outputs that keep every frame.
bool IsMultiFrameType(const std::string& ext) {
    return ext == "gif" || ext == "ani" || ext == "vel";
}

// Outputs that hold an alpha channel. GIF holds one transparent colour: the document's save makes
// the pixels that do not show that colour, so its frames keep their alpha up to the writer too.
bool IsAlphaType(const std::string& ext) {
    return ext == "tga" || ext == "ico" || ext == "cur" || ext == "tif" || ext == "tiff" || ext == "png" ||
           ext == "ani" || ext == "vel" || ext == "gif";
}

// The log line of an error of one file; out of memory gets the program's own words.
std::string ErrorLine(const std::string& name) {
    try {
        throw;
    } catch (const EBatchError& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        return name + ": " + LangOr("Message", "OutOfMemory", "There is not enough memory.");
    } catch (const std::exception& e) {
        return name + ": " + e.what();
    } catch (...) {
        return name + ": " + LangOr("Message", "UnexpectedError", "An unexpected error occurred.");
    }
}

// Pixels at key become transparent in the alpha plane; the rest keep their alpha.
void MakeAlphaFromKey(TDIBSurface& surface, int32_t key) {
    if (key < 0 || !surface.AlphaPlane) return;
    TDIBSurface kept;
    kept.SetSwappable(false);
    kept.ShareFrom(*surface.AlphaPlane);
    surface.SetAlphaFromColorKey(key);
    for (int32_t y = 0; y < surface.Height; ++y) {
        uint8_t* row = surface.AlphaPlane->GetScanLine(y);
        const uint8_t* old = kept.GetScanLineReadOnly(y);
        for (int32_t x = 0; x < surface.Width; ++x)
            row[x] = std::min(row[x], old[x]);
    }
}

// saves documents (alpha wherever the layers carry it and the type holds it).
bool WriteDocument(TFrameList& doc, const std::string& fileName, const std::string& ext,
                   TSaveOption& options) {
    TSaveDocumentParams params;
    params.AlphaFromLayers = true;
    return SaveDocument(doc, fileName, ext, options, params);
}

// Work of this many pixels or more runs alone, with every processor for the codecs' and raster
// routines' own splits: more of it side by side would pass each worker's share of the memory (see
// DefaultThreadCount). Smaller files run side by side, each worker splitting its work over its share
// of the processors, which keeps every processor busy through the parts that do not split (reading
// and writing most types).
int64_t LargePixels() {
    return std::max<int64_t>(1, RasterSplitThreshold()) * 16;
}

// Whether a file is to be read alone, from its header where that is cheap, else from its size.
bool LooksLarge(const std::string& path) {
    uint8_t head[32] = {};
    try {
        // Through the file stream, which refuses what is not a file (a FIFO would block here); the read
        // proper reports it.
        TFileStream in(path, fmOpenRead);
        in.Read(head, sizeof head);
    } catch (const EStreamError&) {
        return false;
    }
    auto be32 = [&](int at) {
        return int64_t(head[at]) << 24 | int64_t(head[at + 1]) << 16 | int64_t(head[at + 2]) << 8 |
               head[at + 3];
    };
    auto le32 = [&](int at) {
        return int64_t(int32_t(uint32_t(head[at]) | uint32_t(head[at + 1]) << 8 |
                               uint32_t(head[at + 2]) << 16 | uint32_t(head[at + 3]) << 24));
    };
    int64_t pixels = -1;
    if (std::memcmp(head, "\x89PNG", 4) == 0)
        pixels = be32(16) * be32(20);
    else if (std::memcmp(head, "GIF", 3) == 0)
        pixels = int64_t(head[6] | head[7] << 8) * (head[8] | head[9] << 8);
    else if (head[0] == 'B' && head[1] == 'M')
        pixels = std::abs(le32(18)) * std::abs(le32(22));
    if (pixels >= 0) return pixels >= LargePixels();
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return !error && int64_t(size) >= LargePixels() * 3;
}

// The cap of the calling thread's raster splits: count (0 none) or, with -1, as it is.
class TWorkerThreads {
public:
    explicit TWorkerThreads(int32_t count) {
        if (count >= 0) FScope.emplace(count);
    }

private:
    std::optional<TLocalRasterThreads> FScope;
};

// Small jobs run side by side; a large one waits for them to finish and runs alone. Waiting large
// jobs go first, so a stream of small ones cannot starve them. Held only while a job computes, never
// while it waits for the calling thread.
class TLargeGate {
public:
    void Enter(bool large) {
        std::unique_lock<std::mutex> lock(FLock);
        if (large) {
            ++FLargeWaiting;
            FChanged.wait(lock, [&] { return !FLargeActive && FSmall == 0; });
            --FLargeWaiting;
            FLargeActive = true;
        } else {
            FChanged.wait(lock, [&] { return !FLargeActive && FLargeWaiting == 0; });
            ++FSmall;
        }
    }
    void Leave(bool large) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (large)
                FLargeActive = false;
            else
                --FSmall;
        }
        FChanged.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    int32_t FSmall = 0;
    int32_t FLargeWaiting = 0;
    bool FLargeActive = false;
};

// A large job, alone, may split over every processor; a small one keeps its worker's share.
class TGateScope {
public:
    TGateScope(TLargeGate& gate, bool large) : FGate(gate), FLarge(large), FThreads(large ? 0 : -1) {
        FGate.Enter(large);
    }
    ~TGateScope() { FGate.Leave(FLarge); }
    TGateScope(const TGateScope&) = delete;
    TGateScope& operator=(const TGateScope&) = delete;

private:
    TLargeGate& FGate;
    bool FLarge;
    TWorkerThreads FThreads;
};

// A file dropped because the run was aborted.
struct TDropped {};

// The log line of a file the abort left unconverted: nothing of it was written.
std::string NotConvertedLine(const std::string& name) {
    return FillText(LangOr("Batch", "NotConverted", "%s <not converted: the run was aborted>"), {name});
}

} // namespace

bool IsBatchOutputType(const std::string& ext) {
    const std::string key = NormalizeFileTypeKey(ext);
    return std::find(std::begin(OutputTypes), std::end(OutputTypes), key) != std::end(OutputTypes);
}

// ---- the engine ------------------------------------------------------------------------------------

TBatchConv::TBatchConv() = default;
TBatchConv::~TBatchConv() = default;

void TBatchConv::SetOutputFolder(const std::string& folder) {
    FOutputFolder = folder;
    if (!FOutputFolder.empty() && FOutputFolder.back() != '/') FOutputFolder += '/';
}

std::string TBatchConv::OutputNameOf(const std::string& input) const {
    const std::string name = FileNameOf(input);
    // A leading dot begins the name of a hidden file, not an extension.
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + OutputExt;
}

int32_t TBatchConv::DefaultThreadCount() {
    const int32_t cores = UsableProcessorCount();
    // A worker may hold a few images of a file at once; leave each a share of the memory the system can
    // give (page cache included, which it gives back).
    const int64_t available = AvailableMemoryBytes();
    const int64_t byMemory = available > 0 ? available / (int64_t(256) << 20) : cores;
    return static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(cores, byMemory), 1, 64));
}

std::unique_ptr<TFrameList> TBatchConv::BuildDocument(TBatchDIBList& list, const std::string& ext,
                                                      TSaveOption& options, bool* alphaDropped) const {
    auto doc = std::make_unique<TFrameList>();
    const bool alphaType = IsAlphaType(ext);
    const int32_t count = IsMultiFrameType(ext) ? list.Count() : std::min(list.Count(), 1);
    doc->SyncPal = ext != "gif" && list.SamePalettes();
    if (list.BGColor >= 0)
        doc->BGColor = list.BGColor;
    else if (ext == "png")
        doc->BGColor = -1;
    for (int32_t i = 0; i < count; ++i) {
        TBatchDIB& source = *list.GetItem(i);
        int32_t key = Color.TransparentPixel(source, source.GetTransparentPixel());
        if (!alphaType) {
            if (alphaDropped != nullptr && ShowsTransparentPixels(source, key)) *alphaDropped = true;
            source.FreeAlpha();
        }
        // TGA and TIFF hold transparency as alpha, which every reader of them knows: a key becomes it.
        if (key >= 0 && !source.AlphaPlane && (ext == "tga" || ext == "tif" || ext == "tiff")) {
            source.CreateAlpha();
            source.FillAlphaOpaque();
        }
        if (source.AlphaPlane) {
            MakeAlphaFromKey(source, key);
            key = -1;
        }
        TFrame* frame = doc->AddBareFrame();
        frame->Name = "Frame" + std::to_string(i + 1);
        frame->Layers->AssignSurface(source);
        frame->TransColor = key;
        frame->Delay = source.Delay;
        // The copy is in the document now.
        source.Clear();
    }
    TFrame* first = doc->GetFrameRaw(0);
    options = TSaveOption();
    options.Known = true;
    options.Alpha = first->Layers->Count() > 0 && first->Layers->GetLayer(0)->AlphaOn;
    options.IcoAlpha = options.Alpha;
    options.JpegQuality = std::clamp<int32_t>(JpegQuality, 1, 100);
    options.Progressive = JpegProgressive;
    options.TgaRle = TgaCompress;
    options.GifOptimized = GifOptimize;
    options.GifInterlaced = GifInterlace;
    options.GifComment = GifComment;
    options.GifLoop = true;
    options.GifLoopCount = 0;
    // Lossy native compression only where it keeps every colour it is given.
    const bool lossy = CompType == 2;
    options.CompType = lossy && doc->GetBpp() != 24 ? 1 : CompType;
    options.CompLevel = lossy && doc->GetBpp() != 24 ? 0 : CompLevel;
    options.FileCode = Code;
    return doc;
}

bool TBatchConv::WriteFile(const std::string& path, TBatchDIBList& list, bool& abort) {
    std::error_code error;
    if (OnOverwrite && fs::exists(path, error)) {
        bool skip = false;
        OnOverwrite(*this, path, abort, skip);
        if (abort) Abort();
        if (abort || skip) return false;
    }
    const std::string ext = ExtOf(path);
    if (!IsBatchOutputType(ext))
        throw EBatchError(
            FillText(LangOr("Batch", "UnableSave", "%s cannot be written: the output type is not known."),
                     {FileNameOf(path)}));
    TSaveOption options;
    std::unique_ptr<TFrameList> doc = BuildDocument(list, ext, options);
    return WriteDocument(*doc, path, ext, options);
}

// ---- the run -----------------------------------------------------------------------------------------

struct TBatchConv::TRunState {
    enum TStatus { stWaiting, stRunning, stQuestion, stWriteQueued, stDone };
    struct TJob {
        std::string Input;
        std::string Output;
        std::string Name;
        TStatus Status = stWaiting;
        std::unique_ptr<TFrameList> Document;
        TSaveOption Options;
        bool Large = false;
        // The output type cannot hold the transparency the file had: said in its line.
        bool AlphaDropped = false;
        // Notes and the outcome, logged in this order.
        std::vector<std::string> Lines;
    };

    TBatchConv& Conv;
    std::string Ext;
    const TPaletteMan* Palette = nullptr;
    std::vector<TJob> Jobs;
    std::mutex Lock;
    std::condition_variable WorkerWake;
    std::condition_variable CallerWake;
    size_t NextStart = 0;
    size_t Logged = 0;
    // How far the workers may run ahead of the log.
    size_t Window = 1;
    // Each worker's share of the processors for the splits of small jobs.
    int32_t Share = 1;
    std::vector<size_t> Writes;
    bool Stop = false;
    TLargeGate Gate;

    explicit TRunState(TBatchConv& conv) : Conv(conv) {}

    void Finish(TJob& job) {
        job.Document.reset();
        {
            std::lock_guard<std::mutex> guard(Lock);
            job.Status = stDone;
        }
        CallerWake.notify_all();
    }

    // Messages a reader or writer asks for become notes of the file; the question takes its default.
    static TThreadMessageScope NoteMessages(std::vector<std::string>& notes, const std::string& name) {
        return TThreadMessageScope([&notes, name](const std::string& text, const std::string&, TMessageIcon,
                                                  TMessageButtons buttons) -> int32_t {
            notes.push_back(name + ": " + text);
            if (buttons == mbYesNoDefaultNo) return mrNo;
            return buttons == mbYesNo || buttons == mbYesNoCancel ? mrYes : mrOk;
        });
    }

    void Write(TJob& job) {
        std::vector<std::string> notes;
        {
            TThreadMessageScope scope = NoteMessages(notes, job.Name);
            try {
                if (Conv.Aborted()) throw TDropped();
                TGateScope gate(Gate, job.Large);
                if (!WriteDocument(*job.Document, job.Output, Ext, job.Options))
                    notes.push_back(job.Name + " <skip>");
                else
                    notes.push_back(job.Name + " --> " + FileNameOf(job.Output) +
                                    (job.AlphaDropped ? " (" + TransparencyDroppedNote() + ")" : ""));
            } catch (const TDropped&) {
                notes.push_back(NotConvertedLine(job.Name));
            } catch (...) {
                notes.push_back(ErrorLine(job.Name));
            }
        }
        job.Lines.insert(job.Lines.end(), notes.begin(), notes.end());
        Finish(job);
    }

    void Convert(TJob& job) {
        std::vector<std::string> notes;
        bool ready = false;
        {
            TThreadMessageScope scope = NoteMessages(notes, job.Name);
            try {
                TBatchDIBList list;
                {
                    TGateScope gate(Gate, LooksLarge(job.Input));
                    Conv.ReadFile(job.Input, list);
                }
                if (Conv.Aborted()) throw TDropped();
                int64_t width = 0, height = 0;
                const TBatchDIB& first = *list.GetItem(0);
                Conv.Resample.ComputeSize(first.Width, first.Height, width, height);
                const int64_t pixels = std::max<int64_t>(int64_t(first.Width) * first.Height, width * height);
                job.Large = pixels * (IsMultiFrameType(Ext) ? list.Count() : 1) >= LargePixels();
                TGateScope gate(Gate, job.Large);
                job.Document = ConvertList(job, list);
                if (Conv.Aborted()) throw TDropped();
                ready = true;
            } catch (const TDropped&) {
                notes.push_back(NotConvertedLine(job.Name));
            } catch (...) {
                notes.push_back(ErrorLine(job.Name));
            }
        }
        job.Lines.insert(job.Lines.end(), notes.begin(), notes.end());
        if (!ready) {
            Finish(job);
            return;
        }
        std::error_code error;
        if (Conv.OnOverwrite && fs::exists(job.Output, error)) {
            // The question is the calling thread's; this worker goes on with another file.
            {
                std::lock_guard<std::mutex> guard(Lock);
                job.Status = stQuestion;
            }
            CallerWake.notify_all();
            return;
        }
        Write(job);
    }

    std::unique_ptr<TFrameList> ConvertList(TJob& job, TBatchDIBList& list) {
        const bool multiFrame = IsMultiFrameType(Ext);
        if (!multiFrame) list.Truncate(1);
        TBatchColor color = Conv.Color;
        if (Ext == "gif") color.LimitForGif(list);
        color.Apply(list, multiFrame);
        if (Conv.Aborted()) throw TDropped();
        if (Palette != nullptr && GetDIBColorDepth(*list.GetItem(0)) <= 8)
            color.ApplyPaletteFile(list, *Palette, Conv.PaletteMatch);
        Conv.Resample.Apply(list, job.Name);
        if (Conv.Aborted()) throw TDropped();
        return Conv.BuildDocument(list, Ext, job.Options, &job.AlphaDropped);
    }

    void Work() {
        TQuietShellHooks quiet;
        TWorkerThreads share(Share);
        for (;;) {
            size_t index = 0;
            bool write = false;
            {
                std::unique_lock<std::mutex> lock(Lock);
                auto canStart = [&] {
                    while (NextStart < Jobs.size() && Jobs[NextStart].Status != stWaiting)
                        ++NextStart;
                    return !Conv.Aborted() && NextStart < Jobs.size() && NextStart < Logged + Window;
                };
                WorkerWake.wait(lock, [&] { return Stop || !Writes.empty() || canStart(); });
                if (!Writes.empty()) {
                    index = Writes.front();
                    Writes.erase(Writes.begin());
                    write = true;
                } else if (Stop) {
                    return;
                } else {
                    index = NextStart++;
                    Jobs[index].Status = stRunning;
                }
            }
            if (write)
                Write(Jobs[index]);
            else
                Convert(Jobs[index]);
        }
    }
};

void TBatchConv::Run() {
    const size_t count = Files.size();
    if (count == 0) return;
    TRunState state(*this);
    state.Ext = NormalizeFileTypeKey(OutputExt);

    bool abort = false;
    auto log = [&](const std::string& line, int32_t percent) {
        if (!OnLog) return;
        OnLog(*this, line, abort, percent);
        if (abort) Abort();
    };
    auto processMessages = [&] {
        if (!OnProcessMessages) return;
        OnProcessMessages(*this, abort);
        if (abort) Abort();
    };

    // Boxes the palette file asks for become log lines; the scope ends before any callback runs, so a
    // box a callback shows goes where the caller's boxes go.
    std::vector<std::string> notes;
    TPaletteMan palette;
    if (!PaletteFile.empty()) {
        TThreadMessageScope scope = TRunState::NoteMessages(notes, FileNameOf(PaletteFile));
        try {
            if (palette.LoadFromFile(PaletteFile) && palette.Count > 0)
                state.Palette = &palette;
            else if (notes.empty())
                notes.push_back(
                    FillText(LangOr("Batch", "NoPalette",
                                    "The palette file %s holds no colors; the images keep their own."),
                             {FileNameOf(PaletteFile)}));
        } catch (...) {
            const std::string reason = ErrorLine(FileNameOf(PaletteFile));
            notes.push_back(
                FillText(LangOr("Batch", "PaletteFailed", "The palette file %s cannot be used: %s"),
                         {FileNameOf(PaletteFile), reason.substr(reason.find(": ") + 2)}));
        }
    }
    for (const std::string& line : notes)
        log(line, 0);
    notes.clear();

    // Every output name first: a name an earlier file of the run writes is not written again.
    const bool knownType = IsBatchOutputType(state.Ext);
    state.Jobs.resize(count);
    std::vector<std::string> taken;
    for (size_t k = 0; k < count; ++k) {
        TRunState::TJob& job = state.Jobs[k];
        job.Input = Files[k];
        job.Name = FileNameOf(Files[k]);
        job.Output = FOutputFolder + OutputNameOf(Files[k]);
        if (!knownType) {
            job.Lines.push_back(
                FillText(LangOr("Batch", "UnableSave", "%s cannot be written: the output type is not known."),
                         {FileNameOf(job.Output)}));
            job.Status = TRunState::stDone;
        } else if (std::find(taken.begin(), taken.end(), job.Output) != taken.end()) {
            job.Lines.push_back(FillText(
                LangOr("Batch", "Collision", "%s <skip>: an earlier file of this run already writes %s."),
                {job.Name, FileNameOf(job.Output)}));
            job.Status = TRunState::stDone;
        } else {
            taken.push_back(job.Output);
        }
    }

    const int32_t threads = std::clamp<int32_t>(ThreadCount > 0 ? ThreadCount : DefaultThreadCount(), 1,
                                                std::max<int32_t>(1, int32_t(taken.size())));
    state.Window = size_t(threads) * 2 + 2;
    state.Share = std::max(1, UsableProcessorCount() / threads);
    std::vector<std::thread> workers;
    // The workers stop and are joined on every way out, a callback's exception included.
    struct TJoin {
        TRunState& State;
        std::vector<std::thread>& Workers;
        ~TJoin() {
            // Leaving on a callback's exception: the files under way are dropped.
            if (std::uncaught_exceptions() > 0) State.Conv.Abort();
            {
                std::lock_guard<std::mutex> guard(State.Lock);
                State.Stop = true;
            }
            State.WorkerWake.notify_all();
            for (std::thread& worker : Workers)
                worker.join();
        }
    } join{state, workers};
    if (!taken.empty())
        for (int32_t t = 0; t < threads; ++t)
            workers.emplace_back([&state] { state.Work(); });

    using namespace std::chrono_literals;
    for (size_t k = 0; k < count; ++k) {
        TRunState::TJob& job = state.Jobs[k];
        const int32_t percent = static_cast<int32_t>((int64_t(k) + 1) * 100 / int64_t(count));
        for (;;) {
            std::unique_lock<std::mutex> lock(state.Lock);
            if (job.Status == TRunState::stDone) break;
            if (job.Status == TRunState::stWaiting && Aborted()) {
                // No worker starts a file after the abort.
                job.Lines.push_back(NotConvertedLine(job.Name));
                break;
            }
            if (job.Status == TRunState::stQuestion) {
                lock.unlock();
                bool skip = false;
                if (!Aborted()) OnOverwrite(*this, job.Output, abort, skip);
                if (abort) Abort();
                lock.lock();
                if (Aborted() || skip) {
                    job.Lines.push_back(Aborted() ? NotConvertedLine(job.Name) : job.Name + " <skip>");
                    job.Document.reset();
                    job.Status = TRunState::stDone;
                    break;
                }
                job.Status = TRunState::stWriteQueued;
                state.Writes.push_back(k);
                state.WorkerWake.notify_all();
                continue;
            }
            if (state.CallerWake.wait_for(lock, 50ms) == std::cv_status::timeout) {
                lock.unlock();
                processMessages();
            }
        }
        for (const std::string& line : job.Lines)
            log(line, percent);
        {
            std::lock_guard<std::mutex> guard(state.Lock);
            state.Logged = k + 1;
        }
        state.WorkerWake.notify_all();
        processMessages();
    }
}

} // namespace vell
