// Reads arbitrary bytes as the browser's loader thread reads a listed file: LoadThumbnail, with the
// readers and file types registered as the browser registers them, so its own decoders, the GIF composer
// and the document loader are all reached, within the default memory budget. The first byte picks the
// file's extension among the types the browser lists (types without a signature are told by it alone)
// and, above that, the list's settings (animation, detail view, resampling, pixel-perfect zoom); the rest
// is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <QGuiApplication>

#include "browser/FormBrowse.h"
#include "browser/Thumbnail.h"
#include "formats/FileTypes.h"
#include "formats/GifImage.h"
#include "formats/GraphicClasses.h"
#include "formats/OpenDispatcher.h"
#include "raster/CodecUtil.h"

using namespace vell;

namespace {

constexpr int64_t PixelLimit = int64_t(1) << 20;

struct TScratch {
    std::string Dir;
    std::string Last;
    TScratch() {
        char pattern[] = "/tmp/fuzz_thumbnail_XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        Dir = pattern;
    }
    ~TScratch() {
        if (!Last.empty()) std::remove(Last.c_str());
        ::rmdir(Dir.c_str());
    }
};

// The extensions of the types the browser lists, in its order.
std::vector<std::string> ListedTypes() {
    std::vector<std::string> types;
    for (int32_t i = 0; i < FileFilterList->Count(); ++i)
        if (const TVellFileFilter* filter = FileFilterList->GetFilter(i); filter->Openable)
            for (const std::string& mask : filter->Masks)
                types.push_back(mask.substr(1)); // "*.gif" -> ".gif"
    return types;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);
    // The load allowance stays as users have it. The limits of what one load may hold at all are lowered,
    // as in the other targets: under the sanitizers and coverage a picture costs about a hundred times
    // its release time, and the 256 MiB the allowance lets a few bytes declare would take minutes (a
    // thumbnail turns a paletted picture into 24 bits before scaling it: a lower limit here).
    TGIFImage::MaxPixelMemory = PixelLimit;
    SetLoadPixelLimit(PixelLimit);
    InitGraphicClasses();
    RegisterFileReaders();
    InitBrowseFileTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TScratch scratch;
    static const std::vector<std::string> types = ListedTypes();
    if (size < 1 || types.empty()) return 0;
    const size_t count = types.size();
    const std::string path = scratch.Dir + "/file" + types[data[0] % count];
    const uint32_t settings = data[0] / count;
    if (path != scratch.Last && !scratch.Last.empty()) std::remove(scratch.Last.c_str());
    scratch.Last = path;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
    std::fclose(f);

    TThumbLoadParams params;
    params.Animation = (settings & 1) == 0;
    params.Detail = (settings & 2) != 0;
    params.HighQuality = (settings & 4) == 0;
    params.ZoomSmallPixelPerfect = (settings & 8) != 0;
    TThumbnail thumb(nullptr, path);
    LoadThumbnail(thumb, params);
    // Never raises; what it shows is what it says it shows.
    if (thumb.Frames.size() != thumb.Delays.size()) __builtin_trap();
    for (const QImage& frame : thumb.Frames)
        if (frame.isNull() || frame.width() > params.Size * 2 || frame.height() > params.Size * 2)
            __builtin_trap();
    return 0;
}
