/*
 * Reads icon and cursor files into a list of images, writes such lists back, and saves a single
 * frame into a new or existing file. Loading cuts the file into one-image files (header, one
 * entry, image block), which TIcoData decodes and keeps; saving asks each item for such a file
 * again and joins the blocks behind a new directory. The single-frame save encodes the frame in
 * the same form, then writes it alone or merges it into the list read from the target. PNG blocks
 * need a decoder, which is installed before an image is decoded. The chooser is a shared hook kept
 * under a mutex.
 */
#include "formats/IcoList.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "formats/AniList.h"
#include "formats/Png.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/IconChooser.h"
#include "services/Lang.h"

namespace vell {

namespace {

// The sizes are 64-bit so that sums with counts and 32-bit offsets taken from a file cannot
// overflow.
constexpr int64_t HeaderSize = 6;
constexpr int64_t EntrySize = 16;
constexpr int64_t OneImageHeader = HeaderSize + EntrySize;

std::mutex ChooserLock;
std::shared_ptr<TIcoImagesChooser> InstalledChooser;

// Only ext is normalized, so name must already be written in normalized form.
bool SameText(const std::string& ext, const char* name) {
    return NormalizeFileTypeKey(ext) == name;
}

// Looks for transparency in a fixed order: the PNG's alpha channel, then a single transparent
// colour, else none. The return value is what the PNG reader could not read.
std::string DecodePngEntry(const uint8_t* data, size_t size, TDIBSurface& surface) {
    TGLDPNG png;
    TDIB alpha;
    alpha.SetSwappable(false);
    // Must be set before loading, since the alpha channel is collected in this separate image
    // while the PNG is read.
    png.SetAlphaTarget(&alpha);
    TReadOnlyMemoryStream stream(data, int64_t(size));
    png.LoadFromStream(stream);
    // The size is checked at 32 bits whatever the PNG's own depth, before surface takes over the
    // pixels.
    CheckLoadSize(png.GetWidth(), png.GetHeight(), 32);
    AssignFromPNG(surface, png);
    if (png.HasAlpha && AssignAlphaFromPNG(surface, alpha)) return png.ReadLoss;
    // A single transparent colour (tRNS of a true-colour, grey or palette PNG) becomes the alpha plane too:
    // at 8 bits and below the key is the index of the transparent entry or grey level.
    const int32_t key = png.GetTransparentColor();
    if (key == -1) return png.ReadLoss;
    // The flag tells an index from a colour: PngIndexFlag | 5 means entry 5. An index is applied
    // only to a surface of 8 bits or less and a colour only above that, so a mismatch leaves the
    // surface without a key.
    if ((key & PngIndexFlag) != 0) {
        if (surface.BitCount <= 8) surface.SetAlphaFromColorKey(key & 0xFF);
    } else if (surface.BitCount > 8) {
        surface.SetAlphaFromColorKey(static_cast<int32_t>(surface.ColorToPixel(key)));
    }
    return png.ReadLoss;
}

// The bit count a directory entry of an icon names for a one-image file's block.
uint16_t BlockBitCount(const std::vector<uint8_t>& file) {
    const uint8_t* block = file.data() + OneImageHeader;
    // A BITMAPINFOHEADER keeps its bit count at bytes 14 and 15, so 16 bytes of the block must be
    // present: 22 + 16 = 38 bytes of file. A PNG block has no such header and counts as 32 bits; a
    // shorter file gives 0.
    if (file.size() >= size_t(OneImageHeader + 16) && std::memcmp(block, "\x89PNG", 4) == 0) return 32;
    if (file.size() >= size_t(OneImageHeader + 16)) return GetLE16(block + 14);
    return 0;
}

} // namespace

void InstallIconPngDecoder() {
    // A decoder already installed is kept, so calling this before each load does no harm.
    if (!GetIconPngDecoder()) SetIconPngDecoder(DecodePngEntry);
}

// ---- TIcoData ----

TIcoData::TIcoData() : Surface(std::make_unique<TDIBSurface>()) {
    Surface->SetSwappable(false);
}

TIcoData::~TIcoData() = default;

std::string TIcoData::LoadFromImageFile(const uint8_t* data, size_t size) {
    // Lets an image be loaded even when RegisterIconFormats has not run.
    InstallIconPngDecoder();
    TReadOnlyMemoryStream stream(data, int64_t(size));
    TPoint hotSpot{0, 0};
    bool wasAlpha32 = false;
    int32_t key = -1;
    std::string loss = Surface->LoadIconEntry(stream, 0, hotSpot, wasAlpha32, true, key);
    // The fields are set only after decoding has returned, so an exception leaves HotSpot, Alpha32
    // and RawImage as they were.
    HotSpot = hotSpot;
    Alpha32 = wasAlpha32;
    // data must not point into RawImage itself, because a vector cannot be assigned from its own
    // elements.
    RawImage.assign(data, data + size);
    return loss;
}

std::vector<uint8_t> TIcoData::ToImageFile(bool cursor) {
    // A RawImage emptied by Changed fails this test, and the image is then encoded from Surface.
    if (RawImage.size() >= size_t(OneImageHeader)) {
        std::vector<uint8_t> file = RawImage;
        uint8_t* entry = file.data() + HeaderSize;
        // Has to be read before the next line overwrites the type.
        const bool wasCursor = GetLE16(file.data() + 2) == 2;
        PutLE16(file.data() + 2, cursor ? 2 : 1);
        // Written from HotSpot each time, so moving the hot spot of a cursor needs no call to
        // Changed and the original image bytes are kept.
        if (cursor) {
            PutLE16(entry + 4, static_cast<uint32_t>(HotSpot.X));
            PutLE16(entry + 6, static_cast<uint32_t>(HotSpot.Y));
        } else if (wasCursor) {
            // A cursor's hot spot sits where an icon keeps its planes and bit count.
            PutLE16(entry + 4, 1);
            PutLE16(entry + 6, BlockBitCount(file));
        }
        return file;
    }
    TMemoryStream stream;
    // The -1 passes no transparent colour; transparency comes from the alpha plane.
    Surface->SaveIcon(stream, cursor, -1, Surface->AlphaPlane.get(), Alpha32, HotSpot);
    return std::move(stream.Data());
}

// ---- the chooser ----

void SetIcoImagesChooser(std::shared_ptr<TIcoImagesChooser> chooser) {
    std::lock_guard<std::mutex> lock(ChooserLock);
    InstalledChooser = std::move(chooser);
}

std::shared_ptr<TIcoImagesChooser> GetIcoImagesChooser() {
    std::lock_guard<std::mutex> lock(ChooserLock);
    // The caller gets its own reference, so a chooser in use stays alive even if another thread
    // installs a different one.
    return InstalledChooser;
}

// ---- TIcoList ----

TIcoData* TIcoList::GetItem(int32_t index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    return FItems[size_t(index)].get();
}

TIcoData* TIcoList::Add() {
    FItems.push_back(std::make_unique<TIcoData>());
    return FItems.back().get();
}

void TIcoList::Append(std::unique_ptr<TIcoData> item) {
    FItems.push_back(std::move(item));
}

void TIcoList::Replace(int32_t index, std::unique_ptr<TIcoData> item) {
    // Called for its range check alone: it throws before the list is touched.
    GetItem(index);
    FItems[size_t(index)] = std::move(item);
}

// Images behind index move down by one. CurrentIndex is left alone, so a caller that relies on it
// sets it again.
void TIcoList::Delete(int32_t index) {
    GetItem(index);
    FItems.erase(FItems.begin() + index);
}

void TIcoList::Clear() {
    FItems.clear();
}

std::vector<std::unique_ptr<TIcoData>> TIcoList::Extract() {
    std::vector<std::unique_ptr<TIcoData>> items = std::move(FItems);
    FItems.clear();
    return items;
}

void TIcoList::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead);
    LoadFromStream(stream);
}

