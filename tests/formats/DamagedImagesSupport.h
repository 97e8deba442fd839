#pragma once
// TGA, BMP and icon files made byte by byte: whole, with a colour table shorter than the indexes their
// pixels use or a colour count past their depth, with a TGA footer that points into the header, and with
// icon entries that understate their size or whose bitmap height is not doubled. Each with what opening it
// must give: the refusal's text, or (Error empty) what could not be read ("" when it reads whole). Every
// path that opens a file (the reader, a script's Load, the editor's Open) is held to the same table.
#include <cstdint>
#include <string>
#include <vector>

#include "PngTestSupport.h"

namespace vell::test {

inline std::string Le16(uint32_t v) {
    return {char(v), char(v >> 8)};
}
inline std::string Le32(uint32_t v) {
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

struct TDamagedImage {
    const char* Name;
    const char* Ext;
    std::string Bytes;
    std::string Error;
    std::string Loss;
    // The width of the picture that opens.
    int32_t Width = 0;
};

// An 8-bit colour-mapped TGA of 4 x 2 (top row first), indexes 0 1 2 3 / 3 2 1 0, whose map holds
// length 24-bit entries from first on; footer, when given, follows the pixels.
inline std::string MappedTga(int32_t first, int32_t length, const std::string& footer = "") {
    std::string t = std::string{0, 1, 1} + Le16(uint32_t(first)) + Le16(uint32_t(length)) + char(24) +
                    Le16(0) + Le16(0) + Le16(4) + Le16(2) + char(8) + char(0x20);
    for (int32_t i = 0; i < length; ++i)
        t += std::string{char(10 + 60 * (i % 4)), char(200 - 40 * (i % 4)), char(50 + 30 * (i % 4))};
    t += std::string{0, 1, 2, 3, 3, 2, 1, 0};
    return t + footer;
}

inline std::string TgaFooter(uint32_t extension, uint32_t developer) {
    return Le32(extension) + Le32(developer) + "TRUEVISION-XFILE." + std::string(1, '\0');
}

// A BMP of 4 x 2 at 1, 4 or 8 bits whose table has `used` entries (biClrUsed) and whose pixels are
// 0 1 2 3 / 3 2 1 0 (at 1 bit 0 1 0 1 / 1 0 1 0); rle8 codes the rows as RLE8 runs.
inline std::string IndexedBmp(int32_t bits, uint32_t used, bool rle8 = false) {
    std::string pixels;
    if (rle8) {
        pixels = std::string("\x01\x03\x01\x02\x01\x01\x01\x00\x00\x00", 10) +
                 std::string("\x01\x00\x01\x01\x01\x02\x01\x03\x00\x00\x00\x01", 12);
    } else if (bits == 8) {
        pixels = std::string{3, 2, 1, 0} + std::string{0, 1, 2, 3}; // bottom row first
    } else if (bits == 1) {
        pixels = std::string{char(0xA0), 0, 0, 0} + std::string{0x50, 0, 0, 0};
    } else {
        pixels = std::string{0x32, 0x10, 0, 0} + std::string{0x01, 0x23, 0, 0};
    }
    std::string table;
    for (uint32_t i = 0; i < used; ++i)
        table += std::string{char(30 + 50 * i), char(220 - 50 * i), char(90 + 40 * i), 0};
    const uint32_t offset = 14 + 40 + uint32_t(table.size());
    return "BM" + Le32(offset + uint32_t(pixels.size())) + Le32(0) + Le32(offset) + Le32(40) + Le32(4) +
           Le32(2) + Le16(1) + Le16(uint32_t(bits)) + Le32(rle8 ? 1 : 0) + Le32(uint32_t(pixels.size())) +
           Le32(0) + Le32(0) + Le32(used) + Le32(0) + table + pixels;
}

// The block of an 8 x 8 icon image: 4 bits with `entries` table entries (biClrUsed `used`), pixels
// (x + y) mod 3, the top-left quarter masked; or 32 bits with alpha 255 - 3 (x + y), with or without its
// AND mask. storedHeight is the bitmap header's height (16 when doubled).
inline std::string IconBlock(int32_t bits, int32_t storedHeight, uint32_t used = 0, int32_t entries = 16,
                             bool mask = true) {
    std::string b = Le32(40) + Le32(8) + Le32(uint32_t(storedHeight)) + Le16(1) + Le16(uint32_t(bits)) +
                    Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(used) + Le32(0);
    for (int32_t i = 0; bits == 4 && i < entries; ++i)
        b += std::string{char(17 * i), char(255 - 17 * i), char(40 + 13 * i), 0};
    for (int32_t y = 7; y >= 0; --y)
        for (int32_t x = 0; x < 8; ++x) {
            if (bits == 32) {
                b += std::string{char(20 * x), char(20 * y), char(100 + x), char(255 - 3 * (x + y))};
            } else if (x % 2 == 0) {
                b += char((((x + y) % 3) << 4) | ((x + 1 + y) % 3));
            }
        }
    for (int32_t y = 7; mask && y >= 0; --y)
        b += std::string{y < 4 ? char(0xF0) : char(0), 0, 0, 0};
    return b;
}

// A one-image icon file of an 8 x 8 image; trailing bytes follow the block, outside its entry.
inline std::string IconFile(const std::string& block, int32_t bits, const std::string& trailing = "") {
    return Le16(0) + Le16(1) + Le16(1) + std::string{8, 8, 0, 0} + Le16(1) + Le16(uint32_t(bits)) +
           Le32(uint32_t(block.size())) + Le32(22) + block + trailing;
}

// An icon file of one image whose directory entry gives it size bytes.
inline std::string EntrySized(std::string file, uint32_t size) {
    for (int i = 0; i < 4; ++i)
        file[size_t(6 + 8 + i)] = char(size >> (8 * i));
    return file;
}

// An 8 x 8 RGBA PNG.
inline std::string SmallRgbaPng() {
    std::string rows;
    for (int y = 0; y < 8; ++y) {
        rows += '\0';
        for (int x = 0; x < 8; ++x)
            rows += std::string{char(30 * x), char(30 * y), char(90), char(255 - 10 * x)};
    }
    return PngSignature + PngHeader(8, 8, 8, 6) + PngChunk("IDAT", ZlibCompress(rows)) + PngChunk("IEND", "");
}

inline std::vector<TDamagedImage> DamagedImages() {
    const std::string lacks = "pixels use colours the file's palette lacks";
    const std::string icon = IconBlock(4, 16);
    const std::string png = SmallRgbaPng();
    auto bmpDisagrees = [](uint32_t used, int32_t bits) {
        return "The file is not a valid bitmap (its header disagrees with itself: it counts " +
               std::to_string(used) + " colours where " + std::to_string(bits) +
               "-bit pixels address at most " + std::to_string(1 << bits) + ")";
    };
    return {
        {"a TGA with a whole colour map", "tga", MappedTga(0, 256), "", "", 4},
        {"a TGA whose colour map was cut from 256 entries to 2", "tga", MappedTga(0, 2), "", lacks, 4},
        {"a TGA whose colour map starts past its indexes", "tga", MappedTga(2, 254), "", lacks, 4},
        {"a TGA with a footer", "tga", MappedTga(0, 256, TgaFooter(0, 0)), "", "", 4},
        {"a TGA whose extension offset points into the header", "tga", MappedTga(0, 256, TgaFooter(4, 0)),
         "The TGA footer is damaged: its extension area offset points into the header or past the end of "
         "the file",
         "", 0},
        {"a TGA whose developer offset points into the header", "tga", MappedTga(0, 256, TgaFooter(0, 4)),
         "The TGA footer is damaged: its developer area offset points into the header or past the end of "
         "the file",
         "", 0},
        {"an 8-bit BMP with a table of the 4 colours it uses", "bmp", IndexedBmp(8, 4), "", "", 4},
        {"an 8-bit BMP whose biClrUsed is 2 while its indexes go up to 3", "bmp", IndexedBmp(8, 2), "", lacks,
         4},
        {"a 4-bit BMP whose biClrUsed is 2 while its indexes go up to 3", "bmp", IndexedBmp(4, 2), "", lacks,
         4},
        {"an RLE8 BMP with a table of the 4 colours it uses", "bmp", IndexedBmp(8, 4, true), "", "", 4},
        {"an RLE8 BMP whose biClrUsed is 2 while its indexes go up to 3", "bmp", IndexedBmp(8, 2, true), "",
         lacks, 4},
        {"a 4-bit icon", "ico", IconFile(icon, 4), "", "", 8},
        {"a 4-bit icon followed by bytes outside its entry", "ico", IconFile(icon, 4, std::string(1200, 'x')),
         "", "", 8},
        // A colour count past what the depth addresses: the image's header disagrees with itself, as a
        // BMP's does, whether the bytes it asks for are there or not.
        {"an icon whose huge biClrUsed is followed by as many bytes", "ico",
         IconFile(IconBlock(4, 16, 0xFFFF), 4, std::string(1200, 'x')), bmpDisagrees(65535, 4), "", 0},
        {"an icon whose huge biClrUsed reads past the file", "ico", IconFile(IconBlock(4, 16, 0xFFFF), 4),
         bmpDisagrees(65535, 4), "", 0},
        {"a 1-bit BMP whose biClrUsed is 16", "bmp", IndexedBmp(1, 16), bmpDisagrees(16, 1), "", 0},
        {"a 1-bit BMP whose biClrUsed is 200", "bmp", IndexedBmp(1, 200), bmpDisagrees(200, 1), "", 0},
        {"a 1-bit BMP with its 2 colours", "bmp", IndexedBmp(1, 2), "", "", 4},
        // The entry's size is not what the image is read by: one giving the header alone is whole.
        {"an icon whose entry gives the header alone", "ico", EntrySized(IconFile(icon, 4), 40), "", "", 8},
        {"an icon whose table of 2 entries lacks index 2", "ico", IconFile(IconBlock(4, 16, 2, 2), 4), "",
         lacks, 8},
        {"an icon whose bitmap height is not doubled", "ico", IconFile(IconBlock(4, 8), 4), "",
         "the image's bitmap height (8) is not doubled for its mask where the directory says 8 x 8; it was "
         "read at that size",
         8},
        {"a 32-bit icon with its AND mask", "ico", IconFile(IconBlock(32, 16), 32), "", "", 8},
        {"a 32-bit icon without an AND mask", "ico", IconFile(IconBlock(32, 16, 0, 0, false), 32), "", "", 8},
        {"an icon of a PNG image", "ico", IconFile(png, 32), "", "", 8},
    };
}

} // namespace vell::test
