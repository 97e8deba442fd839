/*
 * Reads a picture file into a preview (image, fitted copy, size, depth, frame count) and does so
 * off the interface thread. ReadFilePreview loads the file through the class registered for its
 * extension, while small header parsers find depth and frame count for formats whose loaded object
 * does not tell. TPreviewLoader numbers its requests and passes them to one process-wide worker
 * thread, which posts each result back as an event. The link shared by loader and jobs holds the
 * newest number, so outdated work is dropped at several points, and the loader's address, which
 * its destructor clears before waiting for a read in flight.
 */
#include "editor/dialogs/FilePreview.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>

#include <sys/stat.h>
#include <unistd.h>

#include "formats/GifImage.h"
#include "formats/GraphicClasses.h"
#include "formats/PictureRegistry.h"
#include "formats/Png.h"
#include "platform/Canvas.h"
#include "raster/JpegCodec.h"
#include "services/MessageSeam.h"
#include "services/ShellHooks.h"

namespace vell {

namespace {

// Reads files through a small buffer; every read past the end fails instead of raising.
class THeaderReader {
public:
    explicit THeaderReader(const std::string& fileName) : FFile(std::fopen(fileName.c_str(), "rb")) {}
    ~THeaderReader() {
        if (FFile != nullptr) std::fclose(FFile);
    }
    THeaderReader(const THeaderReader&) = delete;
    THeaderReader& operator=(const THeaderReader&) = delete;

