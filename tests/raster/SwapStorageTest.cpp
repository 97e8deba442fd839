#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"
#include "raster/DIB.h"
#include "raster/DIBSharedImage.h"
#include "raster/DIBSurface.h"
#include "raster/DeferCommit.h"
#include "raster/SwapStream.h"
#include "SmallTempFolder.h"

using namespace vell;

namespace {

// Sets the process's in-memory swap budget for one test and restores it after.
class TSwapMemoryBudgetScope {
public:
    explicit TSwapMemoryBudgetScope(int64_t bytes) : FSaved(SwapMemoryBudget()) { SetSwapMemoryBudget(bytes); }
    ~TSwapMemoryBudgetScope() { SetSwapMemoryBudget(FSaved); }
    TSwapMemoryBudgetScope(const TSwapMemoryBudgetScope&) = delete;
    TSwapMemoryBudgetScope& operator=(const TSwapMemoryBudgetScope&) = delete;

private:
    int64_t FSaved;
};

} // namespace

TEST(SwapStream, SeekClampsAndSizeReservesWholeChunks) {
    TSwapStream stream("VellumarTest");
    EXPECT_EQ(stream.Read(nullptr, 10), 0); // no mapping yet
    stream.SetSize(1);
    EXPECT_EQ(stream.Capacity(), SwapChunkSize());
    EXPECT_GE(SwapChunkSize(), 1048576);
    EXPECT_EQ(SwapChunkSize() % TFileMapping::AllocationGranularity(), 0);
    stream.SetSize(100);
    EXPECT_EQ(stream.Seek(-5, soBeginning), 0);
    EXPECT_EQ(stream.Seek(500, soBeginning), 100);
    EXPECT_EQ(stream.Seek(-10, soEnd), 90);
    EXPECT_EQ(stream.Seek(20, soCurrent), 100);
}

class SwapStreamStorage : public ::testing::TestWithParam<bool> {};

