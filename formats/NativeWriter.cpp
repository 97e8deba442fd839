// The writer of the native format: the XML header, then each layer's image and alpha blocks, row planes
// deflated on several threads and written in file order; block mode and randomized tables on request.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "formats/Adler32.h"
#include "formats/NativeInternal.h"
#include "formats/PngDeflate.h"
#include "formats/QrXml.h"
#include "platform/FnvHash.h"
#include "platform/Processors.h"
#include "platform/Stream.h"
#include "services/QrRandom.h"
#include "services/StreamUtils.h"

#include <libdeflate.h>
#include <zlib.h>

namespace vell {

using namespace native;

namespace {

bool SameBlockBytes(TDIB& a, int32_t ax, int32_t ay, TDIB& b, int32_t bx, int32_t by, int32_t width,
                    int32_t height, int32_t bits) {
    const int64_t len = RowBytes(width, bits);
    for (int32_t r = 0; r < height; ++r)
        if (std::memcmp(a.GetScanLineReadOnly(ay + r) + int64_t(ax) * bits / 8,
                        b.GetScanLineReadOnly(by + r) + int64_t(bx) * bits / 8,
                        static_cast<size_t>(len)) != 0)
            return false;
    return true;
}

uint64_t HashBlock(TDIB& plane, int32_t x, int32_t y, int32_t width, int32_t height, int32_t bits) {
    const int64_t len = RowBytes(width, bits);
    TTableHash hash;
    for (int32_t r = 0; r < height; ++r)
        hash.AddBytes(plane.GetScanLineReadOnly(y + r) + int64_t(x) * bits / 8, static_cast<size_t>(len));
    return hash.Value();
}

class TNativeWriter {
public:
    TNativeWriter(TFrameList& doc, const TNativeBlockLayout& layout) : FDoc(doc), FLayout(layout) {}
    void Run(TStream& stream);

private:
    void WriteFrameXml(TFrame& frame, TQrXmlElement& element);
    void SaveLayersToXml(TFastLayerList& stack, TQrXmlElement& element);
    void WriteLayerXml(TFastLayerList& stack, TFastLayer& layer, TQrXmlElement& element, int32_t layerIndex);
    void WritePixelBlock(TDIBSurface* plane, bool alpha, int32_t layerIndex);
    void WriteBlocks(TDIBSurface& plane, int32_t bits, bool alpha, int32_t layerIndex);
    TDIBSurface* PlaneOf(int32_t frame, int32_t layerIndex, bool alpha);

    // Row-mode planes are deflated after the header is written, several at once, straight from their
    // rows; each job keeps its place in the file.
    struct TRowJob {
        const uint8_t* Top = nullptr;
        int64_t NextLine = 0;
        int32_t Width = 0;
        int32_t Height = 0;
        int32_t Bits = 0;
        std::unique_ptr<uint8_t[]> Packed;
        int64_t PackedSize = 0;
        int64_t PackedCapacity = 0;
    };
    void WriteRowJobs(TStream& stream);

