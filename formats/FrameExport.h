#pragma once
// One frame written to a single-image file: BMP, DIB, TGA, TIFF and JPEG, chosen by the extension the
// caller names rather than the file name. The native format, PNG, GIF and the icon container register
// their own frame writers (formats/NativeFormat.h, Png.h, GifDocument.h, IcoList.h).
#include <cstdint>
#include <string>

#include "document/FileRegistry.h"

namespace vell {

void RegisterFrameExport();
void UnregisterFrameExport();

} // namespace vell
