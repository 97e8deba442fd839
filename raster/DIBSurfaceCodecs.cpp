// Loading and saving whole files by extension; the codecs themselves live in TgaCodec.cpp,
// IcoImage.cpp, TiffCodec.cpp and JpegCodec.cpp.
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"

namespace vell {

// The key goes in as -1 with both switches off, and whatever LoadFromFileEx writes into key,
// wasAlpha32 and options is dropped with the locals.
void TDIBSurface::LoadFromFile(const std::string& fileName) {
    int32_t key = -1;
    bool wasAlpha32 = false;
    TSaveOption options;
    LoadFromFileEx(fileName, key, false, false, wasAlpha32, options);
}

void TDIBSurface::SaveToFile(const std::string& fileName) {
    SaveToFileEx(fileName, -1, nullptr, false, false, TPoint{0, 0});
}

void TDIBSurface::LoadFromFileEx(const std::string& fileName, int32_t& key, bool useAlpha, bool allowChooser,
                                 bool& wasAlpha32, TSaveOption& options) {
    // Clearing comes before the stream is constructed, which happens outside the try, so a throw
    // while opening also leaves the surface empty.
    Clear();
    const std::string ext = LowerExt(fileName);
    TFileStream stream(fileName, fmOpenRead);
    try {
        if (ext == "tga") {
            LoadTGA(stream, key, options, useAlpha);
        } else if (ext == "ico" || ext == "cur") {
            // The second argument is true for "cur" and false for "ico", the two extensions that
            // reach this branch.
            LoadIcon(stream, ext != "ico", allowChooser, key, useAlpha, wasAlpha32, options);
        } else if (ext == "tif" || ext == "tiff") {
            key = -1;
            LoadTIFF(stream, options);
        } else if (ext == "jpg" || ext == "jpeg") {
            LoadJPEG(stream, options);
        } else {
            // An extension matched by no branch above is read as a BMP, and a key value brought in
            // by the caller does not survive.
            key = -1;
            options.Alpha = LoadBmpWithAlpha(*this, stream, useAlpha);
            options.ReadLoss = LoadLoss;
        }
    } catch (...) {
        // A half-read image is never handed on.
        Clear();
        // The bare throw passes on the codec's own exception, so the caller gets the original
        // error together with an empty surface.
        throw;
    }
}

void TDIBSurface::SaveToFileEx(const std::string& fileName, int32_t key, TDIB* alphaImage, bool rle,
                               bool icoAlpha32, const TPoint& hotSpot) {
    const std::string ext = LowerExt(fileName);
    // The target is replaced only once the codec has finished.
    TSafeFileStream stream(fileName);
    if (ext == "tga") {
        SaveTGA(stream, key, rle, alphaImage);
    } else if (ext == "ico" || ext == "cur") {
        SaveIcon(stream, ext != "ico", key, alphaImage, icoAlpha32, hotSpot);
    } else if (ext == "tif" || ext == "tiff") {
        SaveTIFF(stream, alphaImage);
    } else if (ext == "jpg" || ext == "jpeg") {
        // Neither key nor alphaImage reaches this codec, so transparency held in them is left out
        // without an error.
        SaveJPEG(stream, 70, false);
    } else if (alphaImage != nullptr) {
        SaveComposedBMP(stream, *this, *alphaImage);
    } else {
        SaveToStream(stream);
    }
    // Each branch has to fall through to this line, because a return or a throw before it skips
    // the commit.
    stream.Commit();
}

} // namespace vell