    TFrameList& FDoc;
    TNativeBlockLayout FLayout;
    TMemoryStream FScratch;
    int32_t FFrameIndex = 0;
    // In file order: a row job's index, or -1 - the index of a block payload in FBlockPayloads.
    std::vector<int64_t> FOrder;
    std::vector<TRowJob> FRowJobs;
    std::vector<std::vector<uint8_t>> FBlockPayloads;
    // The frame-sized copies written for layers of another size, kept until their rows are deflated. Blocks
    // never refer to them: a later frame compares with the layer itself, whose size then differs.
    std::vector<std::unique_ptr<TDIBSurface>> FFitted;
};

// A file keeps no size of its own for a layer: every layer is read at its frame's size. A layer of another
// size is written as its frame shows it: the pixels that lie inside the frame stay where they are, the
// layer moves no further left or up than the frame's corner, and what it does not cover takes its
// transparent colour (alpha 0), as a layer that grows does.
std::unique_ptr<TDIBSurface> FitLayerToFrame(TFastLayer& layer, int32_t width, int32_t height, int32_t& left,
                                             int32_t& top) {
    TDIBSurface& source = *layer.Surface;
    left = std::max(layer.Left, 0);
    top = std::max(layer.Top, 0);
    const int32_t dx = layer.Left - left, dy = layer.Top - top;
    auto fitted = std::make_unique<TDIBSurface>();
    fitted->SetSwappable(false);
    fitted->SetSize(width, height, GetDIBColorDepth(source));
    fitted->ColorTable = source.ColorTable;
    fitted->UpdatePalette();
    fitted->FillRect(fitted->GetBounds(), static_cast<uint32_t>(TLayerOwnKey::Get(layer)));
    fitted->DrawWhole(dx, dy, source);
    if (source.AlphaPlane) {
        fitted->CreateAlpha();
        fitted->AlphaPlane->FillRect(fitted->AlphaPlane->GetBounds(), 0);
        fitted->AlphaPlane->DrawWhole(dx, dy, *source.AlphaPlane);
    }
    return fitted;
}

// The level the row planes are deflated at. Measured against zlib's fastest level (size of the input, speed
// on one core): on 1024 x 1024 grey grain at 8 bits zlib gives 78 % at 33 MB/s, levels 1, 2 and 4 87 %,
// 84 % and 84 % at 75, 47 and 48 MB/s; on 24-bit grain zlib 96.6 % at 40 MB/s, level 4 99.4 % at 56 MB/s;
// on the frames of a drawn animation zlib 2.4 % at 740 MB/s, levels 1, 2 and 4 9.5 %, 8.5 % and 2.1 % at
// 520, 270 and 680 MB/s; on screenshots and photographs zlib 5.3 % at 290 MB/s, level 4 4.9 % at 365 MB/s.
// Level 4 is never much larger and mostly faster; the lower levels lose the matches drawn frames have.
constexpr int NativeDeflateLevel = 4;
// Grain and photographs, which deflate to more than half their size at best, are deflated at level 1: on
// 1024 x 1024 grey grain 87 % instead of 84 % in two thirds of the time, on a photograph 89 % instead of 87 %.
// A plane of at least SampledPlane bytes is judged by SampleCount samples of SampleBytes, from rows spread
// over it, at level 1.
constexpr int NativeGrainLevel = 1;
constexpr int64_t SampledPlane = int64_t(512) << 10;
constexpr int64_t SampleBytes = int64_t(16) << 10;
constexpr int64_t SampleCount = 4;
// A sampled plane none of whose samples deflate shrinks by an eighth (grain, noise) is stored without
// deflating it: writing and reading the plane are then copies instead of deflate's slowest work, for a
// file that grows by about an eighth (100 grainy grey frames of 1024 x 1024: 105 MB instead of 92 MB,
// saved in under half the time).
constexpr int64_t StoreSampleNumerator = 7, StoreSampleDenominator = 8;
// A plane that deflates to more than this share of its size (noise, grain) is stored: the file grows by
// less than the share, and reading it is a copy instead of decoding every byte.
constexpr int64_t StoreAboveNumerator = 31, StoreAboveDenominator = 32;
// Planes up to this size are deflated in one call from a copy of their rows laid out as the file has
// them; larger ones are deflated row by row, so that no copy of a huge plane is made.
constexpr int64_t MaxWholePlane = int64_t(64) << 20;

// The file's padded rows of a plane, top down: the bytes every row deflater compresses.
void CopyFileRows(const uint8_t* top, int64_t nextLine, int32_t height, int64_t stride, int64_t len,
                  uint8_t* to) {
    for (int32_t y = 0; y < height; ++y, to += stride) {
        std::memcpy(to, top + y * nextLine, static_cast<size_t>(len));
        // Whatever the plane holds past its pixels, the file's padding is zero.
        if (stride > len) std::memset(to + len, 0, static_cast<size_t>(stride - len));
    }
}

// Whether none of SampleCount samples of a plane's rows, taken at level 1, shrinks by an eighth: grain
// and noise, which are stored rather than deflated.
bool SamplesDoNotShrink(const uint8_t* top, int64_t nextLine, int32_t height, int64_t len) {
    const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> grain(
        libdeflate_alloc_compressor(NativeGrainLevel), &libdeflate_free_compressor);
    if (!grain) return false;
    const int64_t sample = std::min(SampleBytes, len);
    std::vector<uint8_t> packed(libdeflate_zlib_compress_bound(grain.get(), static_cast<size_t>(sample)));
    for (int64_t k = 1; k <= SampleCount; ++k) {
        const int64_t y = height * k / (SampleCount + 1);
        size_t n = libdeflate_zlib_compress(grain.get(), top + y * nextLine, static_cast<size_t>(sample),
                                            packed.data(), packed.size());
        if (n == 0) n = static_cast<size_t>(sample);
        if (static_cast<int64_t>(n) * StoreSampleDenominator <= sample * StoreSampleNumerator) return false;
    }
    return true;
}

// A huge plane's rows, each padded to the file's stride, as one zlib stream of stored blocks: a copy and a
// checksum, a second's work for a picture of 7000 x 7000 at 24 bits on a busy machine.
void StoreRowsStreamed(const uint8_t* top, int64_t nextLine, int32_t width, int32_t height, int32_t bits,
                       std::unique_ptr<uint8_t[]>& out, int64_t& outSize, int64_t& outCapacity) {
    constexpr int64_t MaxStored = 65535;
    const int64_t stride = RowStride(width, bits);
    const int64_t len = RowBytes(width, bits);
    const int64_t size = stride * height;
    const int64_t need = 2 + size + 5 * ((size + MaxStored - 1) / MaxStored + 1) + 4;
    if (outCapacity < need) {
        out = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(need));
        outCapacity = need;
    }
    uint8_t* to = out.get();
    int64_t at = 0;
    to[at++] = 0x78;
    to[at++] = 0x01;
    std::vector<uint8_t> row(static_cast<size_t>(stride), 0);
    uint32_t adler = 1;
    int64_t left = size, blockLeft = 0;
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(row.data(), top + y * nextLine, static_cast<size_t>(len));
        adler = Adler32(adler, row.data(), row.size());
        for (int64_t from = 0; from < stride;) {
            if (blockLeft == 0) {
                blockLeft = std::min(MaxStored, left);
                left -= blockLeft;
                to[at++] = left == 0 ? 1 : 0;
                to[at++] = uint8_t(blockLeft);
                to[at++] = uint8_t(blockLeft >> 8);
                to[at++] = uint8_t(~blockLeft);
                to[at++] = uint8_t(~blockLeft >> 8);
            }
            const int64_t n = std::min(blockLeft, stride - from);
            std::memcpy(to + at, row.data() + from, static_cast<size_t>(n));
            at += n;
            from += n;
            blockLeft -= n;
        }
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        to[at++] = uint8_t(adler >> shift);
    outSize = at;
}

// Deflates a huge plane's rows, each padded to the file's stride, as one zlib stream without copying the
// whole plane: bands of rows deflated side by side on every core and joined into one stream, as the PNG
// writer's image data is (one thread took half a minute for a grainy picture of 7000 x 7000 at 24 bits on
// a busy machine); grain and noise are stored, as whole planes are.
void DeflateRowsStreamed(const uint8_t* top, int64_t nextLine, int32_t width, int32_t height, int32_t bits,
                         std::unique_ptr<uint8_t[]>& out, int64_t& outSize, int64_t& outCapacity) {
    const int64_t stride = RowStride(width, bits);
    const int64_t len = RowBytes(width, bits);
    if (SamplesDoNotShrink(top, nextLine, height, len)) {
        StoreRowsStreamed(top, nextLine, width, height, bits, out, outSize, outCapacity);
        return;
    }
    // Enough for stored blocks of every band; more is made only where that is not enough.
    const int64_t room = stride * height + stride * height / 256 + (int64_t(1) << 16);
    if (outCapacity < room) {
        out = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(room));
        outCapacity = room;
    }
    outSize = 0;
    const auto sink = [&](const uint8_t* data, size_t n) {
        if (outSize + static_cast<int64_t>(n) > outCapacity) {
            const int64_t grown = std::max(outSize + static_cast<int64_t>(n), outCapacity + outCapacity / 2);
            auto larger = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(grown));
            std::memcpy(larger.get(), out.get(), static_cast<size_t>(outSize));
            out = std::move(larger);
            outCapacity = grown;
        }
        std::memcpy(out.get() + outSize, data, n);
        outSize += static_cast<int64_t>(n);
    };
    const auto rows = [&](int32_t first, int32_t last, uint8_t* to) {
        CopyFileRows(top + first * nextLine, nextLine, last - first, stride, len, to);
    };
    png::DeflateRowsInBands(height, stride, Z_BEST_SPEED, int32_t(std::clamp(UsableProcessorCount(), 1, 16)), rows,
                            sink);
}

