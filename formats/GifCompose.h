#pragma once
// TGIFComposer: the frames of a GIF as a viewer shows them, one picture of the logical screen per
// frame. The one place where GIF frames become pictures: the editor's document reader (and through it
// script mode and the open dispatcher), the single-image reader, the browser's thumbnails and
// animation, and batch conversion all compose through it.
//
// Composing: each frame is drawn over the picture its predecessor left, its transparent pixels letting
// that picture show; afterwards its disposal method acts on its own rectangle only: 2 (restore to
// background) makes the rectangle transparent, 3 (restore to previous) brings back what was there
// before the frame, 0, 1 and 4 to 7 leave the picture as it is. Before frame 0 the picture is
// transparent.
//
// A composed frame is a surface of the screen size:
// - Paletted (1, 4 or 8 bits): the frame's own colour table and indexes, as a GIF frame written back
//   should keep them; the colours that show through from earlier frames take the table's unused
//   entries, in the order they are met. When they do not fit, GIFNeedMoreColorException names the
//   depth to compose at instead (ComposeAll does that by itself).
// - 24 bits: the colours as they are.
// Transparent parts of the picture (the screen no frame has covered yet, what a disposal cleared) become
// the frame's transparent pixel, whether or not the frame has a transparent colour of its own: its own,
// else the previous frame's, else an entry no shown pixel takes (at 24 bits a value no shown pixel has).
// Every entry keeps the colour the file's table gives it, the transparent one too: what a format without
// transparency shows there is decided when it is written. Only a picture with no room left for a
// transparent value (every 24-bit value shown) fills those parts with the screen's background colour.
//
// A side of the logical screen given as 0 takes the frames' extent (as far as any frame reaches); a file
// without any image is refused.
//
// Limits, all checked while the file is read and before any pixel of a frame is decoded, so every user
// is safe from hostile files: a screen still empty is refused; frames are cut to the screen (what lies
// outside is never stored); a file whose frames would hold more than TGIFImage::MaxPixelMemory as a
// document keeps them (GifHeldBytes: each frame a picture of the screen at the document's depth) is
// refused, and so is one whose frames hold more than the decode allowance lets its data declare. Indexes
// outside the colour tables (pixels, transparent and background indexes) are read as black.
//
// One composer belongs to one thread at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Geometry.h"
#include "raster/DIBSurface.h"

namespace vell {

class TGIFImage;
class TGIFSubImage;
class TStream;

// A frame's visible colours do not fit into its colour table at the depth asked for; compose again
// (from frame 0) at RetryDepth: 4 after 1 bit, 8 after 4, 24 after 8.
class GIFNeedMoreColorException : public EVellError {
public:
    GIFNeedMoreColorException(std::string message, int32_t retryDepth)
        : EVellError(std::move(message)), RetryDepth(retryDepth) {}
    int32_t RetryDepth;
};

// One frame as composed on the screen.
struct TGIFComposedFrame {
    // The picture, of the screen's size: 1, 4 or 8 bits with its colour table, or 24 bits.
    std::unique_ptr<TDIBSurface> Surface;
    // The raw pixel value of Surface that stands for transparent (a palette index, or $00RRGGBB at 24
    // bits; no opaque pixel has it), -1 when the frame has no transparent colour.
    int32_t TransparentPixel = -1;
    // Its colour value ($00BBGGRR), -1 when none.
    int32_t TransparentColor = -1;
    // Milliseconds: the graphic control extension's hundredths x 10, 0 without one.
    int32_t Delay = 0;
    // The frame's disposal method, -1 when it has no graphic control extension.
    int32_t Disposal = -1;
    // The frame's number in the file, from 0.
    int32_t Index = 0;
};

// Called for each composed frame; it may take the surface.
using TGIFComposedHandler = std::function<void(TGIFComposedFrame& frame)>;

class TGIFComposer {
public:
    TGIFComposer();
    ~TGIFComposer();
    TGIFComposer(const TGIFComposer&) = delete;
    TGIFComposer& operator=(const TGIFComposer&) = delete;

    // Reads a GIF for composing; maxFrames > 0 reads only the first frames. Raises GIFException when
    // nothing can be composed: not a GIF, a damaged header, no image, an empty screen, too large for the
    // limits. A file damaged further on keeps the frames before the damage: Whole is false and Failure
    // says why.
    void LoadFromFile(const std::string& fileName, int32_t maxFrames = 0);
    void LoadFromStream(TStream& stream, int32_t maxFrames = 0);

