/*
 * Supports the PNG codec with its error texts, the state of a TGLDPNG, the exchange with surfaces,
 * the registration and the palette helpers. A surface goes in through AssignToPNG before saving
 * and comes out through AssignFromPNG and AssignAlphaFromPNG. Alpha is inverted on both ways,
 * because the PNG's alpha bitmap holds 0 for opaque where a surface holds 255. Pixels are reached
 * through GetImageBitmap and GetAlphaBitmap, so the same code works on the internal bitmaps and on
 * external targets.
 */
#include "formats/Png.h"

#include <algorithm>
#include <ctime>

#include "document/FileRegistry.h"
#include "formats/PngChunks.h"
#include "platform/StrFormat.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "services/Lang.h"

namespace vell {

using namespace png;

namespace png {

// The fallback serves when there is no language manager or its entry is empty. Several callers use
// the result as a printf-style format, so a translation must keep the placeholders of the fallback
// in the same types and order.
std::string MessageText(const char* key, const char* fallback) {
    if (LangManager) {
        std::string text = LangManager->GetText("Message", key);
        if (!text.empty()) return text;
    }
    return fallback;
}

// Uses its text as given, without a language lookup.
[[noreturn]] void Raise(const char* text) {
    throw EGLDPNG(text);
}
// The sizes are 64-bit so that a 32-bit header value such as 4294967295 is shown as it is and not
// as -1.
[[noreturn]] void RaiseBadSize(int64_t width, int64_t height) {
    throw EGLDPNG(Format(MessageText("PngBadSize", "The PNG image has an invalid size of %lld x %lld pixels: "
                                                   "width and height must be 1 to 65535.")
                             .c_str(),
                         (long long)width, (long long)height));
}
[[noreturn]] void RaiseTooLarge(int32_t width, int32_t height, int64_t bytes) {
    const int64_t mib = int64_t(1) << 20;
    // The need is rounded up and the limit down, so the message never shows two equal figures:
    // with a limit of 1 MiB, 1048577 bytes are reported as 2 MiB.
    throw EGLDPNG(Format(MessageText("PngTooLarge", "The PNG image of %d x %d pixels needs %lld MiB of memory, "
                                                    "more than the %lld MiB an image may take.")
                             .c_str(),
                         width, height, (long long)((bytes + mib - 1) / mib),
                         (long long)(GetLoadPixelLimit() / mib)));
}
[[noreturn]] void RaiseBrokenChunk() {
    throw EGLDPNG(MessageText("PngBrokenChunk", "The PNG file is damaged: a chunk has a wrong length."));
}
// Reads exactly four bytes. Control bytes, spaces and bytes from $7F up are written as hex, and so
// is the backslash, which keeps the result unambiguous: the bytes 49 00 41 54 give "I\x00AT".
std::string ChunkName(const uint8_t* type) {
    std::string name;
    for (int32_t i = 0; i < 4; ++i) {
        if (type[i] > 0x20 && type[i] < 0x7F && type[i] != '\\')
            name += char(type[i]);
        else
            name += Format("\\x%02X", type[i]);
    }
    return name;
}

[[noreturn]] void RaiseBadCrc(const uint8_t* type) {
    throw EGLDPNG(
        Format(MessageText("PngBadCrc", "The PNG file is damaged: its %s chunk fails its check.").c_str(),
               ChunkName(type).c_str()));
}
[[noreturn]] void RaiseBadChunkName(const uint8_t* type) {
    throw EGLDPNG(
        Format(MessageText("PngBadChunkName",
                           "The PNG file is damaged: a chunk is named %s, which is not four letters.")
                   .c_str(),
               ChunkName(type).c_str()));
}
[[noreturn]] void RaiseNoPalette() {
    throw EGLDPNG(MessageText("PngNoPalette",
                              "The PNG file is damaged: its palette image has no palette (PLTE chunk)."));
}
[[noreturn]] void RaisePaletteOutOfPlace() {
    throw EGLDPNG(MessageText("PngPaletteOutOfPlace", "The PNG file is damaged: the palette (PLTE chunk) of its "
                                                      "palette image is not between the header and the image data."));
}
// Returns its sentence instead of throwing, as the other Text functions here do: the loss concerns
// the transparency, not the picture.
std::string TransparencyOutOfPlaceText(bool afterData) {
    return afterData ? MessageText("PngTransparencyAfterData",
                                   "the transparency was not used: its tRNS chunk comes after the image data")
                     : MessageText("PngTransparencyBeforeHeader",
                                   "the transparency was not used: its tRNS chunk comes before the header");
}
std::string TransparencyLostText() {
    return MessageText("PngTransparencyLost",
                       "the transparency could not be read (its tRNS chunk fails its check)");
}
// The image data: cut off by the end of the file, ended before the last row, or damaged.
[[noreturn]] void RaiseDataCut() {
    throw EGLDPNG(
        MessageText("PngDataCut", "The PNG file is cut short: its image data ends before the last row."));
}
[[noreturn]] void RaiseDataShort() {
    throw EGLDPNG(MessageText("PngDataShort", "The PNG image data ends before the last row."));
}
[[noreturn]] void RaiseDataInterrupted(uint32_t type) {
    // The type is packed with its first letter in the high byte, so $74455874 unpacks to "tEXt".
    const uint8_t name[4] = {uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8), uint8_t(type)};
    throw EGLDPNG(Format(MessageText("PngDataInterrupted",
                                     "The PNG file is damaged: its image data is interrupted by a %s chunk "
                                     "before the last row (the IDAT chunks must follow one another).")
                             .c_str(),
                         ChunkName(name).c_str()));
}
std::string DataSurplusText(int64_t bytes) {
    // Rounded down, unlike the need in RaiseTooLarge, so that "more than" stays true: 1.5 MiB is
    // reported as more than 1 MiB.
    const int64_t mib = int64_t(1) << 20;
    return Format(MessageText("PngDataSurplus", "the image data runs on for more than %lld MiB past its last "
                                                "row: the rest was not read, so its checksum was not checked")
                      .c_str(),
                  (long long)(bytes / mib));
}
std::string DataUnendedText() {
    return MessageText("PngDataUnended", "the image data's compressed stream never ends (it has no final "
                                         "block): it is damaged, and the picture may be wrong");
}
[[noreturn]] void RaiseDataDamaged() {
    throw EGLDPNG(MessageText("PngDataDamaged", "The PNG image data is damaged."));
}
[[noreturn]] void RaiseNoImage() {
    throw EGLDPNG(MessageText("PngNoImage", "The PNG file holds no image data."));
}
} // namespace png