// What one writing thread keeps from plane to plane: its compressor and the buffer its planes' rows are
// laid out in.
class TPlaneDeflater {
public:
    // Deflates a plane's rows, each padded to the file's stride, as one zlib stream into out, which is
    // kept where it is large enough.
    void Deflate(const uint8_t* top, int64_t nextLine, int32_t width, int32_t height, int32_t bits,
                 std::unique_ptr<uint8_t[]>& out, int64_t& outSize, int64_t& outCapacity) {
        const int64_t stride = RowStride(width, bits);
        const int64_t len = RowBytes(width, bits);
        const int64_t size = stride * height;
        if (size > MaxWholePlane) {
            DeflateRowsStreamed(top, nextLine, width, height, bits, out, outSize, outCapacity);
            return;
        }
        if (!FCompressor) {
            FCompressor.reset(libdeflate_alloc_compressor(NativeDeflateLevel));
            FGrain.reset(libdeflate_alloc_compressor(NativeGrainLevel));
            if (!FCompressor || !FGrain) throw EZCompressionError("deflate failed");
        }
        const uint8_t* rows = top;
        if (nextLine != stride || stride != len) {
            if (FRowsCapacity < size) {
                FRows = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(std::max<int64_t>(size, 1)));
                FRowsCapacity = size;
            }
            CopyFileRows(top, nextLine, height, stride, len, FRows.get());
            rows = FRows.get();
        }
        const int64_t bound =
            static_cast<int64_t>(libdeflate_zlib_compress_bound(FCompressor.get(), static_cast<size_t>(size)));
        if (outCapacity < bound) {
            out = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bound));
            outCapacity = bound;
        }
        libdeflate_compressor* compressor = FCompressor.get();
        if (size >= SampledPlane) {
            int64_t sampled = 0, packed = 0;
            bool shrinks = false;
            for (int64_t k = 1; k <= SampleCount; ++k) {
                const int64_t from = size * k / (SampleCount + 1) / stride * stride;
                const int64_t sample = std::min(SampleBytes, size - from);
                size_t n = libdeflate_zlib_compress(FGrain.get(), rows + from, static_cast<size_t>(sample), out.get(),
                                                    static_cast<size_t>(outCapacity));
                if (n == 0) n = static_cast<size_t>(sample);
                shrinks = shrinks || static_cast<int64_t>(n) * StoreSampleDenominator <= sample * StoreSampleNumerator;
                sampled += sample;
                packed += static_cast<int64_t>(n);
            }
            if (!shrinks) {
                Store(rows, size, out, outSize, outCapacity);
                return;
            }
            if (packed * 2 > sampled) compressor = FGrain.get();
        }
        outSize = static_cast<int64_t>(libdeflate_zlib_compress(compressor, rows, static_cast<size_t>(size), out.get(),
                                                                static_cast<size_t>(outCapacity)));
        if (outSize == 0) throw EZCompressionError("deflate failed");
        if (outSize * StoreAboveDenominator > size * StoreAboveNumerator) Store(rows, size, out, outSize, outCapacity);
    }

