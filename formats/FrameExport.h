#pragma once
// One frame written to a single-image file: BMP, DIB, TGA, TIFF, JPEG and one-image ICO and CUR files,
// chosen by the extension the caller names rather than the file name. The native format, PNG and GIF
// register their own frame writers (formats/NativeFormat.h, Png.h, GifDocument.h).
#include <cstdint>
#include <functional>
#include <string>

#include "document/FileRegistry.h"

namespace vell {

class TDIB;
class TDIBSurface;

// Adds or replaces an image inside an existing icon or cursor file (icon mode 1 or 2): image is the
// frame as chosen for the save, key its colour key (-1 none), alpha its alpha plane (nullptr none). The
// icon container code installs it; without it such a save is refused and the file left alone.
using TIconContainerWriter =
    std::function<bool(TDIBSurface& image, int32_t key, TDIB* alpha, const std::string& fileName,
                       bool isCursor, TFrameSaveParams& params)>;
extern TIconContainerWriter IconContainerWriter;

void RegisterFrameExport();
void UnregisterFrameExport();

} // namespace vell
