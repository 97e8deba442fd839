#include "document/UndoFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "document/FrameList.h"
#include "platform/Exceptions.h"
#include "services/Lang.h"

namespace vell {

TUndoRecordIO UndoRecordIO;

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
    if (header.Version != 200 || header.Width < 0 || header.Width > 65535 || header.Height < 0 ||
        header.Height > 65535 || !depthOk || header.Count != expectedCount)
        throw EReadError(UndoMessage("UndoFileBroken", "The undo data is damaged."));
    return header;
}

TUndoRecordHeader ReadUndoRecordFile(const std::string& fileName, int32_t expectedCount,
                                     TMemoryStream& data) {
    ReadUndoFile(fileName, data);
    return ReadUndoRecordHeader(data, expectedCount);
}

TUndoRecordHeader MakeUndoRecordHeader(TFrameList& doc, int32_t width, int32_t height, int32_t count) {
    TUndoRecordHeader header;
    header.Width = width;
    header.Height = height;
    header.Bpp = doc.GetBpp();
    header.Count = count;
    return header;
}

namespace {

template <typename Hook> const Hook& Need(const Hook& hook) {
    if (!hook) throw EStreamError(UndoMessage("UndoUnavailable", "The undo data cannot be written."));
    return hook;
}

void WriteAll(int fd, const std::string& fileName, TMemoryStream& data) {
    const uint8_t* p = data.Memory();
    int64_t left = data.GetSize();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(std::min<int64_t>(left, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EWriteError("Cannot write " + fileName + ": " + std::strerror(errno));
        p += n;
        left -= n;
    }
}

// Writes data through fd, closes it and removes path on any failure.
void FinishFile(int fd, const std::string& path, TMemoryStream& data) {
    try {
        WriteAll(fd, path, data);
    } catch (...) {
        ::close(fd);
        ::unlink(path.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        ::unlink(path.c_str());
        throw EWriteError("Cannot write " + path);
    }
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

std::unique_ptr<TFrameList> ReadUndoDocument(TStream& stream) {
    const auto& load = Need(UndoRecordIO.LoadDocument);
    auto scratch = std::make_unique<TFrameList>();
    load(*scratch, stream);
    return scratch;
}

void TakeUndoDocument(TFrameList& doc, TFrameList& scratch) {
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

void CreateUndoFile(const std::string& fileName, TMemoryStream& data) {
    // Without a work folder (the browser, before start-up) the name would land in the current folder.
    if (fileName.empty() || fileName.front() != '/')
        throw EFCreateError(UndoMessage("UndoNoWorkFolder", "There is no work folder for undo data."));
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(fileName).parent_path(), error);
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw EFCreateError("Cannot create file " + fileName + ": " + std::strerror(errno));
    FinishFile(fd, fileName, data);
}

void ReplaceUndoFile(const std::string& fileName, TMemoryStream& data) {
    // The new contents go to a file of their own first, so a failure leaves the old file whole.
    std::string base = fileName;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".und") == 0) base.resize(base.size() - 4);
    std::vector<char> name(base.begin(), base.end());
    const std::string pattern = "-XXXXXX.und";
    name.insert(name.end(), pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), 4); // exclusive, owner-only
    if (fd < 0) throw EFCreateError("Cannot create file " + fileName + ": " + std::strerror(errno));
    const std::string tempName(name.data());
    FinishFile(fd, tempName, data);
    if (::rename(tempName.c_str(), fileName.c_str()) != 0) {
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
    data.Seek(0, soBeginning);
}

void DeleteUndoFile(const std::string& fileName) noexcept {
    if (!fileName.empty()) ::unlink(fileName.c_str());
}

} // namespace vell