TGLDPNG::TGLDPNG() : FImage(std::make_unique<TDIB>()), FAlpha(std::make_unique<TDIB>()) {
    FAlpha->SetSwappable(false);
    // PaletteAlpha has no initialiser in the class, so every index is made opaque here.
    PaletteAlpha.fill(255);
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // std::tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    Time = {uint16_t(t.tm_year + 1900), uint8_t(t.tm_mon + 1), uint8_t(t.tm_mday),
            uint8_t(t.tm_hour),         uint8_t(t.tm_min),     uint8_t(t.tm_sec)};
}

TGLDPNG::~TGLDPNG() = default;

// The external targets and the alpha plane source are not copied: the pixels go into whichever
// bitmaps this object uses at the moment. A member added to the class must be added to this list
// as well, or a copy loses it.
void TGLDPNG::Assign(TGraphic* source) {
    if (auto* png = dynamic_cast<TGLDPNG*>(source)) {
        if (png == this) return;
        GetImageBitmap().Assign(&png->GetImageBitmap());
        GetAlphaBitmap().Assign(&png->GetAlphaBitmap());
        HasAlpha = png->HasAlpha;
        BackgroundColor = png->BackgroundColor;
        Comment = png->Comment;
        Gamma = png->Gamma;
        SignificantBits = png->SignificantBits;
        PixelUnit = png->PixelUnit;
        PixelsPerUnitX = png->PixelsPerUnitX;
        PixelsPerUnitY = png->PixelsPerUnitY;
        Chromaticities = png->Chromaticities;
        GIFControl = png->GIFControl;
        Time = png->Time;
        Interlaced = png->Interlaced;
        IsGrey = png->IsGrey;
        ColorDepth = png->ColorDepth;
        UserDataFlag = png->UserDataFlag;
        GreyAlphaFlag = png->GreyAlphaFlag;
        PaletteAlpha = png->PaletteAlpha;
        ReadLoss = png->ReadLoss;
        CompressionLevel = png->CompressionLevel;
        FilterMode = png->FilterMode;
        WriteInterlaced = png->WriteInterlaced;
        IDATSize = png->IDATSize;
        KeepLowDepth = png->KeepLowDepth;
        // Comes after the image has been copied, because SetTransparentColor checks whether the
        // image bitmap is empty.
        SetTransparentColor(png->FTransparentColor);
        Changed();
        return;
    }
    GetImageBitmap().Assign(source);
    Changed();
}

void TGLDPNG::AssignTo(TGraphic& dest) {
    dest.Assign(&GetImageBitmap());
}

void TGLDPNG::Draw(TCanvas& canvas, const TRect& rect) {
    GetImageBitmap().Draw(canvas, rect);
}

