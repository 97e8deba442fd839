#pragma once
// ICO and CUR files as lists of images: reading every image (bitmap or PNG entries), writing the list
// back, and the choice of the images a file keeps when one is added. Images the program has not
// changed are written back with the very bytes they were read with, so a file made by another
// program keeps what we do not understand about its entries.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "raster/DIBSurface.h"

namespace vell {

class TFrame;
class TStream;
struct TFrameSaveParams;

// Entries and directory sizes a file may announce.
constexpr int32_t MaxIconImages = 65535;

class TIcoData {
public:
    TIcoData();
    virtual ~TIcoData();
    TIcoData(const TIcoData&) = delete;
    TIcoData& operator=(const TIcoData&) = delete;

    // The pixels; the alpha plane holds the transparency (the AND mask or the alpha channel).
    std::unique_ptr<TDIBSurface> Surface;
    // Meaningful for cursors.
    TPoint HotSpot{0, 0};
    // The image was, or is to be written, 32-bit with an alpha channel.
    bool Alpha32 = false;
    // The entry as read, as a one-image file (6-byte header, 16-byte entry, block at offset 22).
    // While it is set the writers copy it instead of encoding Surface: call Changed after editing.
    std::vector<uint8_t> RawImage;

    void Changed() { RawImage.clear(); }
    int32_t GetBitCount() const { return Surface->BitCount; }
    int32_t GetWidth() const { return Surface->Width; }
    int32_t GetHeight() const { return Surface->Height; }

    // Decodes image 0 of a one-image file (alpha wanted) and keeps its bytes as RawImage. Returns what the
    // image could not give (empty when it was read whole).
    std::string LoadFromImageFile(const uint8_t* data, size_t size);
    // The image as a one-image icon or cursor file: RawImage with the type and, for cursors, the hot
    // spot brought up to date, else Surface encoded with its alpha plane, Alpha32 and HotSpot.
    std::vector<uint8_t> ToImageFile(bool cursor);
};

// Picks which images an icon file keeps, and in which order, when the user adds one. The formats
// layer never opens a window: the shell installs a dialog, and the default keeps every image.
class TIcoImagesChooser {
public:
    virtual ~TIcoImagesChooser() = default;
    // items: "%d x %d  %d bpp" per image, the current one ending in " *". keep: in, every index in
    // order; out, the indexes kept, in the chosen order. False when the user cancelled.
    virtual bool ChooseImages(const class TIcoList& list, const std::string& caption,
                              const std::vector<std::string>& items, std::vector<int32_t>& keep) = 0;
};
// nullptr restores the default. Safe from any thread.
void SetIcoImagesChooser(std::shared_ptr<TIcoImagesChooser> chooser);
std::shared_ptr<TIcoImagesChooser> GetIcoImagesChooser();

class TIcoList {
public:
    TIcoList() = default;
    TIcoList(const TIcoList&) = delete;
    TIcoList& operator=(const TIcoList&) = delete;

    // The image the document is editing, -1 none.
    int32_t CurrentIndex = -1;

    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    // Raises EListError out of range.
    TIcoData* GetItem(int32_t index) const;
    TIcoData* Add();
    void Append(std::unique_ptr<TIcoData> item);
    // Frees the record at index and puts item in its place.
    void Replace(int32_t index, std::unique_ptr<TIcoData> item);
    void Delete(int32_t index);
    void Clear();
    // Empties the list and hands its records over.
    std::vector<std::unique_ptr<TIcoData>> Extract();

    // What the last load could not read, image by image ("image 2: ..."); empty when it read every
    // image whole.
    std::string ReadLoss;

    // Clears the list and reads every image; on an error the images read so far stay.
    void LoadFromFile(const std::string& fileName);
    void LoadFromStream(TStream& stream);
    // An icon when the extension is "ico" (any case), else a cursor; through a temporary file.
    void SaveToFile(const std::string& fileName);
    void SaveToStream(TStream& stream, bool cursor);

    // Asks the installed chooser; on OK the list holds the kept images in the chosen order and
    // CurrentIndex follows the current image (-1 when it was dropped).
    bool ChooseImages(const std::string& extension);
    // The chooser's lines.
    std::vector<std::string> ItemTexts() const;

private:
    std::vector<std::unique_ptr<TIcoData>> FItems;
};

// The part of the single-frame save that writes an icon or cursor (ext "ico" or "cur"): with
// IconMode 1 or 2 and an existing file the frame replaces image ImageIndex or joins the file (after
// the chooser), else a one-image file is written. False when the chooser was cancelled.
bool SaveFrameToIconFile(TFrame& frame, const std::string& fileName, const std::string& ext,
                         TFrameSaveParams& params);

// PNG entries, the ICO and CUR frame writers and the ANI document reader (formats/AniList.h).
void RegisterIconFormats();
void UnregisterIconFormats();
// The PNG decoder of icon entries alone (the readers install it themselves too).
void InstallIconPngDecoder();

} // namespace vell