    bool Open() const { return FFile != nullptr; }
    // A short read counts as a failure even though part of the data was filled in.
    bool Read(void* data, size_t size) {
        return FFile != nullptr && std::fread(data, 1, size, FFile) == size;
    }
    // Gives 0 to 255, or -1 at the end of the file or without an open one.
    int Byte() {
        uint8_t b = 0;
        return Read(&b, 1) ? b : -1;
    }
    // Seeking past the end succeeds, so a file cut short is noticed only by the next Byte or Read.
    bool Skip(long size) { return FFile != nullptr && std::fseek(FFile, size, SEEK_CUR) == 0; }

private:
    std::FILE* FFile;
};

// Skips a chain of GIF data sub-blocks up to its terminator.
bool SkipSubBlocks(THeaderReader& in) {
    // A sub-block is a length byte and that many bytes; a length of 0 ends the chain. The bytes 02
    // xx xx 00 are thus one block of two bytes and the terminator.
    for (;;) {
        const int size = in.Byte();
        if (size < 0) return false;
        if (size == 0) return true;
        if (!in.Skip(size)) return false;
    }
}

// The whole picture as a 32-bit image, whatever class read it.
QImage PictureOf(TGraphic& graphic) {
    // Points into graphic, which must outlive the conversion; the returned image holds its own
    // pixels.
    TDIB* dib = nullptr;
    if (auto* png = dynamic_cast<TGLDPNG*>(&graphic))
        dib = &png->GetImageBitmap();
    else if (auto* gif = dynamic_cast<TGIFImage*>(&graphic))
        dib = gif->RenderFirstFrame();
    else
        dib = dynamic_cast<TDIB*>(&graphic);
    const int32_t w = dib != nullptr ? dib->Width : graphic.GetWidth();
    const int32_t h = dib != nullptr ? dib->Height : graphic.GetHeight();
    if (w <= 0 || h <= 0) return {};
    // 24 bits, the common case of large pictures, without going through a canvas.
    if (dib != nullptr && dib->BitCount == 24) {
        QImage picture(w, h, QImage::Format_BGR888);
        // A QImage that cannot get its memory is merely null; throwing sends the case to the
        // handler in ReadFilePreview.
        if (picture.isNull()) throw std::bad_alloc();
        // Only the pixel bytes are copied, line by line, because the two images may pad their
        // lines differently.
        const auto rowBytes = static_cast<size_t>(w) * 3;
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(picture.scanLine(y), dib->GetScanLineReadOnly(y), rowBytes);
        dib->ReleasePixelAccess();
        return picture;
    }
    QImage shadow(w, h, QImage::Format_RGB32);
    if (shadow.isNull()) throw std::bad_alloc();
    // The first function supplies a white background of the picture's size, so transparent parts
    // come out white; the second copies the finished pixels into shadow, which is why the canvas
    // is flushed before shadow is returned.
    TCanvas canvas(
        [w, h](TCanvasShadow& s) {
            s.SetSize(w, h);
            std::fill(s.Pixels.begin(), s.Pixels.end(), 0xFFFFFFFFu);
        },
        [&shadow](const TCanvasShadow& s) {
            for (int32_t y = 0; y < s.Height; ++y)
                std::memcpy(shadow.scanLine(y), s.Row(y), static_cast<size_t>(s.Width) * 4);
        });
    if (dib != nullptr)
        dib->Draw(canvas, TRect{0, 0, w, h});
    else
        graphic.Draw(canvas, TRect{0, 0, w, h});
    canvas.Flush();
    return shadow;
}

// Smooth scaling reads every pixel of the source for each target pixel's area; a large picture is first
// brought to twice the target by picking pixels, which looks the same at preview size.
QImage FittedPicture(const QImage& picture, QSize size) {
    if (size == picture.size()) return picture;
    // For a 4000 x 3000 picture shown at 160 x 120, both sides are over four times the target:
    // pixels are picked down to 320 x 240 and only those are smoothed.
    if (picture.width() > 4 * size.width() && picture.height() > 4 * size.height())
        return picture.scaled(size * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

int32_t BitsPerPixel(TGraphic& graphic, const std::string& fileName) {
    if (dynamic_cast<TGLDPNG*>(&graphic) != nullptr) return PngBitsPerPixel(fileName);
    if (dynamic_cast<TJpegGraphic*>(&graphic) != nullptr) return JpegIsGreyscale(fileName) ? 8 : 24;
    if (dynamic_cast<TGIFImage*>(&graphic) != nullptr) {
        TGifSummary summary;
        ReadGifSummary(fileName, summary);
        // Rounds the table's bits up to 1, 4 or 8: a table of 8 colours has 3 bits and gives 4. A
        // GIF without any table gives 1.
        return summary.TableBits <= 1 ? 1 : summary.TableBits <= 4 ? 4 : 8;
    }
    // A depth of 0 here falls through to the TDIB test, and 0 is returned when that does not apply
    // either.
    if (auto* vell = dynamic_cast<TVellGraphic*>(&graphic); vell != nullptr && vell->Bpp > 0)
        return vell->Bpp;
    if (auto* dib = dynamic_cast<TDIB*>(&graphic)) return dib->BitCount;
    return 0;
}

int32_t FrameCount(TGraphic& graphic, const std::string& fileName) {
    if (auto* vell = dynamic_cast<TVellGraphic*>(&graphic)) return vell->FrameCount;
    if (auto* avi = dynamic_cast<TAVIGraphic*>(&graphic)) return avi->FrameCount;
    // The loaded object cannot be asked, since ReadFilePreview limits it to one frame; the images
    // are counted in the file.
    if (dynamic_cast<TGIFImage*>(&graphic) != nullptr) {
        TGifSummary summary;
        ReadGifSummary(fileName, summary);
        return summary.Images;
    }
    return 1;
}

} // namespace

int32_t PngBitsPerPixel(const std::string& fileName) {
    THeaderReader in(fileName);
    // Holds the 8 signature bytes, the chunk length and type (8 to 15), width and height (16 to
    // 23), the bit depth (24) and the colour type (25).
    uint8_t head[26];
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!in.Read(head, sizeof(head)) || std::memcmp(head, signature, 8) != 0 ||
        std::memcmp(head + 12, "IHDR", 4) != 0)
        return 0;
    const int32_t depth = head[24];
    // Multiplies the depth by the samples per pixel. Types 0 and 3 store one grey value or palette
    // index; type 6 has four samples, so a depth of 8 gives 32.
    switch (head[25]) {
    case 0:
    case 3:
        return depth;
    case 2:
        return depth * 3;
    case 4:
        return depth * 2;
    case 6:
        return depth * 4;
    default:
        return 0;
    }
}

bool JpegIsGreyscale(const std::string& fileName) {
    THeaderReader in(fileName);
    if (in.Byte() != 0xFF || in.Byte() != 0xD8) return false;
    // Walks the segments up to the first frame header, which holds the component count. Running
    // out of file or meeting something other than a marker answers false, so such a file is
    // treated as colour.
    for (;;) {
        int marker = in.Byte();
        if (marker != 0xFF) return false;
        // A marker may be preceded by any number of 0xFF fill bytes. At the end of the file Byte
        // gives -1, which ends this loop too.
        while (marker == 0xFF)
            marker = in.Byte();
        // The image's end or the start of its scan data came before a frame header, and nothing
        // beyond can be walked by length.
        if (marker < 0 || marker == 0xD9 || marker == 0xDA) return false;
        // These markers stand alone; reading a length after them would put the walk out of step.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        const int hi = in.Byte(), lo = in.Byte();
        if (hi < 0 || lo < 0) return false;
        // The length includes its own two bytes, hence the minimum of 2 and the skip of length - 2
        // below.
        const int length = hi * 256 + lo;
        if (length < 2) return false;
        // C4, C8 and CC lie in the same range but do not start a frame.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            uint8_t sof[6];
            // The six bytes are precision (1), height (2), width (2) and component count (1); a
            // single component means greyscale.
            return length >= 8 && in.Read(sof, sizeof(sof)) && sof[5] == 1;
        }
        if (!in.Skip(length - 2)) return false;
    }
}

// False only when the file has no GIF header. Damage further on ends the walk with true and
// whatever was found so far.
bool ReadGifSummary(const std::string& fileName, TGifSummary& summary) {
    summary = {};
    THeaderReader in(fileName);
    uint8_t head[13];
    if (!in.Read(head, sizeof(head)) || std::memcmp(head, "GIF", 3) != 0) return false;
    if ((head[10] & 0x80) != 0) {
        // The low three bits hold the table's size as an exponent less one: 7 means 8 bits, 256
        // colours and 3 << 8 = 768 bytes to skip.
        summary.TableBits = (head[10] & 7) + 1;
        if (!in.Skip(3L << summary.TableBits)) return true;
    }
    for (;;) {
        const int block = in.Byte();
        if (block == 0x21) {
            // An extension is a label byte followed by sub-blocks, so unknown kinds can be skipped
            // in the same way.
            if (in.Byte() < 0 || !SkipSubBlocks(in)) return true;
        } else if (block == 0x2C) {
            uint8_t descriptor[9];
            if (!in.Read(descriptor, sizeof(descriptor))) return true;
            if ((descriptor[8] & 0x80) != 0) {
                const int32_t bits = (descriptor[8] & 7) + 1;
                // Images may bring their own tables; the largest one in the file decides the
                // depth.
                summary.TableBits = std::max(summary.TableBits, bits);
                if (!in.Skip(3L << bits)) return true;
            }
            // The LZW code size, then the pixel data.
            if (in.Byte() < 0 || !SkipSubBlocks(in)) return true;
            // Counted only once the pixel data has reached its terminator, so an image cut off in
            // the middle is left out.
            ++summary.Images;
        } else {
            // The trailer, the end of the file or damage.
            return true;
        }
    }
}

QRect PreviewRect(QSize picture, QSize box) {
    const int w = picture.width(), h = picture.height();
    if (w <= 0 || h <= 0 || box.isEmpty()) return {};
    // A picture that fits is centred at its own size and never enlarged.
    if (w <= box.width() && h <= box.height())
        return QRect((box.width() - w) / 2, (box.height() - h) / 2, w, h);
    // A larger one is scaled from its longer side and placed at the box's origin: 400 x 100 in a
    // box of 200 x 150 becomes 200 x 50. The 64-bit product avoids overflow, and at least one
    // pixel is kept for very thin pictures.
    if (w > h) return QRect(0, 0, box.width(), std::max(1, int(int64_t(h) * box.width() / w)));
    return QRect(0, 0, std::max(1, int(int64_t(w) * box.height() / h)), box.height());
}

TFilePreview ReadFilePreview(const std::string& fileName, QSize box) {
    TFilePreview preview;
    preview.FileName = fileName;
    // The name's bytes, whatever they are: no text form of it is asked for.
    struct stat info {};
    // Only regular files are opened; reading a pipe, for one, could block the worker for good.
    if (fileName.empty() || ::stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(fileName.c_str(), R_OK) != 0)
        return preview;
    try {
        const size_t slash = fileName.find_last_of('/');
        const size_t dot = fileName.find_last_of('.');
        // A dot before the last slash belongs to a folder, so "/a.b/name" has no extension.
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return preview;
        std::unique_ptr<TGraphic> graphic = CreateGraphicForExt(fileName.substr(dot));
        if (!graphic) return preview;
        // The first picture is all the preview shows; the frames are counted from the blocks.
        if (auto* gif = dynamic_cast<TGIFImage*>(graphic.get())) gif->MaxFrames = 1;
        if (auto* dib = dynamic_cast<TDIB*>(graphic.get())) dib->SetSwappable(false);
        graphic->LoadFromFile(fileName);
        QImage picture = PictureOf(*graphic);
        if (picture.isNull()) return preview;
        preview.Width = graphic->GetWidth();
        preview.Height = graphic->GetHeight();
        preview.Bpp = BitsPerPixel(*graphic, fileName);
        preview.Frames = FrameCount(*graphic, fileName);
        // The picture is independent by now, so the decoded object is freed before scaling needs
        // more memory.
        graphic.reset();
        const QRect rect = PreviewRect(picture.size(), box);
        if (!rect.isEmpty()) preview.Fitted = FittedPicture(picture, rect.size());
        preview.Picture = std::move(picture);
        preview.FileSize = static_cast<int64_t>(info.st_size);
        preview.Modified = QDateTime::fromMSecsSinceEpoch(int64_t(info.st_mtim.tv_sec) * 1000 +
                                                          info.st_mtim.tv_nsec / 1000000);
        // Set last: each earlier way out returns a preview that still has its default here.
        preview.Shown = true;
    } catch (const std::exception&) {
        // Out of memory included: the preview stays empty and the dialog goes on.
        preview = TFilePreview{};
        preview.FileName = fileName;
    }
    return preview;
}

// ---- the worker ----

struct TPreviewLink {
    // Guards Target. The worker holds it from testing the pointer to posting, so the loader cannot
    // go in between.
    std::mutex Lock;
    // Cleared by the loader's destructor; the worker posts only while it is set.
    TPreviewLoader* Target = nullptr;
    // The newest request's number; older ones are dropped.
    std::atomic<uint64_t> Latest{0};
};

namespace {

constexpr QEvent::Type PreviewEventType = static_cast<QEvent::Type>(QEvent::User + 0x230);

class TPreviewEvent : public QEvent {
public:
    TPreviewEvent(uint64_t generation, TFilePreview preview)
        : QEvent(PreviewEventType), Generation(generation), Preview(std::move(preview)) {}
    uint64_t Generation;
    TFilePreview Preview;
};

// The job shares ownership of the link, which therefore outlives its loader while the job is
// queued or being read.
struct TPreviewJob {
    std::shared_ptr<TPreviewLink> Link;
    uint64_t Generation = 0;
    std::string FileName;
    QSize Box;
};

// One thread for every preview of the process: a dialog at a time asks, and the newest request of
// each loader replaces its older ones in the queue.
class TPreviewWorker {
public:
    static TPreviewWorker& Instance() {
        static TPreviewWorker worker;
        return worker;
    }

