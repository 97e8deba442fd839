// GIF frames made from bitmaps and rendered back into 8-bit bitmaps with their transparency masks; the
// palettes of frames and images, the first frame as one bitmap, drawing and the clipboard.
#include <algorithm>
#include <cmath>


#include "formats/GifColor.h"
#include "formats/GifImage.h"
#include "platform/Stream.h"
#include "raster/NearestColor.h"

namespace vell {

namespace {

// The bitmap is kept unswappable and its pixels are not cleared here, so a caller that does not
// write every byte has to zero the rows itself, as both mask builders do.
std::unique_ptr<TDIB> NewBitmap(int32_t width, int32_t height, int32_t bits) {
    auto dib = std::make_unique<TDIB>();
    dib->SetSwappable(false);
    dib->SetSize(width, height, bits);
    return dib;
}

// Halves away from zero.
int32_t RoundAway(double x) {
    return int32_t(std::floor(x + 0.5));
}

} // namespace

// ---- frames from bitmaps ----

void TGIFSubImage::AssignBitmap(TDIB& bitmap, int32_t transparentColor) {
    // The index memory is kept for the new pixels.
    std::vector<uint8_t> memory = std::move(Data);
    Clear();
    if (bitmap.GetEmpty()) {
        memory.clear();
        Data = std::move(memory);
        return;
    }
    // Every row is written below: the memory is sized, not filled, and the bounds follow it (the screen
    // grows to hold them as SetBoundsRect makes it).
    const int32_t width = std::clamp(bitmap.Width, 0, 65535), height = std::clamp(bitmap.Height, 0, 65535);
    memory.resize(size_t(width) * size_t(height));
    Data = std::move(memory);
    // The bounds change in two steps, width first under the height the frame had, then the height.
    // Data already has its final size by then.
    const uint16_t oldHeight = Height;
    Width = uint16_t(width);
    Height = oldHeight;
    SetBoundsRect(Left, Top, width, Height);
    Height = uint16_t(height);
    SetBoundsRect(Left, Top, Width, height);
    std::unique_ptr<TDIB> reduced;
    TDIB* source = &bitmap;
    // A frame stores at most 8-bit indexes, so deeper bitmaps are reduced first. A frame without
    // an owning image uses reduction 6, no dither value (0) and 8 bits. The reduced copy has to
    // live until the rows are read, as source only points to it.
    if (bitmap.BitCount != 1 && bitmap.BitCount != 4 && bitmap.BitCount != 8) {
        const uint8_t reduction = Image != nullptr ? Image->ColorReduction : 6;
        const uint8_t dither = Image != nullptr ? Image->DitherMode : 0;
        const int32_t bits = Image != nullptr ? Image->ReductionBits : 8;
        reduced = ReduceToPalette(bitmap, reduction, dither, 0, bits);
        source = reduced.get();
    }
    // The whole table is loaded, used or not: 2, 16 or 256 entries for 1, 4 or 8 bits. Pixel
    // values therefore stay valid indexes without remapping.
    const int32_t entries = 1 << source->BitCount;
    ColorMap.LoadQuads(source->ImageColorTable().data(), entries);
    for (int32_t y = 0; y < Height; ++y) {
        const uint8_t* in = source->GetScanLineReadOnly(y);
        uint8_t* out = Data.data() + size_t(y) * Width;
        // Data holds one index per byte whatever the source depth: 8-bit rows are copied, while 1-
        // and 4-bit pixels are unpacked one by one.
        if (source->BitCount == 8) {
            std::copy_n(in, Width, out);
        } else {
            for (int32_t x = 0; x < Width; ++x)
                out[x] = uint8_t(ReadRaw(in, 0, source->BitCount, x, 0));
        }
    }
    if (transparentColor < 0) return;

    // The pixels of the transparent colour in the bitmap as given.
    std::vector<uint32_t> colors;
    // The colours are read from the given bitmap, not from the reduced one, because reduction may
    // have moved the key colour to a neighbouring palette entry and the comparison below is exact.
    ReadBitmapColors(bitmap, colors);
    const uint32_t key = uint32_t(transparentColor) & 0xFFFFFF;
    // Transparency needs an index of its own, so the map is packed to make room. If it still has
    // 256 colours there is none left that fits a byte, and the frame stays opaque. Packing comes
    // before the new index is taken, because it may renumber entries.
    ColorMap.PackByUsage();
    if (ColorMap.Count == 0 || ColorMap.Count >= 256) return;
    const int32_t index = ColorMap.AppendColor(0);
    bool any = false;
    for (size_t i = 0; i < Data.size(); ++i)
        if (colors[i] == key) {
            Data[i] = uint8_t(index);
            any = true;
        }
    // When no pixel has the key colour, the entry just added is taken out again and no control
    // extension is made.
    if (!any) {
        ColorMap.RemoveAt(index);
        return;
    }
    // Extensions takes ownership; the raw pointer stays usable for the settings below. The frame's
    // own link is set only where adding the item left it null.
    auto control = std::make_unique<TGIFGraphicControlExtension>(this);
    TGIFGraphicControlExtension* gce = control.get();
    Extensions.AddItem(std::move(control));
    if (GraphicControlExtension == nullptr) GraphicControlExtension = gce;
    gce->SetHasTransparency(true);
    gce->SetTransparentIndex(index);
    // A bitmap or mask rendered before this point would show the old indexes, so both caches are
    // dropped.
    FreeBitmap();
    FreeMask();
}

// Makes this frame a copy of source, or just clears it for nullptr. The source must be another
// frame, since this one is cleared before anything is read.
void TGIFSubImage::AssignFrame(const TGIFSubImage* source) {
    Clear();
    if (source == nullptr) return;
    Left = source->Left;
    Top = source->Top;
    Width = source->Width;
    Height = source->Height;
    Packed = source->Packed;
    // A copy holds its pixels, whether or not the source keeps its own only as LZW data.
    if (source->FDeferred)
        source->DecodeDeferred(Data);
    else
        Data = source->Data;
    ColorMap.Assign(source->ColorMap);
    // Extensions are copied by writing them to memory and reading them back, which gives this
    // frame objects of its own instead of sharing the source's.
    TMemoryStream extensions;
    for (int32_t i = 0; i < source->Extensions.Count(); ++i)
        source->Extensions.Items(i)->SaveToStream(extensions);
    extensions.WriteU8(';');
    extensions.SetPosition(0);
    // Only the extensions are read: the stream ends in the trailer.
    const std::vector<uint8_t> pixels = std::move(Data);
    // LoadFromStream works on the whole frame, so the pixels, bounds and Packed are set aside and
    // put back after it. Without this the copy would depend on what the loader leaves in those
    // fields.
    const uint16_t w = Width, h = Height, l = Left, t = Top;
    const uint8_t packed = Packed;
    LoadFromStream(extensions);
    Data = std::move(pixels);
    Width = w;
    Height = h;
    Left = l;
    Top = t;
    Packed = packed;
    Transparent = source->Transparent;
    // A picture the source has already rendered is carried over, which spares the copy a rendering
    // of its own.
    if (source->FBitmap) {
        FBitmap = std::make_unique<TDIB>();
        FBitmap->SetSwappable(false);
        FBitmap->Assign(source->FBitmap.get());
    }
}

// ---- rendering ----

bool TGIFImage::RendersDithered() const {
    // goDither alone is enough to dither; with goAutoDither added, dithering happens only on a
    // palette display.
    if ((DrawOptions & goDither) == 0) return false;
    return (DrawOptions & goAutoDither) == 0 || GIFPaletteDisplay();
}

// Picks the colours in this order: the 216 web-safe colours when dithering, the frame's own map,
// the image's colours, and an empty table for a frame with neither map nor image. count may be
// nullptr.
TColorTable TGIFSubImage::PaletteColors(int32_t* count) {
    const bool dithered = Image != nullptr && Image->RendersDithered();
    int32_t n;
    TColorTable table;
    if (dithered) {
        table = WebSafeColorTable();
        n = 216;
    } else if (ColorMap.Count > 0) {
        table = ColorMap.ToColorTable();
        n = ColorMap.Count;
    } else if (Image != nullptr) {
        return Image->PaletteColors(count);
    } else {
        table = {};
        n = 0;
    }
    if (count != nullptr) *count = n;
    return table;
}

TColorTable TGIFImage::PaletteColors(int32_t* count) {
    if (RendersDithered()) {
        if (count != nullptr) *count = 216;
        return WebSafeColorTable();
    }
    if (Header.ColorMap.Count > 0) {
        if (count != nullptr) *count = Header.ColorMap.Count;
        return Header.ColorMap.ToColorTable();
    }
    // An image without a global map asks its first frame, and a frame without a local map asks the
    // image. The flag marks that the question is already under way, so when both maps are missing
    // the second entry raises NoColorTable instead of recursing forever.
    if (FPaletteQuery || Images.Count() == 0) RaiseGIF(gifmsg::NoColorTable);
    FPaletteQuery = true;
    // Clears the flag on every way out, including an exception from the frame, so that a later
    // query is not refused.
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FPaletteQuery};
    return Images.Items(0)->PaletteColors(count);
}

