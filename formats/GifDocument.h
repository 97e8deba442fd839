#pragma once
// Whole documents to and from animated GIF files: one GIF frame per document frame with its delay,
// disposal and transparent colour, the loop count and the comment. Also the single-frame GIF writer
// and the palette reader of the type, registered with the file registry.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "document/FileRegistry.h"

namespace vell {

class TFrame;
class TFrameList;
class TGIFComposer;
class TGIFImage;

// Writes the document to fileName (through a temporary file). Optimize tries two optimised variants and
// keeps the smaller file. Reports progress through OnProgress, and 0 at the end, also after an error.
void SaveToGif(TFrameList& doc, const std::string& fileName, bool optimize, bool interlaced, bool loop,
               uint16_t loopCount, const std::string& comment);
// Frames of a full-colour animation as SaveChangesToGif takes them: frame's picture (width x height, rows
// from the top, $FFRRGGBB shown, 0 transparent), its delay in milliseconds and its disposal.
using TGifPictureSource =
    std::function<void(int32_t frame, std::vector<uint32_t>& picture, int32_t& delay, int32_t& disposal)>;
// Writes count frames so that the file plays as the plain one (every picture over the whole screen, its
// transparent pixels showing what the frames before left, with its disposal) but holds in each frame only
// the pixels that change what is shown, with a table of its own; a frame after which shown pixels must be
// cleared restores its rectangle to the background, or what it was drawn over. Changes of more colours than
// a table holds are reduced to one, that frame's alone. False (nothing written) where a frame to be cleared has a full table and no
// transparent entry.
bool SaveChangesToGif(int32_t width, int32_t height, int32_t count, const TGifPictureSource& pictures,
                      const std::string& fileName, bool interlaced, bool loop, uint16_t loopCount,
                      const std::string& comment, int32_t backgroundColor);
// Whether SaveChangesToGif would write the frames with every colour they show (no frame's changes reduced).
bool GifChangesKeepEveryColor(int32_t width, int32_t height, int32_t count, const TGifPictureSource& pictures);
// Appends frame as a new GIF frame of image with its extensions.
void AddToGif(TFrame& frame, TGIFImage& image, bool interlaced, bool loop, uint16_t loopCount,
              const std::string& comment);

using TGifReadProgress = std::function<void(TFrameList& doc, int32_t frameIndex, int32_t frameCount)>;

// Replaces the document by the file's frames as a viewer shows them (formats/GifCompose.h), composing
// again at a greater depth when a frame needs it. Raises nothing but running out of memory before any
// frame is read: a damaged file keeps the frames read and says so in the document's ReadLoss; a
// file that gives no frame (not a GIF, over the limits) leaves the document empty, with the reason in
// failure. Returns false when the file was not read whole.
bool LoadFromGif(TFrameList& doc, const std::string& fileName, TSaveOption& options,
                 const TGifReadProgress& progress, std::string* failure = nullptr);
// Replaces the document by the frames of a loaded composer at depth (0: the deepest any frame's table
// asks for), deeper when a frame needs it; the loop, comment and interlace flag go to options.
void ReadGif(TFrameList& doc, TGIFComposer& composer, TSaveOption& options, int32_t depth,
             const TGifReadProgress& progress);

// The document reader, single-frame writer and palette reader for "gif".
void RegisterGifDocument();
void UnregisterGifDocument();

} // namespace vell