private:
    // The rows as stored blocks of one zlib stream.
    void Store(const uint8_t* rows, int64_t size, std::unique_ptr<uint8_t[]>& out, int64_t& outSize,
               int64_t outCapacity) {
        if (!FStorer) {
            FStorer.reset(libdeflate_alloc_compressor(0));
            if (!FStorer) throw EZCompressionError("deflate failed");
        }
        const size_t stored = libdeflate_zlib_compress(FStorer.get(), rows, static_cast<size_t>(size), out.get(),
                                                       static_cast<size_t>(outCapacity));
        if (stored == 0) throw EZCompressionError("deflate failed");
        outSize = static_cast<int64_t>(stored);
    }

private:
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> FCompressor{
        nullptr, &libdeflate_free_compressor};
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> FGrain{
        nullptr, &libdeflate_free_compressor};
    // Level 0: stored blocks.
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> FStorer{
        nullptr, &libdeflate_free_compressor};
    std::unique_ptr<uint8_t[]> FRows;
    int64_t FRowsCapacity = 0;
};

void TNativeWriter::Run(TStream& stream) {
    TNativeStatusScope status(&FDoc, SavingText());
    const bool blockMode = FLayout.BlockWidth > 0 && FLayout.BlockHeight > 0;
    TVellHeader header = FillHeader(FDoc);
    if (blockMode) {
        header.BlockWidth = FLayout.BlockWidth;
        header.BlockHeight = FLayout.BlockHeight;
        header.Randomized = FLayout.Randomized;
    }
    TQrXmlElement root;
    root.Name = "Frames";
    root.SetIntAttr("Version", header.Version);
    root.SetIntAttr("Width", header.Width);
    root.SetIntAttr("Height", header.Height);
    root.SetIntAttr("Bpp", header.Bpp);
    root.SetIntAttr("Count", header.Count);
    root.SetBoolAttr("SyncPal", header.SyncPal);
    root.SetBoolAttr("Randomized", header.Randomized);
    root.SetIntAttr("CompType", header.CompType);
    root.SetIntAttr("CompLevel", header.CompLevel);
    root.SetIntAttr("BGColor", header.BGColor);
    root.SetIntAttr("BlockWidth", header.BlockWidth);
    root.SetIntAttr("BlockHeight", header.BlockHeight);
    root.SetBoolAttr("NotFillBG", header.NotFillBG);

    for (int32_t i = 0; i < FDoc.Count(); ++i) {
        FFrameIndex = i;
        WriteFrameXml(*FDoc.GetFrameRaw(i), *root.AddChild("Frame"));
        DoProgress(&FDoc, static_cast<int32_t>((int64_t(i) + 1) * 100 / FDoc.Count()));
    }
    TMemoryStream text;
    root.SaveToStream(text);
    CompressStream(text);
    stream.WriteBuffer(NativeMagic, 8);
    stream.WriteI32(static_cast<int32_t>(text.GetSize()));
    stream.WriteBuffer(text.Memory(), text.GetSize());
    WriteRowJobs(stream);
}