void TIcoList::LoadFromStream(TStream& stream) {
    Clear();
    ReadLoss.clear();
    // Offsets in the directory count from the stream's position at this call, because data begins
    // there.
    const std::vector<uint8_t> data = ReadStreamRest(stream);
    const int64_t size = int64_t(data.size());
    auto raiseDamaged = [] {
        RaiseCannotLoad("IconDirectoryDamaged", "The icon file's directory is cut short or damaged");
    };
    if (size < HeaderSize) raiseDamaged();
    const uint16_t type = GetLE16(&data[2]);
    const int32_t count = GetLE16(&data[4]);
    // The first word must be 0, the type 1 for icons or 2 for cursors, and a directory without
    // images is refused.
    if (GetLE16(&data[0]) != 0 || (type != 1 && type != 2) || count == 0) raiseDamaged();
    // Three images need 6 + 3 * 16 = 54 bytes. The entries may be read only after this check.
    if (HeaderSize + EntrySize * count > size) raiseDamaged();
    const std::vector<int64_t> offsets = IconImageOffsets(data);
    std::vector<uint8_t> one;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* entry = &data[size_t(HeaderSize + EntrySize * i)];
        const int64_t offset = GetLE32(entry + 12);
        // An image may not begin inside the directory or past the end: with three entries the
        // lowest offset allowed is 54.
        if (offset < HeaderSize + EntrySize * count || offset >= size) raiseDamaged();
        // The image's bytes run to the next image or the end of the file, whatever size its entry gives
        // (writers leave the mask out of it, or write 0); one that needs more is refused, saying whether
        // the file ends or another image begins first.
        const int64_t blockSize = IconImageBytes(data, offsets, i);
        // Rebuilds the image as a file of its own: the same type, a count of 1, and its entry with
        // the offset changed to 22. The entry's size field keeps the value it was read with;
        // SaveToStream sets it when writing.
        one.assign(size_t(OneImageHeader), 0);
        PutLE16(one.data() + 2, type);
        PutLE16(one.data() + 4, 1);
        std::memcpy(one.data() + HeaderSize, entry, size_t(EntrySize));
        PutLE32(one.data() + HeaderSize + 12, static_cast<uint32_t>(OneImageHeader));
        one.insert(one.end(), data.begin() + offset, data.begin() + offset + blockSize);
        auto item = std::make_unique<TIcoData>();
        const std::string loss = item->LoadFromImageFile(one.data(), one.size());
        if (!loss.empty())
            AddReadLoss(ReadLoss, Format(LangOr("Message", "IconImageLoss", "image %d: %s").c_str(), i + 1,
                                         loss.c_str()));
        // In an icon file these entry bytes hold planes and bit count, so nothing decoded from
        // them may pass as a hot spot.
        if (type != 2) item->HotSpot = TPoint{0, 0};
        FItems.push_back(std::move(item));
    }
}

