// Opens arbitrary bytes as a document the way the editor's File > Open and a script's Load do: every
// reader registered as the programs register them, TFrameList::LoadFromFile as they call it, with the
// default load allowance, so the GIF composer and the allowance steps are reached as users reach them.
// The first byte picks the file's extension among the types the open dialog offers (types without a
// signature are told by it alone); the rest is the file. What opens is composed as the window shows it; an
// animated GIF is saved plainly again and played.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../formats/GifHeldSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/FileTypes.h"
#include "formats/GifDocument.h"
#include "formats/GifImage.h"
#include "formats/GraphicClasses.h"
#include "formats/OpenDispatcher.h"
#include "raster/CodecUtil.h"
#include "raster/SaveOption.h"
#include "services/MessageSeam.h"

using namespace vell;

namespace {

constexpr int64_t PixelLimit = int64_t(4) << 20;

struct TScratch {
    std::string Dir;
    std::string Last;
    TScratch() {
        char pattern[] = "/tmp/fuzz_load_XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        Dir = pattern;
    }
    ~TScratch() {
        if (!Last.empty()) std::remove(Last.c_str());
        ::rmdir(Dir.c_str());
    }
};

// The extensions of the open dialog's types, in its order.
std::vector<std::string> OpenableTypes() {
    std::vector<std::string> types;
    TVellFileFilterList list;
    for (int32_t i = 0; i < list.Count(); ++i)
        if (const TVellFileFilter* filter = list.GetFilter(i); filter->Openable)
            for (const std::string& mask : filter->Masks)
                types.push_back(mask.substr(1)); // "*.gif" -> ".gif"
    return types;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The load allowance stays as users have it. The limits of what one load may hold at all are lowered,
    // as in the other targets: under the sanitizers and coverage a picture costs about a hundred times
    // its release time, and the 256 MiB the allowance lets a few bytes declare would take minutes.
    TGIFImage::MaxPixelMemory = PixelLimit;
    SetLoadPixelLimit(PixelLimit);
    InitGraphicClasses();
    RegisterFileReaders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TScratch scratch;
    static const std::vector<std::string> types = OpenableTypes();
    if (size < 1 || types.empty()) return 0;
    const std::string name = scratch.Dir + "/file" + types[data[0] % types.size()];
    if (name != scratch.Last && !scratch.Last.empty()) std::remove(scratch.Last.c_str());
    scratch.Last = name;
    FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
    std::fclose(f);

    // What a window or a script would say of a partial read goes nowhere.
    TThreadMessageScope quiet(
        [](const std::string&, const std::string&, TMessageIcon, TMessageButtons) { return int32_t(mrOk); });
    TFrameList doc;
    TSaveOption options{};
    try {
        doc.LoadFromFile(name, options, {}, true, true);
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (const std::exception&) {
        return 0;
    }
    if (doc.Count() == 0) return 0;
    doc.RefreshAll();
    // Every frame of a document is a picture of the same size.
    int32_t width = -1, height = -1;
    for (int32_t i = 0; i < doc.Count(); ++i) {
        TFrame* frame = doc.GetFrameRaw(i);
        if (frame == nullptr || !frame->Layers || !frame->Layers->Composite) __builtin_trap();
        TDIBSurface* surface = frame->Layers->Composite->GetSurface();
        if (surface == nullptr || surface->Width <= 0 || surface->Height <= 0) __builtin_trap();
        if (width < 0) width = surface->Width, height = surface->Height;
        if (surface->Width != width || surface->Height != height) __builtin_trap();
    }
    // An animation saved plainly again, as File > Save writes it, plays as its frames written whole would:
    // frames written as the rectangles their file gave them change nothing a player shows.
    if (doc.Count() > 1 && doc.GetBpp() <= 8 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".gif") == 0) {
        const std::string again = scratch.Dir + "/again.gif";
        SaveToGif(doc, again, false, false, true, 0, "");
        TGIFImage written;
        // The program's own file, no larger than the document: read back whatever its data declares.
        const int64_t allowance = GetDecodeAllowance(), most = TGIFImage::MaxPixelMemory;
        SetDecodeAllowance(INT64_MAX / 4);
        TGIFImage::MaxPixelMemory = INT64_MAX / 4;
        try {
            written.LoadFromFile(again);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the plain save does not read back: %s\n", e.what());
            __builtin_trap();
        }
        SetDecodeAllowance(allowance);
        TGIFImage::MaxPixelMemory = most;
        std::remove(again.c_str());
        const test::TPlayed held = test::Held(doc), played = test::Play(written);
        if (played.Screens != held.Screens) {
            std::fprintf(stderr, "the plain save plays otherwise than the document's whole frames\n");
            __builtin_trap();
        }
    }
    return 0;
}