void TNativeWriter::WriteFrameXml(TFrame& frame, TQrXmlElement& element) {
    element.SetAttr("Name", frame.Name);
    element.SetIntAttr("TransColor", frame.TransColor);
    element.SetIntAttr("Delay", frame.Delay);
    element.SetIntAttr("Disposal", frame.Disposal);
    SaveLayersToXml(*frame.Layers, *element.AddChild("Layers"));
}

void TNativeWriter::SaveLayersToXml(TFastLayerList& stack, TQrXmlElement& element) {
    const std::vector<TFastLayer*> layers = SavedLayers(stack);
    const int32_t bpp = stack.GetBpp();
    element.SetIntAttr("Count", static_cast<int32_t>(layers.size()));
    element.SetIntAttr("Width", stack.GetWidth());
    element.SetIntAttr("Height", stack.GetHeight());
    element.SetIntAttr("Bpp", bpp);
    if (bpp <= 8) {
        static const char digits[] = "0123456789ABCDEF";
        const TColorTable& table = stack.Composite->Surface->ColorTable;
        std::string rgb;
        rgb.reserve(size_t(6) << bpp);
        for (size_t i = 0; i < (size_t(1) << bpp); ++i)
            for (uint8_t channel : {table[i].rgbBlue, table[i].rgbGreen, table[i].rgbRed}) {
                rgb += digits[channel >> 4];
                rgb += digits[channel & 15];
            }
        element.AddTextChild("RGB", rgb);
    }
    for (size_t j = 0; j < layers.size(); ++j)
        WriteLayerXml(stack, *layers[j], *element.AddChild("Layer"), static_cast<int32_t>(j));
}

void TNativeWriter::WriteLayerXml(TFastLayerList& stack, TFastLayer& layer, TQrXmlElement& element,
                                  int32_t layerIndex) {
    TDIBSurface* surface = layer.Surface.get();
    int32_t left = layer.Left, top = layer.Top;
    if (!surface->GetEmpty() && (surface->Width != stack.GetWidth() || surface->Height != stack.GetHeight())) {
        auto fitted = FitLayerToFrame(layer, stack.GetWidth(), stack.GetHeight(), left, top);
        surface = fitted.get();
        FFitted.push_back(std::move(fitted));
    }
    element.SetIntAttr("Left", left);
    element.SetIntAttr("Top", top);
    element.SetBoolAttr("Visible", layer.Visible);
    element.SetIntAttr("TransColor", TLayerOwnKey::Get(layer));
    element.SetIntAttr("Alpha", layer.Alpha);
    element.SetBoolAttr("AlphaOn", layer.AlphaOn);
    element.SetAttr("Name", layer.Name);
    element.SetIntAttr("Lock", layer.Lock);
    WritePixelBlock(surface, false, layerIndex);
    WritePixelBlock(surface->AlphaPlane.get(), true, layerIndex);
}

