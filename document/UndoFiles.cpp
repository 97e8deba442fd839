/*
 * Writes undo data to files and reads it back, as whole documents or as records with a small
 * checked header. The contents of documents, frames and layers pass through the hooks in
 * UndoRecordIO, which must be set before any of them is used. New files are written through a
 * buffered stream and removed again if writing fails. Replacing goes through a temporary file and
 * a rename, and loading fills a scratch document first, so an error while reading or writing
 * leaves the open document and the old file as they were.
 */
#include "document/UndoFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "document/FrameList.h"
#include "platform/Exceptions.h"
#include "services/Lang.h"

namespace vell {

TUndoRecordIO UndoRecordIO;

// Falls back to the English text when there is no language manager or it has nothing for the key.
std::string UndoMessage(const char* key, const char* english) {
    if (LangManager) {
        std::string text = LangManager->GetText("Message", key);
        if (!text.empty()) return text;
    }
    return english;
}

void WriteUndoRecordHeader(TStream& stream, const TUndoRecordHeader& header) {
    uint8_t bytes[UndoRecordHeaderSize] = {};
    const int32_t fields[] = {header.Version, header.Width, header.Height, header.Bpp, header.Count};
    // Five fields of 4 bytes, lowest byte first whatever the machine's byte order: 200 is written
    // as C8 00 00 00. UndoRecordHeaderSize has to be at least 20.
    for (size_t i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<uint8_t>(static_cast<uint32_t>(fields[i]) >> (8 * b));
    stream.WriteBuffer(bytes, UndoRecordHeaderSize);
}

TUndoRecordHeader ReadUndoRecordHeader(TStream& stream, int32_t expectedCount) {
    uint8_t bytes[UndoRecordHeaderSize];
    stream.ReadBuffer(bytes, UndoRecordHeaderSize);
    auto field = [&bytes](int i) {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b)
            v |= uint32_t(bytes[i * 4 + b]) << (8 * b);
        return static_cast<int32_t>(v);
    };
    TUndoRecordHeader header{field(0), field(1), field(2), field(3), field(4)};
    const int32_t bpp = header.Bpp;
    const bool depthOk = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
    // The header is checked before anyone sizes anything by it: a negative or oversized dimension,
    // an unknown depth or a count other than the caller's expected one raises a read error.
    if (header.Version != 200 || header.Width < 0 || header.Width > 65535 || header.Height < 0 ||
        header.Height > 65535 || !depthOk || header.Count != expectedCount)
        throw EReadError(UndoMessage("UndoFileBroken", "The undo data is damaged."));
    return header;
}

TUndoRecordHeader ReadUndoRecordFile(const std::string& fileName, int32_t expectedCount,
                                     TMemoryStream& data) {
    ReadUndoFile(fileName, data);
    // The data is left positioned just behind the header, where the caller goes on reading.
    return ReadUndoRecordHeader(data, expectedCount);
}

TUndoRecordHeader MakeUndoRecordHeader(TFrameList& doc, int32_t width, int32_t height, int32_t count) {
    // Version keeps the default of the struct; the reader above accepts 200 and nothing else.
    TUndoRecordHeader header;
    header.Width = width;
    header.Height = height;
    header.Bpp = doc.GetBpp();
    header.Count = count;
    return header;
}

namespace {

// Hands back the hook by reference, or raises if it is empty, so a call through an unset hook ends
// in a stream error with a readable message.
template <typename Hook> const Hook& Need(const Hook& hook) {
    if (!hook) throw EStreamError(UndoMessage("UndoUnavailable", "The undo data cannot be written."));
    return hook;
}

void WriteAll(int fd, const std::string& fileName, const uint8_t* p, int64_t left) {
    while (left > 0) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped, with
        // at most 1 GiB per call. A call interrupted by a signal is repeated; a result of 0 counts
        // as failure, as the loop could otherwise run forever.
        const ssize_t n = ::write(fd, p, static_cast<size_t>(std::min<int64_t>(left, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EWriteError("Cannot write " + fileName + ": " + std::strerror(errno));
        p += n;
        left -= n;
    }
}

// An undo file read or written through a buffer of its own: the records are many small fields between
// large planes, and a whole document goes to the disk as it is written instead of into memory first.
class TUndoFileStream : public TStream {
public:
    TUndoFileStream(int fd, std::string fileName, bool writing)
        : FFd(fd), FFileName(std::move(fileName)), FWriting(writing), FBuffer(BufferSize) {}
    // Owns the descriptor. Bytes still in the buffer are not written here, because a destructor
    // could not report a failure; a writer has to call Close.
    ~TUndoFileStream() override {
        if (FFd >= 0) ::close(FFd);
    }
    TUndoFileStream(const TUndoFileStream&) = delete;
    TUndoFileStream& operator=(const TUndoFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override {
        if (FWriting) return 0;
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        // Goes on until count is reached or the file ends, so a short result means the end of the
        // file; read errors raise.
        while (done < count) {
            if (FStart == FEnd) {
                // Large reads skip the buffer.
                if (count - done >= int64_t(BufferSize)) {
                    const int64_t n = ReadSome(out + done, count - done);
                    if (n == 0) break;
                    done += n;
                    continue;
                }
                FStart = 0;
                FEnd = static_cast<size_t>(ReadSome(FBuffer.data(), int64_t(BufferSize)));
                if (FEnd == 0) break;
            }
            // Takes what the buffer has, at most what is still wanted. A request for 100 bytes
            // with 30 left copies 30, refills and copies 70.
            const size_t n = std::min<size_t>(FEnd - FStart, static_cast<size_t>(count - done));
            std::memcpy(out + done, FBuffer.data() + FStart, n);
            FStart += n;
            done += static_cast<int64_t>(n);
        }
        return done;
    }

    int64_t Write(const void* buffer, int64_t count) override {
        if (!FWriting) return 0;
        const auto* in = static_cast<const uint8_t*>(buffer);
        // Flushing before the new bytes are stored or written directly keeps them in order in the
        // file. A block of BufferSize or more therefore finds the buffer empty and can go straight
        // to the disk.
        if (FEnd + static_cast<size_t>(count) > BufferSize) Flush();
        if (count >= int64_t(BufferSize)) {
            WriteAll(FFd, FFileName, in, count);
            FFilePos += count;
        } else {
            std::memcpy(FBuffer.data() + FEnd, in, static_cast<size_t>(count));
            FEnd += static_cast<size_t>(count);
        }
        return count;
    }

    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        // The caller's position differs from the file's own offset by what the buffer holds:
        // pending bytes lie ahead of it when writing, unread bytes behind it when reading. With
        // the file at 1000 and 300 bytes unread, the position is 700.
        const int64_t here = FWriting ? FFilePos + int64_t(FEnd) : FFilePos - int64_t(FEnd - FStart);
        int64_t target = offset;
        if (origin == soCurrent) target = here + offset;
        else if (origin == soEnd) target = GetSize() + offset;
        // Asking for the current position costs no flush and no system call.
        if (target == here) return here;
        if (target < 0) throw EReadError("Cannot seek in " + FFileName);
        if (FWriting) {
            // The pending bytes belong at the old offset, so they go out before it moves.
            Flush();
        } else if (target >= FFilePos - int64_t(FEnd) && target <= FFilePos) {
            // Within the bytes read ahead.
            FStart = static_cast<size_t>(target - (FFilePos - int64_t(FEnd)));
            return target;
        } else {
            FStart = FEnd = 0;
        }
        if (::lseek(FFd, target, SEEK_SET) < 0) throw EReadError("Cannot seek in " + FFileName);
        FFilePos = target;
        return target;
    }

    int64_t GetSize() override {
        struct stat st {};
        if (::fstat(FFd, &st) != 0) throw EReadError("Cannot read file " + FFileName);
        // When writing, pending bytes may reach past what the disk has, while after a seek back
        // the file may be longer than the position; the larger one is the size.
        return std::max<int64_t>(st.st_size, FWriting ? FFilePos + int64_t(FEnd) : 0);
    }

    // Writes what the buffer holds and closes the file, raising when either fails.
    void Close() {
        Flush();
        const int fd = FFd;
        // Cleared before closing, so the destructor does not close the same number a second time,
        // even if close fails. If the flush raises, the descriptor is still set and the destructor
        // closes it.
        FFd = -1;
        if (::close(fd) != 0) throw EWriteError("Cannot write " + FFileName);
    }

private:
    static constexpr size_t BufferSize = size_t(1) << 20;

    int64_t ReadSome(uint8_t* into, int64_t count) {
        for (;;) {
            const ssize_t n = ::read(FFd, into, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw EReadError("Cannot read file " + FFileName);
            // FFilePos moves with each read; at the end of the file n is 0 and it stays.
            FFilePos += n;
            return n;
        }
    }

    void Flush() {
        // Does nothing on a reading stream, where FEnd marks bytes read and not bytes to write.
        if (!FWriting || FEnd == 0) return;
        WriteAll(FFd, FFileName, FBuffer.data(), int64_t(FEnd));
        FFilePos += int64_t(FEnd);
        FEnd = 0;
    }

    int FFd = -1;
    std::string FFileName;
    bool FWriting = false;
    std::vector<uint8_t> FBuffer;
    // Reading: the unread bytes are FBuffer[FStart, FEnd); writing: FBuffer[0, FEnd) waits for the file.
    size_t FStart = 0;
    size_t FEnd = 0;
    // Where the file's own offset is.
    int64_t FFilePos = 0;
};

// Fills the file at path through fd with what write gives; closes it and removes path on any failure.
void FinishFile(int fd, const std::string& path, const TUndoFileWriter& write) {
    // Takes over fd: the stream closes it on every way out.
    TUndoFileStream stream(fd, path, true);
    try {
        write(stream);
        stream.Close();
    } catch (...) {
        ::unlink(path.c_str());
        // The caller gets the original error, after the incomplete file is gone.
        throw;
    }
}

TUndoFileWriter WriterOf(TMemoryStream& data) {
    // Holds a reference, so data must outlive the writer. It writes the whole memory from its
    // start, whatever the stream's position is.
    return [&data](TStream& stream) { stream.WriteBuffer(data.Memory(), data.GetSize()); };
}

} // namespace

void UndoSaveDocument(TFrameList& doc, TStream& stream) {
    Need(UndoRecordIO.SaveDocument)(doc, stream);
}

void UndoWriteFrame(TFrame& frame, TStream& stream, const TUndoRecordHeader& header) {
    Need(UndoRecordIO.WriteFrame)(frame, stream, header);
}

void UndoReadFrame(TFrame& frame, TStream& stream, const TUndoRecordHeader& header) {
    Need(UndoRecordIO.ReadFrame)(frame, stream, header);
}

void UndoWriteLayer(TCustomLayer& layer, TStream& stream, const TUndoRecordHeader& header) {
    Need(UndoRecordIO.WriteLayer)(layer, stream, header);
}

void UndoReadLayer(TCustomLayer& layer, TStream& stream, const TUndoRecordHeader& header) {
    Need(UndoRecordIO.ReadLayer)(layer, stream, header);
}

// The document is built apart from the open one, so damaged data raises before anything the user
// has open is changed.
std::unique_ptr<TFrameList> ReadUndoDocument(TStream& stream) {
    const auto& load = Need(UndoRecordIO.LoadDocument);
    auto scratch = std::make_unique<TFrameList>();
    load(*scratch, stream);
    return scratch;
}

void TakeUndoDocument(TFrameList& doc, TFrameList& scratch) {
    // These two settings stay those of the open document: they are saved around the assignment and
    // put back.
    const bool antialias = doc.Antialias;
    const bool transparentFloat = doc.TransparentFloat;
    doc.AssignFrom(scratch, true);
    doc.Antialias = antialias;
    doc.TransparentFloat = transparentFloat;
}

void UndoLoadDocument(TFrameList& doc, TStream& stream) {
    std::unique_ptr<TFrameList> scratch = ReadUndoDocument(stream);
    TakeUndoDocument(doc, *scratch);
}

void CreateUndoFile(const std::string& fileName, const TUndoFileWriter& write) {
    // Without a work folder (the browser, before start-up) the name would land in the current folder.
    if (fileName.empty() || fileName.front() != '/')
        throw EFCreateError(UndoMessage("UndoNoWorkFolder", "There is no work folder for undo data."));
    std::error_code error;
    // A failure here is not reported by itself; the open below then fails and names the file.
    std::filesystem::create_directories(std::filesystem::path(fileName).parent_path(), error);
    // O_EXCL makes an existing file an error instead of overwriting it, and 0600 gives access to
    // the owner alone.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw EFCreateError("Cannot create file " + fileName + ": " + std::strerror(errno));
    FinishFile(fd, fileName, write);
}

void CreateUndoFile(const std::string& fileName, TMemoryStream& data) {
    CreateUndoFile(fileName, WriterOf(data));
}

void ReplaceUndoFile(const std::string& fileName, TMemoryStream& data) {
    ReplaceUndoFile(fileName, WriterOf(data));
}

void ReplaceUndoFile(const std::string& fileName, const TUndoFileWriter& write) {
    // The new contents go to a file of their own first, so a failure leaves the old file whole.
    std::string base = fileName;
    // The temporary name stays in the same folder, which lets the rename replace the old file in
    // one step: a/b.und becomes a/b-XXXXXX.und, with the X's filled in by mkstemps.
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".und") == 0) base.resize(base.size() - 4);
    std::vector<char> name(base.begin(), base.end());
    const std::string pattern = "-XXXXXX.und";
    name.insert(name.end(), pattern.begin(), pattern.end());
    // mkstemps changes the name in place and needs a terminated, writable string; its 4 is the
    // length of the .und suffix.
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), 4); // exclusive, owner-only
    if (fd < 0) throw EFCreateError("Cannot create file " + fileName + ": " + std::strerror(errno));
    const std::string tempName(name.data());
    FinishFile(fd, tempName, write);
    if (::rename(tempName.c_str(), fileName.c_str()) != 0) {
        // Saved first, as unlink may change errno before the message is built.
        const int code = errno;
        ::unlink(tempName.c_str());
        throw EFCreateError("Cannot create file " + fileName + ": " + std::strerror(code));
    }
}

