// The layer's side of the clipboard: the layer as a bitmap, and a layer read back from a bitmap or
// from the private layer block.
#include "document/LayerClipboard.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "document/CustomLayer.h"
#include "document/LayerKeys.h"
#include "platform/Clipboard.h"
#include "platform/Stream.h"
#include "raster/PixelAccess.h"
#include "services/HashIni.h"

namespace vell {

namespace {

std::unique_ptr<TDIBSurface> Scratch() {
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    return s;
}

void PutDIB(TDIB& image) {
    uint16_t format = 0;
    std::vector<TClipboardItem> items(1);
    items[0].Format = ClipFormatDIB;
    image.SaveToClipboardFormat(format, items[0].Data);
    ClipboardSetData(std::move(items));
}

// Shifting writes the low byte first whatever the machine's byte order: a size of 300 (0x12C)
// becomes 2C 01 00 00.
void AppendPart(std::vector<uint8_t>& block, const void* data, int64_t size) {
    const uint32_t n = static_cast<uint32_t>(size);
    for (int i = 0; i < 4; ++i)
        block.push_back(static_cast<uint8_t>(n >> (8 * i)));
    const auto* p = static_cast<const uint8_t*>(data);
    block.insert(block.end(), p, p + size);
}

// A null or empty image leaves the stream empty and gives a part of length 0. That part must still
// be written, because the reader tells the parts apart by their order alone.
void AppendBitmap(std::vector<uint8_t>& block, TDIB* image) {
    TMemoryStream stream;
    if (image != nullptr && !image->GetEmpty()) image->SaveToStream(stream);
    AppendPart(block, stream.Memory(), stream.GetSize());
}

} // namespace

// The parts point into data and own nothing, so the block must outlive them. When the result is
// false, the first parts may already be set and must not be used. Bytes after the third part are
// ignored.
bool SplitLayerClipBlock(const uint8_t* data, int64_t size, TLayerClipParts& parts) {
    if (data == nullptr || size < 0) return false;
    int64_t at = 0;
    // Reads one part at the cursor and moves the cursor past it, so the calls must follow the
    // order of the parts in the block.
    auto next = [&](const uint8_t*& part, int64_t& length) {
        if (size - at < 4) return false;
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
            n |= uint32_t(data[at + i]) << (8 * i);
        at += 4;
        const int32_t signedLength = static_cast<int32_t>(n);
        // The length is checked against the bytes that are left. In a block of 20 bytes, 16 are
        // left after the first length: 16 is accepted, 17 is refused. A stored FF FF FF FF reads
        // as -1 and is refused too.
        if (signedLength < 0 || signedLength > size - at) return false;
        part = data + at;
        length = signedLength;
        at += signedLength;
        return true;
    };
    return next(parts.Image, parts.ImageSize) && next(parts.AlphaImage, parts.AlphaSize) &&
           next(parts.Properties, parts.PropertiesSize);
}

// Works on a copy, since merging the alpha changes the pixels' depth and the layer must keep its
// own. A layer without a surface gives an empty vector, which SplitLayerClipBlock refuses.
std::vector<uint8_t> MakeLayerClipBlock(TCustomLayer& layer) {
    std::vector<uint8_t> block;
    TDIBSurface* s = layer.GetSurface();
    if (s == nullptr) return block;
    auto image = Scratch();
    image->CopyFrom(*s);
    if (layer.HasAlpha()) image->MergeAlphaTo32();
    AppendBitmap(block, image.get());
    AppendBitmap(block, layer.HasAlpha() ? s->AlphaPlane.get() : nullptr);
    THashIniFile ini;
    const int32_t key = KeyShownBy(layer);
    // The key is a raw value at the depth of s, so its colour is looked up there and not in image,
    // which may be 32 bits by now.
    ini.WriteInteger("Layer", "TransColor", KeyColorOf(*s, key));
    ini.WriteInteger("Layer", "Alpha", layer.GetAlpha());
    ini.WriteBool("Layer", "AlphaOn", layer.HasAlpha());
    ini.WriteString("Layer", "Name", layer.Name);
    // Tested on the copy: an indexed layer merged into 32 bits has no entries left to name, so
    // only the colour is written.
    if (key >= 0 && image->BitCount <= 8) ini.WriteInteger("Layer", "TransIndex", key);
    TMemoryStream text;
    ini.SaveToStream(text);
    AppendPart(block, text.Memory(), text.GetSize());
    return block;
}

// The surface goes out as it is unless there is alpha to carry. With alpha in effect the plane is
// merged; without it, transparentAsAlpha first makes alpha from the key the layer shows, its own
// before its frame's.
void TCustomLayer::CopyToClipboard(bool transparentAsAlpha) {
    TDIBSurface* s = GetSurface();
    if (s == nullptr || s->GetEmpty()) return;
    const bool alpha = HasAlpha();
    if (!transparentAsAlpha && !alpha) {
        PutDIB(*s);
        return;
    }
    auto copy = Scratch();
    copy->CopyFrom(*s);
    if (!alpha) copy->SetAlphaFromColorKey(KeyShownBy(*this));
    copy->MergeAlphaTo32();
    PutDIB(*copy);
}

// Copies the part of rect that lies on the layer and overwrites what is not selected with fill, a
// raw value of the layer's depth. Nothing is put on the clipboard when rect misses the layer.
void TCustomLayer::CopySelectionToClipboard(const TRect& rect, uint32_t fill, TDIB& selectionMask) {
    TDIBSurface* s = GetSurface();
    if (s == nullptr || s->GetEmpty()) return;
    TRect area;
    if (!IntersectRect(area, rect, s->GetBounds())) return;
    std::unique_ptr<TDIBSurface> copy = s->CreateRectCopy(area);
    copy->SetSwappable(false);
    if (HasAlpha()) {
        copy->MergeAlphaTo32();
        // Outside the selection: the fill colour, fully transparent.
        uint8_t r, g, b;
        // The copy has 32 bits now, so fill has to be translated from the layer's depth. Red 255,
        // green 128, blue 0 becomes 0x00FF8000, whose zero top byte is the alpha.
        s->PixelToRGB(fill, r, g, b);
        fill = (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
    }
    const bool maskOk = selectionMask.BitCount == 1;
    for (int32_t y = 0; y < copy->Height; ++y)
        for (int32_t x = 0; x < copy->Width; ++x) {
            // The mask is in layer coordinates, the copy starts at the area's corner: with
            // area.Left 10, column 3 of the copy asks column 13 of the mask. Pixels beyond the
            // mask count as not selected.
            const int32_t mx = area.Left + x, my = area.Top + y;
            const bool selected = maskOk && mx < selectionMask.Width && my < selectionMask.Height &&
                                  selectionMask.GetPixel(mx, my) != 0;
            if (!selected) copy->SetPixel(x, y, fill);
        }
    PutDIB(*copy);
}

bool TCustomLayer::PasteDIB() {
    std::vector<uint8_t> data;
    if (!ClipboardGetData(ClipFormatDIB, data)) return false;
    auto image = Scratch();
    image->LoadFromClipboardFormat(TDIB::CF_DIB, data.data(), static_cast<int64_t>(data.size()));
    if (image->GetEmpty()) return false;
    // The layer keeps its depth and takes only the picture's size; 24 bits serve where it has no
    // depth yet.
    const int32_t depth = GetBpp() > 0 ? GetBpp() : 24;
    SetSize(image->Width, image->Height, depth);
    TDIBSurface* s = GetSurface();
    if (s == nullptr) return false;
    s->DrawConverted(0, 0, *image, -1);
    SetChanged();
    return true;
}

bool TCustomLayer::PasteFromLayerClipboard(TDIB* alphaTarget) {
    std::vector<uint8_t> data;
    if (!ClipboardGetData(ClipFormatLayer, data)) return false;
    TLayerClipParts parts;
    if (!SplitLayerClipBlock(data.data(), static_cast<int64_t>(data.size()), parts)) return false;
    TDIBSurface* s = GetSurface();
    if (s == nullptr) return false;

    // Everything is read before the layer changes, so a broken part leaves it as it was.
    auto image = Scratch();
    TReadOnlyMemoryStream imageStream(parts.Image, parts.ImageSize);
    image->LoadFromStream(imageStream);
    if (image->GetEmpty()) return false;
    // The alpha must be taken from the top bytes before the change to 24 bits, which has no room
    // for them.
    if (image->BitCount == 32) {
        image->SetAlphaFrom32(*image);
        image->SetBitCount(24);
    }
    auto alphaImage = Scratch();
    TReadOnlyMemoryStream alphaStream(parts.AlphaImage, parts.AlphaSize);
    alphaImage->LoadFromStream(alphaStream);
    THashIniFile ini;
    TReadOnlyMemoryStream textStream(parts.Properties, parts.PropertiesSize);
    ini.LoadFromStream(textStream);

    s->CopyFrom(*image);
    if (alphaTarget != nullptr) alphaTarget->Assign(alphaImage.get());
    // A missing key keeps the layer's raw value as it is; a given one is a colour value.
    if (ini.ValueExists("Layer", "TransColor")) {
        const int32_t color = ini.ReadInteger("Layer", "TransColor", -1);
        // An indexed picture names its entry: another entry may have the key's colour.
        const int32_t index = ini.ReadInteger("Layer", "TransIndex", -1);
        // The entry must exist in the pasted picture: at 4 bits, 0 to 15 are accepted and 16 falls
        // back to the colour.
        if (color >= 0 && s->BitCount <= 8 && index >= 0 && index < (1 << s->BitCount)) {
            SetOwnKey(index);
        } else {
            // The own key holds a colour value only until RemapTransColor turns it into a raw
            // value of the new surface, so the pixels must be copied in first. At 24 bits, red
            // goes from 0x0000FF to 0xFF0000.
            SetOwnKey(color < 0 ? -1 : color & 0xFFFFFF);
            RemapTransColor(false, false);
        }
    }
    SetAlpha(std::clamp(ini.ReadInteger("Layer", "Alpha", GetAlpha()), 0, 255));
    SetAlphaOn(ini.ReadBool("Layer", "AlphaOn", HasAlpha()));
    Name = ini.ReadString("Layer", "Name", Name);
    SetChanged();
    return true;
}

} // namespace vell