void TNativeWriter::WritePixelBlock(TDIBSurface* plane, bool alpha, int32_t layerIndex) {
    if (!plane || plane->GetEmpty()) {
        FOrder.push_back(-1 - static_cast<int64_t>(FBlockPayloads.size()));
        FBlockPayloads.emplace_back();
        return;
    }
    const int32_t bits = alpha ? 8 : plane->BitCount;
    if (FLayout.BlockWidth > 0 && FLayout.BlockHeight > 0) {
        // Blocks refer to earlier frames' planes: built here, in order.
        FScratch.Clear();
        WriteBlocks(*plane, bits, alpha, layerIndex);
        CompressStream(FScratch);
        FOrder.push_back(-1 - static_cast<int64_t>(FBlockPayloads.size()));
        FBlockPayloads.emplace_back(std::move(FScratch.Data()));
        FScratch.Clear();
        return;
    }
    TRowJob job;
    // Row addresses are taken here, on the calling thread, so the workers never lock an image.
    job.Top = plane->GetTopPBitsReadOnly();
    job.NextLine = plane->NextLine;
    job.Width = plane->Width;
    job.Height = plane->Height;
    job.Bits = bits;
    FOrder.push_back(static_cast<int64_t>(FRowJobs.size()));
    FRowJobs.push_back(std::move(job));
}

void TNativeWriter::WriteRowJobs(TStream& stream) {
    auto writeOne = [&stream](const uint8_t* payload, int64_t size) {
        // Block sizes are 32-bit in the file.
        if (size > INT32_MAX) throw EWriteError("Pixel block too large");
        stream.WriteI32(static_cast<int32_t>(size));
        if (size > 0) stream.WriteBuffer(payload, size);
    };
    const size_t threads = std::max<size_t>(1, std::min<size_t>(size_t(UsableProcessorCount()), 16));
    // One per thread, kept for all planes.
    std::vector<TPlaneDeflater> deflaters(threads);
    // The output buffers of written planes, handed to later ones.
    std::vector<std::pair<std::unique_ptr<uint8_t[]>, int64_t>> spare;
    // A window of jobs is deflated at once, then written in order, so memory stays bounded.
    const size_t window = threads * 2;
    size_t next = 0;
    while (next < FOrder.size()) {
        std::vector<size_t> batch;
        for (size_t k = next; k < FOrder.size() && batch.size() < window; ++k)
            if (FOrder[k] >= 0) batch.push_back(static_cast<size_t>(FOrder[k]));
        for (size_t i = 0; i < batch.size() && !spare.empty(); ++i) {
            TRowJob& job = FRowJobs[batch[i]];
            job.Packed = std::move(spare.back().first);
            job.PackedCapacity = spare.back().second;
            spare.pop_back();
        }
        std::atomic<size_t> taken{0};
        std::exception_ptr failure;
        std::mutex failureLock;
        auto work = [&](TPlaneDeflater& deflater) {
            for (size_t i; (i = taken.fetch_add(1)) < batch.size();) {
                TRowJob& job = FRowJobs[batch[i]];
                try {
                    deflater.Deflate(job.Top, job.NextLine, job.Width, job.Height, job.Bits, job.Packed,
                                     job.PackedSize, job.PackedCapacity);
                } catch (...) {
                    std::lock_guard<std::mutex> guard(failureLock);
                    if (!failure) failure = std::current_exception();
                }
            }
        };
        std::vector<std::thread> pool;
        for (size_t t = 1; t < std::min(threads, batch.size()); ++t)
            pool.emplace_back(work, std::ref(deflaters[t]));
        work(deflaters[0]);
        for (std::thread& t : pool)
            t.join();
        if (failure) std::rethrow_exception(failure);
        // Write everything up to and including the batch's last job.
        size_t written = 0;
        while (next < FOrder.size()) {
            const int64_t at = FOrder[next];
            if (at >= 0) {
                if (written == batch.size()) break;
                TRowJob& job = FRowJobs[static_cast<size_t>(at)];
                writeOne(job.Packed.get(), job.PackedSize);
                spare.emplace_back(std::move(job.Packed), job.PackedCapacity);
                job.PackedCapacity = 0;
                ++written;
            } else {
                std::vector<uint8_t>& payload = FBlockPayloads[static_cast<size_t>(-1 - at)];
                writeOne(payload.data(), static_cast<int64_t>(payload.size()));
                std::vector<uint8_t>().swap(payload);
            }
            ++next;
        }
    }
}

