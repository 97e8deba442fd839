/*
 * Exercises the memory and file streams, above all the saving stream that leaves its target alone
 * until Commit, along with rounding and printf-style formatting. A save is built on the target's
 * path, written, then committed; a stream that goes out of scope uncommitted must leave the old
 * file as it was. The file tests work in temporary folders and judge the outcome from outside, by
 * bytes, modes, folder listings and open handles. Some change state of the whole process, such as
 * the umask or the text lookup, and must put it back for the tests that follow.
 */
#include "platform/Exceptions.h"
#include "platform/MathUtil.h"
#include "platform/Stream.h"
#include "platform/StrFormat.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vell;

TEST(MemoryStream, WriteReadSeekAndShortReadRaises) {
    TMemoryStream m;
    m.WriteU32(0x11223344);
    m.WriteU16(0xABCD);
    m.WriteU8(7);
    // Four, two and one bytes.
    EXPECT_EQ(m.GetSize(), 7);
    EXPECT_EQ(m.Memory()[0], 0x44); // little-endian
    m.SetPosition(0);
    EXPECT_EQ(m.ReadU32(), 0x11223344u);
    EXPECT_EQ(m.ReadU16(), 0xABCDu);
    EXPECT_EQ(m.ReadU8(), 7u);
    // The seven bytes are used up, so a typed read raises instead of returning a made-up value.
    EXPECT_THROW(m.ReadU8(), EReadError);
    // 7 - 100 would be negative; the position stops at 0.
    EXPECT_EQ(m.Seek(-100, soCurrent), 0);
    // Writing past the end leaves a zero-filled gap.
    m.Seek(10, soBeginning);
    m.WriteU8(1);
    // The seek to 10 was not clamped to the old size of 7: the byte went to offset 10, which makes
    // 11 bytes. Offsets 7 to 9 are the gap.
    EXPECT_EQ(m.GetSize(), 11);
    EXPECT_EQ(m.Memory()[8], 0);
}

TEST(ReadOnlyMemoryStream, ClampsAndRefusesWrites) {
    const char data[] = "abcdef";
    // The length 6 leaves out the terminating zero of the array.
    TReadOnlyMemoryStream s(data, 6);
    EXPECT_EQ(s.Seek(100, soBeginning), 6);
    EXPECT_EQ(s.Seek(-2, soEnd), 4);
    char buf[8] = {};
    // From position 4 only two bytes remain. Read reports the short count without raising, unlike
    // ReadU8 above. The zeroed buffer ends the text for the next check.
    EXPECT_EQ(s.Read(buf, 8), 2);
    EXPECT_STREQ(buf, "ef");
    EXPECT_THROW(s.WriteBuffer("x", 1), EWriteError);
}

TEST(FileStream, MissingFileAndFolderRaiseOpenError) {
    test::TempDir dir;
    EXPECT_THROW(TFileStream(dir.File("none"), fmOpenRead), EFOpenError);
    // The system lets a folder be opened for reading, so the stream has to refuse it by itself.
    EXPECT_THROW(TFileStream(dir.Path(), fmOpenRead), EFOpenError);
}

