/*
 * Settles whether a save writes alpha, from the layers and the target's extension.
 */
#include "raster/SaveOption.h"

#include <cctype>

namespace vell {

void TSaveOption::PrepareAlpha(const std::string& extension, bool layerHasAlpha) {
    if (layerHasAlpha) Alpha = PngAlpha = TiffAlpha = TgaAlpha = IcoAlpha = true;
    std::string ext = !extension.empty() && extension[0] == '.' ? extension.substr(1) : extension;
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The format's flag replaces Alpha: ".TIFF" with TiffAlpha false clears an Alpha that came in
    // true.
    if (ext == "png")
        Alpha = PngAlpha;
    else if (ext == "tif" || ext == "tiff")
        Alpha = TiffAlpha;
    else if (ext == "tga")
        Alpha = TgaAlpha;
    else if (ext == "ico" || ext == "cur")
        Alpha = IcoAlpha;
}

} // namespace vell
