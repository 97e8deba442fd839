#pragma once
// Picks one image of an icon or cursor file with several. The raster core asks through this
// interface and never opens a window itself; the shell installs a windowed chooser at start-up,
// and without one the first image is taken.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vell {

class TDIBSurface;
class TStream;

class TIconChooser {
public:
    virtual ~TIconChooser() = default;
    // items: one line per image ("001 : 32 x 32  8 bpp"); stream: the file, positioned at its start,
    // for previews (TDIBSurface::LoadIconEntry). Returns the 0-based choice; out of range means 0, and a
    // negative answer says that nobody chose (no window could ask): the first image is taken as by default.
    virtual int32_t ChooseIcon(TStream& stream, const std::vector<std::string>& items) = 0;
};

// nullptr restores the default (the first image). Safe to call from any thread.
void SetIconChooser(std::shared_ptr<TIconChooser> chooser);
std::shared_ptr<TIconChooser> GetIconChooser();

// Entries stored as PNG are decoded by the formats layer's PNG codec, which the raster core cannot
// include: the decoder fills the surface and gives it an alpha plane (255 opaque), and returns what it could
// not read (empty when the PNG was read whole). Without one such entries are refused. Safe to call from any
// thread.
using TIconPngDecoder = std::function<std::string(const uint8_t* data, size_t size, TDIBSurface& surface)>;
void SetIconPngDecoder(TIconPngDecoder decoder);
TIconPngDecoder GetIconPngDecoder();

// The bytes from its offset that image index of the icon file in data takes: what its entry gives it and
// what a reader of it uses, never past the next image or the end of the file (an entry may understate its
// size: leave out the mask, or say 0). Raises as reading the image would.
// offsets: IconImageOffsets of data (the images' offsets sorted, which raises for a damaged directory).
std::vector<int64_t> IconImageOffsets(const std::vector<uint8_t>& data);
int64_t IconImageBytes(const std::vector<uint8_t>& data, const std::vector<int64_t>& offsets, int32_t index);

} // namespace vell