TEST(FileStream, AFifoIsRefusedAtOnceInEveryMode) {
    test::TempDir dir;
    const std::string fifo = dir.File("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A plain open of a FIFO for reading or for writing waits for the other end, which would hang
    // the program. The refusal must therefore come without such a wait in each mode.
    for (uint32_t mode : {fmOpenRead, fmOpenWrite, fmOpenReadWrite, fmCreate}) {
        // Stays empty if nothing is thrown, so the text check below fails as well.
        std::string failure;
        const bool ended = test::EndsWithoutFifoPeer(fifo, [&] {
            try {
                TFileStream s(fifo, mode);
                uint8_t byte;
                s.Read(&byte, 1);
            } catch (const ENotRegularFile& e) {
                failure = e.what();
            }
        });
        EXPECT_TRUE(ended) << "blocked, mode " << mode;
        EXPECT_NE(failure.find("not a regular file"), std::string::npos)
            << "mode " << mode << ": " << failure;
    }
    // The refusal is the user's language text once the language layer installs its lookup.
    SetStreamTextLookup([](const char* section, const char* key, const char*) {
        // The lookup returns a format, not a finished message: the stream puts the path in place
        // of %s.
        return std::string(section) + "/" + key + ": %s";
    });
    try {
        TFileStream s(fifo, fmOpenRead);
        ADD_FAILURE() << "a FIFO was opened";
    } catch (const ENotRegularFile& e) {
        EXPECT_EQ(std::string(e.what()), "Message/NotRegularFile: " + fifo);
    }
    // The lookup is shared by the whole process. Left in place, it would change the message that
    // the loop above looks for if the test is repeated.
    SetStreamTextLookup(nullptr);
    // Covers fmCreate too, which must not have put a regular file in its place.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "the FIFO must stay as it was";
}

TEST(SafeFileStream, FailureLeavesOldFileWholeAndCommitReplaces) {
    test::TempDir dir;
    std::string target = dir.File("doc.bin");
    test::WriteFileBytes(target, "old contents");
    {
        TSafeFileStream s(target);
        s.WriteBuffer("new", 3);
        // No commit: as if the writer failed half-way.
    }
    EXPECT_EQ(test::ReadFileBytes(target), "old contents");
    {
        TSafeFileStream s(target);
        s.WriteBuffer("new", 3);
        s.Commit();
    }
    EXPECT_EQ(test::ReadFileBytes(target), "new");
    // No temporary file is left behind either way.
    int count = 0;
    // The iterator also lists names that begin with a dot, so a hidden leftover would be counted.
    for (auto& e : std::filesystem::directory_iterator(dir.Path())) (void)e, ++count;
    EXPECT_EQ(count, 1);
}

TEST(SafeFileStream, LargeWritesInPiecesAndAPatchedHeaderComeBackWhole) {
    // More than two of the pieces the stream sends to the disk early, then a header written over.
    test::TempDir dir;
    const std::string target = dir.File("big.bin");
    // 20 MiB.
    std::string data(size_t(20) << 20, '\0');
    // The first term repeats every 256 bytes; the second shifts the pattern every 8 KiB. Offset 0
    // holds 0 and offset 8192 holds 1, so neighbouring blocks differ and a piece written one block
    // off is noticed.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + (i >> 13));
    {
        TSafeFileStream s(target);
        s.WriteBuffer("HEAD", 4);
        s.WriteBuffer(data.data(), int64_t(data.size()));
        // Goes back over bytes that may already have been sent to the disk.
        s.Seek(0, soBeginning);
        s.WriteBuffer("head", 4);
        // Without this seek "tail" would overwrite the data from offset 4 on.
        s.Seek(0, soEnd);
        s.WriteBuffer("tail", 4);
        s.Commit();
    }
    // Compared inside EXPECT_TRUE so that a failure does not print 20 MiB twice.
    EXPECT_TRUE(test::ReadFileBytes(target) == "head" + data + "tail");
}

TEST(SafeFileStream, UnwritableFolderRaisesCreateError) {
    // The error is due from the constructor, before anything is written.
    EXPECT_THROW(TSafeFileStream("/nonexistent-folder/x.bin"), EFCreateError);
}

TEST(MemoryStream, SaveToFileAndLoadBack) {
    test::TempDir dir;
    TMemoryStream m;
    m.WriteBuffer("hello", 5);
    m.SaveToFile(dir.File("a"));
    TMemoryStream r;
    r.LoadFromFile(dir.File("a"));
    // Fatal on failure, because the next line reads five bytes from the buffer.
    ASSERT_EQ(r.GetSize(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.Memory()), 5), "hello");
}

