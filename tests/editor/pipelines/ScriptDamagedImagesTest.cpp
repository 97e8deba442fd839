// A script's Load of a damaged TGA, BMP or icon file: one that cannot be read stops the script with the
// reason, one read in part stops it naming what was lost, and the Save after it never runs; a whole file
// loads and saves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../formats/DamagedImagesSupport.h"
#include "ScriptTestSupport.h"

namespace vell {
namespace {

TEST(ScriptDamagedImages, ShortColourTablesAndDamagedFootersAndIconEntriesStopTheLoad) {
    for (const test::TDamagedImage& c : test::DamagedImages()) {
        SCOPED_TRACE(c.Name);
        const std::string in = std::string("in.") + c.Ext;
        test::TScriptRun run("Load,a," + in + "\nSave,a,out.png\n",
                             [&](const test::TempDir& dir) { test::WriteFileBytes(dir.File(in), c.Bytes); });
        const std::string why = c.Error.empty() ? c.Loss : c.Error;
        if (why.empty()) {
            EXPECT_EQ(run.Code, 0) << run.Log;
            EXPECT_TRUE(std::filesystem::exists(run.Dir.File("out.png")));
            continue;
        }
        EXPECT_EQ(run.Code, 1);
        EXPECT_EQ(run.Log, "Command Error at line 1: " + run.Dir.File(in) + ": " + why);
        EXPECT_FALSE(std::filesystem::exists(run.Dir.File("out.png")));
    }
}

} // namespace
} // namespace vell
