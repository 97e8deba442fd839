#pragma once
// Undo files: what file-backed undo steps keep on disk, and the seam through which they are written
// in the native record layouts. The file formats sit above the document model, so they fill
// UndoRecordIO at start-up; a step whose hook is missing raises instead of saving nothing.
//
// Files live in the instance's work folder and are created exclusively with owner-only permissions.
// Whole documents are written straight into their file and read straight from it into a scratch
// document, so a step holds no copy of the document in memory; nothing of a file reaches the document
// before all of it has been read.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Stream.h"

namespace vell {

class TCustomLayer;
class TFrame;
class TFrameList;

// The 40-byte record header in front of binary frame and layer records (version 200, the other bytes
// zero).
struct TUndoRecordHeader {
    int32_t Version = 200;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Bpp = 0;
    int32_t Count = 0;
};
constexpr int32_t UndoRecordHeaderSize = 40;

void WriteUndoRecordHeader(TStream& stream, const TUndoRecordHeader& header);
// Raises EReadError for a short or implausible header, or a record count other than expectedCount.
TUndoRecordHeader ReadUndoRecordHeader(TStream& stream, int32_t expectedCount);
// The whole undo file and its record header (expectedCount records); data stands after the header.
TUndoRecordHeader ReadUndoRecordFile(const std::string& fileName, int32_t expectedCount, TMemoryStream& data);
// A header for records of the document's depth with the given size.
TUndoRecordHeader MakeUndoRecordHeader(TFrameList& doc, int32_t width, int32_t height, int32_t count);

struct TUndoRecordIO {
    // The whole document in the current native generation (no block partition, no change grid).
    std::function<void(TFrameList& doc, TStream& stream)> SaveDocument;
    // Replaces the document's frames, SyncPal, BGColor and NotFillBG by the stream's.
    std::function<void(TFrameList& doc, TStream& stream)> LoadDocument;
    // One binary frame record (name, values, layers) written or read with header.
    std::function<void(TFrame& frame, TStream& stream, const TUndoRecordHeader& header)> WriteFrame;
    std::function<void(TFrame& frame, TStream& stream, const TUndoRecordHeader& header)> ReadFrame;
    // One binary layer record.
    std::function<void(TCustomLayer& layer, TStream& stream, const TUndoRecordHeader& header)> WriteLayer;
    std::function<void(TCustomLayer& layer, TStream& stream, const TUndoRecordHeader& header)> ReadLayer;
};

extern TUndoRecordIO UndoRecordIO;

// The language text [Message] key, english when no language provides it.
std::string UndoMessage(const char* key, const char* english);

// The hooks, raising EStreamError when the formats layer has not filled them.
void UndoSaveDocument(TFrameList& doc, TStream& stream);
void UndoWriteFrame(TFrame& frame, TStream& stream, const TUndoRecordHeader& header);
void UndoReadFrame(TFrame& frame, TStream& stream, const TUndoRecordHeader& header);
void UndoWriteLayer(TCustomLayer& layer, TStream& stream, const TUndoRecordHeader& header);
void UndoReadLayer(TCustomLayer& layer, TStream& stream, const TUndoRecordHeader& header);
// A whole document read into a scratch document (the stream fully parsed).
std::unique_ptr<TFrameList> ReadUndoDocument(TStream& stream);
// doc takes scratch's frames, SyncPal, BGColor and NotFillBG; nothing else of doc changes.
void TakeUndoDocument(TFrameList& doc, TFrameList& scratch);
// Reads a whole document into a scratch document first, so that a broken stream leaves doc alone;
// then doc takes its frames, SyncPal, BGColor and NotFillBG. Nothing else of doc changes.
void UndoLoadDocument(TFrameList& doc, TStream& stream);

// Writes the contents of an undo file into the stream it is given (buffered, straight to the file).
using TUndoFileWriter = std::function<void(TStream& stream)>;

// Creates the work folder when missing, then the file exclusively (owner-only) with what write puts
// into it. Raises EFCreateError when the file exists or cannot be made, or the name is not absolute (no
// work folder); a half-written file is removed.
void CreateUndoFile(const std::string& fileName, const TUndoFileWriter& write);
void CreateUndoFile(const std::string& fileName, TMemoryStream& data);
// Replaces an existing undo file through a new file renamed over it, so a failure leaves the old one.
void ReplaceUndoFile(const std::string& fileName, const TUndoFileWriter& write);
void ReplaceUndoFile(const std::string& fileName, TMemoryStream& data);
// The whole file; EFOpenError when it is missing.
void ReadUndoFile(const std::string& fileName, TMemoryStream& data);
// The file as a buffered stream read from the disk as it is parsed; EFOpenError when it is missing.
std::unique_ptr<TStream> OpenUndoFile(const std::string& fileName);

// The whole document into a new undo file, into an existing one (replacing it), and out of one into a
// scratch document (the file fully parsed).
void CreateUndoDocumentFile(const std::string& fileName, TFrameList& doc);
void ReplaceUndoDocumentFile(const std::string& fileName, TFrameList& doc);
std::unique_ptr<TFrameList> ReadUndoDocumentFile(const std::string& fileName);
// The document takes the file's (as UndoLoadDocument).
void LoadUndoDocumentFile(const std::string& fileName, TFrameList& doc);
// Exchanges the document with the one in the undo file: the file's is parsed and the current one safely
// in the file's place before the document changes, so a failure on the way leaves both as they were.
void SwapUndoDocumentFile(const std::string& fileName, TFrameList& doc);
// A missing file is no error.
void DeleteUndoFile(const std::string& fileName) noexcept;

} // namespace vell
