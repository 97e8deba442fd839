#include "document/LayerClipBlock.h"

#include <algorithm>
#include <climits>

#include "document/LayerClipboard.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "services/HashIni.h"
#include "services/Lang.h"

namespace vell {

namespace {

std::unique_ptr<TDIBSurface> Scratch() {
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    return s;
}

[[noreturn]] void Broken(const char* key, const char* fallback) {
    throw EReadError(LangOr("Message", key, fallback));
}

void WriteLength(TStream& block, int64_t size) {
    CheckClipPartSize(size);
    const uint32_t n = static_cast<uint32_t>(size);
    uint8_t raw[4];
    for (int i = 0; i < 4; ++i)
        raw[i] = static_cast<uint8_t>(n >> (8 * i));
    block.WriteBuffer(raw, 4);
}

// The bytes of the image as a BMP file.
int64_t BmpFileSize(const TDIB& image) {
    return image.Size == 0 ? 0 : 14 + int64_t(image.GetBitmapInfoSize()) + image.Size;
}

// A part written as a BMP file straight into the block, after its length.
void WriteBitmapPart(TMemoryStream& block, TDIB& image) {
    const int64_t size = BmpFileSize(image);
    WriteLength(block, size);
    const int64_t start = block.GetSize();
    image.SaveToStream(block);
    if (block.GetSize() - start != size)
        throw EInvalidGraphicOperation("The clipboard picture was not written as measured");
}

// A part read as a BMP file through a stream that ends with the part; an empty part gives an empty
// image, bytes that are not a picture a message.
void ReadBitmapPart(const uint8_t* data, int64_t size, TDIBSurface& image) {
    if (size == 0) return;
    try {
        TReadOnlyMemoryStream stream(data, size);
        image.LoadFromStream(stream);
    } catch (const std::exception&) {
        Broken("LayerClipBroken", "The layer on the clipboard cannot be read.");
    }
}

} // namespace

TLayerClipContent::TLayerClipContent() : Image(Scratch()), Mask(Scratch()) {}

int32_t TLayerClipContent::ImageKey() const {
    if (TransColor < 0 || Image->GetEmpty()) return -1;
    if (TransIndex >= 0 && Image->BitCount <= 8 && TransIndex < (1 << Image->BitCount)) return TransIndex;
    return static_cast<int32_t>(Image->ColorToPixel(TransColor));
}

void CheckClipPartSize(int64_t size) {
    if (size < 0 || size > INT32_MAX)
        throw EWriteError(
            LangOr("Message", "ClipPartTooLarge",
                   "The image is too large to put on the clipboard: one part would exceed 2 GiB."));
}

std::vector<TClipboardItem> MakeLayerClipItems(TDIB& image, TDIB& mask, int32_t transColor, int32_t opacity,
                                               bool alphaOn, const std::string& name, int32_t transIndex) {
    if (mask.BitCount != 1 || mask.Width != image.Width || mask.Height != image.Height)
        throw EInvalidGraphicOperation("The clipboard mask must be 1 bit of the picture's size");
    const int64_t imageSize = BmpFileSize(image);
    THashIniFile ini;
    ini.WriteInteger("Layer", "TransColor", transColor < 0 ? -1 : transColor & 0xFFFFFF);
    ini.WriteInteger("Layer", "Alpha", opacity);
    ini.WriteBool("Layer", "AlphaOn", alphaOn);
    ini.WriteString("Layer", "Name", name);
    // The entry, where the colour alone cannot say which of two entries of that colour is the key.
    if (transColor >= 0 && transIndex >= 0 && image.BitCount <= 8 && transIndex < (1 << image.BitCount))
        ini.WriteInteger("Layer", "TransIndex", transIndex);
    TMemoryStream text;
    ini.SaveToStream(text);
    // The parts go straight into a block of the final size: a large picture is written once.
    TMemoryStream block;
    block.Data().reserve(static_cast<size_t>(12 + imageSize + BmpFileSize(mask) + text.GetSize()));
    WriteBitmapPart(block, image);
    WriteBitmapPart(block, mask);
    WriteLength(block, text.GetSize());
    block.WriteBuffer(text.Memory(), text.GetSize());
    // CF_DIB is the same picture without the 14-byte file header: a part of the block, not a copy.
    std::vector<TClipboardItem> items;
    items.push_back(TClipboardItem::PartOf(ClipFormatDIB, ClipFormatLayer, imageSize > 14 ? 4 + 14 : 0,
                                           imageSize > 14 ? static_cast<size_t>(imageSize - 14) : 0));
    items.emplace_back(ClipFormatLayer, std::move(block.Data()));
    return items;
}

void ReadLayerClipBlock(const uint8_t* data, int64_t size, TLayerClipContent& content) {
    TLayerClipParts parts;
    if (!SplitLayerClipBlock(data, size, parts))
        Broken("LayerClipBroken", "The layer on the clipboard cannot be read.");
    auto image = Scratch();
    ReadBitmapPart(parts.Image, parts.ImageSize, *image);
    if (image->GetEmpty()) Broken("LayerClipBroken", "The layer on the clipboard cannot be read.");
    auto mask = Scratch();
    ReadBitmapPart(parts.AlphaImage, parts.AlphaSize, *mask);
    if (!mask->GetEmpty() &&
        (mask->BitCount != 1 || mask->Width != image->Width || mask->Height != image->Height))
        Broken("LayerClipMaskNot1Bit", "The layer on the clipboard cannot be read: its mask is not a 1-bit "
                                       "image of the picture's size.");
    THashIniFile ini;
    try {
        TReadOnlyMemoryStream text(parts.Properties, parts.PropertiesSize);
        ini.LoadFromStream(text);
    } catch (const std::exception&) {
        Broken("LayerClipBroken", "The layer on the clipboard cannot be read.");
    }

    content.Image = std::move(image);
    content.Mask = std::move(mask);
    if (ini.ValueExists("Layer", "TransColor")) {
        const int32_t color = ini.ReadInteger("Layer", "TransColor", -1);
        content.TransColor = color < 0 ? -1 : color & 0xFFFFFF;
        content.TransIndex = -1;
    }
    if (ini.ValueExists("Layer", "TransIndex")) content.TransIndex = ini.ReadInteger("Layer", "TransIndex", -1);
    if (ini.ValueExists("Layer", "Alpha"))
        content.Opacity = std::clamp(ini.ReadInteger("Layer", "Alpha", content.Opacity), 0, 255);
    content.AlphaOn = ini.ReadBool("Layer", "AlphaOn", content.AlphaOn);
    content.Name = ini.ReadString("Layer", "Name", content.Name);
}

} // namespace vell
