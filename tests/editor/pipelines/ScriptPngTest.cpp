// A script's Load of a damaged PNG: a file that cannot be read stops the script with the reason, one read
// in part stops it naming what was lost, and the Save after it never runs; a whole file loads and saves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "../../formats/PngTestSupport.h"
#include "ScriptTestSupport.h"

namespace vell {
namespace {

TEST(ScriptPng, DamagedPalettesAndNamesStopTheLoadAndADamagedTransparencyIsNamedAsLost) {
    for (const test::TDamagedPng& c : test::DamagedPngs()) {
        SCOPED_TRACE(c.Name);
        test::TScriptRun run("Load,a,in.png\nSave,a,out.png\n", [&](const test::TempDir& dir) {
            test::WriteFileBytes(dir.File("in.png"), c.Bytes);
        });
        const std::string why = c.Error.empty() ? c.Loss : c.Error;
        if (why.empty()) {
            EXPECT_EQ(run.Code, 0) << run.Log;
            EXPECT_TRUE(std::filesystem::exists(run.Dir.File("out.png")));
            continue;
        }
        EXPECT_EQ(run.Code, 1);
        EXPECT_EQ(run.Log, "Command Error at line 1: " + run.Dir.File("in.png") + ": " + why);
        // Standard error and the log get text, not the raw bytes of a damaged name.
        const std::string log = test::ReadFileBytes(run.Dir.File("script.log"));
        EXPECT_TRUE(std::all_of(log.begin(), log.end(), [](char b) { return uint8_t(b) < 0x80; })) << log;
        EXPECT_FALSE(std::filesystem::exists(run.Dir.File("out.png")));
    }
}

} // namespace
} // namespace vell