    void Push(TPreviewJob job) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            // The thread starts with the first request. FStopped keeps a late request from
            // starting another after Stop has joined the first.
            if (!FThread.joinable() && !FStopped) {
                FThread = std::thread([this] { Run(); });
                // Joined while the application ends, before the registries the reads use go away.
                qAddPostRoutine([] { Instance().Stop(); });
            }
            // Only waiting jobs of the same loader are removed; one already being read is outdated
            // through the link's Latest instead.
            for (auto it = FQueue.begin(); it != FQueue.end();)
                it = it->Link == job.Link ? FQueue.erase(it) : it + 1;
            FQueue.push_back(std::move(job));
        }
        FWake.notify_one();
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FStopped = true;
            FQueue.clear();
        }
        FWake.notify_one();
        // Joined without FLock, which Run needs in order to see the flag and return. The joinable
        // test lets the destructor call Stop a second time.
        if (FThread.joinable()) FThread.join();
    }

    ~TPreviewWorker() { Stop(); }

    // Returns once no read for link is under way: a loader that goes waits for its read in flight, so
    // no read outlives every loader (and paints while the application is torn down).
    void WaitNotReading(const std::shared_ptr<TPreviewLink>& link) {
        std::unique_lock<std::mutex> guard(FLock);
        // Run sets FReading under the same lock that takes the job off the queue, so a job cannot
        // slip by unseen between the two. One still queued does no harm: the destructor has
        // already raised Latest, and Read drops it unread.
        FIdle.wait(guard, [&] { return FReading != link; });
    }

