// A small image plug-in for the host's tests. Its format: "TPX1", width and height (16 bits each,
// little-endian), then the pixels as red, green, blue bytes, top row first. "TPXL" files get a
// header that claims far more pixels than the block holds. Built twice: as an image-import plug-in
// and, with VELL_TEST_ARCHIVE, as one of another kind that the host must not keep.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/SusieApi.h"

namespace {

// Needs bufLen of at least 1. A text that does not fit is cut to leave room for the zero: "*.tpx"
// with bufLen 5 gives "*.tp" and length 4.
void CopyText(const char* text, char* buf, int bufLen, int& length) {
    length = static_cast<int>(std::strlen(text));
    if (length >= bufLen) length = bufLen - 1;
    std::memcpy(buf, text, static_cast<size_t>(length));
    buf[length] = '\0';
}

} // namespace

extern "C" {

// Entry 0 is the kind and entry 1 the description, then masks and names alternate. An index past
// the end returns 0, so a caller can ask for pairs until none is left. C linkage and default
// visibility let the host find the function by its plain name.
__attribute__((visibility("default"))) int GetPluginInfo(int infoNo, char* buf, int bufLen) {
    static const char* const texts[] = {
#ifdef VELL_TEST_ARCHIVE
        "00AM",
        "Test archive",
        "*.tpx",
        "Test archive",
#else
        "00IN", "Test pixels plug-in", "*.tpx", "Test pixels", "*.Tpy", "Test pixels too",
#endif
    };
    const int count = static_cast<int>(sizeof(texts) / sizeof(texts[0]));
    if (infoNo < 0 || infoNo >= count || bufLen <= 0) return 0;
    int length = 0;
    CopyText(texts[infoNo], buf, bufLen, length);
    return length;
}

// Reads four bytes of head whatever the file's length, so the caller must supply at least that
// many. "TPXL" is accepted too, otherwise the false header would never reach the host.
__attribute__((visibility("default"))) int IsSupported(const char*, const void* head) {
    const char* h = static_cast<const char*>(head);
    return std::memcmp(h, "TPX1", 4) == 0 || std::memcmp(h, "TPXL", 4) == 0 ? 1 : 0;
}

// Reports failure and leaves the structure untouched, so loading a picture must not depend on it.
__attribute__((visibility("default"))) int GetPictureInfo(const char*, intptr_t, unsigned int,
                                                          TSusiePictureInfo*) {
    return 1;
}

// Takes buf as a path, and only with flag 0. The outputs are set on success alone, and both blocks
// then pass to the caller, since nothing here frees them.
__attribute__((visibility("default"))) int GetPicture(const char* buf, intptr_t, unsigned int flag,
                                                      void** info, void** bits,
                                                      TSusieProgressCallback progress, intptr_t data) {
    if (flag != 0) return 1;
    FILE* f = std::fopen(buf, "rb");
    if (f == nullptr) return 1;
    unsigned char head[8];
    if (std::fread(head, 1, 8, f) != 8) {
        std::fclose(f);
        return 1;
    }
    const bool lying = std::memcmp(head, "TPXL", 4) == 0;
    const int width = head[4] | (head[5] << 8), height = head[6] | (head[7] << 8);
    // Rows are padded to a multiple of four bytes: width 3 needs 9 bytes and gets 12.
    const int stride = (width * 3 + 3) & ~3;
    auto* header = static_cast<TSusieBitmapInfoHeader*>(std::calloc(1, sizeof(TSusieBitmapInfoHeader)));
    // The extra byte keeps the request above zero for an image without pixels. Zero filling covers
    // the row padding and any pixels the file lacks.
    auto* rows = static_cast<unsigned char*>(std::calloc(1, static_cast<size_t>(stride) * height + 1));
    header->biSize = 40;
    header->biWidth = lying ? 5000 : width;
    header->biHeight = lying ? 5000 : height;
    header->biPlanes = 1;
    header->biBitCount = 24;
    for (int y = 0; y < height; ++y) {
        // The block stores the bottom row first, so with height 2 the file's first row goes to
        // offset 12.
        unsigned char* row = rows + static_cast<size_t>(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            unsigned char rgb[3] = {};
            // Leaves only the current row; the rows after it find the file at its end too and stay
            // zero.
            if (std::fread(rgb, 1, 3, f) != 3) break;
            // The file has red first, the bitmap blue first.
            row[x * 3] = rgb[2];
            row[x * 3 + 1] = rgb[1];
            row[x * 3 + 2] = rgb[0];
        }
    }
    std::fclose(f);
    // The callback may be null. It is called once, with 1 of 1, after the pixels are read.
    if (progress != nullptr) progress(1, 1, data);
    *info = header;
    *bits = rows;
    return 0;
}

// The preview is the full picture, under the same rules for flag and ownership.
__attribute__((visibility("default"))) int GetPreview(const char* buf, intptr_t len, unsigned int flag,
                                                      void** info, void** bits,
                                                      TSusieProgressCallback progress, intptr_t data) {
    return GetPicture(buf, len, flag, info, bits, progress, data);
}

} // extern "C"