bool TGLDPNG::GetEmpty() {
    return GetImageBitmap().GetEmpty();
}
int32_t TGLDPNG::GetWidth() {
    return GetImageBitmap().Width;
}
int32_t TGLDPNG::GetHeight() {
    return GetImageBitmap().Height;
}
void TGLDPNG::SetWidth(int32_t value) {
    if (!GetImageBitmap().GetEmpty()) GetImageBitmap().SetWidth(value);
    if (!GetAlphaBitmap().GetEmpty()) GetAlphaBitmap().SetWidth(value);
}
void TGLDPNG::SetHeight(int32_t value) {
    if (!GetImageBitmap().GetEmpty()) GetImageBitmap().SetHeight(value);
    if (!GetAlphaBitmap().GetEmpty()) GetAlphaBitmap().SetHeight(value);
}

// The value is kept even without an image, but the graphic is then not marked transparent. Filling
// the image later does not repeat the check, so set the colour after the pixels.
void TGLDPNG::SetTransparentColor(int32_t value) {
    FTransparentColor = value;
    SetTransparent(value != -1 && !GetImageBitmap().GetEmpty());
}

// Only the pointer changes. Pixels already held stay in the previous bitmap, so set the target
// before loading or assigning.
void TGLDPNG::SetImageTarget(TDIB* bitmap) {
    FImageTarget = bitmap;
}
void TGLDPNG::SetAlphaTarget(TDIB* bitmap) {
    FAlphaTarget = bitmap;
}
void TGLDPNG::SetAlphaPlaneSource(TDIB* plane, int64_t clearPixel) {
    FAlphaPlane = plane;
    FClearPixel = clearPixel;
}

// ---- conversions ----

bool AssignAlphaFromPNG(TDIBSurface& surface, TDIB& alpha) {
    // Checked before CreateAlpha, so a mismatch leaves the surface as it was. The loop reads one
    // byte per pixel and so relies on an 8-bit alpha bitmap.
    if (alpha.Width != surface.Width || alpha.Height != surface.Height) return false;
    surface.CreateAlpha();
    for (int32_t y = 0; y < surface.Height; ++y) {
        const uint8_t* a = alpha.GetScanLineReadOnly(y);
        uint8_t* d = surface.AlphaPlane->GetScanLine(y);
        for (int32_t x = 0; x < surface.Width; ++x)
            d[x] = uint8_t(255 - a[x]);
    }
    return true;
}

void AssignFromPNG(TDIBSurface& surface, TGLDPNG& png) {
    TDIB& image = png.GetImageBitmap();
    surface.ShareFrom(image);
    // At 4 bits entries 16 to 255 are cleared; at 8 bits the loop has nothing to do.
    if (image.BitCount <= 8) {
        // Entries past the depth's count mean nothing.
        for (int32_t i = 1 << image.BitCount; i < 256; ++i)
            surface.ColorTable[i] = TRGBQuad{};
        // Follows the clearing, so that the palette matches the trimmed table.
        surface.UpdatePalette();
    }
}

void AssignToPNG(TDIBSurface& surface, TGLDPNG& png, int32_t key, int32_t background, TDIB* alphaImage) {
    TDIB& image = png.GetImageBitmap();
    image.Assign(&surface);
    png.KeepLowDepth = true;
    // Measured on the surface, so it still tells the original depth after the image has been
    // raised to 24 bits below.
    const int32_t depth = GetDIBColorDepth(surface);
    // An alpha image of another depth or size is passed over, and the key is used as if none had
    // been given. When the alpha image fits, it wins and the key is ignored.
    if (alphaImage != nullptr && alphaImage->BitCount == 8 && alphaImage->Width == surface.Width &&
        alphaImage->Height == surface.Height) {
        // Alpha is written with true colour only.
        if (depth <= 8) image.SetBitCount(24);
        png.HasAlpha = true;
        TDIB& alpha = png.GetAlphaBitmap();
        // Emptied and set up anew, so nothing of an earlier size or depth remains. This may be the
        // caller's own bitmap if an alpha target is set.
        alpha.Clear();
        alpha.PixelFormat = PixelFormat888();
        alpha.SetSize(surface.Width, surface.Height, 8);
        alpha.ColorTable = alphaImage->ImageColorTable();
        alpha.UpdatePalette();
        for (int32_t y = 0; y < surface.Height; ++y) {
            // The plane is inverted on the way: 255 (opaque) is stored as 0, and 0 as 255.
            const uint8_t* s = alphaImage->GetScanLineReadOnly(y);
            uint8_t* d = alpha.GetScanLine(y);
            for (int32_t x = 0; x < surface.Width; ++x)
                d[x] = uint8_t(255 - s[x]);
        }
        // The alpha bitmap carries the transparency now, so a colour left from an earlier use must
        // not stay.
        png.SetTransparentColor(-1);
    } else {
        png.HasAlpha = false;
        if (key >= 0) {
            if (depth == 15 || depth == 16) {
                // Expanded as the writer expands the pixels, so the key matches them in any decoder.
                uint32_t r, g, b;
                ExpandWord(uint32_t(key), depth, r, g, b);
                png.SetTransparentColor(ColorValue(r, g, b));
            } else if (depth > 8) {
                // A raw pixel is not yet a colour value: the surface splits it by its own pixel
                // format, and ColorValue puts the parts together in the order the PNG expects.
                uint8_t r, g, b;
                surface.PixelToRGB(uint32_t(key), r, g, b);
                png.SetTransparentColor(ColorValue(r, g, b));
            } else {
                // Marked as an index, so key 5 becomes $01000005 and cannot be taken for the
                // colour $000005.
                png.SetTransparentColor(PngIndexFlag + key);
            }
        } else {
            png.SetTransparentColor(-1);
        }
    }
    // A colour value at every depth: palette images write the nearest entry.
    png.BackgroundColor = background < 0 ? -1 : background & 0xFFFFFF;
}
// ---- the document's file registry ----