private:
    TPreviewWorker() = default;

    void Run() {
        // A reader that asks something gets no window from here, and nothing reaches the status bar.
        TThreadMessageScope quietBoxes(
            [](const std::string&, const std::string&, TMessageIcon, TMessageButtons) { return 0; });
        TQuietShellHooks quietHooks;
        for (;;) {
            TPreviewJob job;
            {
                std::unique_lock<std::mutex> guard(FLock);
                FWake.wait(guard, [this] { return FStopped || !FQueue.empty(); });
                if (FStopped) return;
                job = std::move(FQueue.front());
                FQueue.pop_front();
                FReading = job.Link;
            }
            // Runs without FLock, so a slow file does not hold up Push on the interface thread.
            Read(job);
            {
                std::lock_guard<std::mutex> guard(FLock);
                FReading.reset();
            }
            FIdle.notify_all();
        }
    }

    static void Read(const TPreviewJob& job) {
        if (job.Generation != job.Link->Latest.load()) return;
        TFilePreview preview = ReadFilePreview(job.FileName, job.Box);
        // Checked again because a newer request may have come during the read, which can be long.
        if (job.Generation != job.Link->Latest.load()) return;
        std::lock_guard<std::mutex> guard(job.Link->Lock);
        if (job.Link->Target != nullptr)
            QCoreApplication::postEvent(job.Link->Target, new TPreviewEvent(job.Generation, std::move(preview)));
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FIdle;
    std::shared_ptr<TPreviewLink> FReading; // the link whose read is under way
    std::deque<TPreviewJob> FQueue;
    std::thread FThread;
    bool FStopped = false;
};

} // namespace

