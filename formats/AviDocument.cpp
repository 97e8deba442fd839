#include "formats/AviDocument.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameHeld.h"
#include "document/FrameList.h"
#include "formats/FrameExport.h"
#include "formats/NativeFormat.h"
#include "formats/PipelineServices.h"
#include "formats/SharedFrame.h"
#include "platform/AviCodecs.h"
#include "platform/AviFile.h"
#include "platform/MathUtil.h"
#include "platform/Processors.h"
#include "platform/Stream.h"
#include "platform/StrFormat.h"
#include "raster/CodecUtil.h"
#include "raster/DIBBmp.h"
#include "raster/DIBSurface.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/ShellHooks.h"

namespace vell {

namespace {

// Status text while the reader or writer works; progress 0 and an empty text at the end, on
// every path.
class TStatusScope {
public:
    TStatusScope(void* sender, const std::string& text) : FSender(sender) { DoStatusText(sender, text); }
    ~TStatusScope() {
        DoProgress(FSender, 0);
        DoStatusText(FSender, "");
    }
    TStatusScope(const TStatusScope&) = delete;
    TStatusScope& operator=(const TStatusScope&) = delete;

private:
    void* FSender;
};

std::string FailedCreateAviMessage() {
    if (LangManager) {
        std::string text = LangManager->GetText("Message", "FailedCcreateAVI");
        if (!text.empty()) return text;
    }
    return "The AVI file could not be created.";
}

// The packed DIB wrapped in a BMP file and read as one.
void LoadPackedDib(const std::vector<uint8_t>& dib, TDIB& image) {
    TAviBitmapHeader h;
    if (!ReadBitmapHeader(dib.data(), dib.size(), h)) throw EInvalidGraphic("Invalid bitmap");
    uint32_t table = 0;
    if (h.ClrUsed != 0 && h.ClrUsed <= 256)
        table = h.ClrUsed * 4;
    else if (h.BitCount == 1 || h.BitCount == 4 || h.BitCount == 8)
        table = 4u << h.BitCount;
    else if ((h.BitCount == 16 || h.BitCount == 32) && h.Compression != DibRGB)
        table = 12;
    const int64_t height = h.Height < 0 ? -int64_t(h.Height) : h.Height;
    const int64_t pixels = h.SizeImage != 0 ? int64_t(h.SizeImage) : height * DibStride(h.Width, h.BitCount);
    const uint32_t offset = 14 + h.Size + table;
    TMemoryStream bmp;
    bmp.WriteU16(0x4D42);
    bmp.WriteU32(static_cast<uint32_t>(std::min<int64_t>(offset + pixels, 0xFFFFFFFFLL)));
    bmp.WriteU32(0);
    bmp.WriteU32(offset);
    bmp.WriteBuffer(dib.data(), int64_t(dib.size()));
    bmp.SetPosition(0);
    image.LoadFromStream(bmp);
}

// True when every fourth byte of the 32-bit image is the same: a writer's padding, not alpha.
bool FourthBytesConstant(TDIB& image) {
    const uint8_t* top = image.GetTopPBitsReadOnly();
    const uint8_t first = top[3];
    for (int32_t y = 0; y < image.Height; ++y) {
        const uint8_t* row = top + int64_t(y) * image.NextLine;
        for (int32_t x = 0; x < image.Width; ++x)
            if (row[int64_t(x) * 4 + 3] != first) return false;
    }
    return true;
}

// A refusal of the clip reader in the interface language.
std::string AviRefusalText(const EAviReadError& e) {
    std::string text = LangOr("Message", e.Key, e.English);
    const size_t at = text.find("%s");
    return at == std::string::npos ? text : text.replace(at, 2, e.Detail);
}

// The video stream with the lowest priority value; the first of them on ties. -1 when none.
int32_t ChooseVideoStream(TAviReader& reader) {
    int32_t best = -1;
    for (int32_t i = 0; i < reader.StreamCount(); ++i) {
        const TAviStreamInfo& info = reader.StreamInfo(i);
        if (info.fccType != streamtypeVIDEO) continue;
        if (best < 0 || info.Priority < reader.StreamInfo(best).Priority) best = i;
    }
    return best;
}

} // namespace

int32_t GreatestCommonDivisor(int32_t a, int32_t b) {
    uint32_t x = static_cast<uint32_t>(std::max(a, 1)), y = static_cast<uint32_t>(std::max(b, 1));
    while (y != 0) {
        const uint32_t r = x % y;
        x = y;
        y = r;
    }
    return static_cast<int32_t>(x);
}

int64_t LeastCommonMultiple(int64_t a, int64_t b) {
    const int64_t gcd = GreatestCommonDivisor(static_cast<int32_t>(std::clamp<int64_t>(b, 1, INT32_MAX)),
                                              static_cast<int32_t>(std::clamp<int64_t>(a, 1, INT32_MAX)));
    return a * (b / gcd);
}

int32_t AviFrameDelay(uint32_t scale, uint32_t rate) {
    if (scale == 0 || rate == 0) return 100;
    const double delay = std::nearbyint(1000.0 * scale / rate);
    return static_cast<int32_t>(std::clamp(delay, 1.0, double(std::numeric_limits<int32_t>::max())));
}

void AddAviFrame(TFrameList& doc, const std::vector<uint8_t>& packedDib, int32_t delay) {
    TFastLayerList* firstStack = doc.Count() > 0 ? doc.GetFrameRaw(0)->Layers.get() : nullptr;
    TDIBSurface image;
    // A later frame's picture may become its layer's pixels as they are (below), so it is made where a
    // layer's pixels live.
    image.SetSwappable(firstStack != nullptr);
    LoadPackedDib(packedDib, image);
    if (image.GetEmpty()) throw EInvalidGraphic("Invalid bitmap");
    // A picture that covers a later frame goes straight into a new layer, and the composite shares
    // that layer's pixels: nothing is filled first that the picture overwrites.
    const bool covers = firstStack != nullptr && firstStack->GetWidth() == image.Width &&
                        firstStack->GetHeight() == image.Height && firstStack->GetBpp() > 0;
    TFrame* frame = covers ? doc.AddBareFrame() : doc.AddFrame(false);
    TFastLayerList& stack = *frame->Layers;
    if (covers) {
        const int32_t depth = firstStack->GetBpp();
        auto fresh = std::make_unique<TFastLayer>(&stack);
        fresh->Name = "Layer1";
        TDIBSurface& s = *fresh->Surface;
        s.SetSwappable(true);
        s.SetSize(image.Width, image.Height, depth);
        if (depth <= 8) {
            // A clip may change its palette between frames: a picture of the document's depth keeps its
            // own colours, and the document then keeps a palette per frame. Another depth takes frame 0's
            // entries, as a new layer of this document would.
            const bool own = GetDIBColorDepth(image) == depth;
            const TColorTable& first = firstStack->Composite->Surface->ColorTable;
            s.ColorTable = stack.Composite->Surface->ColorTable;
            std::copy_n((own ? image.ColorTable : first).begin(), 1 << depth, s.ColorTable.begin());
            s.UpdatePalette();
            if (own && !std::equal(first.begin(), first.begin() + (1 << depth), s.ColorTable.begin(),
                                   [](const TRGBQuad& a, const TRGBQuad& b) {
                                       return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen &&
                                              a.rgbBlue == b.rgbBlue;
                                   }))
                doc.SyncPal = false;
        }
        stack.Add(std::move(fresh));
        stack.Selection->SetSize(image.Width, image.Height, 1);
    } else if (doc.Count() == 1) {
        stack.SetSize(image.Width, image.Height, std::min(24, GetDIBColorDepth(image)));
        stack.Composite->Surface->ColorTable = image.ColorTable;
        stack.Composite->Surface->UpdatePalette();
        stack.SpreadPalette();
    }
    TCustomLayer* layer = stack.GetLayer(0);
    TDIBSurface& surface = *layer->GetSurface();
    if (covers && image.BitCount == 24 && surface.BitCount == 24 && !image.AlphaPlane &&
        image.NowPixelFormat.SameMasks(surface.NowPixelFormat))
        // The picture is the layer's pixels: taken over, not copied.
        surface.ShareFrom(image);
    else
        surface.DrawConverted(0, 0, image, -1);
    if (image.BitCount == 32 && image.Width == surface.Width && image.Height == surface.Height &&
        !FourthBytesConstant(image)) {
        surface.SetAlphaFrom32(image);
        layer->SetAlphaOn(true);
    }
    surface.ReleasePixelAccess();
    if (covers) {
        if (surface.AlphaPlane)
            stack.Composite->SetSize(surface.Width, surface.Height, GetDIBColorDepth(surface));
        else
            stack.Composite->Surface->ShareFrom(surface);
        stack.Changed = true;
    }
    stack.Refresh();
    frame->Delay = delay;
    doc.TouchFrame(frame);
}

namespace {

// Blank 24-bit surfaces of one size, as a new layer's, made on a thread of their own a few ahead of the
// reader that fills them: clearing fresh memory costs about as much as reading a frame into it, and the
// two then run side by side.
class TSurfacesAhead {
public:
    TSurfacesAhead(int32_t width, int32_t height, int64_t count) {
        FThread = std::thread([this, width, height, count] { Make(width, height, count); });
    }
    ~TSurfacesAhead() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FStop = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
    TSurfacesAhead(const TSurfacesAhead&) = delete;
    TSurfacesAhead& operator=(const TSurfacesAhead&) = delete;

