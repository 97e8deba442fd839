// The batch converter's frames and the resize and colour steps applied to them.
#include "editor/pipelines/BatchConv.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <new>

#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/pipelines/BatchSupport.h"
#include "editor/pipelines/SaveDocument.h"
#include "formats/FileTypes.h"
#include "formats/PaletteMan.h"
#include "platform/Stream.h"
#include "raster/GreyLevel.h"
#include "raster/KeyedPixels.h"
#include "raster/RowSplit.h"
#include "raster/SaveOption.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/ShellHooks.h"

namespace vell {

using namespace batchconv;

// ---- frames ----------------------------------------------------------------------------------------

void TBatchDIB::SetTransparentColor(uint8_t red, uint8_t green, uint8_t blue) {
    // An empty frame has no pixel format to map a colour into, so it passes -1, which clears the
    // key.
    SetTransparentPixel(GetEmpty() ? -1 : static_cast<int32_t>(RGBToPixel(red, green, blue)));
}

// The one place where the key's flag, raw value and colour parts change together. Clearing leaves
// TransRed, TransGreen and TransBlue at their old values, so they mean something only while
// HasTransparent is set.
void TBatchDIB::SetTransparentPixel(int32_t raw) {
    if (raw < 0 || GetEmpty()) {
        HasTransparent = false;
        FTransPixel = -1;
        return;
    }
    HasTransparent = true;
    FTransPixel = raw;
    // Up to 8 bits the raw value is a table index, and the mask keeps the lookup within 0 to 255.
    // The colour is read from the table as it stands now, so code that changes ColorTable has to
    // set the key again afterwards.
    if (BitCount <= 8) {
        const TRGBQuad& q = ColorTable[size_t(raw & 0xFF)];
        TransRed = q.rgbRed, TransGreen = q.rgbGreen, TransBlue = q.rgbBlue;
    } else {
        PixelToRGB(static_cast<uint32_t>(raw), TransRed, TransGreen, TransBlue);
    }
}

int32_t TBatchDIB::GetTransparentPixel() const {
    if (!HasTransparent || Size == 0) return -1;
    return FTransPixel;
}

// The list owns the frame. The returned pointer survives later additions, since the vector moves
// only the owning pointers, and it dies with Truncate or Clear.
TBatchDIB* TBatchDIBList::AddFrame() {
    FItems.push_back(std::make_unique<TBatchDIB>());
    FItems.back()->SetSwappable(false);
    return FItems.back().get();
}

void TBatchDIBList::Truncate(int32_t count) {
    // Only shrinks: a count at or above the present one would make resize append null frames,
    // which the loops over FItems dereference.
    if (count >= 0 && count < Count()) FItems.resize(static_cast<size_t>(count));
}

void TBatchDIBList::Clear() {
    FItems.clear();
}

// Compares each frame with the first. An empty list gives true, a frame deeper than 8 bits gives
// false even when it is alone, and equal tables at different bit counts do not match.
bool TBatchDIBList::SamePalettes() const {
    for (const auto& frame : FItems) {
        if (GetDIBColorDepth(*frame) > 8) return false;
        if (frame->ColorTable != FItems.front()->ColorTable ||
            frame->GetBitCount() != FItems.front()->GetBitCount())
            return false;
    }
    return true;
}

// Counts colour rows with their padding, not alpha planes. A 10 x 5 frame at 24 bits has rows of
// 32 bytes, not 30, so it adds 160.
int64_t TBatchDIBList::PixelBytes() const {
    int64_t total = 0;
    for (const auto& frame : FItems)
        total += RowBytes(frame->Width, frame->GetBitCount()) * frame->Height;
    return total;
}

// ---- resize ----------------------------------------------------------------------------------------

void TBatchResample::ComputeSize(int64_t w, int64_t h, int64_t& width, int64_t& height) const {
    width = w, height = h;
    switch (Mode) {
    case 1:
        width = Width, height = Height;
        break;
    case 2: {
        if (w <= 0 || h <= 0) break;
        // Scales are held in thousandths and the smaller one wins, so the picture fits the box.
        // 400 x 300 into 200 x 200 gives 500 and 666, hence 200 x 150. Equal scales take the box
        // itself, because truncation could lose a pixel: 3 x 3 into 100 x 100 would come out as
        // 99.
        const int64_t rw = int64_t(Width) * 1000 / w, rh = int64_t(Height) * 1000 / h;
        if (rw == rh)
            width = Width, height = Height;
        else if (rw > rh)
            width = w * rh / 1000, height = Height;
        else
            width = Width, height = h * rw / 1000;
        break;
    }
    case 3:
        width = w * Percent / 100, height = h * Percent / 100;
        break;
    default:
        break;
    }
    // Truncation can reach 0, as when a height of 1 is taken at 50 percent, and a side must keep
    // at least one pixel.
    width = std::max<int64_t>(width, 1);
    height = std::max<int64_t>(height, 1);
}

// The first frame sets the target size, and the limits are checked before a frame is touched, so a
// refused resize leaves the list as it was.
void TBatchResample::Apply(TBatchDIBList& list, const std::string& name) const {
    if (Mode == 0 || list.Count() == 0) return;
    TBatchDIB& first = *list.GetItem(0);
    int64_t width = 0, height = 0;
    ComputeSize(first.Width, first.Height, width, height);
    if (width == first.Width && height == first.Height) return;
    // Smooth resizing works at 24 bits whatever the depth.
    const int32_t depth = Smooth ? std::max(24, GetDIBColorDepth(first)) : GetDIBColorDepth(first);
    // The sides are tested first, so the byte count is worked out only for sides within
    // BatchMaxSide.
    if (width > BatchMaxSide || height > BatchMaxSide || RowBytes(width, depth) * height > BatchMaxPixelBytes)
        throw EBatchError(FillText(LangOr("Batch", "TooLarge",
                                          "%s: the resized image would be too large (at most 65535 pixels a "
                                          "side and 4 GiB)."),
                                   {name}));
    for (int32_t i = 0; i < list.Count(); ++i) {
        TBatchDIB& frame = *list.GetItem(i);
        if (frame.Width == width && frame.Height == height) break;
        // Read before the resize, which needs it to tell transparent pixels apart from the rest.
        const int32_t key = frame.GetTransparentPixel();
        frame.Resize(int32_t(width), int32_t(height), frame.AlphaPlane != nullptr, Smooth, key);
        // The resize keeps the key's value on the transparent pixels only.
        frame.SetTransparentPixel(key);
    }
}

// ---- colour ----------------------------------------------------------------------------------------

void TBatchColor::LimitForGif(const TBatchDIBList& list) {
    if (!KeepDepth && Depth > 8) Depth = 8;
    if (KeepDepth && list.Count() > 0 && GetDIBColorDepth(*list.GetItem(0)) > 8) {
        KeepDepth = false;
        Depth = 8;
    }
}

// The order of steps matters: old alpha is dropped, the depth changes, an opaque plane is added
// where none exists, and greying comes last, on the final pixel format.
void TBatchColor::Apply(TBatchDIBList& list, bool multiFrame) const {
    // With a kept depth, several frames are raised to the deepest among them: 4, 8 and 24 bits all
    // become 24. For a single frame this stays 0, so nothing is raised.
    int32_t deepest = 0;
    if (KeepDepth && multiFrame)
        for (int32_t i = 0; i < list.Count(); ++i)
            deepest = std::max(deepest, GetDIBColorDepth(*list.GetItem(i)));
    for (int32_t i = 0; i < list.Count(); ++i) {
        TBatchDIB& frame = *list.GetItem(i);
        const int32_t depth = GetDIBColorDepth(frame);
        int32_t target = 0;
        if (!KeepDepth && Depth > 0 && depth != Depth)
            target = Depth;
        else if (KeepDepth && depth < deepest)
            target = deepest;
        // The alpha the file had goes before the depth change: where a transparent colour can have no
        // entry of its own at the new depth, its pixels are kept transparent by an alpha plane, which
        // is the picture's transparency, not the alpha channel asked away.
        if (AlphaMode == 2) frame.FreeAlpha();
        // The colour limit is 255 for 8 bits, and the cap at 24 keeps the shift within an int for
        // 32. The call returns the key's value at the new depth, which replaces the old one.
        if (target > 0)
            frame.SetTransparentPixel(ChangeColorDepthKeyed(frame, 3, target, (1 << std::min(target, 24)) - 1,
                                                            Dither && target == Depth,
                                                            frame.GetTransparentPixel()));

        // A plane made by the depth change holds the key's transparency, so it is kept and not
        // overwritten with opaque.
        if (AlphaMode == 1 && !frame.AlphaPlane) {
            frame.CreateAlpha();
            frame.FillAlphaOpaque();
        }

        if (Greyscale) {
            // The transparent pixels stay apart from the greyed ones: an opaque pixel whose grey is the
            // key's grey stays opaque.
            const int32_t key = frame.GetTransparentPixel();
            TKeyedPixels keyed;
            // Hold has to see the pixels before they are greyed; Place and NewKey below finish the
            // work on the result.
            if (key >= 0) keyed.Hold(frame, {key});
            // The alpha plane is set aside so that greying handles colour only, and is put back
            // before the held pixels are placed.
            std::unique_ptr<TDIBSurface> alpha = std::move(frame.AlphaPlane);
            if (GetDIBColorDepth(frame) <= 8) {
                // The pixels keep their entries and the entries turn grey, as the editor's Greyscale
                // does: no colour is merged into another level of a ramp (at 1 bit, red and blue would
                // both become black).
                for (TRGBQuad& q : frame.ColorTable) {
                    const auto level = static_cast<uint8_t>(GreyLevel(q.rgbRed, q.rgbGreen, q.rgbBlue));
                    q = TRGBQuad{level, level, level, 0};
                }
                frame.UpdatePalette();
            } else if (GetDIBColorDepth(frame) == 15) {
                // 15-bit pixels are greyed at 24 bits and then brought back to 15.
                frame.Greyscale(24);
                frame.ChangeColorDepth(3, 15, (1 << 15) - 1, false);
            } else {
                frame.Greyscale(frame.GetBitCount());
            }
            frame.AlphaPlane = std::move(alpha);
            if (key >= 0) {
                keyed.Place();
                frame.SetTransparentPixel(keyed.NewKey(key));
            }
        }
    }
}

void TBatchColor::ApplyPaletteFile(TBatchDIBList& list, const TPaletteMan& palette, bool match) const {
    if (palette.Count <= 0) return;
    for (int32_t i = 0; i < list.Count(); ++i) {
        TBatchDIB& frame = *list.GetItem(i);
        if (GetDIBColorDepth(frame) > 8) continue;
        const int32_t key = frame.GetTransparentPixel();
        if (match) {
            // The opaque pixels take their nearest new colours; the transparent ones an entry none of them
            // took.
            TKeyedPixels keyed;
            if (key >= 0) keyed.Hold(frame, {key});
            // Taken while the frame still has its old table: the redraw needs the old colours as
            // its source once the new table is in place.
            TDIBSurface copy;
            copy.SetSwappable(false);
            copy.ShareFrom(frame);
            frame.ColorTable = palette.Colors;
            frame.UpdatePalette();
            frame.DrawConverted(0, 0, copy, -1);
            if (key >= 0) {
                keyed.Place();
                frame.SetTransparentPixel(keyed.NewKey(key));
            }
        } else {
            // Indexes keep their places, the transparent one too.
            frame.ColorTable = palette.Colors;
            frame.UpdatePalette();
            // The index is unchanged but its colour is not; setting it again refreshes the stored
            // colour parts from the new table.
            frame.SetTransparentPixel(key);
        }
    }
}

// Gives a raw pixel value in the frame's present format, or -1 for none, so it holds only until
// the depth or the indexes change.
int32_t TBatchColor::TransparentPixel(TBatchDIB& frame, int32_t current) const {
    const int32_t right = frame.Width - 1, bottom = frame.Height - 1;
    if (frame.GetEmpty()) return -1;
    switch (TransMode) {
    case 0:
        return current < 0 ? -1 : current;
    case 2: {
        const int32_t depth = GetDIBColorDepth(frame);
        // An index has to exist at this depth: at 4 bits 15 is accepted and 16 gives -1, as does
        // any frame deeper than 8 bits.
        return depth <= 8 && TransValue >= 0 && TransValue < (1 << depth) ? TransValue : -1;
    }
    case 3:
        return int32_t(frame.GetPixel(0, 0));
    case 4:
        return int32_t(frame.GetPixel(right, 0));
    case 5:
        return int32_t(frame.GetPixel(0, bottom));
    case 6:
        return int32_t(frame.GetPixel(right, bottom));
    default:
        return -1;
    }
}

} // namespace vell
