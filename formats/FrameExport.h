#pragma once
// One frame written to a single-image file: BMP, DIB, TGA, TIFF and JPEG, chosen by the extension the
// caller names rather than the file name. The native format, PNG, GIF and the icon container register
// their own frame writers (formats/NativeFormat.h, Png.h, GifDocument.h, IcoList.h).
#include <cstdint>
#include <string>

#include "document/FileRegistry.h"

namespace vell {

class TDIBSurface;

// The picture of a frame with its transparency as an alpha plane, as the writers of alpha write it, into
// image (unswappable; only read). A frame whose one visible layer is that picture, a 24- or 32-bit pixel
// layer of the frame's size and place with its alpha in effect and no colour key, shares the layer's pixels
// and plane: flattening would copy it onto the background wherever its alpha is above 0, so the rows are the
// layer's own but for the background pixel where the alpha is 0, which is returned for the writer
// (PackAlphaRow's clearPixel). Any other frame is flattened into image, and -1 is returned.
int64_t RenderAlphaPicture(TFrame& frame, TDIBSurface& image);

// The picture a file that holds no transparency is given of image, whose pixels of the raw value key show
// nothing: there it shows background ($00BBGGRR) instead. The image's own palette and pixels stay as
// they are: a paletted picture is shared with scratch under a table whose key entry is background, a
// deeper one copied into scratch with those pixels changed. image itself where nothing changes (no key,
// background below 0).
TDIBSurface& ShownOverBackground(TDIBSurface& image, int32_t key, int32_t background, TDIBSurface& scratch);

void RegisterFrameExport();
void UnregisterFrameExport();

} // namespace vell