    // The next surface; nullptr once the maker has stopped (the caller then makes its own).
    std::unique_ptr<TDIBSurface> Take() {
        std::unique_lock<std::mutex> guard(FLock);
        FChanged.wait(guard, [this] { return !FReady.empty() || FDone; });
        if (FReady.empty()) return nullptr;
        std::unique_ptr<TDIBSurface> surface = std::move(FReady.front());
        FReady.pop_front();
        FChanged.notify_all();
        return surface;
    }

private:
    static constexpr size_t Ahead = 2;

    void Make(int32_t width, int32_t height, int64_t count) {
        try {
            for (int64_t i = 0; i < count; ++i) {
                {
                    std::unique_lock<std::mutex> guard(FLock);
                    FChanged.wait(guard, [this] { return FReady.size() < Ahead || FStop; });
                    if (FStop) break;
                }
                auto surface = std::make_unique<TDIBSurface>();
                surface->SetSwappable(true);
                surface->SetSize(width, height, 24);
                surface->GetPBits();
                surface->ReleasePixelAccess();
                std::lock_guard<std::mutex> guard(FLock);
                FReady.push_back(std::move(surface));
                FChanged.notify_all();
            }
        } catch (...) {
            // Out of memory here is the reader's to meet, with a surface of its own.
        }
        std::lock_guard<std::mutex> guard(FLock);
        FDone = true;
        FChanged.notify_all();
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::unique_ptr<TDIBSurface>> FReady;
    bool FStop = false, FDone = false;
    std::thread FThread;
};

// A later frame of plain 24-bit rows that covers a 24-bit document: its rows are read from the file
// straight into the new layer's pixels, which the composite shares (what AddAviFrame makes of the same
// frame, without the packed copy and the bitmap read in between). Not done (false, done false) where the
// frame is of another kind; false with done true where the frame cannot be read.
bool AddRawAviFrame(TFrameList& doc, TAviGetFrame& decoder, int64_t index, int32_t delay, bool& done,
                    std::unique_ptr<TSurfacesAhead>& ahead, int64_t framesLeft) {
    done = false;
    int32_t width = 0, height = 0;
    if (doc.Count() == 0 || !decoder.RawRows24(width, height)) return false;
    TFastLayerList& firstStack = *doc.GetFrameRaw(0)->Layers;
    if (firstStack.GetWidth() != width || firstStack.GetHeight() != height || firstStack.GetBpp() != 24)
        return false;
    done = true;
    if (!ahead && framesLeft > 1 && UsableProcessorCount() > 1)
        ahead = std::make_unique<TSurfacesAhead>(width, height, framesLeft);
    auto fresh = std::make_unique<TFastLayer>(nullptr);
    std::unique_ptr<TDIBSurface> made = ahead ? ahead->Take() : nullptr;
    if (made) fresh->Surface = std::move(made);
    TDIBSurface& s = *fresh->Surface;
    s.SetSwappable(true);
    s.SetSize(width, height, 24);
    const bool read = decoder.ReadRawFrame(index, s.GetPBits(), static_cast<size_t>(s.Size));
    s.ReleasePixelAccess();
    if (!read) return false;
    TFrame* frame = doc.AddBareFrame();
    TFastLayerList& stack = *frame->Layers;
    fresh->Owner = &stack;
    fresh->Name = "Layer1";
    stack.Add(std::move(fresh));
    stack.Selection->SetSize(width, height, 1);
    stack.Composite->Surface->ShareFrom(*stack.GetLayer(0)->GetSurface());
    stack.Changed = true;
    stack.Refresh();
    frame->Delay = delay;
    doc.TouchFrame(frame);
    return true;
}

// A frame that shows what an earlier one shows (the same chunk, or an empty one after it), sharing its
// pixels.
bool AddSameAviFrame(TFrameList& doc, TFrame& same, int32_t delay) {
    TFrame* frame = AddFrameSharing(doc, same);
    if (frame == nullptr) return false;
    frame->Delay = delay;
    doc.TouchFrame(frame);
    return true;
}

// Frames from start to end that the rate factor takes, as the import loop below takes them.
template <typename TVisit>
void ForTakenFrames(int64_t start, int64_t end, float factor, bool oneFrame, TVisit&& visit) {
    float accumulator = 0.0f;
    for (int64_t j = start; j <= end; ++j) {
        accumulator += factor;
        if (accumulator >= 1.0f)
            accumulator -= std::floor(accumulator);
        else if (j > start)
            continue;
        else
            accumulator = 0.0f;
        visit(j);
        if (oneFrame) break;
    }
}

} // namespace

void LoadFromAvi(TFrameList& doc, const std::string& fileName, int32_t& frameCount,
                 const TFrameLoadedEvent& onFrame, std::string* failure) {
    doc.Clear();
    // One palette for every frame until a frame brings colours of its own.
    doc.SyncPal = true;
    frameCount = 0;
    auto refuse = [failure](std::string reason) {
        if (failure != nullptr) *failure = std::move(reason);
    };
    std::unique_ptr<TAviReader> reader;
    std::unique_ptr<TAviGetFrame> decoder;
    int32_t stream = -1;
    try {
        reader = std::make_unique<TAviReader>(fileName);
        stream = ChooseVideoStream(*reader);
        if (stream < 0) return refuse(LangOr("Message", "AviNoVideo", "The AVI file holds no video stream"));
        decoder = std::make_unique<TAviGetFrame>(*reader, stream);
    } catch (const ENotRegularFile&) {
        // Not a clip that failed to decode: the reader says what it is.
        throw;
    } catch (const EAviReadError& e) {
        return refuse(AviRefusalText(e));
    } catch (const EVellError& e) {
        // The file cannot be opened or read: the stream's own reason.
        return refuse(e.what());
    }
    const TAviStreamInfo& info = reader->StreamInfo(stream);
    const int32_t frameDelay = AviFrameDelay(info.Scale, info.Rate);
    const int64_t length = std::min<int64_t>(decoder->Length(), INT32_MAX - 1);
    const int64_t first = std::min<int64_t>(decoder->Start(), INT32_MAX - length);
    if (length <= 0)
        return refuse(LangOr("Message", "AviNoFrames",
                             "The AVI video holds no frames: its index and its data list give none"));
    frameCount = static_cast<int32_t>(length + 1);
    const int64_t last = first + length - 1;

    int64_t start = first, end = last;
    float factor = 1.0f;
    const uint8_t mode = doc.AviImportMode;
    if (mode == 0 || mode == 2) {
        std::unique_ptr<TFormAVI> form = CreateFormAVI();
        form->SetFirstFrame(static_cast<int32_t>(first));
        form->SetLastFrame(static_cast<int32_t>(last));
        form->SetFrameSource([&decoder](int32_t index, TDIBSurface& image) {
            std::vector<uint8_t> dib;
            if (!decoder->GetFrame(index, dib)) return false;
            try {
                LoadPackedDib(dib, image);
            } catch (const EVellError&) {
                return false;
            }
            return true;
        });
        form->SetSingleFrame(mode == 2);
        if (form->ShowModal() != ModalResultOk) return;
        start = form->GetStartFrame();
        end = form->GetEndFrame();
        factor = form->GetRateFactor();
        doc.AviStartFrame = static_cast<int32_t>(start);
        doc.AviEndFrame = static_cast<int32_t>(end);
        doc.AviRateFactor = factor;
    } else if (mode == 3) {
        start = doc.AviStartFrame;
        end = doc.AviEndFrame;
        factor = doc.AviRateFactor;
    }
    // A stored or chosen range may belong to another clip: keep it within this one.
    start = std::clamp(start, first, last);
    end = std::clamp(end, start, last);
    if (!(factor > 0.0f) || !std::isfinite(factor)) factor = 1.0f;

    TStatusScope status(&doc, native::LoadingText());
    std::unique_ptr<TFormWait> wait;
    if (mode != 1) {
        wait = CreateFormWait();
        wait->Show();
    }
    const bool oneFrame = mode == 1 || mode == 2;
    float accumulator = 0.0f;
    TFrame* lastTaken = nullptr;
    std::vector<uint8_t> dib;
    std::unique_ptr<TSurfacesAhead> ahead;
    std::error_code sizeError;
    const int64_t fileBytes = static_cast<int64_t>(std::filesystem::file_size(fileName, sizeError));
    int64_t pixelBytes = 0;
    {
        // What the frames will hold, from the index before any is made: a picture for each chunk shown
        // (frames showing the same chunk share it), and a selection mask and the objects of a frame for
        // each frame.
        TAviBitmapHeader format;
        const std::vector<uint8_t>& formatBytes = reader->StreamFormat(stream);
        if (ReadBitmapHeader(formatBytes.data(), formatBytes.size(), format)) {
            const int64_t width = format.Width, rows = std::abs(int64_t(format.Height));
            std::unordered_set<int64_t> pictures;
            int64_t frames = 0;
            ForTakenFrames(start, end, factor, oneFrame, [&](int64_t j) {
                ++frames;
                pictures.insert(decoder->FirstSameFrame(j));
            });
            const int64_t declared =
                DibStride(width, 24) * int64_t(pictures.size()) * rows + SharingFrameHeldBytes(width, rows) * frames;
            CheckDeclaredPixels(width, rows, declared, sizeError ? 0 : fileBytes, frames > 1 ? frames : 0);
        }
    }
    // The first frame taken whose data the decoder had to fill in (-1 none).
    int64_t damagedFrame = -1;
    // Its rows that RLE data stopping short never reached (0: damaged otherwise), and its height.
    int32_t damagedRows = 0, damagedHeight = 0;
    // The frame made for each picture, for the frames that show it again.
    std::unordered_map<int64_t, TFrame*> madeFor;
    // Frames from the first that would not read to the end of the range: the document keeps the ones before.
    auto lost = [&](int64_t j) {
        doc.ReadLoss = FramesLostText(static_cast<int32_t>(j - first + 1),
                                      static_cast<int32_t>(end - first + 1), static_cast<int32_t>(length));
    };
    for (int64_t j = start; j <= end; ++j) {
        accumulator += factor;
        if (accumulator >= 1.0f) {
            accumulator -= std::floor(accumulator);
        } else if (j > start) {
            // Skipped: the frame shown before it stays up for its time too.
            if (lastTaken != nullptr && lastTaken->Delay <= INT32_MAX - frameDelay)
                lastTaken->Delay += frameDelay;
            continue;
        } else {
            accumulator = 0.0f;
        }
        if (onFrame) onFrame(doc, static_cast<int32_t>(j), static_cast<int32_t>(first + length));
        const int64_t picture = decoder->FirstSameFrame(j);
        const auto made = picture >= 0 ? madeFor.find(picture) : madeFor.end();
        bool rawDone = false;
        if (made != madeFor.end() && AddSameAviFrame(doc, *made->second, frameDelay)) {
            // Shares an earlier frame's pixels: nothing new to answer for.
        } else if (AddRawAviFrame(doc, *decoder, j, frameDelay, rawDone, ahead, oneFrame ? 1 : end - j + 1)) {
            // A picture not shown before: the clip answers for each one.
            const TFastLayerList& added = *doc.GetFrameRaw(doc.Count() - 1)->Layers;
            pixelBytes += DibStride(added.GetWidth(), 24) * int64_t(added.GetHeight());
            CheckDeclaredPixels(added.GetWidth(), added.GetHeight(), pixelBytes, sizeError ? 0 : fileBytes,
                                doc.Count() > 1 ? doc.Count() : 0);
        } else if (rawDone || !decoder->GetFrame(j, dib)) {
            lost(j);
            break;
        } else {
            const bool damaged = decoder->FrameDamaged() && damagedFrame < 0;
            if (damaged) {
                damagedFrame = j;
                damagedRows = decoder->FrameRowsLost();
            }
            TAviBitmapHeader frameHeader;
            if (ReadBitmapHeader(dib.data(), dib.size(), frameHeader)) {
                const int64_t rows = std::abs(int64_t(frameHeader.Height));
                if (damaged) damagedHeight = static_cast<int32_t>(rows);
                pixelBytes += DibStride(frameHeader.Width, 24) * rows;
                CheckDeclaredPixels(frameHeader.Width, rows, pixelBytes, sizeError ? 0 : fileBytes,
                                    doc.Count() + 1 > 1 ? doc.Count() + 1 : 0);
            }
            try {
                AddAviFrame(doc, dib, frameDelay);
            } catch (const EVellError&) {
                // A frame that does not read as a bitmap ends the import like one that does not decode.
                lost(j);
                break;
            }
        }
        lastTaken = doc.GetFrameRaw(doc.Count() - 1);
        if (picture >= 0 && made == madeFor.end()) madeFor.emplace(picture, lastTaken);
        if (oneFrame) break;
        const int32_t percent = static_cast<int32_t>((j - start) * 100 / (end - start + 1));
        DoProgress(&doc, percent);
        if (wait) {
            wait->SetProgress(percent);
            wait->ProcessEvents();
            if (wait->Aborted) return;
        }
    }
    // Not even the first frame read: no document, and the reason instead of a loss.
    if (doc.Count() == 0 && !doc.ReadLoss.empty()) {
        doc.ReadLoss.clear();
        return refuse(LangOr("Message", "AviFirstFrameUnreadable",
                             "The AVI video's first frame is cut short or cannot be decoded"));
    }
    if (doc.ReadLoss.empty() && damagedFrame >= 0 && damagedRows > 0 && damagedRows <= damagedHeight)
        doc.ReadLoss = Format(
            LangOr("Message", "AviRleFrameRowsLost", "the image data of frame %d stops before its end: %s")
                .c_str(),
            static_cast<int32_t>(damagedFrame - first + 1),
            RowsLostText(0, damagedRows - 1, damagedHeight).c_str());
    if (doc.ReadLoss.empty() && damagedFrame >= 0)
        doc.ReadLoss = Format(LangOr("Message", "AviFrameDamaged",
                                     "the image data of frame %d is damaged: part of its picture is lost or "
                                     "wrong")
                                  .c_str(),
                              static_cast<int32_t>(damagedFrame - first + 1));
    // A clip cut short holds fewer frames than its header declares: those were never offered, but the
    // file was not read whole all the same. Said whatever range was taken, the first frame alone too (a
    // preview, a thumbnail), so every reader of the file gives it the same verdict.
    const int64_t found = static_cast<int64_t>(reader->Samples(stream).size());
    const int64_t declared = std::max<int64_t>(info.Length, found);
    if (doc.ReadLoss.empty() && found < declared && declared <= INT32_MAX)
        doc.ReadLoss = FramesLostText(static_cast<int32_t>(found + 1), static_cast<int32_t>(declared),
                                      static_cast<int32_t>(declared));
}

bool SaveToAvi(TFrameList& doc, const std::string& fileName) {
    TStatusScope status(&doc, native::SavingText());
    std::unique_ptr<TFormWait> wait = CreateFormWait();
    bool aborted = false;
    try {
        const int32_t count = doc.Count();
        TFrame* frame0 = doc.GetFrameRaw(0);
        if (count == 0 || frame0 == nullptr) throw EAviError("The document has no frame");
        TFastLayerList& stack0 = *frame0->Layers;
        const int32_t width = stack0.GetWidth(), height = stack0.GetHeight();
        const int32_t depth = doc.GetBpp();
        if (width <= 0 || height <= 0 || depth == 0) throw EAviError("The document has no image");

        // The time base: every delay is a whole number of its units.
        int32_t base = 0;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t d = doc.GetFrameRaw(i)->Delay;
            if (d > 0) base = base == 0 ? d : GreatestCommonDivisor(base, d);
        }
        if (base == 0) base = 1;
        auto copies = [base](int32_t delay) { return delay > 0 ? std::max(1, delay / base) : 1; };
        int64_t total = 0;
        for (int32_t i = 0; i < count; ++i)
            total += copies(doc.GetFrameRaw(i)->Delay);
        const int64_t l = LeastCommonMultiple(1000, base);

        // 5-6-5 frames go out as 5-5-5, the one 16-bit layout every reader knows.
        const int32_t bits = depth == 15 || depth == 16 ? 16 : depth;
        auto frameFormat = [&](const TColorTable* palette) {
            TAviBitmapHeader h;
            h.Width = width;
            h.Height = height;
            h.BitCount = static_cast<uint16_t>(bits);
            h.SizeImage = static_cast<uint32_t>(DibStride(width, bits) * height);
            std::vector<uint8_t> format;
            AppendBitmapHeader(format, h);
            if (bits <= 8 && palette != nullptr)
                for (int32_t i = 0; i < (1 << bits); ++i) {
                    const TRGBQuad& q = (*palette)[size_t(i)];
                    format.insert(format.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, 0});
                }
            return format;
        };
        std::vector<uint8_t> format = frameFormat(&stack0.Composite->Surface->ImageColorTable());