// The handle is made on first use and kept. With no colours it stays 0, and the next call tries
// again.
TPaletteHandle TGIFSubImage::GetPalette() {
    if (FPalette == 0) {
        int32_t count = 0;
        const TColorTable table = PaletteColors(&count);
        if (count > 0) FPalette = PaletteManager().CreatePalette(table.data(), count);
    }
    return FPalette;
}

TPaletteHandle TGIFImage::GetPalette() {
    if (FPalette == 0) {
        int32_t count = 0;
        const TColorTable table = PaletteColors(&count);
        if (count > 0) FPalette = PaletteManager().CreatePalette(table.data(), count);
    }
    return FPalette;
}

// The image takes the handle over and deletes the one it had. The early return matters: given its
// own handle again, it would otherwise delete the palette it goes on using.
void TGIFImage::SetPalette(TPaletteHandle palette) {
    if (palette == FPalette) return;
    PaletteManager().DeletePalette(FPalette);
    FPalette = palette;
    // The cached picture survives if its first n colours equal those of the new palette. At the
    // first difference it is dropped and the change is announced.
    if (FBitmap) {
        TPaletteEntry entries[256];
        const int32_t n = PaletteManager().GetPaletteEntries(palette, entries, 256);
        const TColorTable& t = FBitmap->ImageColorTable();
        bool same = true;
        for (int32_t i = 0; i < n && same; ++i)
            same = t[size_t(i)].rgbRed == entries[i].peRed && t[size_t(i)].rgbGreen == entries[i].peGreen &&
                   t[size_t(i)].rgbBlue == entries[i].peBlue;
        if (!same) {
            FBitmap.reset();
            Changed();
        }
    }
}