TEST_P(SwapStreamStorage, GrowthKeepsTheBytes) {
    // In memory (the budget allows it) and in a file (no budget).
    TSwapMemoryBudgetScope budget(GetParam() ? int64_t(64) << 20 : 0);
    TSwapStream stream("VellumarTest");
    std::vector<uint8_t> data(3 * 1048576 + 123);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
    // Written in pieces that cross view and chunk boundaries, growing the mapping each time.
    size_t done = 0;
    int32_t generations = 0;
    while (done < data.size()) {
        size_t piece = std::min<size_t>(700001, data.size() - done);
        EXPECT_EQ(stream.Write(data.data() + done, static_cast<int64_t>(piece)), static_cast<int64_t>(piece));
        done += piece;
        generations = stream.Generation();
    }
    EXPECT_GT(generations, 1);
    EXPECT_EQ(stream.GetSize(), static_cast<int64_t>(data.size()));
    std::vector<uint8_t> back(data.size() + 10);
    stream.SetPosition(0);
    EXPECT_EQ(stream.Read(back.data(), static_cast<int64_t>(back.size())), static_cast<int64_t>(data.size()));
    back.resize(data.size());
    EXPECT_EQ(back, data);
    // Reads start at the position and stop at the end.
    stream.SetPosition(static_cast<int64_t>(data.size()) - 2);
    uint8_t tail[4] = {};
    EXPECT_EQ(stream.Read(tail, 4), 2);
    EXPECT_EQ(tail[1], data.back());
    EXPECT_EQ(stream.InMemory(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(InMemoryAndInFile, SwapStreamStorage, ::testing::Bool());

TEST(SwapStream, MemoryBudgetSendsTheRestToFiles) {
    const int64_t chunk = SwapChunkSize();
    const int64_t before = SwapMemoryInUse();
    TSwapMemoryBudgetScope budget(before + 3 * chunk);
    std::vector<uint8_t> data(size_t(2 * chunk));
    std::iota(data.begin(), data.end(), uint8_t(7));
    {
        TSwapStream a("VellumarTest"), b("VellumarTest");
        a.Write(data.data(), int64_t(data.size()));
        EXPECT_TRUE(a.InMemory());
        EXPECT_EQ(SwapMemoryInUse(), before + 2 * chunk);
        // Over the budget: b goes to a file.
        b.SetSize(2 * chunk);
        EXPECT_FALSE(b.InMemory());
        // a grows past the budget: its bytes move to a file and its memory is given back.
        a.SetSize(4 * chunk);
        EXPECT_FALSE(a.InMemory());
        EXPECT_EQ(SwapMemoryInUse(), before);
        std::vector<uint8_t> back(data.size());
        a.SetPosition(0);
        a.Read(back.data(), int64_t(back.size()));
        EXPECT_EQ(back, data);
        // Within the budget again: a new stream takes memory, and gives it back when it goes.
        TSwapStream c("VellumarTest");
        c.SetSize(chunk);
        EXPECT_TRUE(c.InMemory());
    }
    EXPECT_EQ(SwapMemoryInUse(), before);
}

// A surface in swap storage held in memory takes the pages of its pixels, not the whole chunk its stream
// reserves: a long animation of 300 KB frames took 1 MiB a frame.
TEST(SwapStorage, ASurfaceInMemoryTakesThePagesOfItsPixels) {
    TSwapMemoryBudgetScope budget(int64_t(64) << 20);
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    for (const auto& [width, height] : {std::pair{360, 270}, std::pair{400, 300}, std::pair{640, 480}}) {
        TDIBSurface surface;
        surface.SetSize(width, height, 24);
        TDIBSharedImage& image = surface.Image();
        ASSERT_TRUE(image.IsSwapImage() && image.SwapStream->InMemory()) << width;
        std::memset(surface.GetPBits(), 0x5A, size_t(image.Size));
        const int64_t capacity = image.SwapStream->Capacity();
        std::vector<unsigned char> resident(size_t((capacity + page - 1) / page));
        ASSERT_EQ(::mincore(surface.GetPBits(), size_t(capacity), resident.data()), 0);
        int64_t held = 0;
        for (unsigned char r : resident)
            held += (r & 1) * page;
        EXPECT_LE(held, (image.Size + page - 1) / page * page) << width << " x " << height;
        EXPECT_GE(held, image.Size) << width << " x " << height;
    }
}

TEST(SwapStorage, ThresholdAndSwappableFlag) {
    TDIBSharedImage image;
    image.AllocMemory(SwapThreshold);
    EXPECT_FALSE(image.IsSwapImage());
    image.AllocMemory(SwapThreshold + 1);
    EXPECT_TRUE(image.IsSwapImage());
    image.FreeMemory();

    TDIB big;
    big.SetSize(512, 513, 8); // 262,656 bytes
    EXPECT_TRUE(big.Image().IsSwapImage());
    TDIB pinnedFree;
    pinnedFree.SetSwappable(false);
    pinnedFree.SetSize(2048, 2048, 32);
    EXPECT_FALSE(pinnedFree.Image().IsSwapImage());
    // Copy on write and depth changes keep the surface's flag.
    TDIB sharer;
    sharer.SetSwappable(false);
    sharer.Assign(&big);
    sharer.SetPixel(0, 0, 1);
    EXPECT_FALSE(sharer.Image().IsSwapImage());

    // Switching moves the pixels into the other storage and keeps them.
    big.SetPixel(100, 200, 42);
    big.SetSwappable(false);
    EXPECT_FALSE(big.Image().IsSwapImage());
    EXPECT_EQ(big.GetPixel(100, 200), 42u);
    big.SetSwappable(true);
    EXPECT_TRUE(big.Image().IsSwapImage());
    EXPECT_EQ(big.GetPixel(100, 200), 42u);
}

TEST(SwapStorage, ImagesInMemoryStayOutOfTheMappedBudget) {
    TSwapMemoryBudgetScope budget(int64_t(64) << 20);
    const int64_t before = SwapMemoryInUse();
    {
        TDIB dib;
        dib.SetSize(1024, 1024, 32); // 4 MiB
        ASSERT_TRUE(dib.Image().IsSwapImage());
        dib.SetPixel(5, 1000, 0x123456);
        EXPECT_EQ(MappedImageCount(), 0);
        EXPECT_GE(SwapMemoryInUse(), before + dib.Size);
        TDIB copy;
        copy.Assign(&dib);
        copy.SetPixel(0, 0, 1); // unshares into a second image
        EXPECT_EQ(dib.GetPixel(5, 1000), 0x123456u);
        EXPECT_EQ(copy.GetPixel(5, 1000), 0x123456u);
        EXPECT_EQ(dib.GetPixel(0, 0), 0u);
    }
    EXPECT_EQ(SwapMemoryInUse(), before);
}

TEST(SwapStorage, FailedMoveKeepsThePixelsWhereTheyWere) {
    TSwapMemoryBudgetScope inFiles(0); // what is tested here is the file-backed storage
    TDIB dib;
    dib.SetSwappable(false);
    dib.SetSize(512, 513, 8);
    dib.SetPixel(100, 200, 42);
    // No folder for the swap file: the move to swap storage fails.
    const char* saved = std::getenv("TMPDIR");
    const std::string savedValue = saved != nullptr ? saved : "";
    setenv("TMPDIR", "/nonexistent-vellumar-folder", 1);
    EXPECT_THROW(dib.SetSwappable(true), EOSError);
    if (saved != nullptr)
        setenv("TMPDIR", savedValue.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_FALSE(dib.GetSwappable());
    EXPECT_FALSE(dib.Image().IsSwapImage());
    EXPECT_EQ(dib.GetPixel(100, 200), 42u);
    dib.SetSwappable(true);
    EXPECT_TRUE(dib.Image().IsSwapImage());
    EXPECT_EQ(dib.GetPixel(100, 200), 42u);
}

// A full temporary folder is an error when the file is made or grown, never a bus error at the first
// write; a growth that fails leaves the stream's bytes as they were.
TEST(SwapStorage, AFullTemporaryFolderIsAnErrorWhenTheSpaceIsAskedFor) {
    test::SmallTempFolder small("8m");
    if (!small.Mounted()) GTEST_SKIP() << "no file system can be mounted here";
    TSwapMemoryBudgetScope inFiles(0);
    TSwapStream stream("VellumarTest");
    stream.SetSize(6 << 20);
    std::vector<uint8_t> pattern(6 << 20);
    std::iota(pattern.begin(), pattern.end(), uint8_t(7));
    stream.Write(pattern.data(), int64_t(pattern.size()));
    EXPECT_THROW(stream.SetSize(48 << 20), EOSError);
    EXPECT_THROW(stream.Write(pattern.data(), int64_t(pattern.size())), EOSError);
    EXPECT_EQ(stream.GetSize(), 6 << 20);
    std::vector<uint8_t> back(pattern.size());
    stream.SetPosition(0);
    EXPECT_EQ(stream.Read(back.data(), int64_t(back.size())), int64_t(back.size()));
    EXPECT_EQ(back, pattern);

    // 4096 x 4096 at 24 bits cannot be had: the surface says so and keeps what it had.
    TDIB dib;
    dib.SetSize(2, 2, 24);
    dib.SetPixel(1, 1, 0x123456);
    EXPECT_THROW(dib.SetSize(4096, 4096, 24), EOSError);
    EXPECT_EQ(dib.Width, 2);
    EXPECT_EQ(dib.GetPixel(1, 1), 0x123456u);
}

TEST(SwapStorage, BudgetEvictsLeastRecentlyUsedButNeverPinnedImages) {
    TSwapMemoryBudgetScope inFiles(0); // what is tested here is the file-backed storage
    // Five swap images of 100 MiB each (sparse: nothing is written but one row).
    constexpr int32_t side = 5120; // 5120 x 5120 x 4 bytes = 100 MiB
    ASSERT_EQ(MappedImageCount(), 0) << "another test left images mapped";
    TDIB a, b, c, d, e, f;
    a.SetSize(side, side, 32);
    uint8_t* row = a.GetScanLine(side - 1); // pins a
    row[0] = 0x5A;
    b.SetSize(side, side, 32);
    c.SetSize(side, side, 32);
    d.SetSize(side, side, 32);
    EXPECT_EQ(MappedImageCount(), 4);
    EXPECT_TRUE(a.Image().IsLocked());

    // The fifth: a is least recently used but pinned, so b goes instead.
    e.SetSize(side, side, 32);
    EXPECT_TRUE(a.Image().IsLocked());
    EXPECT_FALSE(b.Image().IsLocked());
    EXPECT_EQ(MappedImageCount(), 4);
    row[1] = 0xA5; // still mapped under the caller

    // Once released, a is an ordinary candidate.
    a.ReleasePixelAccess();
    f.SetSize(side, side, 32);
    EXPECT_FALSE(a.Image().IsLocked());
    EXPECT_EQ(MappedImageCount(), 4);
    // Unmapped pixels come back when used again.
    EXPECT_EQ(a.GetPixel(0, side - 1) & 0xFFFF, 0xA55Au);
    EXPECT_EQ(b.GetPixel(0, 0), 0u);
}

TEST(SwapStorage, RowAccessPinsForItsLifeOnlyAndWritesAPrivateImage) {
    TSwapMemoryBudgetScope inFiles(0); // what is tested here is the file-backed storage
    constexpr int32_t side = 5120;
    ASSERT_EQ(MappedImageCount(), 0) << "another test left images mapped";
    TDIB a, b, c, d, e, f;
    a.SetSize(side, side, 32);
    a.SetPixel(3, 0, 0x00112233);
    {
        const TDIBRows rows(a, false);
        b.SetSize(side, side, 32);
        c.SetSize(side, side, 32);
        d.SetSize(side, side, 32);
        // a is least recently used, but the rows pin it: b goes.
        e.SetSize(side, side, 32);
        EXPECT_TRUE(a.Image().IsLocked());
        EXPECT_FALSE(b.Image().IsLocked());
        EXPECT_EQ(rows.Get(3, 0), 0x00112233u);
        EXPECT_EQ(rows.Row(0)[12], 0x33);
    }
    EXPECT_EQ(a.Image().PinCount(), 0);
    f.SetSize(side, side, 32);
    EXPECT_FALSE(a.Image().IsLocked());
    EXPECT_EQ(a.GetPixel(3, 0), 0x00112233u);

    // Written rows of a surface that shares its image are its own.
    TDIB shown, sharer;
    shown.SetSize(4, 4, 24);
    shown.SetPixel(1, 1, 0x010203);
    sharer.Assign(&shown);
    {
        const TDIBRows rows(sharer, true);
        rows.Set(1, 1, 0x0A0B0C);
    }
    EXPECT_NE(&sharer.Image(), &shown.Image());
    EXPECT_EQ(shown.GetPixel(1, 1), 0x010203u);
    EXPECT_EQ(sharer.GetPixel(1, 1), 0x0A0B0Cu);
    // A pin the surface held before the rows stays after them.
    shown.GetScanLine(0);
    { const TDIBRows rows(shown, false); }
    EXPECT_TRUE(shown.PixelsPinned());
    shown.ReleasePixelAccess();
    EXPECT_EQ(shown.Image().PinCount(), 0);
}

TEST(SwapStorage, EverythingPinnedExceedsTheBudgetForTheMoment) {
    TSwapMemoryBudgetScope inFiles(0); // what is tested here is the file-backed storage
    constexpr int32_t side = 5120;
    TDIB dibs[5];
    for (TDIB& dib : dibs) {
        dib.SetSize(side, side, 32);
        dib.GetTopPBits()[0] = 1;
    }
    for (TDIB& dib : dibs)
        EXPECT_TRUE(dib.Image().IsLocked());
    EXPECT_GT(MappedImageBytes(), MappedBudget);
}

TEST(SwapStorage, LargeSurfaceHoldsAPattern) {
    TSwapMemoryBudgetScope inFiles(0); // what is tested here is the file-backed storage
    // 16384 x 16384 at 32 bits: 1 GiB of pixels in swap storage.
    TDIB dib;
    dib.SetSize(16384, 16384, 32);
    ASSERT_TRUE(dib.Image().IsSwapImage());
    for (int32_t y = 0; y < dib.Height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(dib.GetScanLine(y));
        for (int32_t x = 0; x < dib.Width; ++x)
            row[x] = uint32_t(y) * 40503u + uint32_t(x);
    }
    bool ok = true;
    for (int32_t y = 0; y < dib.Height && ok; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(dib.GetScanLineReadOnly(y));
        for (int32_t x = 0; x < dib.Width; ++x)
            if (row[x] != uint32_t(y) * 40503u + uint32_t(x)) {
                ok = false;
                ADD_FAILURE() << "pixel " << x << ", " << y;
                break;
            }
    }
    EXPECT_EQ(dib.GetPixel(16383, 16383), 16383u * 40503u + 16383u);
}

TEST(SwapStorage, SurfacesOnSeveralThreads) {
    // The loader thread runs codecs beside the main thread: the empty image, the palette cache
    // and the mapped list are shared between them.
    auto work = [](int seed) {
        for (int i = 0; i < 300; ++i) {
            TDIB a;
            a.ColorTable[1] = MakeRGBQuad(uint8_t(seed), uint8_t(i), 0);
            a.SetSize(8 + i % 3, 8, 8);
            std::memset(a.GetPBits(), 0, static_cast<size_t>(a.Size));
            TDIB b;
            b.Assign(&a);
            b.SetPixel(2, 2, 2);
            EXPECT_EQ(a.GetPixel(2, 2), 0u);
            EXPECT_NE(a.GetPalette(), 0u);
            TDIB big;
            big.SetSize(300, 300, 32); // swap storage
            big.GetScanLine(299)[0] = 7;
            EXPECT_EQ(big.GetPixel(0, 299) & 0xFF, 7u);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(work, t);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(MappedImageCount(), 0);
}

namespace {

// Bytes of the surface's pixel memory that are in memory now (mincore: anonymous pages touched, or a
// file's pages in the page cache), read without writing or committing anything.
int64_t ResidentPixelBytes(TDIB& dib) {
    const auto page = static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
    const uint8_t* base = dib.GetPBitsReadOnly();
    const int64_t length = (dib.Size + page - 1) / page * page;
    std::vector<unsigned char> pages(static_cast<size_t>(length / page));
    if (::mincore(const_cast<uint8_t*>(base), static_cast<size_t>(length), pages.data()) != 0) return -1;
    int64_t resident = 0;
    for (unsigned char p : pages)
        resident += (p & 1) * page;
    return resident;
}

class DeferCommit : public ::testing::TestWithParam<bool> {};

} // namespace

// In memory and in a file alike: an image made in a TDeferCommitScope holds none of its memory until it is
// written, then the memory of what is written.
TEST_P(DeferCommit, ANewImageTakesMemoryOnlyWhenWritten) {
    TSwapMemoryBudgetScope budget(GetParam() ? SwapMemoryBudget() : 0);
    TDIBSurface surface;
    {
        TDeferCommitScope defer;
        surface.SetSize(2048, 1024, 24);
    }
    ASSERT_TRUE(surface.Image().IsSwapImage());
    EXPECT_EQ(surface.Image().SwapStream->InMemory(), GetParam());
    EXPECT_EQ(ResidentPixelBytes(surface), 0);
    surface.FillRect(Rect(0, 0, 2048, 512), 0x123456);
    const int64_t half = ResidentPixelBytes(surface);
    EXPECT_GE(half, surface.Size / 2 - 65536);
    surface.FillRect(surface.GetBounds(), 0x654321);
    EXPECT_GE(ResidentPixelBytes(surface), surface.Size - 4096);
    EXPECT_EQ(surface.GetPixel(0, 0), 0x654321u);
    EXPECT_EQ(surface.GetPixel(2047, 1023), 0x654321u);
}

INSTANTIATE_TEST_SUITE_P(InMemoryAndInFile, DeferCommit, ::testing::Bool());

TEST(RenewImage, LetsGoOfSharedPixelsWithoutTouchingTheOtherSharer) {
    for (int32_t depth : {8, 16, 24}) {
        SCOPED_TRACE(depth);
        TDIBSurface a;
        a.SetSize(800, 600, depth); // swap storage at every depth
        if (depth == 8) {
            a.ColorTable[7] = MakeRGBQuad(1, 2, 3);
            a.UpdatePalette();
        }
        a.FillRect(a.GetBounds(), 7);
        TDIBSurface b;
        b.ShareFrom(a);
        ASSERT_EQ(&a.Image(), &b.Image());
        RenewImage(b);
        EXPECT_NE(&a.Image(), &b.Image());
        EXPECT_EQ(b.Width, 800);
        EXPECT_EQ(b.Height, 600);
        EXPECT_EQ(GetDIBColorDepth(b), depth);
        EXPECT_TRUE(b.NowPixelFormat.SameMasks(a.NowPixelFormat));
        EXPECT_EQ(std::memcmp(b.ImageColorTable().data(), a.ImageColorTable().data(), sizeof(TColorTable)),
                  0);
        // Nothing was copied, and the renewed surface is its own.
        EXPECT_EQ(ResidentPixelBytes(b), 0);
        b.FillRect(b.GetBounds(), 2);
        EXPECT_EQ(a.GetPixel(5, 5), 7u);
        EXPECT_EQ(b.GetPixel(5, 5), 2u);
    }
    TDIBSurface empty;
    RenewImage(empty);
    EXPECT_TRUE(empty.GetEmpty());
}