TDIBSurface* TNativeWriter::PlaneOf(int32_t frame, int32_t layerIndex, bool alpha) {
    TFrame* source = FDoc.GetFrameRaw(frame);
    if (!source) return nullptr;
    const std::vector<TFastLayer*> layers = SavedLayers(*source->Layers);
    if (layerIndex >= static_cast<int32_t>(layers.size())) return nullptr;
    TDIBSurface* plane = layers[static_cast<size_t>(layerIndex)]->Surface.get();
    return alpha ? plane->AlphaPlane.get() : plane;
}

void TNativeWriter::WriteBlocks(TDIBSurface& plane, int32_t bits, bool alpha, int32_t layerIndex) {
    if (int64_t(FLayout.BlockWidth) * bits % 8 != 0)
        throw EInvalidGraphicOperation("Block width must cover whole bytes");
    const TBlockGrid grid{plane.Width, plane.Height, FLayout.BlockWidth, FLayout.BlockHeight};
    const int64_t count = grid.Count();
    std::vector<std::pair<int32_t, int32_t>> table(static_cast<size_t>(count));
    std::vector<uint8_t> literals;
    std::unordered_map<uint64_t, std::vector<int32_t>> seen;
    TDIBSurface* previous = FFrameIndex > 0 ? PlaneOf(FFrameIndex - 1, layerIndex, alpha) : nullptr;
    if (previous && (previous->Width != plane.Width || previous->Height != plane.Height)) previous = nullptr;
    for (int64_t b = 0; b < count; ++b) {
        const int32_t x = grid.X(b), y = grid.Y(b), w = grid.W(b), h = grid.H(b);
        auto& entry = table[static_cast<size_t>(b)];
        if (previous && SameBlockBytes(plane, x, y, *previous, x, y, w, h, bits)) {
            entry = {FFrameIndex - 1, layerIndex};
            continue;
        }
        std::vector<int32_t>& same = seen[HashBlock(plane, x, y, w, h, bits)];
        auto match = std::find_if(same.begin(), same.end(), [&](int32_t k) {
            return grid.W(k) == w && grid.H(k) == h &&
                   SameBlockBytes(plane, x, y, plane, grid.X(k), grid.Y(k), w, h, bits);
        });
        if (match != same.end()) {
            entry = {-2, *match};
            continue;
        }
        entry = {-1, 0};
        same.push_back(static_cast<int32_t>(b));
        const int64_t len = RowBytes(w, bits);
        for (int32_t r = 0; r < h; ++r) {
            const uint8_t* row = plane.GetScanLineReadOnly(y + r) + int64_t(x) * bits / 8;
            literals.insert(literals.end(), row, row + len);
        }
    }
    std::vector<std::pair<int32_t, int32_t>> stored = table;
    if (FLayout.Randomized) {
        TQrRandom random(static_cast<uint32_t>(FLayout.Code));
        random.Reset(static_cast<int32_t>(count));
        for (int64_t i = 0; i < count; ++i)
            stored[static_cast<size_t>(i)] = table[static_cast<size_t>(random.Next())];
    }
    for (const auto& [a, k] : stored) {
        FScratch.WriteI32(a);
        FScratch.WriteI32(k);
    }
    FScratch.WriteBuffer(literals.data(), static_cast<int64_t>(literals.size()));
}

} // namespace

void SaveNativeToStream(TFrameList& doc, TStream& stream, const TNativeBlockLayout& layout) {
    TNativeWriter writer(doc, layout);
    writer.Run(stream);
}

} // namespace vell