// Builds a 1-bit mask in which a set bit means a transparent pixel. FMask stays null when the
// frame has no transparent index or no pixel uses it, so callers can take null as fully opaque.
// Data must already hold Width * Height indexes.
void TGIFSubImage::BuildMask() {
    FNeedMask = false;
    FMask.reset();
    const int32_t trans = TransparentIndex();
    if (trans < 0 || Empty()) return;
    auto mask = NewBitmap(Width, Height, 1);
    mask->ColorTable[1] = {255, 255, 255, 0};
    mask->UpdatePalette();
    bool any = false;
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* row = mask->GetScanLine(y);
        std::fill_n(row, (Width + 7) / 8, 0);
        const uint8_t* p = Data.data() + size_t(y) * Width;
        for (int32_t x = 0; x < Width; ++x)
            if (p[x] == trans) {
                // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
                row[x >> 3] |= uint8_t(0x80 >> (x & 7));
                any = true;
            }
    }
    if (any) FMask = std::move(mask);
}

// Maps the frame to the web-safe colours with error diffusion and collects the transparency mask
// in the same pass.
void TGIFSubImage::RenderDithered(TDIB& bitmap) {
    TGIFColorMap& map = ActiveColorMap();
    const int32_t trans = TransparentIndex();
    uint8_t fill = 0;
    if (trans >= 0) {
        const TGIFColor& c = map.Entries[size_t(trans)];
        fill = uint8_t(RoundAway(6.0 * c.Green / 51) + c.Blue / 51 + RoundAway(36.0 * c.Red / 51) + 1);
    }
    std::unique_ptr<TDIB> mask;
    bool any = false;
    if (trans >= 0) {
        mask = NewBitmap(Width, Height, 1);
        mask->ColorTable[1] = {255, 255, 255, 0};
        mask->UpdatePalette();
    }
    TNetscapeColorLookup lookup;
    TFloydSteinbergDitherer ditherer(Width, lookup);
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* out = bitmap.GetScanLine(y);
        uint8_t* maskRow = mask ? mask->GetScanLine(y) : nullptr;
        if (maskRow != nullptr) std::fill_n(maskRow, (Width + 7) / 8, 0);
        // Transparent pixels are skipped in the loop, so the row is filled beforehand to give them
        // a defined value.
        if (trans >= 0) std::fill_n(out, Width, fill);
        const uint8_t* p = Data.data() + size_t(y) * Width;
        for (int32_t n = 0; n < Width; ++n) {
            // n only counts the pixels; the ditherer decides which column comes next, so input,
            // output and mask are all indexed by its Column.
            const int32_t x = ditherer.Column;
            // With no transparent index trans is negative and matches no byte, so maskRow is not
            // null here. Skip moves the ditherer on without mapping a colour.
            if (int32_t(p[x]) == trans) {
                maskRow[x >> 3] |= uint8_t(0x80 >> (x & 7));
                any = true;
                ditherer.Skip();
                continue;
            }
            const TGIFColor& c = map.Entries[p[x]];
            uint8_t r, g, b;
            out[x] = ditherer.Map(c.Red, c.Green, c.Blue, r, g, b);
        }
        ditherer.NextRow();
        if (Image != nullptr && (y & 31) == 31) Image->Progress(gpsRunning, y * 100 / Height, "Rendering...");
    }
    // The mask is finished here, so BuildMask has nothing left to do for this rendering.
    FNeedMask = false;
    FMask = any ? std::move(mask) : nullptr;
}

