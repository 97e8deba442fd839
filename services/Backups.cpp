#include "services/Backups.h"

#include "platform/SafeRename.h"
#include "platform/StrFormat.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/SysUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <new>
#include <sys/stat.h>

namespace vell {

namespace fs = std::filesystem;

namespace {

constexpr int64_t CopyChunkSize = 10485760;
constexpr int64_t CopyChunkStep = 1048576;

std::string BackupText(const char* key) {
    return LangManager ? LangManager->GetTextNoAccel("Backup", key) : std::string(key);
}

// Warns without an owner window; detail (a path) goes on its own line before the text.
bool Fail(const std::string& detail, const char* key) {
    const std::string text = detail.empty() ? BackupText(key) : detail + "\n" + BackupText(key);
    ShowMessageBox(text, BackupText("Caption"), miWarning);
    return false;
}

// Any directory entry, a dangling link included.
bool EntryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Closes the gaps in fileName's numbered generations (a run killed between two moves leaves one, and so
// does a run killed after the moves whose new generation 1 had no name yet): each generation there moves
// down to the lowest free number, keeping their order, so the numbers tell the age again and the oldest
// goes only once every number is taken. A move that fails leaves the rest where they are.
void CloseGenerationGaps(const std::string& fileName, const std::string& backupFolder, int32_t generations) {
    int32_t free = 1;
    for (int32_t k = 1; k <= generations; ++k) {
        const std::string name = BackupFileName(fileName, backupFolder, k);
        if (!EntryExists(name)) continue;
        if (k != free && RenameNoReplace(name, BackupFileName(fileName, backupFolder, free)) != 0) return;
        ++free;
    }
}

// Reads a PNG chunk's length and type (8 bytes); false at the end of the file or where the rest of the
// file cannot hold the chunk.
bool NextPngChunk(TStream& file, int64_t size, uint8_t* head, int64_t& length) {
    if (file.Read(head, 8) != 8) return false;
    length = int64_t(head[0]) << 24 | int64_t(head[1]) << 16 | int64_t(head[2]) << 8 | head[3];
    return length + 4 <= size - file.GetPosition();
}

// Whether two PNG files show the same: the same chunks in the same order but for the time of the last
// change (tIME), which every save stamps anew. False for anything that is not whole PNG chunks.
bool SamePngChunks(TStream& fa, int64_t sizeA, TStream& fb, int64_t sizeB) {
    static const uint8_t Signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t sa[8], sb[8];
    fa.SetPosition(0);
    fb.SetPosition(0);
    if (fa.Read(sa, 8) != 8 || fb.Read(sb, 8) != 8 || std::memcmp(sa, Signature, 8) != 0 ||
        std::memcmp(sb, Signature, 8) != 0)
        return false;
    auto isTime = [](const uint8_t* head) { return std::memcmp(head + 4, "tIME", 4) == 0; };
    // The next chunk of a file that is not its time stamp; false after the last one.
    auto next = [&](TStream& file, int64_t size, uint8_t* head, int64_t& length, bool& broken) {
        while (true) {
            if (file.GetPosition() == size) return false;
            if (!NextPngChunk(file, size, head, length)) {
                broken = true;
                return false;
            }
            if (!isTime(head)) return true;
            file.Seek(length + 4, soCurrent);
        }
    };
    constexpr int64_t Piece = 1 << 16;
    std::vector<uint8_t> ba(Piece), bb(Piece);
    while (true) {
        uint8_t ha[8], hb[8];
        int64_t la = 0, lb = 0;
        bool brokenA = false, brokenB = false;
        const bool moreA = next(fa, sizeA, ha, la, brokenA), moreB = next(fb, sizeB, hb, lb, brokenB);
        if (brokenA || brokenB || moreA != moreB) return false;
        if (!moreA) return true;
        if (std::memcmp(ha, hb, 8) != 0) return false;
        // The data and the check sum.
        for (int64_t left = la + 4; left > 0;) {
            const int64_t n = std::min(left, Piece);
            fa.ReadBuffer(ba.data(), n);
            fb.ReadBuffer(bb.data(), n);
            if (std::memcmp(ba.data(), bb.data(), size_t(n)) != 0) return false;
            left -= n;
        }
    }
}

// Whether the files a and b hold the same version (both regular files that can be read): the same
// bytes, or PNG files that differ only in the time their save stamped on them. A save killed after its
// backup was made leaves the file as it was, and a save of an unchanged picture writes it again: the
// next backup would hold the same version again, and a distinct older one would go early.
bool SameContent(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode)) return false;
    try {
        TFileStream fa(a, fmOpenRead), fb(b, fmOpenRead);
        if (sa.st_size != sb.st_size) return SamePngChunks(fa, sa.st_size, fb, sb.st_size);
        constexpr int64_t Piece = 1 << 16;
        std::vector<uint8_t> ba(Piece), bb(Piece);
        for (int64_t left = sa.st_size; left > 0;) {
            const int64_t n = std::min(left, Piece);
            fa.ReadBuffer(ba.data(), n);
            fb.ReadBuffer(bb.data(), n);
            if (std::memcmp(ba.data(), bb.data(), size_t(n)) != 0)
                return SamePngChunks(fa, sa.st_size, fb, sb.st_size);
            left -= n;
        }
        // Grown meanwhile: not the same.
        uint8_t extra;
        return fa.Read(&extra, 1) == 0 && fb.Read(&extra, 1) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// The leftovers that could not be settled and have been said: each is said once in a run, not at every
// open and save in its folder.
std::mutex UnsettledSaidLock;
std::set<std::string> UnsettledSaid;

bool FirstTimeUnsettled(const std::string& path) {
    std::lock_guard<std::mutex> guard(UnsettledSaidLock);
    return UnsettledSaid.insert(path).second;
}

} // namespace

int64_t CopyStreamChunked(TStream& dest, TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
    }
    // An empty source needs no buffer at all.
    if (count <= 0) return 0;
    int64_t size = std::min(count, CopyChunkSize);
    std::unique_ptr<uint8_t[]> buffer;
    while (!buffer) {
        buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
        if (!buffer) {
            size -= CopyChunkStep;
            if (size <= 0) throw std::bad_alloc();
        }
    }
    for (int64_t left = count; left > 0;) {
        const int64_t n = std::min(left, size);
        source.ReadBuffer(buffer.get(), n);
        dest.WriteBuffer(buffer.get(), n);
        left -= n;
    }
    return count;
}

