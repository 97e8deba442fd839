// Feeds arbitrary bytes to the GIF reader. What loads is rendered (plain and dithered), written, read
// again and compared; its colour tables are packed and merged. Read again from memory of its own keeping
// each frame's LZW data there, every frame kept so must decode as the first read gave it, and the image is
// written with that data offered for reuse, and must read back as the same frames.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "formats/GifImage.h"
#include "platform/Stream.h"

using namespace vell;

namespace {

std::vector<std::vector<uint8_t>> Pictures(TGIFImage& gif) {
    std::vector<std::vector<uint8_t>> out;
    for (int32_t i = 0; i < gif.Images.Count(); ++i)
        if (!gif.Images.Items(i)->Empty()) out.push_back(gif.Images.Items(i)->Data);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Tiny files may rightly describe huge frames; past a few megapixels they only slow the search.
    TGIFImage::MaxPixelMemory = int64_t(1) << 16;
    TGIFImage gif;
    try {
        TReadOnlyMemoryStream stream(data, int64_t(size));
        gif.LoadFromStream(stream);
    } catch (const EVellError&) {
        // The frames read before the error stay usable.
    } catch (const std::bad_alloc&) {
        return 0;
    }
    try {
        for (bool dithered : {false, true}) {
            SetGIFPaletteDisplay(dithered);
            gif.FreeCaches();
            for (int32_t i = 0; i < gif.Images.Count(); ++i)
                gif.Images.Items(i)->RenderBitmap();
            // The screen may rightly be far larger than the frames; that only slows the search.
            if (int64_t(gif.GetWidth()) * gif.GetHeight() <= TGIFImage::MaxPixelMemory)
                gif.RenderFirstFrame();
        }
        SetGIFPaletteDisplay(false);
    } catch (const EVellError&) {
        SetGIFPaletteDisplay(false);
    }
    TMemoryStream saved;
    try {
        gif.SaveToStream(saved);
    } catch (const EVellError&) {
        // A pixel outside its table cannot be written.
        return 0;
    }
    saved.SetPosition(0);
    TGIFImage again;
    try {
        again.LoadFromStream(saved);
    } catch (const EVellError& e) {
        // What we write must read back.
        std::fprintf(stderr, "written file does not read back: %s\n", e.what());
        __builtin_trap();
    }
    if (Pictures(again) != Pictures(gif)) __builtin_trap();
    try {
        TGIFImage deferred;
        std::shared_ptr<uint8_t[]> memory(new uint8_t[size + 1]);
        std::copy(data, data + size, memory.get());
        deferred.DeferPixels = true;
        try {
            deferred.LoadFromMemory(memory, int64_t(size));
        } catch (const EVellError&) {
        }
        std::vector<std::vector<uint8_t>> lent(size_t(deferred.Images.Count()));
        for (int32_t i = 0; i < deferred.Images.Count(); ++i) {
            TGIFSubImage& frame = *deferred.Images.Items(i);
            frame.Reuse = frame.CodedPixels();
            const bool kept = frame.HasDeferredPixels();
            frame.IndexesInto(lent[size_t(i)]);
            if (kept && (i >= gif.Images.Count() || frame.Data != gif.Images.Items(i)->Data)) {
                std::fprintf(stderr, "frame %d kept as LZW data decodes otherwise than read at once\n", int(i));
                __builtin_trap();
            }
        }
        TMemoryStream reused;
        deferred.SaveToStream(reused);
        reused.SetPosition(0);
        TGIFImage back;
        try {
            back.LoadFromStream(reused);
        } catch (const EVellError& e) {
            std::fprintf(stderr, "file written with reused data does not read back: %s\n", e.what());
            __builtin_trap();
        }
        if (Pictures(back) != Pictures(deferred)) __builtin_trap();
    } catch (const EVellError&) {
        // A pixel outside its table cannot be written.
    } catch (const std::bad_alloc&) {
    }
    try {
        TGIFImage copy;
        copy.Assign(&gif);
        for (int32_t i = 0; i < copy.Images.Count(); ++i)
            copy.Images.Items(i)->ColorMap.PackByUsage();
        copy.Header.ColorMap.PackByUsage();
        copy.MergeColorTables();
        TMemoryStream merged;
        copy.SaveToStream(merged);
    } catch (const EVellError&) {
    }
    return 0;
}