// Returns the frame as an 8-bit bitmap that the frame owns and keeps for later calls, or nullptr
// for an empty frame.
TDIB* TGIFSubImage::RenderBitmap() {
    if (Empty()) return nullptr;
    if (FBitmap) return FBitmap.get();
    FitData();
    int32_t count = 0;
    const TColorTable table = PaletteColors(&count);
    auto bitmap = NewBitmap(Width, Height, 8);
    // Entries past count are zeroed, so every byte value has a defined colour even when the map is
    // shorter than 256.
    bitmap->ColorTable = {};
    std::copy_n(table.begin(), count, bitmap->ColorTable.begin());
    bitmap->UpdatePalette();
    if (Image != nullptr) Image->Progress(gpsStarting, 0, "Rendering...");
    if (Image != nullptr && Image->RendersDithered()) {
        RenderDithered(*bitmap);
    } else {
        for (int32_t y = 0; y < Height; ++y) {
            std::copy_n(Data.data() + size_t(y) * Width, Width, bitmap->GetScanLine(y));
            if (Image != nullptr && (y & 31) == 31)
                Image->Progress(gpsRunning, y * 100 / Height, "Rendering...");
        }
        if (FNeedMask) BuildMask();
    }
    if (Image != nullptr) Image->Progress(gpsEnding, 100, "Rendering...");
    // Stored only once complete: an exception during rendering leaves no half-drawn picture in the
    // cache.
    FBitmap = std::move(bitmap);
    return FBitmap.get();
}

