#pragma once
// Writing every frame of a document out: one file per frame, named by number or by frame name, or one
// sheet with the frames in a grid; beside either, a CSV table of the frames' properties. Windowless:
// the Export command asks where, this writes.
//
// File names made from frame names never leave the chosen folder (separators, NUL, "." and ".." are
// replaced) and never overwrite each other (a repeated name gets "_2", "_3", ...). A frame that
// cannot be written raises EExportError naming the file, after the CSV (when asked) is written for
// every frame, those not written without a file name; the files written before it stay. An export one
// of whose files would be the open document's own file writes nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "document/FileRegistry.h"
#include "platform/Exceptions.h"
#include "platform/Geometry.h"

namespace vell {

class TFrameList;

// What(): the language text Export/WriteFailed with the path.
VELL_DECLARE_ERROR(EExportError, EVellError);
// EExportError naming path, with the reason on a line of its own when one is given.
EExportError ExportWriteFailed(const std::string& path, const std::string& reason = {});
// Raises EExportError naming path, with the reason on a line of its own when one is given.
[[noreturn]] void RaiseExportWriteFailed(const std::string& path, const std::string& reason = {});

// The file types a frame or sheet is written as, with their dot: only types that hold one image.
const std::vector<std::string>& ExportExtensions();

// The columns of the CSV table, in table order; Column and Row belong to the sheet only.
enum TExportCsvItem : int32_t {
    ecName,
    ecTransparentColor,
    ecTransparentColorHex,
    ecDelay1000,
    ecDelay100,
    ecDelay60,
    ecDisposal,
    ecFileName,
    ecX,
    ecY,
    ecWidth,
    ecHeight,
    ecColumn,
    ecRow,
    ecItemCount
};
// The fixed key of an item ("Name", "TransparentColor(Hex)", ...).
const char* ExportCsvKey(int32_t item);
// The item's heading as the user reads it (a language text).
std::string ExportCsvText(int32_t item);
// Items a kind of export offers: 0..11 for files, all for a sheet.
int32_t ExportCsvItemsOf(int32_t kind);

// The per-type options the Export window keeps (its Option button edits them).
struct TExportFormatOptions {
    int32_t JpgQuality = 70;
    bool JpgProgressive = false;
    bool GifInterlaced = false;
    std::string GifComment;
    bool PngAlpha = false;
    bool TiffAlpha = false;
    bool TgaCompressed = false;
    bool TgaAlpha = false;
    bool BmpAlpha = false;
    bool IcoAlpha = false;
    bool CurAlpha = false;
    TPoint CurHotSpot{};
    uint8_t VelCompType = 0;
    uint8_t VelLevel = 70;
    int32_t VelCode = 0;
};
// The writers' options for the type extension names, with that type's alpha choice.
TFrameSaveParams ExportSaveParams(const TExportFormatOptions& formats, const std::string& extension);

struct TExportOptions {
    // 0 one file per frame, 1 one sheet.
    int32_t Kind = 0;
    // Sheet: columns (at least 1) and padding around every frame.
    int32_t Columns = 1;
    int32_t Padding = 0;
    // Files: names from the frames' names, else numbers StartNumber + i with at least Digits digits.
    bool NameByFrameName = false;
    std::string Prefix;
    // One of ExportExtensions (any case).
    std::string Extension = ".png";
    // Files: each frame's alpha also as an 8-bit BMP, "<name>_a.bmp".
    bool AlphaAsBmp = false;
    // Files: each frame cropped to its visible pixels.
    bool Trim = false;
    int32_t Digits = 0;
    int64_t StartNumber = 1;
    bool Csv = false;
    // Bit i ticks item i.
    uint32_t CsvItems = 0;
    // The writers' options; Alpha is the choice for the chosen type.
    TFrameSaveParams Format;
    // Numbered backups of every file about to be overwritten.
    bool Backup = true;
    // A file no output may take (the open document's own): an export that would write it raises
    // EExportError (Export/ReplacesDocument) before it writes anything.
    std::string KeepFile;
};

struct TExportResult {
    // Per frame: where it lies in the sheet, or the part written (trimmed or whole).
    std::vector<TRect> Rects;
    // Per frame: the file name written (without folder); the sheet's for every frame of a sheet.
    std::vector<std::string> FileNames;
    // Every file written, CSV included.
    std::vector<std::string> Written;
};

// Whether path names the file keep names, also through a link or another spelling of the path.
bool NamesSameFile(const std::string& path, const std::string& keep);
// The error an export gets for writing over path, the file it must keep.
EExportError ExportReplacesKept(const std::string& path);

// n in decimal, zero-padded to digits when it has fewer.
std::string ExportNumberName(int64_t n, int32_t digits);
// A name made safe as one file name in a folder: '/', '\\' and NUL become '_', and so do "." and "..".
std::string SafeFileNamePart(const std::string& name);
// The file name of every frame of doc (prefix + name + extension), made safe and unique.
std::vector<std::string> ExportFileNames(TFrameList& doc, const TExportOptions& options);

// Writes every frame of doc into folder (which must exist), then the CSV "<prefix>.csv" when asked.
TExportResult ExportFrameFiles(TFrameList& doc, const std::string& folder, const TExportOptions& options);
// Writes the sheet to fileName, then the CSV beside it (its extension replaced by ".csv") when asked.
TExportResult ExportFrameSheet(TFrameList& doc, const std::string& fileName, const TExportOptions& options);

// The CSV table's text: a heading line and one line per frame, ticked items only (X, Y, Width and
// Height when none of the kind's items is ticked), every field in double quotes (inner quotes doubled),
// lines ended by CR LF.
std::string ExportCsvTable(TFrameList& doc, const TExportResult& result, const TExportOptions& options);

} // namespace vell
