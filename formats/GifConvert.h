#pragma once
// Surfaces into GIF frames, and GIF files into the readers of the file registry.
#include <cstdint>
#include <string>

#include "document/FileRegistry.h"

namespace vell {

class TDIB;
class TDIBSurface;
class TGIFImage;
class TGIFSubImage;

// Adds the surface to gif as a new frame; key (a raw pixel value of the surface, -1 none) becomes the
// frame's transparent colour.
void AssignToGIF(TDIBSurface& surface, TGIFImage& gif, int32_t key);
// A 4-bit surface's own indexes into the frame's pixels (one byte per pixel); other depths do nothing.
void CopyDIB4ToGIFImage(TDIB& dib, TGIFSubImage& frame);

// One image of a GIF file as the layer loader takes it: the first frame composed on its logical screen
// (formats/GifCompose.h), 8 bits with the frame's colour table, and what of that frame could not be read.
TLayerImage ReadGifImage(const std::string& fileName);

} // namespace vell