void TGIFSubImage::KeepBitmap(bool keep) {
    if (keep == (FBitmap != nullptr)) return;
    if (keep)
        RenderBitmap();
    else
        FBitmap.reset();
}

// Returns the first frame on the logical screen, cached and owned by the image. A frame at 0, 0
// that covers the screen is copied as it is, and so may be larger than the screen. Any other is
// placed on a screen-sized bitmap filled with index 0.
TDIB* TGIFImage::RenderFirstFrame() {
    if (GetEmpty()) return nullptr;
    if (FBitmap) return FBitmap.get();
    TGIFSubImage* frame = Images.Items(0);
    TDIB* rendered = frame->RenderBitmap();
    auto bitmap = std::make_unique<TDIB>();
    bitmap->SetSwappable(false);
    if (rendered != nullptr && frame->Left == 0 && frame->Top == 0 && frame->Width >= Header.Width &&
        frame->Height >= Header.Height) {
        bitmap->Assign(rendered);
    } else {
        if (Header.Width == 0 || Header.Height == 0) return nullptr;
        int32_t count = 0;
        const TColorTable table = PaletteColors(&count);
        bitmap->ColorTable = {};
        std::copy_n(table.begin(), count, bitmap->ColorTable.begin());
        bitmap->SetSize(Header.Width, Header.Height, 8);
        bitmap->UpdatePalette();
        for (int32_t y = 0; y < Header.Height; ++y)
            std::fill_n(bitmap->GetScanLine(y), Header.Width, 0);
        if (rendered != nullptr) {
            // Drawn without transparency; colours the screen's palette lacks take the nearest entry.
            const TColorTable& from = rendered->ImageColorTable();
            uint8_t lut[256];
            TNearestColorCache nearest(table.data(), std::max(count, 1));
            // An index is kept when both tables have the same colour there; otherwise the nearest
            // screen colour is used, with 0 when none is found. Doing this once per index spares a
            // search per pixel.
            for (int32_t i = 0; i < 256; ++i)
                lut[i] =
                    from[size_t(i)] == table[size_t(i)] && i < count
                        ? uint8_t(i)
                        : uint8_t(std::max(0, nearest.Find(from[size_t(i)].rgbRed, from[size_t(i)].rgbGreen,
                                                           from[size_t(i)].rgbBlue)));
            const int32_t x0 = frame->Left, y0 = frame->Top;
            // Clips to the screen: a frame 30 wide at 80 on a screen 100 wide gives 20 columns. A
            // frame lying wholly outside gives a width or height of 0 or less, and nothing is
            // copied.
            const int32_t w = std::min<int32_t>(frame->Width, Header.Width - x0);
            const int32_t h = std::min<int32_t>(frame->Height, Header.Height - y0);
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t* in = rendered->GetScanLineReadOnly(y);
                uint8_t* out = bitmap->GetScanLine(y0 + y) + x0;
                for (int32_t x = 0; x < w; ++x)
                    out[x] = lut[in[x]];
            }
        }
    }
    FBitmap = std::move(bitmap);
    return FBitmap.get();
}

void TGIFImage::AssignTo(TDIB& dest) {
    TDIB* first = RenderFirstFrame();
    if (first == nullptr)
        dest.Clear();
    else
        dest.Assign(first);
}

