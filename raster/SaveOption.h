#pragma once
// The options record that travels with an image between disk and memory: loaders fill in what
// they found, the document keeps it, and the next save is preset from it and stores back into it.
// Each reader and writer touches only its own fields.
#include <cstdint>
#include <string>

#include "platform/Geometry.h"

namespace vell {

struct TSaveOption {
    // Values come from a load or an earlier save (until then GIF optimisation is the setting's).
    bool Known = false;
    // Alpha present after a load / to be written by a single-frame save.
    bool Alpha = false;
    bool Progressive = false;
    // 0: unknown, the save takes the quality setting.
    int32_t JpegQuality = 0;
    bool GifOptimized = false;
    bool GifInterlaced = false;
    // Empty: no comment.
    std::string GifComment;
    bool PngAlpha = false;
    bool TgaRle = false;
    bool TgaAlpha = false;
    // The image chosen in a multi-image file (0-based).
    int32_t ImageIndex = 0;
    // The user chose that image (an icon chooser answered): the images left behind need no word.
    bool ImageChosen = false;
    bool IcoAlpha = false;
    // Saving an icon or cursor over an existing file: 0 a new file in its place, 1 update (the
    // document's own file, unchanged since it was read, gets the image back in its place; another file
    // gains it), 2 the image joins the file and the user chooses the images it keeps.
    int32_t IcoSaveMode = 1;
    TPoint HotSpot{};
    // Native format pixel-block compression: 0 zlib, 1 stored, 2 JPEG; and its level.
    uint8_t CompType = 0;
    uint8_t CompLevel = 0;
    // Native scrambling code; -1: the program-wide current one.
    int32_t FileCode = 0;
    bool GifLoop = false;
    // 0: endless.
    int32_t GifLoopCount = 0;
    bool TiffAlpha = false;
    // The user set the alpha flags above in the save options. Until then a frame whose layers carry
    // alpha is saved with alpha to every format that holds it, whatever a load left in the flags.
    bool AlphaChosen = false;
    // Set by a reader that could read the file only in part: what was lost ("rows 31-40 of 40 could not
    // be read"); empty when it was read whole. The reader's caller takes it into the document's ReadLoss.
    std::string ReadLoss;

    bool operator==(const TSaveOption&) const = default;

    // Before a single-frame save: a layer with an alpha plane turns every alpha flag on, then
    // Alpha takes the flag of the target format (extension with or without its dot, any case);
    // formats without a flag of their own keep Alpha.
    void PrepareAlpha(const std::string& extension, bool layerHasAlpha);
};

} // namespace vell
