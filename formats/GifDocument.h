#pragma once
// Whole documents to and from animated GIF files: one GIF frame per document frame with its delay,
// disposal and transparent colour, the loop count and the comment. Also the single-frame GIF writer
// and the palette reader of the type, registered with the file registry.
#include <cstdint>
#include <functional>
#include <string>

#include "document/FileRegistry.h"

namespace vell {

class TFrame;
class TFrameList;
class TGIFImage;

// Writes the document to fileName (through a temporary file). Optimize tries two optimised variants and
// keeps the smaller file. Reports progress through OnProgress, and 0 at the end, also after an error.
void SaveToGif(TFrameList& doc, const std::string& fileName, bool optimize, bool interlaced, bool loop,
               uint16_t loopCount, const std::string& comment);
// Appends frame as a new GIF frame of image with its extensions.
void AddToGif(TFrame& frame, TGIFImage& image, bool interlaced, bool loop, uint16_t loopCount,
              const std::string& comment);

using TGifReadProgress = std::function<void(TFrameList& doc, int32_t frameIndex, int32_t frameCount)>;

// Replaces the document by the file's frames, reading again at a greater depth when a frame needs it.
// Never raises: a damaged file keeps the frames read and is reported with the FileBroken message; a
// file that is not a GIF gives an empty document. Returns false when the file was not read whole.
bool LoadFromGif(TFrameList& doc, const std::string& fileName, TSaveOption& options,
                 const TGifReadProgress& progress);
// One attempt at depth (0: each frame's own) from an image already loaded; raises what the import raises.
void ReadGif(TFrameList& doc, TGIFImage& gif, TSaveOption& options, int32_t depth,
             const TGifReadProgress& progress);

// The document reader, single-frame writer and palette reader for "gif".
void RegisterGifDocument();
void UnregisterGifDocument();

} // namespace vell