void TIcoList::SaveToFile(const std::string& fileName) {
    TSafeFileStream stream(fileName);
    SaveToStream(stream, LowerExt(fileName) != "ico");
    stream.Commit();
}

void TIcoList::SaveToStream(TStream& stream, bool cursor) {
    const int32_t n = Count();
    // The directory stores the count in 16 bits, which is where the upper limit comes from.
    if (n == 0 || n > MaxIconImages) throw EInvalidGraphicOperation("Cannot save image");
    // Every image is built before the first byte is written: the directory needs all sizes, and a
    // failure here leaves the stream untouched.
    std::vector<std::vector<uint8_t>> files;
    files.reserve(size_t(n));
    int64_t total = HeaderSize + EntrySize * n;
    for (auto& item : FItems) {
        files.push_back(item->ToImageFile(cursor));
        if (files.back().size() <= size_t(OneImageHeader))
            throw EInvalidGraphicOperation("Cannot save image");
        // Only the block counts, not the 22 bytes in front of it. Two files of 1022 and 522 bytes
        // give 38 + 1000 + 500 = 1538.
        total += int64_t(files.back().size()) - OneImageHeader;
    }
    // Offsets are 32-bit.
    if (total > int64_t(UINT32_MAX)) throw EInvalidGraphicOperation("Cannot save image");
    uint8_t header[HeaderSize] = {};
    PutLE16(header + 2, cursor ? 2 : 1);
    PutLE16(header + 4, static_cast<uint32_t>(n));
    stream.WriteBuffer(header, HeaderSize);
    int64_t offset = HeaderSize + EntrySize * n;
    for (const auto& file : files) {
        uint8_t entry[EntrySize];
        // Each entry is taken over whole, then its size and offset are replaced. In the example
        // above the offsets become 38 and 1038.
        std::memcpy(entry, file.data() + HeaderSize, EntrySize);
        PutLE32(entry + 8, static_cast<uint32_t>(file.size() - OneImageHeader));
        PutLE32(entry + 12, static_cast<uint32_t>(offset));
        stream.WriteBuffer(entry, EntrySize);
        offset += int64_t(file.size()) - OneImageHeader;
    }
    // The blocks must follow in the order of the entries, since the offsets were summed that way.
    for (const auto& file : files)
        stream.WriteBuffer(file.data() + OneImageHeader, int64_t(file.size()) - OneImageHeader);
}

std::vector<std::string> TIcoList::ItemTexts() const {
    std::vector<std::string> items;
    for (int32_t i = 0; i < Count(); ++i) {
        const TIcoData& d = *FItems[size_t(i)];
        std::string text =
            Format("%d x %d  %d bpp", d.GetWidth(), d.GetHeight(), d.Alpha32 ? 32 : d.GetBitCount());
        if (i == CurrentIndex) text += " *";
        items.push_back(std::move(text));
    }
    return items;
}