TPreviewLoader::TPreviewLoader(QObject* parent) : QObject(parent), FLink(std::make_shared<TPreviewLink>()) {
    FLink->Target = this;
}

// Clears the target and outdates the jobs before waiting. The link's lock is released first, as
// the read being waited for may need it to finish.
TPreviewLoader::~TPreviewLoader() {
    {
        std::lock_guard<std::mutex> guard(FLink->Lock);
        FLink->Target = nullptr;
        FLink->Latest.fetch_add(1);
    }
    // A loader that was never asked for anything skips this and does not create the worker.
    if (FAsked != 0) TPreviewWorker::Instance().WaitNotReading(FLink);
}

void TPreviewLoader::Request(const std::string& fileName, QSize box) {
    // Raising Latest outdates the loader's earlier requests at once, even when the new name is
    // empty.
    FAsked = FLink->Latest.fetch_add(1) + 1;
    if (fileName.empty()) {
        // An empty name is answered on the spot: Busy turns false and no Loaded signal follows.
        FAnswered = FAsked;
        return;
    }
    TPreviewWorker::Instance().Push(TPreviewJob{FLink, FAsked, fileName, box});
}

bool TPreviewLoader::Busy() const {
    return FAnswered != FAsked;
}

void TPreviewLoader::customEvent(QEvent* event) {
    if (event->type() != PreviewEventType) return;
    auto* loaded = static_cast<TPreviewEvent*>(event);
    // A result posted just before a newer request may still arrive afterwards; its number gives it
    // away.
    if (loaded->Generation != FAsked) return;
    // Set before the signal, so a slot finds Busy false and may make the next request itself.
    // Loaded is sent for failed reads too, with Shown unset.
    FAnswered = FAsked;
    emit Loaded(loaded->Preview);
}

} // namespace vell