std::string BackupFileName(const std::string& fileName, const std::string& backupFolder, int32_t generation) {
    const fs::path path(fileName);
    std::error_code ec;
    fs::path folder = fs::absolute(path, ec).parent_path();
    if (const fs::path real = fs::weakly_canonical(folder, ec); !ec) folder = real;
    const std::string name = folder.filename().string();
    const std::string subfolder =
        (name.empty() ? std::string() : name + "-") + Format("%08x", unsigned(TextHash(folder.string())));
    return IncludeTrailingPathDelimiter(backupFolder) + subfolder + "/" + path.stem().string() +
           Format(".bk%.02d%s", generation, path.extension().string().c_str());
}

bool MakeBackup(const std::string& fileName, const std::string& backupFolder, int32_t generations) {
    if (generations <= 0 || !FileExists(fileName)) return true;
    generations = std::min(generations, MaxBackupGenerations);
    if (backupFolder.empty()) return Fail({}, "ErrorFolderNotExist");
    std::error_code ec;
    const std::string folder = fs::path(BackupFileName(fileName, backupFolder, 1)).parent_path().string();
    fs::create_directories(folder, ec);
    if (!fs::is_directory(backupFolder, ec)) return Fail({}, "ErrorFolderNotExist");
    if (!fs::is_directory(folder, ec)) return Fail(folder, "ErrorFolderNotExist");

    SettleLeftTemporaries(folder);
    CloseGenerationGaps(fileName, backupFolder, generations);
    // The newest generation holds this very content already (a save killed after its backup left the
    // file as it was): it is backed up, and no older generation goes for a copy of it.
    if (SameContent(fileName, BackupFileName(fileName, backupFolder, 1))) return true;
    try {
        TFileStream source(fileName, fmOpenRead);
        TSafeFileStream dest(BackupFileName(fileName, backupFolder, 1));
        CopyStreamChunked(dest, source, 0);
        // The generations move only now that the new one is written whole: a copy that cannot be read or
        // written moves none of them, which would leave generation 1 missing. A run killed among the moves
        // or before the rename below leaves a gap in the numbers, which the next backup here closes before
        // it moves anything (CloseGenerationGaps above). Where the new copy has a temporary name, it is
        // left whole under that name, which the next backup here gives generation 1's name when that is
        // free (SettleLeftTemporaries above); a nameless one goes with the killed run, a copy of a file the
        // save had not yet written over.
        const std::string oldest = BackupFileName(fileName, backupFolder, generations);
        if (EntryExists(oldest)) {
            fs::remove(oldest, ec);
            if (EntryExists(oldest)) return Fail(oldest, "ErrorCantDeleteFile");
        }
        for (int32_t k = generations; k >= 2; --k) {
            const std::string older = BackupFileName(fileName, backupFolder, k - 1);
            if (!EntryExists(older)) continue;
            // Generation k is free here (gone, or moved up just before).
            if (RenameNoReplace(older, BackupFileName(fileName, backupFolder, k)) != 0)
                return Fail(older, "ErrorCantRenameFile");
        }
        dest.Commit();
    } catch (const std::exception&) {
        return Fail(fileName, "ErrorCantCopyFile");
    }
    return true;
}

std::vector<std::string> SettleLeftTemporaries(const std::string& folder) {
    std::vector<std::string> said;
    for (const TLeftTemporary& left : FindLeftTemporaries(folder)) {
        const TSettledTemporary settled = SettleLeftTemporary(left);
        std::string text;
        switch (settled.Outcome) {
        case TLeftOutcome::Removed:
            continue;
        case TLeftOutcome::NamedTarget:
            text = LangOr("Message", "LeftTemporaryNamed",
                          "A save that was cut short left the whole file as %s; it now has the name it was "
                          "saved under: %s");
            break;
        case TLeftOutcome::KeptVisible:
            text = LangOr("Message", "LeftTemporaryKept",
                          "A save that was cut short left the whole file as %s; it is kept as %s");
            break;
        case TLeftOutcome::NotRemoved:
            if (!FirstTimeUnsettled(settled.Path)) continue;
            text = LangOr("Message", "LeftTemporaryNotRemoved",
                          "A save that was cut short left %s, which could not be removed: %s");
            break;
        case TLeftOutcome::NotNamed:
            if (!FirstTimeUnsettled(settled.Path)) continue;
            text = LangOr("Message", "LeftTemporaryNotNamed",
                          "A save that was cut short left %s, which could not be named: %s");
            break;
        }
        const bool failed =
            settled.Outcome == TLeftOutcome::NotRemoved || settled.Outcome == TLeftOutcome::NotNamed;
        const std::string second = failed ? std::string(std::strerror(settled.Error)) : settled.NewPath;
        text = FillText(text, {settled.Path, second});
        std::fprintf(stderr, "%s\n", text.c_str());
        said.push_back(text);
    }
    std::fflush(stderr);
    return said;
}

} // namespace vell
