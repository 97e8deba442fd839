/*
 * Keeps the list of image types the program can open, works out a file's type, and builds the
 * filter strings of the open, save and batch dialogs. The filter list starts from a fixed table,
 * and plug-in types join it through AddPlugInFilters and AddFilter, which also enters them in the
 * file registry. A mask belongs to the filter that claimed it first, so built-in types win over
 * plug-ins. InitFileTypes reads the plug-in host link while it runs, so SetPlugInHostLink has to
 * come first for plug-ins to load. The list and the link each have their own mutex, and registry
 * and plug-in calls are made with these released.
 */
#include "formats/FileTypes.h"

#include <cstring>

#include <sys/stat.h>

#include "document/FileRegistry.h"
#include "formats/OpenDispatcher.h"
#include "formats/SusiePlugIn.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "services/SysUtils.h"

namespace vell {

std::unique_ptr<TVellFileFilterList> FileFilterList;
std::unique_ptr<TDIBSurface> HatchPattern;
std::string SusiePlugInMask;
std::vector<std::string> FontNameList;

namespace {

// Sizes the table below. A surplus entry fails to compile, but a missing one leaves null Name and
// Masks pointers that the list's constructor would pass to AddFilter.
constexpr int32_t BuiltInTypeCount = 12;

struct TBuiltInType {
    const char* Name;
    const char* Masks;
};

// The order here is the order of the filters in the list, and so of the entries in the open and
// batch dialogs. GetSaveFilter repeats the same twelve types as literal text, so a change here
// needs one there.
constexpr TBuiltInType BuiltInTypes[BuiltInTypeCount] = {
    {"Vell", "*.vel"},        {"Bitmap", "*.bmp"},      {"Device Independent Bitmap", "*.dib"},
    {"ICON", "*.ico"},        {"Cursor", "*.cur"},      {"Animated Cursor", "*.ani"},
    {"JPEG", "*.jpg;*.jpeg"}, {"GIF", "*.gif"},         {"PNG", "*.png"},
    {"TGA", "*.tga"},         {"TIFF", "*.tif;*.tiff"}, {"AVI", "*.avi"},
};

// The open dialog's "All" entry falls back to every file beyond this.
constexpr size_t OpenMaskListLimit = 256;

std::mutex PlugInLinkLock;
TPlugInHostLink PlugInLink;

// Returns a copy, so a caller runs the callbacks without holding PlugInLinkLock.
TPlugInHostLink GetPlugInLink() {
    std::lock_guard<std::mutex> guard(PlugInLinkLock);
    return PlugInLink;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    // The cast matters where char is signed: bytes from 0x80 up, as in multibyte names, would be
    // negative there and be trimmed as blanks.
    while (b < e && static_cast<uint8_t>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<uint8_t>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

std::string Join(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

std::string FileNameExtension(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension, while "a.b/c.JPG"
    // gives ".jpg".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return LowerCaseName(fileName.substr(dot));
}

} // namespace

// ---- detection ----

std::string EmptyFileRefusal(const std::string& fileName) {
    // An empty result means no refusal. A file that stat cannot find, or one that is not a regular
    // file, also gets that result.
    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        return LangOr("Message", "FileIsEmpty", "The file is empty.");
    return {};
}

std::string DetectImageTypeFromBytes(const uint8_t* head, size_t size, const std::string& fileName) {
    // Zero-filled, so the signature comparisons have defined bytes to read when the file is
    // shorter than the buffer.
    uint8_t b[10] = {};
    std::memcpy(b, head, size < sizeof(b) ? size : sizeof(b));
    if (std::memcmp(b, "GIF", 3) == 0) return ".gif";
    if (std::memcmp(b, "\x89PNG", 4) == 0) return ".png";
    if (b[0] == 0xFF && b[1] == 0xD8) return ".jpg";
    // Both byte orders, in full: two bytes at offset 2 alone match BMPs of certain sizes.
    if (std::memcmp(b, "MM\0*", 4) == 0 || std::memcmp(b, "II*\0", 4) == 0) return ".tif";
    if (std::memcmp(b, "BM", 2) == 0) return ".bmp";
    if (std::memcmp(b, "Vell", 4) == 0) return ".vel";
    // Formats without a signature test above, such as TGA or AVI, are told apart by name alone.
    return FileNameExtension(fileName);
}

std::string DetectImageType(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead);
    uint8_t head[10] = {};
    const int64_t got = stream.Read(head, sizeof(head));
    // A failed or empty read counts as zero bytes, which leaves the decision to the extension.
    return DetectImageTypeFromBytes(head, got > 0 ? static_cast<size_t>(got) : 0, fileName);
}

// ---- filters ----

TVellFileFilter::TVellFileFilter(std::string description, std::vector<std::string> masks, bool plugIn,
                                 bool openable, bool builtIn)
    : Description(std::move(description)), Openable(openable), BuiltIn(builtIn), PlugIn(plugIn),
      Masks(std::move(masks)) {}

std::string TVellFileFilter::GetMasks() const {
    return Join(Masks, ";");
}

TVellFileFilterList::TVellFileFilterList() {
    for (const TBuiltInType& type : BuiltInTypes)
        AddFilter(type.Name, type.Masks, false, true, true);
}

TVellFileFilterList::~TVellFileFilterList() {
    Clear();
}

int32_t TVellFileFilterList::Count() const {
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int32_t>(FItems.size());
}

void TVellFileFilterList::Clear() {
    std::vector<std::string> plugInMasks;
    {
        // Masks are gathered under the lock and handed to the registry after its release, so the
        // registry is not called with FLock held.
        std::lock_guard<std::mutex> guard(FLock);
        for (auto& filter : FItems)
            if (filter->PlugIn)
                plugInMasks.insert(plugInMasks.end(), filter->Masks.begin(), filter->Masks.end());
        FItems.clear();
    }
    for (const std::string& mask : plugInMasks) {
        UnregisterFileFormat(mask);
        RegisterImageReader(mask, {});
    }
}

void TVellFileFilterList::AddFilter(const std::string& displayName, const std::string& masks, bool plugIn,
                                    bool openable, bool builtIn) {
    std::vector<std::string> kept;
    {
        std::lock_guard<std::mutex> guard(FLock);
        std::string rest = masks;
        while (!rest.empty()) {
            std::string mask = Trim(MbCutToken(rest, ";"));
            if (mask.size() < 3 || mask.compare(0, 2, "*.") != 0) continue;
            // FLock is already held and is not recursive, so IndexOfExt would deadlock here. A
            // plug-in offering "*.jpg;*.xyz" keeps just "*.xyz", because the JPEG entry has the
            // other.
            if (IndexOfExtLocked(mask) >= 0) continue;
            bool repeated = false;
            // Masks of this call are not in FItems yet, so repeats within one list need their own
            // check.
            for (const std::string& k : kept)
                repeated = repeated || SameText(k, mask);
            if (!repeated) kept.push_back(mask);
        }
        if (kept.empty()) return;
        std::string description = displayName + " (" + Join(kept, "; ") + ")";
        FItems.push_back(std::make_unique<TVellFileFilter>(description, kept, plugIn, openable, builtIn));
    }
    if (!plugIn) return;
    // Without a factory the filter stays in the list and shows in the dialogs, but nothing is
    // registered for reading it.
    TGraphicFactory factory = GetPlugInLink().GraphicFactory;
    if (!factory) return;
    for (const std::string& mask : kept) {
        // Drops the star: "*.xyz" becomes ".xyz". The reader captures it by value because it
        // outlives this loop.
        const std::string ext = mask.substr(1);
        RegisterFileFormat(ext, displayName, factory);
        RegisterImageReader(ext, [ext](const std::string& fileName, TSaveOption&, bool) {
            return ReadPictureImage(fileName, ext);
        });
    }
}

// The pointer still belongs to the list and dangles after Clear. An index out of range gives null.
const TVellFileFilter* TVellFileFilterList::GetFilter(int32_t index) const {
    std::lock_guard<std::mutex> guard(FLock);
    if (index < 0 || index >= static_cast<int32_t>(FItems.size())) return nullptr;
    return FItems[static_cast<size_t>(index)].get();
}

int32_t TVellFileFilterList::IndexOfExt(const std::string& ext) const {
    std::lock_guard<std::mutex> guard(FLock);
    return IndexOfExtLocked(ext);
}

int32_t TVellFileFilterList::IndexOfExtLocked(const std::string& ext) const {
    // Takes both ".gif" and "*.gif", in either case. "gif" without its dot becomes "*gif" and is
    // not found.
    const std::string key = LowerCaseName(!ext.empty() && ext[0] == '*' ? ext : "*" + ext);
    for (size_t i = 0; i < FItems.size(); ++i)
        for (const std::string& mask : FItems[i]->Masks)
            if (LowerCaseName(mask) == key) return static_cast<int32_t>(i);
    return -1;
}

void TVellFileFilterList::CollectOpenable(bool skipAvi, std::string& pairs, std::string& masks) const {
    std::lock_guard<std::mutex> guard(FLock);
    pairs.clear();
    masks.clear();
    for (auto& filter : FItems) {
        if (!filter->Openable) continue;
        const std::string own = filter->GetMasks();
        // Compares the filter's whole mask text, so a filter holding "*.avi" among other masks
        // would stay.
        if (skipAvi && SameText(own, "*.avi")) continue;
        if (!pairs.empty()) pairs += "|";
        pairs += filter->Description + "|" + own;
        if (!masks.empty()) masks += ";";
        masks += own;
    }
}

std::string TVellFileFilterList::GetOpenFilter() const {
    std::string pairs, masks;
    CollectOpenable(false, pairs, masks);
    // The table's own masks join to 85 characters, so it takes plug-in masks to pass the limit.
    // The pairs after the "All" entry are unaffected.
    if (masks.size() > OpenMaskListLimit) masks = "*.*";
    return "All (" + masks + ")|" + masks + "|" + pairs;
}

std::string TVellFileFilterList::GetSaveFilter() const {
    return "Vell (*.vel)|*.vel|Bitmap (*.bmp)|*.bmp|Device Independent Bitmap (*.dib)|*.dib|ICON "
           "(*.ico)|*.ico|Cursor (*.cur)|*.cur|Animated Cursor (*.ani)|*.ani|JPEG (*.jpg; "
           "*.jpeg)|*.jpg;*.jpeg|GIF (*.gif)|*.gif|PNG (*.png)|*.png|TGA (*.tga)|*.tga|TIFF (*.tif; "
           "*.tiff)|*.tif;*.tiff|AVI (*.avi)|*.avi";
}

std::string TVellFileFilterList::GetBatchFilter() const {
    std::string pairs, masks;
    CollectOpenable(true, pairs, masks);
    return "All|" + masks + "|" + pairs;
}

bool TVellFileFilterList::HasFilterOfKind(bool plugIn) const {
    std::lock_guard<std::mutex> guard(FLock);
    for (auto& filter : FItems)
        if (filter->PlugIn == plugIn) return true;
    return false;
}

// ---- plug-ins ----

void SetPlugInHostLink(TPlugInHostLink link) {
    std::lock_guard<std::mutex> guard(PlugInLinkLock);
    PlugInLink = std::move(link);
}

void AddPlugInFilters(TVellFileFilterList& list, const std::string& filterText) {
    // The text alternates descriptions and masks: "Foo (*.foo)|*.foo|Bar (*.bar)|*.bar" gives two
    // filters. The name is cut at its bracket because AddFilter appends the list of masks it kept.
    std::string rest = filterText;
    while (!rest.empty()) {
        std::string name = Trim(MbCutToken(rest, "|"));
        name = Trim(MbCutToken(name, "("));
        const std::string masks = Trim(MbCutToken(rest, "|"));
        // A catch-all mask would make the plug-in claim files of all types, so the whole pair is
        // dropped.
        if (masks.find("*.*") != std::string::npos) continue;
        list.AddFilter(name, masks, true, true, false);
    }
}

namespace {

void MakeHatchPattern() {
    auto hatch = std::make_unique<TDIBSurface>();
    hatch->SetSwappable(false);
    hatch->SetSize(32, 32, 1);
    hatch->ColorTable[0] = TRGBQuad{0, 0, 0, 0};
    hatch->ColorTable[1] = TRGBQuad{0xFF, 0xFF, 0xFF, 0};
    hatch->UpdatePalette();
    for (int32_t y = 0; y < 32; ++y) {
        uint8_t* row = hatch->GetScanLine(y);
        std::memset(row, 0, 4);
        // Sets every fourth pixel, shifted right by one per row, which draws white diagonals on
        // black: row 0 is filled with 0x88, row 1 with 0x44. Negative differences work too, since
        // -4 % 4 is 0.
        for (int32_t x = 0; x < 32; ++x)
            if ((x - y) % 4 == 0) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    hatch->ReleasePixelAccess();
    HatchPattern = std::move(hatch);
}

} // namespace

void InitFileTypes() {
    MakeHatchPattern();
    // Comes before the Susie check, so the built-in types are available with plug-ins turned off.
    FileFilterList = std::make_unique<TVellFileFilterList>();
    if (!AppSettings.Susie) return;
    InitSusiePlugIns();
    const TPlugInHostLink link = GetPlugInLink();
    SusiePlugInMask = PlugInFolder() + "*.spi";
    if (link.LoadPlugIns) AddPlugInFilters(*FileFilterList, link.LoadPlugIns(SusiePlugInMask));
}

void DoneFileTypes() {
    HatchPattern.reset();
    // Runs whenever the link supplies the callback, even if the Susie setting kept InitFileTypes
    // from loading plug-ins.
    if (const TPlugInHostLink link = GetPlugInLink(); link.UnloadPlugIns) link.UnloadPlugIns();
    FileFilterList.reset();
}

} // namespace vell