void RegisterPngFormat() {
    RegisterImageReader("png", [](const std::string& fileName, TSaveOption& options, bool) {
        return ReadPngImage(fileName, options);
    });
    RegisterFrameWriter("png",
                        [](TFrame& frame, const std::string& fileName, const std::string&,
                           TFrameSaveParams& params) { return WritePngFrame(frame, fileName, params); });
}

void UnregisterPngFormat() {
    // Empty functions replace the two registered above, so the extension here must stay the same
    // as there.
    RegisterImageReader("png", {});
    RegisterFrameWriter("png", {});
}

// ---- helpers ----

int64_t RowBytesAligned(int64_t width, int32_t bits) {
    // Bits are rounded up to bytes first, then bytes to a multiple of 4: 10 pixels at 1 bit need 2
    // bytes and take 4; 5 pixels at 24 bits need 15 and take 16.
    return ((width * bits + 7) / 8 + 3) & ~int64_t(3);
}

int32_t NearestQuadIndex(const TRGBQuad* quads, int32_t count, int32_t color) {
    // Red is the low byte. The high byte is ignored, so an index value such as $01000005 would be
    // matched as a red of 5; turn it into a colour first.
    const int32_t r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    int32_t best = -1, bestDistance = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t distance =
            std::abs(quads[i].rgbRed - r) + std::abs(quads[i].rgbGreen - g) + std::abs(quads[i].rgbBlue - b);
        if (distance == 0) return i;
        // The strict comparison keeps the first of equals: for red 5, blue 5, the entries red 10
        // and blue 10 are both 10 away, and the earlier one wins. While best is -1 the first entry
        // is taken at any distance.
        if (best < 0 || distance < bestDistance) best = i, bestDistance = distance;
    }
    return best;
}

int32_t NearestPaletteIndex(TPaletteHandle palette, int32_t color) {
    TRGBQuad quads[256];
    const int32_t count = GetPaletteQuads(palette, quads);
    return NearestQuadIndex(quads, count, color);
}

TPaletteHandle CreatePaletteFromQuads(const TRGBQuad* quads, int32_t count) {
    // A negative count becomes 0, and anything above 256 is cut to 256.
    return PaletteManager().CreatePalette(quads, std::clamp(count, 0, 256));
}

int32_t PaletteEntryColor(TPaletteHandle palette, int32_t index) {
    TPaletteEntry entries[256];
    const int32_t count = PaletteManager().GetPaletteEntries(palette, entries, 256);
    // Entries from count on were not filled in, so they must not be read.
    if (index < 0 || index >= count) return -1;
    return ColorValue(entries[index].peRed, entries[index].peGreen, entries[index].peBlue);
}

// quads needs room for 256 entries, as no size is passed; those past the returned count are left
// untouched.
int32_t GetPaletteQuads(TPaletteHandle palette, TRGBQuad* quads) {
    TPaletteEntry entries[256];
    const int32_t count = PaletteManager().GetPaletteEntries(palette, entries, 256);
    for (int32_t i = 0; i < count; ++i)
        quads[i] = MakeRGBQuad(entries[i].peRed, entries[i].peGreen, entries[i].peBlue);
    return count;
}

// Any depth other than 1, 2 or 4 is treated as 8, so quads must then hold 256 entries.
int32_t MakeGreyPalette(TRGBQuad* quads, int32_t bitDepth) {
    const int32_t bits = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 ? bitDepth : 8;
    const int32_t count = 1 << bits;
    // Divides evenly at each depth (255, 85, 17 and 1), so the last entry is exactly white: 2 bits
    // give 0, 85, 170 and 255.
    const int32_t step = 255 / (count - 1);
    for (int32_t i = 0; i < count; ++i)
        quads[i] = MakeRGBQuad(uint8_t(i * step), uint8_t(i * step), uint8_t(i * step));
    return count;
}

} // namespace vell