TEST(MathUtil, RoundsHalvesToEven) {
    // A half goes to the even neighbour: 1.5 and 2.5 both give 2. The values 2.49 and 2.51 show
    // that only exact halves are special.
    struct Case { double in; int32_t out; } cases[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {2.49, 2}, {2.51, 3}};
    for (auto c : cases) EXPECT_EQ(Round(c.in), c.out) << c.in;
}

TEST(StrFormat, FormatsLikePrintf) {
    // The precision sets the least number of digits, filled with zeros: 0xABC becomes 00000abc,
    // and 3 with %.02d becomes 03.
    EXPECT_EQ(Format("VellumarMapObj%.08x", 0xABCu), "VellumarMapObj00000abc");
    EXPECT_EQ(Format(".bk%.02d%s", 3, ".png"), ".bk03.png");
}

TEST(SafeFileStream, SavingThroughASymlinkKeepsTheLinkAndTheMode) {
    test::TempDir dir;
    std::string real = dir.File("real.bin");
    std::string link = dir.File("link.bin");
    test::WriteFileBytes(real, "old");
    ::chmod(real.c_str(), 0640);
    std::filesystem::create_symlink(real, link);
    {
        // Opened by the link's name. Putting the new file at that name would turn the link into a
        // regular file and leave real.bin with its old bytes.
        TSafeFileStream s(link);
        s.WriteBuffer("new", 3);
        s.Commit();
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(test::ReadFileBytes(real), "new");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The mode set on the old file must carry over to the new content.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(SafeFileStream, NewFileTakesTheUmask) {
    test::TempDir dir;
    // The umask belongs to the process, so it is put back before any check can leave the test
    // early.
    mode_t old = ::umask(027);
    {
        TSafeFileStream s(dir.File("new.bin"));
        // Nothing was written; the commit must still create an empty file.
        s.Commit();
    }
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("new.bin").c_str(), &st), 0);
    // 0666 without the bits of 027 is 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(SafeFileStream, AnythingButARegularFileIsNotReplaced) {
    test::TempDir dir;
    const std::string fifo = dir.File("pipe.vel");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, dir.File("to-pipe.vel"));
    // A link to a device: a save that followed it and swapped in a file would have to replace
    // /dev/null itself.
    std::filesystem::create_symlink("/dev/null", dir.File("to-device.vel"));
    std::filesystem::create_directory(dir.File("folder.vel"));
    // Links that lead round in a circle reach no file: the link must not become one.
    std::filesystem::create_symlink(dir.File("loop-b.vel"), dir.File("loop-a.vel"));
    std::filesystem::create_symlink(dir.File("loop-a.vel"), dir.File("loop-b.vel"));
    std::filesystem::create_symlink(dir.File("self.vel"), dir.File("self.vel"));
    for (const char* name : {"pipe.vel", "to-pipe.vel", "to-device.vel", "folder.vel", "loop-a.vel", "self.vel"}) {
        EXPECT_THROW(TSafeFileStream s(dir.File(name)), ENotRegularFile) << name;
        // The check alone must give the same verdict as building the stream.
        EXPECT_THROW(CheckReplaceableFile(dir.File(name)), ENotRegularFile) << name;
    }
    for (const char* name : {"loop-a.vel", "loop-b.vel", "self.vel"})
        EXPECT_TRUE(std::filesystem::is_symlink(dir.File(name))) << name;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    // A name that does not exist yet may be saved to.
    EXPECT_NO_THROW(CheckReplaceableFile(dir.File("new.vel")));
}

