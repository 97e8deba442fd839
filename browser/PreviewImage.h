#pragma once
// What the preview window shows: one file read as a document whose frames are each one layer (a frame
// of several layers is flattened at load), and the composition of any part of a frame, scaled, over a
// checkerboard. Composing samples only the picture's pixels that land in the asked part, so a repaint
// costs the same for a huge picture as for a small one.
#include "raster/PixelAccess.h"

#include <QImage>
#include <QRect>

#include <cstdint>
#include <memory>
#include <string>

namespace vell {

class TCustomLayer;
class TDIBSurface;
class TFrame;
class TFrameList;

// The pixels of layer (frame's one layer, or its first) that show as transparent where no alpha plane
// does it: those of the frame's transparent colour, as raw values of the layer's depth; none while the
// layer's alpha is in effect. The preview shows them over its checkerboard, a thumbnail over white.
TKeyTest ShownKey(TFrame& frame, TCustomLayer& layer);

// The checkerboard under transparent pixels: squares of this many picture pixels, white first.
constexpr int32_t PreviewCheckerSize = 16;
constexpr QRgb PreviewCheckerWhite = 0xFFFFFFFF;
constexpr QRgb PreviewCheckerSilver = 0xFFC0C0C0;

class TPreviewImage {
public:
    // Takes doc (at least one frame); flattens frames of several layers.
    explicit TPreviewImage(std::unique_ptr<TFrameList> doc);
    ~TPreviewImage();
    TPreviewImage(const TPreviewImage&) = delete;
    TPreviewImage& operator=(const TPreviewImage&) = delete;

    // Reads path with the document loader (an AVI clip: its first picture), within the editor's pixel
    // memory of one image (GetLoadPixelLimit) for all it makes. Raises the reader's error, or EVellError
    // when the file holds no picture or needs more.
    static std::unique_ptr<TPreviewImage> Load(const std::string& path);

    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    // The document's colour depth.
    int32_t Bpp() const { return FBpp; }
    int32_t FrameCount() const;
    int32_t Delay(int32_t frame) const;
    TFrameList& Document() { return *FDoc; }

    // rect (in the coordinates of the picture shown at shownWidth x shownHeight) of frame: its pixels
    // over the checkerboard, nearest pixels when enlarged, an average of up to 2 x 2 samples a pixel
    // when reduced.
    QImage Compose(int32_t frame, const QRect& rect, int32_t shownWidth, int32_t shownHeight);

private:
    std::unique_ptr<TFrameList> FDoc;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FBpp = 0;
    // The pixel memory the load held at most.
    int64_t FHeldBytes = 0;
};

} // namespace vell
