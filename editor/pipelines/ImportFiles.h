#pragma once
// Many image files as the frames of one image: the order people expect of numbered files, and the
// build itself. Windowless: the import window assembles the list, the document window shows the result.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

namespace vell {

class TFrameList;

// A file of the list that cannot be read; what() names it and says why.
VELL_DECLARE_ERROR(EImportError, EVellError);

// Where a smaller image sits inside the common frame size.
enum TPlaceAlign : uint8_t { paLeft = 0, paRight = 1, paTop = 2, paBottom = 3, paCenter = 4 };

// The whole image held by an import: every frame at the common size, at most this much pixel memory.
constexpr int64_t MaxImportPixelMemory = int64_t(4) << 30;

// Orders paths by their file names as people read numbered files: the name without its extension is
// taken as runs of digits and of other characters; digit runs compare by value (at any length, so
// "a9" < "a10" and "a01" ties with "a1"), other runs without regard to ASCII case, and a name that is
// a prefix of another comes first. Ties go to the extension without case, then to the exact file name
// and the exact path, so only equal paths compare equal and sorting is a strict weak order.
// Negative, 0 or positive as a is before, equal to or after b.
int NaturalFileCompare(const std::string& a, const std::string& b);
void SortFilesNaturally(std::vector<std::string>& paths);

// percent 0..100 over the whole import.
using TImportProgress = std::function<void(int32_t percent)>;

// Fills doc with every frame of every file in list order, each layer placed inside the largest width
// and height of all files (hAlign: paLeft, paRight or paCenter; vAlign: paTop, paBottom or paCenter),
// at the greatest depth (other depths converted colour by colour). The document takes the first file's
// settings (antialias, transparent float, background colour and fill; its palette is per frame). Files
// are read twice, so only one is held at a time; the chooser of multi-image files is not asked. A file
// that cannot be read raises EImportError naming it before doc is touched; a whole image over
// MaxImportPixelMemory raises EVellError. Any failure leaves doc empty. Out of memory is bad_alloc.
void ReadFilesAsFrames(TFrameList& doc, const std::vector<std::string>& names, TPlaceAlign hAlign,
                       TPlaceAlign vAlign, const TImportProgress& progress = {});

} // namespace vell
