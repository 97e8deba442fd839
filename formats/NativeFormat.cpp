/*
 * Holds the parts that the native format's reader and writer share, together with its file-level
 * entry points. The helpers look up translated messages, describe damage by frame and layer,
 * compute row sizes and decode planes stored as blocks. Damage that stops a load is thrown as
 * ENativeFileBroken, while lesser losses are collected in the document's ReadLoss. The file
 * functions open a stream, leave the work to the stream functions and commit or copy options only
 * once those have returned. Registration connects them to the document readers and frame writers.
 */
#include "formats/NativeFormat.h"

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/NativeInternal.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "raster/SaveOption.h"
#include "services/Lang.h"
#include "services/QrRandom.h"

namespace vell {

// The cast comes before the shift because 4 << 30 does not fit a 32-bit int. Being atomic, the
// limit can be changed while another thread reads it.
std::atomic<int64_t> NativeReadPixelLimit{int64_t(4) << 30};
TLegacyNativeReader LegacyNativeReader;

namespace native {

// Uses the fallback when there is no language manager or its text is empty. Many results serve as
// format strings, so a translation must keep the same placeholders in the same order.
std::string MessageText(const char* key, const char* fallback) {
    if (LangManager) {
        std::string text = LangManager->GetText("Message", key);
        if (!text.empty()) return text;
    }
    return fallback;
}

void RaiseFileBroken() {
    throw ENativeFileBroken(FileBrokenMessage());
}

void RaiseFileBroken(const std::string& detail) {
    throw ENativeFileBroken(detail.empty() ? FileBrokenMessage() : FileBrokenMessage() + "\n" + detail);
}

// Indexes come in counted from 0 and are shown from 1: frame 0, layer 2 and an image block give
// "Frame 1, layer 3, image block". A negative layer names the frame alone, whatever the block.
std::string PlaceText(int32_t frame, int32_t layer, TBlockKind block) {
    if (layer < 0) return Format(MessageText("NativePlaceFrame", "Frame %d").c_str(), frame + 1);
    switch (block) {
    case TBlockKind::Image:
        return Format(MessageText("NativePlaceImage", "Frame %d, layer %d, image block").c_str(), frame + 1, layer + 1);
    case TBlockKind::Alpha:
        return Format(MessageText("NativePlaceAlpha", "Frame %d, layer %d, alpha block").c_str(), frame + 1, layer + 1);
    default:
        return Format(MessageText("NativePlaceLayer", "Frame %d, layer %d").c_str(), frame + 1, layer + 1);
    }
}

std::string DamageText(const std::string& place, const std::string& fault) {
    if (!place.empty()) return place + ": " + fault;
    std::string text = fault;
    // Without a place the fault opens the sentence and gets a capital. Only a to z are changed, so
    // the bytes of other scripts stay as they are.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

void Check(bool ok) {
    if (!ok) RaiseFileBroken();
}

void CheckLayerPlace(int32_t left, int32_t top, int32_t width, int32_t height) {
    constexpr int64_t most = std::numeric_limits<int32_t>::max();
    // Computed in 64 bits, so the sums cannot overflow. Both at - size and at + size must stay
    // within 2147483647 of zero: left 2147483000 with width 1000 reaches 2147484000 and is
    // refused.
    const auto fits = [&](int64_t at, int64_t size) { return at - size >= -most && at + size <= most; };
    if (fits(left, width) && fits(top, height)) return;
    RaiseFileBroken(
        Format(MessageText("LayerPlaceBroken", "A layer of %d x %d pixels lies at %d, %d, beyond the coordinates "
                                               "an image can use.")
                   .c_str(),
               width, height, left, top));
}

bool IsValidDepth(int32_t depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

int32_t PlaneBits(int32_t depth) {
    // 15-bit pixels take up 16 bits each in memory.
    return depth == 15 ? 16 : depth;
}

int64_t RowStride(int64_t width, int32_t bits) {
    // Rounds a row up to whole 32-bit units: 10 pixels at 24 bits are 240 bits, which makes 8
    // units or 32 bytes.
    return (width * bits + 31) / 32 * 4;
}

int64_t RowBytes(int64_t width, int32_t bits) {
    // Rounds up to whole bytes only: the same 10 pixels take 30 bytes.
    return (width * bits + 7) / 8;
}

// The data begins with a table of 8-byte pairs (a, k), one per block, followed by literal pixels.
// An a of -1 means literal pixels, -2 a repeat of earlier block k, and 0 or more the same area of
// frame a, layer k. The caller must make sure that size covers the table, count * 8 bytes; only
// the literal part is checked here.
void DecodeBlocks(TDIB& plane, int32_t width, int32_t height, int32_t blockWidth, int32_t blockHeight,
                  int32_t bits, const uint8_t* data, int64_t size, bool randomized, uint32_t code,
                  const std::function<TDIB&(int32_t frame, int32_t layer)>& referenced, const std::string& place) {
    // Names the table entry b that is wrong.
    auto broken = [&](int64_t b, const char* key, const char* fallback, int32_t value) {
        // Blocks are reported counted from 1. Each text must take the block as %lld first and the
        // value as %d second.
        RaiseFileBroken(DamageText(place, Format(MessageText(key, fallback).c_str(), static_cast<long long>(b + 1), value)));
    };
    const TBlockGrid grid{width, height, blockWidth, blockHeight};
    const int64_t count = grid.Count();
    auto entryAt = [&](int64_t i) {
        uint32_t a, b;
        // Copied bytewise because data need not be aligned for 32-bit reads.
        std::memcpy(&a, data + i * 8, 4);
        std::memcpy(&b, data + i * 8 + 4, 4);
        return std::pair<int32_t, int32_t>(static_cast<int32_t>(a), static_cast<int32_t>(b));
    };
    std::vector<std::pair<int32_t, int32_t>> table(static_cast<size_t>(count));
    if (randomized) {
        // Stored entry i belongs at the position the seeded generator draws i-th.
        TQrRandom random(code);
        // If the generator draws 2, 0, 1, stored entries 0, 1, 2 describe blocks 2, 0, 1. This
        // relies on it drawing each position once.
        random.Reset(static_cast<int32_t>(count));
        for (int64_t i = 0; i < count; ++i)
            table[static_cast<size_t>(random.Next())] = entryAt(i);
    } else {
        for (int64_t i = 0; i < count; ++i)
            table[static_cast<size_t>(i)] = entryAt(i);
    }
    // Literal pixels start behind the table, at byte 800 for 100 blocks, and are used up in block
    // order rather than stored order. The loop must therefore run upwards.
    int64_t literal = count * 8;
    for (int64_t b = 0; b < count; ++b) {
        const int32_t x = grid.X(b), y = grid.Y(b), w = grid.W(b), h = grid.H(b);
        const auto [a, k] = table[static_cast<size_t>(b)];
        if (a == -1) {
            // Literal rows are packed to whole bytes, without the 32-bit padding of a plane's
            // rows. The whole block is checked against size before its first row is copied.
            const int64_t len = RowBytes(w, bits);
            if (literal + len * h > size)
                broken(b, "NativeBlockLiteralCut", "block %lld of its table runs past the end of the block's %d bytes.",
                       static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)));
            // The offset x * bits / 8 is exact only when a block starts on a byte boundary; at 1
            // bit, x must be a multiple of 8.
            for (int32_t r = 0; r < h; ++r)
                std::memcpy(plane.GetScanLine(y + r) + int64_t(x) * bits / 8, data + literal + r * len,
                            static_cast<size_t>(len));
            literal += len * h;
        } else if (a == -2) {
            // Only earlier blocks of the same clipped size: later ones are not decoded yet.
            if (k < 0 || k >= b || grid.W(k) != w || grid.H(k) != h)
                broken(b, "NativeBlockRepeatBad",
                       "block %lld of its table repeats block %d, which is not an earlier block of its size.", k + 1);
            CopyBlockRect(plane, x, y, plane, grid.X(k), grid.Y(k), w, h, bits);
        } else if (a >= 0) {
            // Nothing about the other plane is checked here, so referenced has to refuse a bad
            // frame or layer and return a plane of fitting size and depth.
            CopyBlockRect(plane, x, y, referenced(a, k), x, y, w, h, bits);
        } else {
            broken(b, "NativeBlockKindBad", "block %lld of its table is of the unknown kind %d.", a);
        }
    }
}

std::vector<TFastLayer*> SavedLayers(TFastLayerList& stack) {
    std::vector<TFastLayer*> layers;
    for (int32_t i = 0; i < stack.Count(); ++i) {
        TCustomLayer* layer = stack.GetLayer(i);
        // Temporary layers and those without pixels of their own are left out, and stack order is
        // kept. The cast relies on pixel layers being TFastLayer objects.
        if (!layer->Temporary && layer->IsPixelLayer()) layers.push_back(static_cast<TFastLayer*>(layer));
    }
    return layers;
}

std::string LoadingText() {
    return MessageText("Loading", "Loading...");
}

std::string SavingText() {
    return MessageText("Saving", "Saving...");
}

std::string BytesLeftText(int64_t bytes) {
    // The number is passed as text, so the format string needs no length modifier for 64 bits.
    return Format(MessageText("NativeBytesLeft",
                              "%s bytes follow the file's last frame record and could not be read: the header "
                              "counts no frame for them")
                      .c_str(),
                  std::to_string(bytes).c_str());
}

// The numbers are printed as given, with no 1 added as in PlaceText.
std::string LayersLostText(int32_t first, int32_t last, int32_t count, int32_t frame) {
    if (first == last)
        return Format(MessageText("LayerLost", "layer %d of %d of frame %d could not be read").c_str(), first, count,
                      frame);
    return Format(MessageText("LayersLost", "layers %d-%d of %d of frame %d could not be read").c_str(), first,
                  last, count, frame);
}

std::string LayerLossText(int32_t frame, int32_t layer, const std::string& loss) {
    return Format(MessageText("LayerImageLoss", "frame %d, layer %d: %s").c_str(), frame, layer, loss.c_str());
}

void AddLayerLosses(TFrameList& doc, const std::vector<std::pair<int32_t, std::string>>& losses) {
    // frame is an index from 0, so in a document that ended up with two frames a loss noted for
    // frame 2 is skipped.
    for (const auto& [frame, loss] : losses)
        if (frame < doc.Count()) AddReadLoss(doc.ReadLoss, loss);
}

} // namespace native

using native::MessageText;
using native::RowBytes;

std::string FileBrokenMessage() {
    return MessageText("FileBroken", "The file is damaged and cannot be read.");
}

std::string NotNativeMessage() {
    return MessageText("NotNativeImage", "This file is not a Vellumar image, or it is damaged.");
}

std::string TryLatestVerMessage() {
    return MessageText("TryLatestVer",
                       "This file was made by a newer version of Vellumar. Please use the latest version.");
}

// Both images must have the same depth, and both x positions must fall on a byte boundary. memmove
// is used because source and dest can be the same plane, as for repeated blocks, and bytes in a
// row may overlap.
void CopyBlockRect(TDIB& dest, int32_t destX, int32_t destY, TDIB& source, int32_t sourceX, int32_t sourceY,
                   int32_t width, int32_t height, int32_t bits) {
    const size_t len = static_cast<size_t>(RowBytes(width, bits));
    for (int32_t r = 0; r < height; ++r)
        std::memmove(dest.GetScanLine(destY + r) + int64_t(destX) * bits / 8,
                     source.GetScanLineReadOnly(sourceY + r) + int64_t(sourceX) * bits / 8, len);
}

TVellHeader FillHeader(TFrameList& doc) {
    TVellHeader header;
    // The size comes from the first frame; a document without frames gets 0 by 0.
    TFrame* first = doc.GetFrameRaw(0);
    header.Width = first ? first->Layers->GetWidth() : 0;
    header.Height = first ? first->Layers->GetHeight() : 0;
    header.Bpp = doc.GetBpp();
    header.Count = doc.Count();
    header.SyncPal = doc.SyncPal;
    header.BGColor = doc.BGColor;
    header.NotFillBG = doc.NotFillBG;
    header.BlockWidth = 0;
    header.BlockHeight = 0;
    return header;
}

void SaveNativeToFile(TFrameList& doc, const std::string& fileName, uint8_t compType, uint8_t compLevel,
                      int32_t code) {
    // The options of the save dialog are kept by the caller; the file is always zlib rows.
    (void)compType, (void)compLevel, (void)code;
    TSafeFileStream file(fileName);
    SaveNativeToStream(doc, file);
    // Reached only when everything was written, since an exception above skips it.
    file.Commit();
}

void LoadNativeFromFile(TFrameList& doc, const std::string& fileName, TSaveOption& options,
                        const TFrameLoadedEvent& onFrame, bool firstFrameOnly) {
    TFileStream file(fileName, fmOpenRead);
    const TNativeLoadResult result = LoadNativeFromStream(doc, file, onFrame, firstFrameOnly);
    // Set only after a successful load; an exception leaves the caller's options as they were.
    options.CompType = result.CompType;
    options.CompLevel = result.CompLevel;
}

void RegisterNativeFormat() {
    // The reader's last argument is ignored: the false passed on asks for all frames, not just the
    // first.
    RegisterDocumentReader(".vel", [](TFrameList& doc, const std::string& fileName, TSaveOption& options,
                                      const TFrameLoadedEvent& onFrame,
                                      bool) { LoadNativeFromFile(doc, fileName, options, onFrame, false); });
    RegisterFrameWriter(
        "vel", [](TFrame& frame, const std::string& fileName, const std::string&, TFrameSaveParams& params) {
            // The frame is copied into a document of its own, so the renaming below does not touch
            // the caller's frame.
            TFrameList doc;
            TFrame* copy = doc.AddFrame(false);
            copy->Assign(frame);
            copy->Name = "Frame1";
            doc.BGColor = params.BGColor;
            SaveNativeToFile(doc, fileName, params.CompType, params.CompLevel, params.Code);
            // The file written holds a single frame, so the saved image is number 0.
            params.ImageIndex = 0;
            return true;
        });
}

} // namespace vell
