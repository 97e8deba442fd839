// An animated cursor whose steps repeat two images with alpha, saved by a script in every format that holds
// all frames: the frames that show one image share one composite, and each file holds the same bytes as
// when every frame had a composite of its own; likewise GIFs saved with optimized frames.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "platform/ByteOrder.h"
#include "services/Settings.h"

namespace vell {
namespace {

using test::TScriptRun;

void Append(std::vector<uint8_t>& out, const char* id) {
    out.insert(out.end(), id, id + 4);
}

// An icon file of one 16 x 16 image of 32 bits: a gradient under an alpha that fades across it; shade tells
// the two images apart.
std::vector<uint8_t> Icon(uint8_t shade) {
    std::vector<uint8_t> icon;
    AppendLE16(icon, 0);
    AppendLE16(icon, 1);
    AppendLE16(icon, 1);
    icon.insert(icon.end(), {16, 16, 0, 0});
    AppendLE16(icon, 1);
    AppendLE16(icon, 32);
    AppendLE32(icon, 40 + 16 * 16 * 4 + 16 * 4);
    AppendLE32(icon, 22);
    for (uint32_t v : {40u, 16u, 32u})
        AppendLE32(icon, v);
    AppendLE16(icon, 1);
    AppendLE16(icon, 32);
    for (int k = 0; k < 6; ++k)
        AppendLE32(icon, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            icon.insert(icon.end(), {uint8_t(x * 16), uint8_t(y * 16), shade, uint8_t(x * 17)});
    icon.insert(icon.end(), 16 * 4, 0);
    return icon;
}

// Six steps: images 0 0 1 0 1 1, each with a rate of its own.
std::vector<uint8_t> Cursor() {
    const std::vector<int32_t> sequence = {0, 0, 1, 0, 1, 1};
    std::vector<uint8_t> body;
    Append(body, "ACON");
    Append(body, "anih");
    AppendLE32(body, 36);
    for (uint32_t v : {36u, 2u, uint32_t(sequence.size()), 0u, 0u, 0u, 0u, 6u, 3u})
        AppendLE32(body, v);
    Append(body, "rate");
    AppendLE32(body, uint32_t(4 * sequence.size()));
    for (size_t i = 0; i < sequence.size(); ++i)
        AppendLE32(body, uint32_t(3 + 3 * i));
    Append(body, "seq ");
    AppendLE32(body, uint32_t(4 * sequence.size()));
    for (int32_t image : sequence)
        AppendLE32(body, uint32_t(image));
    std::vector<uint8_t> list;
    Append(list, "fram");
    for (uint8_t shade : {uint8_t(40), uint8_t(200)}) {
        const std::vector<uint8_t> icon = Icon(shade);
        Append(list, "icon");
        AppendLE32(list, uint32_t(icon.size()));
        list.insert(list.end(), icon.begin(), icon.end());
    }
    Append(body, "LIST");
    AppendLE32(body, uint32_t(list.size()));
    body.insert(body.end(), list.begin(), list.end());
    std::vector<uint8_t> out;
    Append(out, "RIFF");
    AppendLE32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A file as it was written before: its size and CRC-32.
struct TWritten {
    const char* Name;
    size_t Size;
    uint32_t Crc;
};

void ExpectWritten(const test::TempDir& dir, std::initializer_list<TWritten> files) {
    for (const TWritten& f : files) {
        const std::string bytes = test::ReadFileBytes(dir.File(f.Name));
        EXPECT_EQ(bytes.size(), f.Size) << f.Name;
        EXPECT_EQ(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))), f.Crc)
            << f.Name;
    }
}

TEST(ScriptSaveSharedFrames, RepeatedImagesAreHeldOnceAndWrittenAsBefore) {
    TScriptRun run("Load,a,cursor.ani\nSave,a,a.gif\nSave,a,a.avi\nSave,a,a.vel\nSave,a,a.ani\n",
                   [](const test::TempDir& dir) {
                       const std::vector<uint8_t> bytes = Cursor();
                       test::WriteFileBytes(dir.File("cursor.ani"), std::string(bytes.begin(), bytes.end()));
                   });
    ASSERT_EQ(run.Code, 0) << run.Log;
    auto image = [&](int frame) { return &run.Stack("a", frame).Composite->Surface->Image(); };
    EXPECT_EQ(image(1), image(0));
    EXPECT_EQ(image(3), image(0));
    EXPECT_EQ(image(4), image(2));
    EXPECT_EQ(image(5), image(2));
    EXPECT_NE(image(2), image(0));

    // The files as the writers made them while each frame held a composite of its own (deflate of the
    // system's zlib); the GIF with the endless loop block a file without a loop of its own is given, each
    // frame with a table of its own (the two pictures together show more colours than one holds).
    ExpectWritten(run.Dir, {{"a.gif", 6573, 0x6e6bd792},
                            {"a.avi", 16878, 0xac74ba10},
                            {"a.vel", 2907, 0x34503471},
                            {"a.ani", 2448, 0xe684cb0f}});
}

TEST(ScriptSaveSharedFrames, OptimizedGifsAreWrittenAsBefore) {
    // The two ways of optimizing are made one after the other: the smaller file is the one of before, the
    // frames' own coding from the file read included, its background index naming the plain file's
    // background colour, and its frames without a disposal of their own given 1.
    const bool was = AppSettings.GifOptimized;
    AppSettings.GifOptimized = true;
    TScriptRun run(
        "Load,p,pil.gif\nSave,p,p.gif\nLoad,g,gifsicle.gif\nSave,g,g.gif\n", [](const test::TempDir& dir) {
            for (const char* name : {"pil", "gifsicle"})
                test::WriteFileBytes(dir.File(std::string(name) + ".gif"),
                                     test::ReadFileBytes(std::string(VELL_SOURCE_DIR) +
                                                         "/tests/formats/fixtures/gif_" + name + ".gif"));
        });
    AppSettings.GifOptimized = was;
    ASSERT_EQ(run.Code, 0) << run.Log;
    ExpectWritten(run.Dir, {{"p.gif", 402, 0x717c660a}, {"g.gif", 399, 0x93dda119}});
}

} // namespace
} // namespace vell