    bool Whole() const { return FWhole; }
    const std::string& Failure() const { return FFailure; }
    // A frame composed so far shows pixels whose indexes lie past its colour table (drawn black).
    bool PaletteShort() const { return FPaletteShort; }
    // What a reader that took framesRead frames lost, as a document's ReadLoss says it: the frames whose
    // data ends before their last pixel (1-based), damage read past (a graphic control block holding more
    // than its fields, stray bytes between blocks, pixels past a frame's last), a cut after the last frame
    // read, and colours the tables lack (known once the frames are composed); empty when none.
    std::string Loss(int32_t framesRead) const;
    // The image read (frames cut to the screen), for its extensions and tables. Its frames keep their
    // pixels as LZW data (TGIFImage::DeferPixels): a frame's Data is filled only while Next composes it.
    TGIFImage& Image() { return *FImage; }
    int32_t Count() const;
    int32_t ScreenWidth() const { return FWidth; }
    int32_t ScreenHeight() const { return FHeight; }
    // The colour of the screen's background index in the global table ($00BBGGRR); black without one.
    int32_t BackgroundColor() const;

    // Back to before frame 0.
    void Rewind();
    // Composes the next frame into Frame(). depth: 0 each frame's own (1, 4 or 8 by its colour table),
    // 1, 4 or 8 that paletted depth, 24 true colour. False after the last frame. At 8 bits and below it
    // may raise GIFNeedMoreColorException: Rewind and compose deeper.
    bool Next(int32_t depth);
    TGIFComposedFrame& Frame() { return FFrame; }
    // Every frame from the first at depth, handed to onFrame in order. A frame that does not fit starts
    // composing again from frame 0 at the depth it asks for, so onFrame then sees frame 0 again.
    // Returns the depth the frames finally came at.
    int32_t ComposeAll(int32_t depth, const TGIFComposedHandler& onFrame);

    // Whether the surfaces made may move to swap storage (see TDIB::SetSwappable).
    bool SwappableSurfaces = true;

private:
    struct TRowMapper;
    void Reset();
    // LoadFromStream's work, read calling the image's load on the file of fileBytes bytes.
    void Load(const std::function<void(TGIFImage& image)>& read, int64_t fileBytes, int32_t maxFrames);
    const uint32_t* PictureRow(int32_t y, std::vector<uint32_t>& scratch, const TRect& rect, int32_t key);
    // FPicture, made as its state says first.
    uint32_t* Picture();
    // Whether the picture, the frame drawn, still has transparent parts.
    bool TransparentPartsLeft(TGIFSubImage& frame, const TRect& rect, int32_t key);
    void RenderPaletted(int32_t depth, const TRect& rect, int32_t key);
    // Refuses image when its frames, held at depth, would take more than may be held at all or more than
    // its fileBytes answer for (CheckDeclaredPixels), with the setting that opens it.
    static void CheckHeld(TGIFImage& image, int32_t depth, int64_t fileBytes);
    void RenderTrueColor(const TRect& rect, int32_t key);

    std::unique_ptr<TGIFImage> FImage;
    bool FWhole = true;
    // The file ends early or meets a block no reader knows: the frames after the last one are lost.
    bool FCut = false;
    std::vector<int32_t> FDamagedFrames;
    // Damage read past with nothing lost to it (a graphic control block with more than its fields, stray
    // bytes between blocks, data with pixels past the frame): each kind with the frames (1-based) it met.
    std::vector<std::pair<int32_t, std::vector<int32_t>>> FNotes;
    bool FPaletteShort = false;
    std::string FFailure;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    // The size of the file loaded, which the load allowance answers for, and the depth the load allowed
    // for; -1 and 0 before a load.
    int64_t FFileBytes = -1;
    int32_t FHeldDepth = 0;
    int32_t FNext = 0;
    // The picture as a viewer shows it: $FFRRGGBB opaque, 0 transparent. Kept only for files of more
    // than one frame (FAnimated): a single frame is composed straight from its pixels.
    bool FAnimated = false;
    std::vector<uint32_t> FPicture;
    // What FPicture holds: itself, or still to be made: all transparent, or an opaque frame over the
    // whole screen (its indexes at FCoverPixels, in FCoverIndexes once the frame is done, and its colours).
    enum class TPictureState { Made, Clear, Frame };
    TPictureState FPictureState = TPictureState::Clear;
    const uint8_t* FCoverPixels = nullptr;
    std::vector<uint8_t> FCoverIndexes;
    uint32_t FCoverColors[256] = {};
    // The previous frame's disposal, still to be done, its rectangle and, for 3, what lay under it.
    int32_t FPendingDisposal = 0;
    TRect FPendingRect{};
    std::vector<uint32_t> FSaved;
    // The indexes of the frame being composed; its memory serves every frame in turn.
    std::vector<uint8_t> FIndexes;
    // The colours of the current frame's table as picture values (black beyond the table).
    uint32_t FColors[256] = {};
    // The previous composed frame's transparent pixel (-1 none), inherited by smaller frames.
    int32_t FPreviousTransparent = -1;
    TGIFComposedFrame FFrame;
};

// Every frame of a file composed at the frames' own depth (deeper for all when one needs it), for
// callers that keep them all (batch conversion). Raises what LoadFromFile raises; loss gets what of the
// file could not be read, empty when it was read whole (nullptr: a damaged file raises its failure instead).
std::vector<TGIFComposedFrame> ComposeGifFile(const std::string& fileName, std::string* loss = nullptr);

} // namespace vell