        TAviCompressOptions options;
        if (!GetAviCompressorChooser()->ChooseCompressor(format, options))
            throw EAviError("The compressor choice was cancelled");
        std::unique_ptr<TAviCompressor> compressor = TAviCompressor::Create(options);

        TAviStreamInfo info;
        info.fccType = streamtypeVIDEO;
        info.fccHandler = options.Handler;
        info.Scale = static_cast<uint32_t>(l / 1000);
        info.Rate = static_cast<uint32_t>(l / base);
        info.Length = static_cast<uint32_t>(std::min<int64_t>(total, UINT32_MAX));
        info.Quality = options.Quality;
        info.Frame = {0, 0, width, height};
        info.Name = "Video";

        TAviWriter writer(fileName);
        writer.SetStreamInfo(info);
        writer.SetFormat(compressor->OutputFormat(format));
        wait->Show();
        std::vector<uint8_t> data;
        TMemoryStream padded;
        TDIBSurface converted;
        converted.SetSwappable(false);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t percent = static_cast<int32_t>((int64_t(i) + 1) * 100 / count);
            DoProgress(&doc, percent);
            wait->SetProgress(percent);
            wait->ProcessEvents();
            if (wait->Aborted) {
                aborted = true;
                break;
            }
            TFrame* frame = doc.GetFrameRaw(i);
            TFastLayerList& stack = *frame->Layers;
            if (stack.Changed) stack.Refresh();
            // A video holds no transparency: the background colour shows where the frame shows nothing.
            TDIBSurface flat;
            TDIBSurface* image =
                &ShownOverBackground(*stack.Composite->Surface, frame->TransColor, doc.BGColor, flat);
            if (depth == 16) {
                converted.SetSize(width, height, 15);
                converted.DrawConverted(0, 0, *image, -1);
                image = &converted;
            }
            if (bits <= 8) {
                format = frameFormat(&image->ImageColorTable());
                writer.SetFormat(compressor->OutputFormat(format));
            }
            const uint8_t* rows = image->GetPBitsReadOnly();
            const size_t size = static_cast<size_t>(DibStride(width, bits) * height);
            if (rows == nullptr || static_cast<int64_t>(size) > image->Size) throw EAviError("Invalid frame");
            bool keyFrame = true;
            // Rows without padding go as they are, from the image; padded rows from a copy whose padding
            // is zero, so that no stale memory reaches the file.
            if (int64_t(width) * bits % 32 != 0) {
                padded.SetSize(0);
                padded.SetPosition(0);
                WriteRowsZeroPadded(padded, rows, DibStride(width, bits), height, width, bits,
                                    DibStride(width, bits));
                rows = padded.Memory();
            }
            const uint8_t* sample = rows;
            size_t sampleSize = size;
            if (compressor->IsCompressed()) {
                compressor->Compress(format, rows, size, data, keyFrame);
                sample = data.data();
                sampleSize = data.size();
            }
            for (int32_t n = copies(frame->Delay); n > 0; --n)
                writer.WriteSample(sample, static_cast<uint32_t>(sampleSize), keyFrame, compressor->IsCompressed());
            image->ReleasePixelAccess();
        }
        if (aborted) return false;
        writer.Commit();
        return true;
    } catch (const EVellError&) {
    } catch (const std::bad_alloc&) {
    }
    ShowMessageBox(FailedCreateAviMessage(), MainCaption, miInformation);
    return false;
}

void RegisterAviFormat() {
    RegisterDocumentReader(".avi", [](TFrameList& doc, const std::string& fileName, TSaveOption&,
                                      const TFrameLoadedEvent& onFrame, bool) {
        int32_t frameCount = 0;
        std::string failure;
        LoadFromAvi(doc, fileName, frameCount, onFrame, &failure);
        // Nothing read: the reason goes to the caller, which shows it (the window, the script log).
        if (doc.Count() == 0 && !failure.empty()) throw EInvalidGraphic(failure);
    });
}

} // namespace vell