bool TIcoList::ChooseImages(const std::string& extension) {
    std::vector<int32_t> keep;
    // Starts with every index, which is also the result when no chooser is installed.
    for (int32_t i = 0; i < Count(); ++i)
        keep.push_back(i);
    if (std::shared_ptr<TIcoImagesChooser> chooser = GetIcoImagesChooser()) {
        const char* key = SameText(extension, "ico") ? "Icon" : "Cursor";
        std::string caption = LangManager ? LangManager->GetTextNoAccel("Common", key) : std::string();
        if (caption.empty()) caption = key;
        if (!chooser->ChooseImages(*this, caption, ItemTexts(), keep)) return false;
    }
    // A chooser's answer is taken only as far as it names each image once.
    std::vector<bool> seen(FItems.size(), false);
    // With four images, an answer of 2, 2, 7, 0 becomes the order 2, 0.
    std::vector<int32_t> order;
    for (int32_t index : keep)
        if (index >= 0 && index < Count() && !seen[size_t(index)]) {
            seen[size_t(index)] = true;
            order.push_back(index);
        }
    // An answer that names no valid image counts as a cancel, and the list is still intact at this
    // point.
    if (order.empty()) return false;
    std::vector<std::unique_ptr<TIcoData>> items = Extract();
    int32_t current = -1;
    for (size_t i = 0; i < order.size(); ++i) {
        // Compares with the old index, so CurrentIndex is set only after the loop. With the order
        // 2, 0 and image 0 current, the new index is 1. Images left in items are freed on return.
        if (order[i] == CurrentIndex) current = static_cast<int32_t>(i);
        FItems.push_back(std::move(items[size_t(order[i])]));
    }
    CurrentIndex = current;
    return true;
}

// ---- the single-frame save into icon files ----

bool SaveFrameToIconFile(TFrame& frame, const std::string& fileName, const std::string& ext,
                         TFrameSaveParams& params) {
    // Any type other than ico is written as a cursor.
    const bool cursor = !SameText(ext, "ico");
    frame.Layers->Refresh();
    TDIBSurface rendered;
    rendered.SetSwappable(false);
    TDIBSurface* image = frame.Layers->Composite->Surface.get();
    int32_t key = frame.TransColor;
    TDIB* alpha = nullptr;
    // Without alpha the composite is saved with the frame's transparent colour as key. With alpha
    // the frame is rendered again to get an alpha plane, and the key is switched off.
    if (params.Alpha) {
        frame.RenderTo(rendered);
        image = &rendered;
        alpha = rendered.AlphaPlane.get();
        key = -1;
    }
    TMemoryStream one;
    image->SaveIcon(one, cursor, key, alpha, params.Alpha, params.HotSpot);

    if (params.IconMode != 0 && FileExists(fileName)) {
        TIcoList list;
        list.LoadFromFile(fileName);
        auto item = std::make_unique<TIcoData>();
        // The new image goes through its encoded form, so it holds a RawImage like the images read
        // from the file.
        item->LoadFromImageFile(one.Memory(), size_t(one.GetSize()));
        // An index outside the list makes a replacement fall back to adding the image.
        if (params.IconMode == 2 || params.ImageIndex < 0 || params.ImageIndex >= list.Count()) {
            list.Append(std::move(item));
            // Marks the new image as current before the chooser runs, so its line carries the star
            // and its place is followed. ImageIndex becomes -1 if the user drops it.
            list.CurrentIndex = list.Count() - 1;
            if (!list.ChooseImages(ext)) return false;
            params.ImageIndex = list.CurrentIndex;
        } else {
            list.Replace(params.ImageIndex, std::move(item));
            list.CurrentIndex = params.ImageIndex;
        }
        // The type the caller names, whatever the file name's extension says.
        TSafeFileStream stream(fileName);
        // The old file has been read completely by now, and a cancelled chooser returns before the
        // target is opened for writing.
        list.SaveToStream(stream, cursor);
        stream.Commit();
        return true;
    }
    TSafeFileStream stream(fileName);
    one.SetPosition(0);
    stream.CopyFrom(one, 0);
    stream.Commit();
    params.ImageIndex = 0;
    return true;
}

void RegisterIconFormats() {
    InstallIconPngDecoder();
    for (const char* type : {"ico", "cur"})
        RegisterFrameWriter(
            type, [](TFrame& frame, const std::string& fileName, const std::string& ext,
                     TFrameSaveParams& params) { return SaveFrameToIconFile(frame, fileName, ext, params); });
    RegisterAniFormat();
}

void UnregisterIconFormats() {
    for (const char* type : {"ico", "cur", "ani"})
        RegisterFrameWriter(type, {});
    // A later LoadFromImageFile installs the decoder again, so this belongs after the last icon
    // load.
    SetIconPngDecoder({});
}

} // namespace vell
