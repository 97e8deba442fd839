#pragma once
// The stream family every codec, native file, undo file and clipboard block goes through.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

namespace vell {

// A FIFO, device, socket or folder where a file was expected: refused before anything could block on it
// or replace it.
VELL_DECLARE_ERROR(ENotRegularFile, EFOpenError);

// Looks up a user text (section, key, the English text when the language has none). The language layer
// installs it, so that the refusals of this family read in the user's language; without it the English
// text is used.
using TStreamTextLookup = std::string (*)(const char* section, const char* key, const char* fallback);
void SetStreamTextLookup(TStreamTextLookup lookup);

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
    virtual ~TStream() = default;

    // Transfers at most count bytes; returns how many moved.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Returns the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    virtual int64_t GetSize();
    virtual void SetSize(int64_t newSize);
    int64_t GetPosition() { return Seek(0, soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, soBeginning); }

    // Raise EReadError / EWriteError on a short transfer.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source (count 0: from source's start to its end). Returns bytes copied.
    int64_t CopyFrom(TStream& source, int64_t count);

    // Little-endian helpers for the binary formats.
    uint8_t ReadU8();
    uint16_t ReadU16();
    uint32_t ReadU32();
    int32_t ReadI32() { return static_cast<int32_t>(ReadU32()); }
    void WriteU8(uint8_t v);
    void WriteU16(uint16_t v);
    void WriteU32(uint32_t v);
    void WriteI32(int32_t v) { WriteU32(static_cast<uint32_t>(v)); }
};

// A growable block of memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t newSize) override;

    uint8_t* Memory() { return FData.data(); }
    const uint8_t* Memory() const { return FData.data(); }
    void Clear();
    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& dest);
    void LoadFromFile(const std::string& fileName);
    // Writes through a temporary file and a rename, so the old file survives a failure.
    void SaveToFile(const std::string& fileName);
    std::vector<uint8_t>& Data() { return FData; }

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

// A read-only view of bytes owned elsewhere.
class TReadOnlyMemoryStream : public TStream {
public:
    TReadOnlyMemoryStream(const void* data, int64_t size)
        : FData(static_cast<const uint8_t*>(data)), FSize(size) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return FSize; }

private:
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPosition = 0;
};

enum TFileMode : uint32_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmCreate = 0xFF00,
};

// A file on disk. fmCreate truncates or creates the file in place; writers of user files use
// TSafeFileStream instead. Anything but a regular file is refused with ENotRegularFile (opening a FIFO
// would otherwise wait for a writer for good).
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, uint32_t mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;
    const std::string& FileName() const { return FFileName; }
    int Handle() const { return FHandle; }

protected:
    TFileStream() = default;
    std::string FFileName;
    int FHandle = -1;
};

// Writes a new file beside the target and renames it over the target on Commit, so a failure
// at any point leaves the old file whole. Where the file system allows it, the new file has no name
// until Commit, so even a killed process leaves nothing behind; elsewhere it has a temporary name,
// removed without Commit. The new file takes the permissions of the file it replaces. A target that
// exists and is not a regular file (a FIFO, a device), or whose links loop, is refused with
// ENotRegularFile. From its making until its rename over the target (or its removal) the new file is held
// under an open-file-description write lock, so that a look from any process, machine or container that
// shares the folder tells it from one a killed writer left (platform/LeftTemporaries.h).
class TSafeFileStream : public TFileStream {
public:
    explicit TSafeFileStream(const std::string& fileName);
    ~TSafeFileStream() override;
    // Flushes, syncs and renames over the target. Raises EWriteError on failure. Without sync the
    // file is renamed at once, the disk catching up in its own time: for files that are only a record.
    void Commit(bool sync = true);
    const std::string& TargetName() const { return FTarget; }
    // Large writes start going to the disk a piece at a time while the rest is still being written,
    // so that Commit's sync has less left to wait for.
    int64_t Write(const void* buffer, int64_t count) override;

private:
    // Gives the anonymous file a temporary name beside the target; 0 or the errno.
    int LinkAnonymous();

    // Takes the writer's lock on the new file and keeps a second handle on it, so that the lock outlives
    // Commit's close of FHandle (which reports a late write error) until the last rename is done.
    void HoldWriterLock();
    void LetGoOfWriterLock();

    std::string FTarget;
    // -1 when the file system took no lock.
    int FLockHandle = -1;
    bool FCommitted = false;
    // The file has no name yet (FFileName is then the target's).
    bool FAnonymous = false;
    // Where the written bytes not yet sent towards the disk begin.
    int64_t FUnsentFrom = 0;
};

// Where a save lets go of the large file it replaced (its last close frees the file's blocks, a tenth
// of a second or more for hundreds of megabytes): by default inside Commit, as part of the save's
// cost; with aside set (a window program, whose interface should not wait for it) on a thread of its
// own, started for that one close.
void SetReplacedFilesLetGoAside(bool aside);

// Raises ENotRegularFile when fileName (followed through links) exists and is not a regular file, or
// when its links loop: saving must not replace a FIFO, a device, a folder or a link by a file.
void CheckReplaceableFile(const std::string& fileName);
// Whether fileName is an existing file that its permissions keep this user from writing (for the
// superuser: one without any write permission).
bool IsReadOnlyFile(const std::string& fileName);

bool FileExists(const std::string& fileName);

} // namespace vell
