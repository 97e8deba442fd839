#pragma once
// Animated cursors (".ani"): a RIFF file of form "ACON" with a header, the cursor images, an optional
// play sequence and optional per-step rates. TAniList reads and writes the file as a list of images;
// LoadFromAni and SaveToAni turn it into a document of one frame per step and back.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/FileRegistry.h"
#include "formats/IcoList.h"

namespace vell {

class TFrameList;
class TStream;

class TAniIcon : public TIcoData {
public:
    // A raw pixel value of the surface, -1 none.
    int32_t TransColor = -1;
};

// The "anih" chunk.
struct TAniHeader {
    uint32_t HeaderSize = 36;
    uint32_t Frames = 0;
    uint32_t Steps = 0;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t BitCount = 0;
    uint32_t Planes = 0;
    // 1/60 s.
    uint32_t DisplayRate = 0;
    // Bit 0: the images are icon files; bit 1: a "seq " chunk is present.
    uint32_t Flags = 0;
};

// Steps a file may have: each becomes a frame of the document.
constexpr int32_t MaxAniSteps = 65535;

class TAniList {
public:
    TAniList() = default;
    TAniList(const TAniList&) = delete;
    TAniList& operator=(const TAniList&) = delete;

    TAniHeader Header;
    // One image index per step.
    std::vector<int32_t> Sequence;
    // One display time per step, 1/60 s.
    std::vector<int32_t> Rates;
    std::string Artist, Name, Copyright;
    // What a file cut short lost ("images 3-4 of 4 could not be read"); empty when it was read whole.
    std::string ReadLoss;
    // The bytes of the file the list was read from (0 when it was built in memory).
    int64_t SourceBytes = 0;
    // Images the steps' cursor files hold beside the first one, which is the one each step shows.
    int32_t ImagesLeftBehind = 0;

    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    // Raises EListError out of range.
    TAniIcon* GetItem(int32_t index) const;
    TAniIcon* Add();
    void Clear();

    void LoadFromFile(const std::string& fileName);
    // Reads the chunks from the stream's position to its end. Unknown chunks are skipped, except in the
    // image list, where one ends the list; a sequence or rates that do not fit the images are mended
    // (steps naming a missing image are dropped). A file cut short or an image list ended early keeps
    // the images before and says what was lost in ReadLoss; so do the tables that disagree with the
    // header (a sequence or rates of another step count, which are read whole, steps naming images the
    // file lacks, fewer or more images than it counts, a step order announced and missing, images no
    // step shows), an image list whose sizes do not add up, and a file without header.
    void LoadFromStream(TStream& stream);
    // Through a temporary file and a rename.
    void SaveToFile(const std::string& fileName);
    void SaveToStream(TStream& stream);
    // At most one image, or every image with the first one's depth and colour table.
    bool AllSamePalette() const;

private:
    // images: the level is a "fram" list, which holds nothing but images (and padding).
    void Walk(TStream& stream, int64_t end, int32_t depth, bool images, bool& haveSequence, bool& haveRates);
    std::vector<std::unique_ptr<TAniIcon>> FItems;
    // The end of the file being read; whether it is cut short (its RIFF size runs past its end), and
    // whether a chunk other than a list ran past that end (which ends the walk).
    int64_t FStreamEnd = 0;
    bool FCut = false;
    bool FStopped = false;
    // A chunk of the image list that is not an image (a damaged id) ended the list there.
    bool FImagesBroken = false;
    // What the images read lost as their reader says it ("image N: ..."), told after the list's own losses.
    std::vector<std::string> FImageLosses;
    // An "anih" chunk was read; the entries of the "seq " and "rate" chunks met (-1 none).
    bool FHeaderRead = false;
    int64_t FSequenceEntries = -1;
    int64_t FRateEntries = -1;
    // Bytes at the end of the image list that no chunk covers.
    int64_t FListLeftover = 0;
};

// Replaces the document's frames by the steps of the file. icoAlpha and hotSpot receive image 0's
// alpha-32 flag and hot spot. pick: the images the steps' cursor files hold beyond their first are noted
// (formats/OpenDispatcher.h).
void LoadFromAni(TFrameList& doc, const std::string& fileName, bool& icoAlpha, TPoint& hotSpot,
                 const TFrameLoadedEvent& onFrame, bool pick = false);
// The same from a list already read (its sequence and rates as LoadFromStream leaves them). The frames
// take the depth that holds every image: one depth where all images have it, the deepest where all are
// paletted (each keeps its own entries, so that a key index stays the pixels it marked), else 24 bits.
void LoadFromAniList(TFrameList& doc, TAniList& list, bool& icoAlpha, TPoint& hotSpot,
                     const TFrameLoadedEvent& onFrame);
// Writes the document as an animated cursor: equal frames share one image, delays become rates.
void SaveToAni(TFrameList& doc, const std::string& fileName, bool icoAlpha, const TPoint& hotSpot);

// The whole-document reader of ".ani" and the ANI graphic class's image reader.
void RegisterAniFormat();

} // namespace vell
