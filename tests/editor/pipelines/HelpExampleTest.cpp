// The example scripts of the help pages (<pre class="script">) run as the program runs a script file:
// each succeeds and writes exactly the files its data-writes attribute names, and the cell example
// draws what its page describes.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "TestSupport.h"
#include "raster/DIBSurface.h"

namespace vell {
namespace {

struct TExample {
    std::string Id;
    // Names split at white space, so their order and repeats in the attribute do not matter; an
    // empty attribute means the script must write nothing.
    std::set<std::string> Writes;
    std::string Script;
};

std::string Unescape(std::string text) {
    // &amp; comes last so that text is unescaped only once: "&amp;lt;" becomes "&lt;", where
    // taking &amp; first would turn it on into "<".
    for (const auto& [entity, plain] : {std::pair<std::string, std::string>{"&lt;", "<"},
                                        {"&gt;", ">"},
                                        {"&quot;", "\""},
                                        {"&amp;", "&"}}) {
        // The search goes on behind the inserted text, so an "&" just put in is not read again as
        // the start of an entity.
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + plain.size()))
            text.replace(at, entity.size(), plain);
    }
    return text;
}

std::vector<TExample> Examples(const std::string& page) {
    const std::string html =
        test::ReadFileBytes(std::string(VELL_SOURCE_DIR) + "/data/help/" + page + "/index.html");
    // The body ends at the first "<", so a script has to write it as &lt;, and the attributes must
    // stand in exactly this order; a block that differs is not found.
    static const std::regex block(R"re(<pre class="script" id="([^"]*)" data-writes="([^"]*)">([^<]*)</pre>)re");
    std::vector<TExample> found;
    for (std::sregex_iterator it(html.begin(), html.end(), block), end; it != end; ++it) {
        TExample example{(*it)[1], {}, Unescape((*it)[3])};
        std::istringstream names((*it)[2].str());
        for (std::string name; names >> name;)
            example.Writes.insert(name);
        found.push_back(std::move(example));
    }
    return found;
}

// 0xRRGGBB of a pixel of a surface read back at 24 bits.
uint32_t RGBAt(TDIBSurface& surface, int32_t x, int32_t y) {
    uint8_t r = 0, g = 0, b = 0;
    surface.PixelToRGB(surface.GetPixel(x, y), r, g, b);
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// Red where the 8 x 8 square in the middle of a 16 x 16 cell lies, white elsewhere.
void ExpectCells(TDIBSurface& surface, int32_t cells, const std::string& what) {
    // The size is checked first, as the loops below read pixels up to it; a failed ASSERT leaves
    // only this helper, not the calling test.
    ASSERT_EQ(surface.Width, 16 * cells) << what;
    ASSERT_EQ(surface.Height, 16) << what;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < surface.Width; ++x) {
            // x % 16 starts the pattern anew in each cell: with four cells, red covers columns 4
            // to 11, 20 to 27, 36 to 43 and 52 to 59, in rows 4 to 11.
            const bool square = x % 16 >= 4 && x % 16 < 12 && y >= 4 && y < 12;
            ASSERT_EQ(RGBAt(surface, x, y), square ? 0xFF0000u : 0xFFFFFFu) << what << " at " << x << "," << y;
        }
}

TEST(HelpExamples, EachPagesScriptsRunAndWriteWhatThePageSays) {
    for (const std::string page : {"english", "japanese"}) {
        const std::vector<TExample> examples = Examples(page);
        // Without this, a page where no block matches would pass with nothing run.
        ASSERT_FALSE(examples.empty()) << page;
        for (const TExample& example : examples) {
            const std::string what = page + " " + example.Id;
            test::TScriptRun run(example.Script);
            ASSERT_EQ(run.Code, 0) << what << ": " << run.Log;
            std::set<std::string> written;
            for (const auto& entry : std::filesystem::directory_iterator(run.Dir.Path()))
                written.insert(entry.path().filename().string());
            // Neither name takes part in the comparison, so an example that listed one in
            // data-writes would fail.
            written.erase("job.txt");
            written.erase("script.log");
            EXPECT_EQ(written, example.Writes) << what;
            // The other examples are judged by exit code and file names alone.
            if (example.Id != "example-cells") continue;
            for (int i = 0; i < 4; ++i) {
                const std::string cell = "cell_0" + std::to_string(i) + ".png";
                ExpectCells(*test::ReadBack(run.Dir.File(cell)), 1, what + " " + cell);
            }
            ExpectCells(*test::ReadBack(run.Dir.File("strip.png")), 4, what + " strip.png");
        }
    }
}

} // namespace
} // namespace vell
