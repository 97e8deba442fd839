// Reads arbitrary bytes as each palette file type and as the clipboard's palette blocks.
#include "formats/PaletteMan.h"
#include "services/MessageSeam.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One scratch folder per process, its files rewritten for every input and removed at exit.
struct TScratch {
    std::string Dir;
    TScratch() {
        // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array.
        char pattern[] = "/tmp/fuzz_palette_XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        Dir = pattern;
    }
    ~TScratch() {
        // Keep these extensions in step with the loop in the fuzz entry point: rmdir removes only
        // an empty folder, so a file missed here would leave it behind.
        for (const char* ext : {".pal", ".act", ".dpf"})
            std::remove((Dir + "/p" + ext).c_str());
        ::rmdir(Dir.c_str());
    }
};

const std::string& ScratchBase() {
    static TScratch scratch;
    static const std::string base = scratch.Dir + "/p";
    return base;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vell::MessageBoxHandler = [](const std::string&, const std::string&, vell::TMessageIcon,
                                 vell::TMessageButtons) { return int32_t(vell::mrOk); };
    for (const char* ext : {".pal", ".act", ".dpf"}) {
        const std::string name = ScratchBase() + ext;
        // Mode "wb" truncates, so a short input never keeps the tail of a longer one; an empty
        // input leaves a zero-length file to load.
        if (FILE* f = std::fopen(name.c_str(), "wb")) {
            if (size > 0) std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
        vell::TPaletteMan palette;
        palette.LoadFromFile(name);
        // Both 0 and 256 entries pass; a count outside that range aborts, which the fuzzer records
        // as a crash.
        if (palette.Count < 0 || palette.Count > 256) std::abort();
    }
    const std::vector<uint8_t> block(data, data + size);
    vell::TPaletteMan fromRgb, fromDib;
    // The same bytes go into one argument at a time, the other being null, so neither block can
    // stand in for the other.
    fromRgb.LoadFromClipboardBlocks(nullptr, &block);
    fromDib.LoadFromClipboardBlocks(&block, nullptr);
    if (fromRgb.Count < 0 || fromRgb.Count > 256 || fromDib.Count < 0 || fromDib.Count > 256) std::abort();
    return 0;
}
