#pragma once
// The graphic classes that make the program's own formats readable through the picture registry
// (formats/PictureRegistry.h): TGA, ICO, CUR, ANI, AVI, TIFF, DIB and the native format. Each
// keeps a non-swappable image and takes the reader's first image through a BMP image.
#include <cstdint>
#include <functional>

#include "raster/DIBSurface.h"

namespace vell {

class TStream;

class TTgaGraphic : public TDIB {
public:
    TTgaGraphic();
    void LoadFromStream(TStream& stream) override;
};

class TIcoGraphic : public TDIB {
public:
    TIcoGraphic();
    // The first image, without chooser or alpha; the setting IcoTransColor marks transparency.
    void LoadFromStream(TStream& stream) override;

protected:
    virtual bool IsCursor() const { return false; }
};

class TCurGraphic : public TIcoGraphic {
protected:
    bool IsCursor() const override { return true; }
};

class TAniGraphic : public TDIB {
public:
    TAniGraphic();
    // Keeps the old image when the file holds no image.
    void LoadFromStream(TStream& stream) override;
    int32_t ImageCount = 0;
};

class TAVIGraphic : public TDIB {
public:
    TAVIGraphic();
    // Reads from the file name through the AVI document reader (first frame, no dialog).
    void LoadFromFile(const std::string& fileName) override;
    int32_t FrameCount = 0;
};

class TTiffGraphic : public TDIB {
public:
    TTiffGraphic();
    // Page 0.
    void LoadFromStream(TStream& stream) override;
};

// The first frame of a native document, rendered with its transparency.
class TVellGraphic : public TDIBSurface {
public:
    TVellGraphic();
    void LoadFromStream(TStream& stream) override;
    // As the file announces it.
    int32_t FrameCount = 0;
    // Frame 0's transparent colour (raw value), -1 none.
    int32_t TransColor = -1;
    int32_t Bpp = 0;
};

// The ANI container's reader joins here when it exists: it reads the images of an ANI stream, returns
// their number and puts the first image into first.
using TAniImagesReader = std::function<int32_t(TStream& stream, TDIBSurface& first)>;
void SetAniImagesReader(TAniImagesReader reader);

// Program start and end: the font names (FontNameList) and the graphic classes of the picture
// registry (vel, avi, tga, ico, cur, ani, dib, bmp, jpg, jpeg, tif, tiff, png).
void InitGraphicClasses();
void DoneGraphicClasses();

} // namespace vell
