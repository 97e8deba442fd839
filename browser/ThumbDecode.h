#pragma once
// The browser's own reading of a single picture for a thumbnail. The document loader builds a layered
// document on swap-backed surfaces for every picture, which costs many times the decode itself; a
// thumbnail needs one picture, so the raster codecs decode straight into plain memory here, JPEG at the
// smallest libjpeg scale that still covers the cell, and the picture is flattened as the one-layer
// document's composite would show it (alpha over the background colour).
#include "browser/Thumbnail.h"
#include "formats/GifCompose.h"
#include "raster/DIBSurface.h"
#include "raster/PixelAccess.h"

#include <QImage>

#include <functional>
#include <memory>
#include <string>

namespace vell {

struct TThumbPicture {
    // What the composite of the one-layer document shows; a JPEG may come smaller than the file.
    std::unique_ptr<TDIBSurface> Surface;
    // The picture's size in the file.
    int32_t Width = 0;
    int32_t Height = 0;
    // The depth the document would have.
    int32_t Bpp = 0;
    // What the codec could not read of the file (as the layer loader's ReadLoss); empty when whole.
    std::string Loss;
};

// True when DecodeThumbPicture reads files of type (as DetectFileType names it). Only types the
// document loader reads as one picture qualify.
bool HasThumbDecoder(const std::string& type);
// Reads path as type. Raises the codec's error for a broken file; returns no surface when the picture
// needs the document loader after all (a paletted picture with alpha, a PNG whose transparency is a
// colour rather than a palette index).
// The pixels of a transparent colour show white.
TThumbPicture DecodeThumbPicture(const std::string& path, const std::string& type,
                                 const TThumbLoadParams& params);

// A GIF's frames composed as the document reader composes them (formats/GifCompose.h), without
// building a document: each composed frame (whose surface onFrame may change or take) in order; when a
// frame needs a deeper picture than its table gives, composing starts again and frame 0 comes again.
// maxFrames > 0 composes only the first frames, while FrameCount is the file's (CountGifFrames).
// Raises the composer's error when no frame can be read; a file damaged further on gives the frames
// before the damage, and its loss even where only the first frames were composed.
struct TThumbGif {
    int32_t Width = 0;
    int32_t Height = 0;
    // The depth the document would have.
    int32_t Bpp = 0;
    int32_t FrameCount = 0;
    // What of the frames composed the file lost (as the document reader's ReadLoss); empty when whole.
    std::string Loss;
};
using TThumbGifFrame = std::function<void(TGIFComposedFrame& frame)>;
// The frames of the GIF in stream as the composer counts them, read without decoding any pixels: a
// file damaged further on counts the frames before the damage, one that is no GIF none.
int32_t CountGifFrames(TStream& stream);
TThumbGif DecodeThumbGif(const std::string& path, const TThumbGifFrame& onFrame, int32_t maxFrames = 0);

// Shows the pixels of picture that key picks (raw values of its depth: a palette index, a 15- or 16-bit
// word, $00RRGGBB at 24 and 32 bits) as white, as a picture's alpha shows over white: the colour a
// transparent pixel carries is no colour the picture shows (a GIF's is one of its palette's, often black;
// an icon's mask gets a spare entry of any colour).
void TransparentOverWhite(TDIBSurface& picture, const TKeyTest& key);

// A 24-bit surface scaled to width x height by nearest pixels, exactly as QImage::scaled with
// Qt::FastTransformation scales the surface's bitmap, as a 24-bit memory image; only the pixels that
// stay are read, instead of converting the whole picture first.
QImage NearestScaled(TDIBSurface& source, int32_t width, int32_t height);

// Paletted bitmaps (RLE or not) whose whole picture at 24 bits would take more than this are sampled
// down to twice the cell as they are read, rather than decoded whole.
constexpr int64_t ThumbSampleAbove = int64_t(16) << 20;

// Pictures with more pixel memory than this stay on swap-backed surfaces, so a few loader threads on
// huge files cannot take the machine's memory.
constexpr int64_t ThumbPlainMemoryLimit = int64_t(256) << 20;

} // namespace vell