void TGIFImage::Draw(TCanvas& canvas, const TRect& rect) {
    // Rendering reports progress, and a handler may ask for a repaint; the flag turns such a
    // nested call into a no-op.
    if (GetEmpty() || FDrawing) return;
    FDrawing = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FDrawing};
    TGIFSubImage* frame = Images.Items(0);
    TDIB* bitmap = frame->RenderBitmap();
    if (bitmap == nullptr) return;
    // rect stands for the whole logical screen, and the frame takes its share of it. Drawn 200
    // wide, a screen of 100 puts a frame at 10 with width 5 from 20 to 30. Both edges are scaled
    // and rounded, not the width, so adjoining areas meet without a gap. A screen side of 0 is
    // replaced by the frame's.
    const double sw = Header.Width > 0 ? Header.Width : frame->Width;
    const double sh = Header.Height > 0 ? Header.Height : frame->Height;
    const int32_t rw = rect.Width(), rh = rect.Height();
    const int32_t left = rect.Left + RoundAway(frame->Left * rw / sw);
    const int32_t top = rect.Top + RoundAway(frame->Top * rh / sh);
    const int32_t right = rect.Left + RoundAway((frame->Left + frame->Width) * rw / sw);
    const int32_t bottom = rect.Top + RoundAway((frame->Top + frame->Height) * rh / sh);
    if (right <= left || bottom <= top) return;
    TCanvasShadow image;
    image.SetSize(frame->Width, frame->Height);
    const TColorTable& t = bitmap->ImageColorTable();
    // Transparency needs both the draw option and the frame's own flag; without a mask every pixel
    // is drawn opaque.
    TDIB* mask = (DrawOptions & goTransparent) && frame->Transparent ? frame->GetMask() : nullptr;
    for (int32_t y = 0; y < frame->Height; ++y) {
        const uint8_t* in = bitmap->GetScanLineReadOnly(y);
        const uint8_t* m = mask != nullptr ? mask->GetScanLineReadOnly(y) : nullptr;
        uint32_t* out = image.Row(y);
        for (int32_t x = 0; x < frame->Width; ++x) {
            const TRGBQuad& q = t[in[x]];
            const bool clear = m != nullptr && (m[x >> 3] & (0x80 >> (x & 7))) != 0;
            // Pixels are 32-bit with alpha in the top byte: 0 for a transparent pixel, 0xFF above
            // red, green and blue for the rest. The frame keeps its own size here, and DrawPixels
            // fits it to the target rectangle.
            out[x] = clear ? 0u : 0xFF000000u | uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
        }
    }
    canvas.DrawPixels(Rect(left, top, right, bottom), image.Pixels.data(), image.Width, image.Height);
}

// ---- clipboard ----

void TGIFImage::SaveToClipboardFormat(std::vector<TClipboardBlock>& blocks) {
    // Offers the first frame as a plain bitmap, then the whole image as a GIF stream. If no first
    // frame can be rendered, only the stream is added.
    if (GetEmpty()) return;
    TDIB* first = RenderFirstFrame();
    if (first != nullptr) {
        TClipboardBlock bitmap{BitmapFormatName, {}};
        uint16_t format = TDIB::CF_DIB;
        first->SaveToClipboardFormat(format, bitmap.Data);
        blocks.push_back(std::move(bitmap));
    }
    TMemoryStream stream;
    SaveToStream(stream);
    blocks.push_back({ClipboardFormatName, std::move(stream.Data())});
}

void TGIFImage::LoadFromClipboardFormat(const std::string& format, const void* data, int64_t size) {
    if (data == nullptr || size <= 0) RaiseGIF(gifmsg::UnsupportedClipboardFormat);
    if (format == ClipboardFormatName) {
        TReadOnlyMemoryStream stream(data, size);
        LoadFromStream(stream);
    } else if (format == BitmapFormatName) {
        TDIB bitmap;
        bitmap.SetSwappable(false);
        // The bitmap is read before the image is cleared, so data that raises an error here leaves
        // the present frames in place.
        bitmap.LoadFromClipboardFormat(TDIB::CF_DIB, data, size);
        ClearImage();
        AddFrame(&bitmap);
    } else {
        RaiseGIF(gifmsg::UnsupportedClipboardFormat);
    }
}

} // namespace vell
