#pragma once
// One palette of up to 256 colours on its way between the editor and the outside: JASC-PAL text
// palettes, raw ACT palettes and D-Pixed palettes are read and written; the palette of an indexed
// image of any type the file registry can read is taken out of it; the clipboard gives a bitmap's
// colour table or the editor's own block of colour values.
//
// A file in a palette format that is not one, an image without a palette and a name the palette
// cannot be saved as get a message (language section "Palette", a box captioned "Vellumar") and leave
// the palette as it was. Files that cannot be opened or written and broken image files raise (the
// reader's or stream's EVellError), the palette again unchanged. Every count read is checked against
// the bytes or lines that are really there.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "raster/DIBChannelFormat.h"

namespace vell {

class TPaletteMan {
public:
    // The number of valid colours (0 to 256) and the entries, the first Count of them valid.
    int32_t Count = 0;
    TColorTable Colors{};

    // By the file's extension: ".pal", ".act", ".dpf" are palette files; any other extension is read
    // as an image through the file registry (LoadFromImageFile). True when the palette was replaced.
    bool LoadFromFile(const std::string& fileName);
    // ".pal", ".act" or ".dpf"; any other extension shows Palette/CantSaveFormat and returns false.
    // Written through a temporary file renamed over the target.
    bool SaveToFile(const std::string& fileName);

    bool LoadJascPal(const std::string& fileName);
    bool LoadAct(const std::string& fileName);
    bool LoadDpf(const std::string& fileName);
    void SaveJascPal(const std::string& fileName);
    void SaveAct(const std::string& fileName);
    void SaveDpf(const std::string& fileName);

    // The palette of an image file of any type the file registry reads (by its first bytes, else its
    // extension): a palette reader registered for the type, else frame 0 of a whole-document reader,
    // else the single-image reader (an icon may ask which image); 2^depth colours at 8 bits and below.
    // Anything without a palette shows Palette/EmptyData.
    bool LoadFromImageFile(const std::string& fileName);

    // One clipboard format as a whole byte block; false when the clipboard has none.
    using TClipboardReader = std::function<bool(const std::string& format, std::vector<uint8_t>& data)>;
    // A bitmap ("CF_DIB") before the editor's colour block ("VellumarRGBClipFormat"); with neither
    // nothing happens.
    bool LoadFromClipboard(const TClipboardReader& read);
    // The same with the blocks in hand (nullptr for a format not present): a bitmap's colour table at 8
    // bits and below, else the colour block: a 32-bit count, then that many colour values $00BBGGRR.
    bool LoadFromClipboardBlocks(const std::vector<uint8_t>* dib, const std::vector<uint8_t>* rgb);

    // The clipboard block of the first Count colours, as LoadFromClipboardBlocks reads it.
    std::vector<uint8_t> SaveToClipboardBlock() const;
};

// A reader that takes the palette straight out of a file of its type, for formats whose palette
// differs from what a reader of whole images gives (a colour table shorter than the depth allows).
// Sets count and colours and returns true; false when the file has no palette. Errors raise.
using TPaletteReader = std::function<bool(const std::string& fileName, int32_t& count, TColorTable& colors)>;
// ext with or without its dot, any case; an empty function removes the registration. The native
// format's reader is there from the start.
void RegisterPaletteReader(const std::string& ext, TPaletteReader reader);

// The 144 bytes every D-Pixed palette written here begins with.
constexpr int32_t DpfHeaderSize = 144;
extern const uint8_t DpfHeader[DpfHeaderSize];

} // namespace vell