TEST(SafeFileStream, TheNewFileHasNoNameUntilCommit) {
    test::TempDir dir;
    // Probes for unnamed files in the very folder that the test uses, since support depends on the
    // file system.
    const int probe = ::open(dir.Path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "the file system has no anonymous files";
    ::close(probe);
    const std::string target = dir.File("doc.bin");
    test::WriteFileBytes(target, "old");
    ::chmod(target.c_str(), 0604);
    auto names = [&] {
        std::vector<std::string> list;
        for (auto& e : std::filesystem::directory_iterator(dir.Path()))
            list.push_back(e.path().filename());
        return list;
    };
    TSafeFileStream s(target);
    s.WriteBuffer("new", 3);
    // The three bytes are written, yet the folder shows only the old file.
    EXPECT_EQ(names(), std::vector<std::string>{"doc.bin"});
    s.Commit();
    // The stream is still alive here, so it is Commit that finishes the replacement, not the
    // destructor.
    EXPECT_EQ(names(), std::vector<std::string>{"doc.bin"});
    EXPECT_EQ(test::ReadFileBytes(target), "new");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
}

// Handles of this process on the file of that name that has been unlinked.
static int HandlesOnDeleted(const std::string& name) {
    int count = 0;
    // Each entry is a link to what the handle has open; Linux adds " (deleted)" to the path once
    // that name is unlinked.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With an error code, an entry that has vanished since it was listed is skipped instead of
        // raising.
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && target == name + " (deleted)") ++count;
    }
    return count;
}

TEST(SafeFileStream, ALargeReplacedFileStaysWholeForItsHoldersAndNoProcessIsStarted) {
    // Large enough that freeing it takes a while; inline, as a script run lets go of it, and aside, as
    // the window program does.
    for (const bool aside : {false, true}) {
        SCOPED_TRACE(aside ? "aside" : "inline");
        // A setting of the whole process, so it is set on each pass and reset after the loop.
        SetReplacedFilesLetGoAside(aside);
        test::TempDir dir;
        const std::string target = dir.File("big.bin");
        const std::string old(size_t(24) << 20, 'o');
        test::WriteFileBytes(target, old);
        const std::string kept = dir.File("kept.bin");
        // One holder by a second name, one by an open handle: neither may see the old bytes change.
        const std::string linked = dir.File("linked.bin");
        test::WriteFileBytes(kept, old);
        // A hard link: both names share one file, so overwriting in place would show through
        // linked.bin.
        ASSERT_EQ(::link(kept.c_str(), linked.c_str()), 0);
        // Opened before the save, so this handle stays on the old file after the name has moved to
        // the new one.
        const int held = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        // Orphans of anything the save started would come back here.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        for (const std::string& name : {target, kept}) {
            TSafeFileStream s(name);
            s.WriteBuffer("new", 3);
            s.Commit();
            EXPECT_EQ(test::ReadFileBytes(name), "new");
            // With WNOHANG a child still running would give 0 and an ended one its process id.
            // Only -1 with ECHILD means that there is no child at all.
            EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "the save started a process";
            EXPECT_EQ(errno, ECHILD);
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        // Once let go of, only the test's own handle keeps the old file.
        int holders = HandlesOnDeleted(target);
        // Letting go aside may finish after Commit returns, so this waits up to 500 times 10 ms,
        // about five seconds, until only the test's handle is left.
        for (int i = 0; i < 500 && holders > 1; ++i) {
            ::usleep(10000);
            holders = HandlesOnDeleted(target);
        }
        EXPECT_EQ(holders, 1);
        // One byte more than the old size, so that a file that had grown would be caught by the
        // count that pread returns.
        std::string through(old.size() + 1, '\0');
        EXPECT_EQ(::pread(held, through.data(), through.size(), 0), ssize_t(old.size()));
        through.resize(old.size());
        EXPECT_TRUE(through == old);
        ::close(held);
        EXPECT_TRUE(test::ReadFileBytes(linked) == old);
        int count = 0;
        for (auto& e : std::filesystem::directory_iterator(dir.Path()))
            (void)e, ++count;
        // big.bin, kept.bin and linked.bin.
        EXPECT_EQ(count, 3);
    }
    SetReplacedFilesLetGoAside(false);
}
