#pragma once
// TFrame: one frame of an image. A name pattern, a transparent colour, a delay, a disposal mode and
// the frame's layer stack; all frames of a document share its size and depth.
#include <cstdint>
#include <memory>
#include <string>

#include "document/FileRegistry.h"

namespace vell {

class TDIBSurface;
class TFastLayerList;
class TFrameList;

// What a reader kept of a frame as its file coded it, for the writer of the same type: opaque to the
// document, and reused only where that writer proves it still codes exactly the frame it would write.
class TFrameCoding {
public:
    virtual ~TFrameCoding() = default;
};

class TFrame {
public:
    // A frame of owner (not added to it) with one pixel layer, filled with the default layer background
    // when fill is set. owner may be nullptr for a free-standing frame.
    TFrame(TFrameList* owner, bool fill);
    // A frame whose stack has no layers and no size yet, for readers that build it from a file.
    struct TBare {};
    TFrame(TFrameList* owner, TBare);
    ~TFrame();
    TFrame(const TFrame&) = delete;
    TFrame& operator=(const TFrame&) = delete;

    // May hold the placeholders of GetDisplayName.
    std::string Name;
    // Raw pixel value of the frame's depth (palette index at 8 bits and below), -1 none.
    int32_t TransColor = -1;
    // Milliseconds.
    int32_t Delay = 0;
    // 0 none, 1 do not dispose, 2 restore to background, 3 restore to previous.
    uint8_t Disposal = 2;
    std::unique_ptr<TFastLayerList> Layers;
    TFrameList* Owner = nullptr; // not owned
    // Set by a reader; never copied with the frame (Assign), so a copy codes its own pixels.
    std::shared_ptr<const TFrameCoding> Coding;

    // Name, TransColor, Delay, Disposal and a copy of the stack's non-temporary layers, size, depth
    // and palette.
    void Assign(TFrame& source);
    // The index in the owner, -1 when the frame is not in its owner's list (or has none).
    int32_t GetIndex() const;
    // Name with "%frameindex%", "%frameindex_zero%", "%framenumber%" and "%framenumber_zero%"
    // replaced.
    std::string GetDisplayName() const;
    // The frame as one image with transparency: without a transparent colour, or where a visible layer
    // has alpha in effect, the visible layers flattened over the background colour (24 bits when
    // shallower), each clear where it shows a key; otherwise a copy of the composite whose alpha plane is
    // 0 where the pixel equals TransColor.
    void RenderTo(TDIBSurface& surface);
    // Converts TransColor in place: to a colour value (toRGB), to its grey index (toGrey, 8 bits and
    // below), else from a colour value back to a raw value of the frame. -1 stays -1.
    void ConvertTransColor(bool toRGB, bool toGrey);
    // Writes the frame to one file of the type ext names (without its dot, any case) through the
    // registered frame writer. False when nothing was written: an extension no single-frame format
    // owns, or a cancelled dialog. Raises EUnknownFormat for a format whose writer is not registered.
    bool SaveToFile(const std::string& fileName, const std::string& ext, TFrameSaveParams& params);

private:
    friend class TFrameList;
    // The frame's place in its owner's list, kept by the list as frames come and go, so that a frame
    // or its stack finds its index without a search.
    int32_t FIndex = -1;
};

// Replaces the frame-name placeholders for a frame at index of count frames.
std::string FormatFrameName(const std::string& pattern, int32_t index, int32_t count);

} // namespace vell
