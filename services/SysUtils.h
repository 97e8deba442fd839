#pragma once
// Shared string, number, version, font and folder helpers.
//
// Narrow strings hold UTF-8. The "multibyte" routines step over whole UTF-8 sequences: a character
// is one sequence (a lead byte and the continuation bytes it announces), a stray or unannounced
// continuation byte is a character of its own. Character positions are 1-based.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MbString.h"

namespace vell {

// The code page the multibyte routines follow; UTF-8 here. Kept as a value for callers that show or
// store it; the stepping itself is always UTF-8.
constexpr uint32_t CP_UTF8 = 65001;
extern uint32_t MbCodePage;

// ---- multibyte (UTF-8) stepping -------------------------------------------------------------

// MbIsLeadByte, MbCharLen, MbLength and MbCharCodeAt come from platform/MbString.h (the raster core
// steps through text too).
// Byte position (1-based) of character charIndex; 1 for charIndex <= 1; Length + 1 when s has fewer
// characters.
int MbCharToBytePos(std::string_view s, int charIndex);
// True when byte index (1-based) continues the character started by an earlier byte. Raises
// EListError "Illegal Index" for an index outside 1..Length.
bool MbIsTrailByte(std::string_view s, int index);
// Character index of the first occurrence of sub that starts at a character boundary; 0 when there is
// none (or sub is empty).
int MbPos(std::string_view sub, std::string_view s);
// count characters from character index (an index below 1 counts as 1).
std::string MbCopy(std::string_view s, int index, int count);
// Removes count characters from character index, or everything from there when fewer remain. An index
// below 1 or past the end leaves s unchanged.
void MbDelete(std::string& s, int index, int count);
// Cuts s at its first character that is one of the characters of delims: returns the text before it
// and removes that text and the delimiter from s. Without such a character (or with empty delims) the
// whole of s is returned and s becomes empty.
std::string MbCutToken(std::string& s, std::string_view delims);
// The same with the token as an out parameter.
inline void MbCutToken(std::string& s, std::string_view delims, std::string& token) {
    token = MbCutToken(s, delims);
}

// ---- TTabStrings ----------------------------------------------------------------------------

// A list of strings that splits one line at a delimiter byte and joins it again.
class TTabStrings {
public:
    TTabStrings() = default;

    char Delimiter = '\t';

    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises EListError for an index outside 0..Count-1.
    const std::string& Get(int index) const;
    void Put(int index, const std::string& s);
    int Add(const std::string& s);
    void Clear() { FItems.clear(); }
    const std::vector<std::string>& Items() const { return FItems; }

    // Clears and splits s at every delimiter byte that stands at a character boundary. Two delimiters
    // in a row give an empty item; a delimiter at the very end adds no empty item after it.
    void SetDelimitedText(std::string_view s);
    // The items joined with the delimiter.
    std::string GetDelimitedText() const;
    // Item index, or empty past the last item (or below 0).
    std::string GetField(int index) const;

private:
    std::vector<std::string> FItems;
};

// ---- numbers and texts ----------------------------------------------------------------------

// Whole-number parsing as the settings and INI readers use it: optional leading blanks, a sign,
// decimal digits or a hexadecimal number written "$FF" or "0xFF"; the whole text must be used and the
// value must fit 32 bits.
bool TryStrToInt(std::string_view s, int32_t& value);
int32_t StrToIntDef(std::string_view s, int32_t defaultValue);
// Decimal text with "," between groups of three digits (1234567 gives "1,234,567").
std::string FormatThousands(int64_t value);

// Case-insensitive comparison and lower-casing of names (ASCII letters only; other bytes compare
// exactly, so both agree for every UTF-8 text).
std::string LowerCaseName(std::string_view s);
bool SameText(std::string_view a, std::string_view b);

// ---- versions -------------------------------------------------------------------------------

// Formats the first three dot-separated parts of a version as "%d.%.02d.%.02d" (a missing or
// non-numeric part counts as 0): "2.11.2.0" gives "2.11.02". An empty text gives an empty text.
std::string FormatVersionText(std::string_view dotted);
// Files on this platform carry no version resource: always empty.
std::string GetFileVersionText(const std::string& fileName);
// The running program's version (compiled in), formatted as FormatVersionText.
std::string GetAppVersionText();

// ---- fonts ----------------------------------------------------------------------------------

// Replaces list by the family names of the scalable fonts installed, sorted case-insensitively when
// sorted is set. Names beginning with '@' (vertical variants) are left out unless withVertical is
// set. Needs a QGuiApplication; without one the list comes back empty.
void GetTrueTypeFontNames(std::vector<std::string>& list, bool sorted, bool withVertical);

// ---- files and folders ----------------------------------------------------------------------

// Attribute bits of ListFiles' mask. Here read-only is "not writable by the owner", hidden is a name
// beginning with '.', and system, volume and archive never occur.
enum TFileAttr : uint32_t {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
};

std::string IncludeTrailingPathDelimiter(const std::string& path);

// A 32-bit FNV-1a hash of text: a short stable key for a path in a file name.
uint32_t TextHash(std::string_view text);

// Appends the full paths of folder's entries that match attrMask (see TFileAttr); plain files (no
// attribute at all) join when includePlain is set. clearAttributes makes read-only entries writable;
// foldersWithSlash appends '/' to folders; recurse walks each folder right after it (symbolic links to
// folders are listed but not entered). A missing folder adds nothing.
void ListFiles(const std::string& folder, uint32_t attrMask, bool includePlain, bool clearAttributes,
               bool foldersWithSlash, bool recurse, std::vector<std::string>& list, bool clearList);

// Shortcuts are symbolic links here: the resolved target of a link, empty when fileName is no link or
// its target cannot be resolved.
std::string ResolveShortcutTarget(const std::string& fileName);
// The same, for callers that resolve a shortcut file without any user interface.
std::string ResolveShortcutFile(const std::string& fileName);

} // namespace vell