void ReadUndoFile(const std::string& fileName, TMemoryStream& data) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFOpenError("Cannot open file " + fileName + ": " + std::strerror(errno));
    data.Clear();
    uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            throw EReadError("Cannot read file " + fileName);
        }
        if (n == 0) break;
        data.WriteBuffer(buffer, n);
    }
    ::close(fd);
    // Back to the start, so the caller can read the header at once.
    data.Seek(0, soBeginning);
}

std::unique_ptr<TStream> OpenUndoFile(const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFOpenError("Cannot open file " + fileName + ": " + std::strerror(errno));
    // The caller owns the stream, and destroying it closes the file.
    return std::make_unique<TUndoFileStream>(fd, fileName, false);
}

void CreateUndoDocumentFile(const std::string& fileName, TFrameList& doc) {
    // The document goes through the stream's buffer to the disk. If the save hook is missing, the
    // file just created is removed again.
    CreateUndoFile(fileName, [&doc](TStream& stream) { UndoSaveDocument(doc, stream); });
}

void ReplaceUndoDocumentFile(const std::string& fileName, TFrameList& doc) {
    ReplaceUndoFile(fileName, [&doc](TStream& stream) { UndoSaveDocument(doc, stream); });
}

// The document is complete on return, so the file can be closed here and replaced afterwards.
std::unique_ptr<TFrameList> ReadUndoDocumentFile(const std::string& fileName) {
    std::unique_ptr<TStream> stream = OpenUndoFile(fileName);
    return ReadUndoDocument(*stream);
}

void LoadUndoDocumentFile(const std::string& fileName, TFrameList& doc) {
    std::unique_ptr<TStream> stream = OpenUndoFile(fileName);
    UndoLoadDocument(doc, *stream);
}

void SwapUndoDocumentFile(const std::string& fileName, TFrameList& doc) {
    // The order matters: the stored document is read before its file is replaced, and the open
    // document is saved before it is overwritten. If reading or writing raises, the open document
    // has not changed. Afterwards the file holds the former state, so a second call swaps back.
    std::unique_ptr<TFrameList> other = ReadUndoDocumentFile(fileName);
    ReplaceUndoDocumentFile(fileName, doc);
    TakeUndoDocument(doc, *other);
}

void DeleteUndoFile(const std::string& fileName) noexcept {
    // The result is ignored, so deleting a file that is already gone is no error.
    if (!fileName.empty()) ::unlink(fileName.c_str());
}

} // namespace vell
