/*
 * Finds the file of a language by its ID, keeps its sections in memory and answers text lookups by
 * section and key. English comes first; a language loaded after it takes over the keys it lacks,
 * and the merged file is written back when it is replaced or the manager ends. Lookups take one of
 * two routes: an index over the whole parsed file, or, while only English is in use, sections
 * parsed one at a time from the kept text. Values stay raw in memory and have their escapes
 * decoded on each lookup. Captions, fonts and the CJK flag are copies, so they must be read again
 * after the language changes.
 */
#include "services/Lang.h"

#include "platform/FnvHash.h"
#include "platform/GuiLayer.h"
#include "platform/SystemLocale.h"
#include "platform/MathUtil.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBBmp.h"
#include "services/Folders.h"
#include "services/HashIni.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/SysUtils.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace vell {

// Empty strings until LoadGlobalTexts fills them.
std::array<std::string, HistoryCaptionCount> HistoryCaptions;
std::unique_ptr<TLangManager> LangManager;

namespace {

constexpr const char* FullWidthColon = "\xEF\xBC\x9A"; // U+FF1A

// The -1 for other characters doubles as the test that ends a run of digits in DecodeLangEscapes.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Position of the first '&' that is not part of "&&" and not the last character; npos when none.
size_t AcceleratorPos(std::string_view text, bool allowLast) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') continue;
        // Both halves of a pair are stepped over, so pairs are matched from the left: in "a&&&b"
        // the first two are a literal ampersand and the result is 3.
        if (i + 1 < text.size() && text[i + 1] == '&') {
            ++i;
            continue;
        }
        // A trailing '&' marks no character, yet must still go when stripping: "Save&" has no
        // accelerator, but StripAccelerator makes it "Save".
        if (i + 1 < text.size() || allowLast) return i;
    }
    return std::string_view::npos;
}

// A history caption made from a key of ActionName and a category.
struct THistorySource {
    const char* Key;
    const char* Category; // nullptr: the key is an action and brings its own category
};

// Row i becomes HistoryCaptions[i], so the rows must stay in the order of THistoryCaption. A
// missing row would shift the later captions and leave the last Key null.
const THistorySource HistorySources[HistoryCaptionCount] = {
    {"EditPasteMove", "Edit"},
    {"ImageFlipHorizontal", nullptr},
    {"ImageFlipVertical", nullptr},
    {"AllFramesFlipHorizontal", nullptr},
    {"AllFramesFlipVertical", nullptr},
    {"ImageScroll", nullptr},
    {"AllFramesScroll", nullptr},
    {"FrameDelete", nullptr},
    {"FrameAdd", nullptr},
    {"FrameMove", "Frame"},
    {"FrameDuplicate", nullptr},
    {"FrameReverse", nullptr},
    {"FrameProperties", nullptr},
    {"LayerDelete", nullptr},
    {"LayerAdd", nullptr},
    {"LayerMove", "Layer"},
    {"LayerDuplicate", nullptr},
    {"LayerCombine", nullptr},
    {"LayerCombineDown", nullptr},
    {"LayerCopy", "Layer"},
    {"LayerProperties", nullptr},
    {"LayerVisible", "Layer"},
    {"LayerAlpha", "Layer"},
    {"LayerLock", "Layer"},
    {"LayerReverseVisibility", nullptr},
    {"LayerReverseVisibilityWithSameName", nullptr},
    {"LayerMoveUp", nullptr},
    {"LayerMoveDown", nullptr},
    {"ToolFilledRectangle", nullptr},
    {"ToolConnectLine", nullptr},
    {"ToolSplineCurve", nullptr},
    {"ToolRectangle", nullptr},
    {"ToolOval", nullptr},
    {"ToolFilledOval", nullptr},
    {"ToolPen", nullptr},
    {"ToolColorReplacer", nullptr},
    {"ToolFloodFill", nullptr},
    {"ToolText", nullptr},
    {"PaletteRGB", "Palette"},
    {"PaletteCopy", "Palette"},
    {"PaletteMove", "Palette"},
    {"PaletteUniformColors", nullptr},
    {"PaletteDeleteUnused", nullptr},
    {"PaletteUniteDupli", nullptr},
};

// Guards the action tables, which are indexed without a further check.
bool ValidAction(int actionIndex) {
    return actionIndex >= 0 && actionIndex < ActionKeyCount;
}

} // namespace

// Language texts carry escapes of their own (DecodeLangEscapes).
constexpr THashIniOptions LangFileOptions{.RawValues = true};

std::string DefaultLangFolder() {
    return ProgramShareFolder() + "lang/";
}

std::string DecodeLangEscapes(std::string_view raw) {
    std::string result;
    result.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // UTF-8 sequences never hold a backslash byte, so stepping bytes keeps them whole.
        if (c != '\\' || i + 1 >= raw.size()) {
            result += c;
            continue;
        }
        const char next = raw[i + 1];
        // The pair is consumed before what follows is looked at, so two backslashes and an 'n'
        // give a backslash and an 'n', not a line break.
        if (next == '\\') {
            result += '\\';
            ++i;
        } else if (next == 'n') {
            result += "\r\n";
            ++i;
        } else if (next == 'x') {
            // Moves onto the 'x'; the loop below then leaves i on the last digit taken, and the
            // outer loop steps past it.
            i += 1;
            int value = 0;
            int digits = 0;
            while (digits < 2 && i + 1 < raw.size() && HexValue(raw[i + 1]) >= 0) {
                // At most two digits count: in "\x41B" the value is 4 * 16 + 1 = 65, and the 'B'
                // is copied as plain text.
                value = value * 16 + HexValue(raw[i + 1]);
                ++digits;
                ++i;
            }
            // One escape gives one byte, so a character outside ASCII needs an escape for each of
            // its UTF-8 bytes.
            if (digits > 0) result += static_cast<char>(value);
        } else {
            // Copied; the next character is read normally.
            result += c;
        }
    }
    return result;
}

bool HasAccelerator(std::string_view text) {
    return AcceleratorPos(text, false) != std::string_view::npos;
}

std::string StripAccelerator(std::string_view text) {
    std::string result(text);
    const size_t pos = AcceleratorPos(text, true);
    if (pos != std::string_view::npos) result.erase(pos, 1);
    return result;
}

namespace {

// The whole file into text; false when it cannot be read. Read straight into the text: a copy through
// a memory stream costs a script run twice the file's pages.
bool ReadWholeFile(const std::string& fileName, std::string& text) {
    try {
        TFileStream file(fileName, fmOpenRead);
        text.resize(static_cast<size_t>(file.GetSize()));
        if (!text.empty()) file.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    } catch (const std::exception&) {
        // The text already has the file's length by the time a read can fail; clearing it keeps
        // half-read content from the caller.
        text.clear();
        return false;
    }
    return true;
}

// The end of the line starting at pos: its CR or LF, else the end of the text. A plain loop: a search
// for either of two characters tests each byte against the set by a call.
size_t LineEnd(const std::string& text, size_t pos) {
    const char* p = text.data();
    const size_t size = text.size();
    while (pos < size && p[pos] != '\n' && p[pos] != '\r')
        ++pos;
    return pos;
}

} // namespace

// The kept text of a file read section by section: where each section starts, and the sections
// parsed so far.
struct TLangManager::TOnDemand {
    std::string FileName;
    std::string Text;
    // A header line's name as decoded (empty for "[]", which names no section) and the span from
    // that line to the next header line.
    struct TPart {
        std::string Name;
        size_t Begin = 0;
        size_t End = 0;
    };
    // In file order, which makes the first match in a search the first section of that name.
    std::vector<TPart> Parts;
    // Guards Sections, which lookups fill although they are const. Text and Parts are not changed
    // once IndexParts has run.
    std::mutex Lock;
    // A null entry records that the file has no such section, so the search is not repeated.
    // Entries are added but not removed, so a section pointer handed out stays valid until the
    // whole object is freed.
    std::unordered_map<std::string, std::unique_ptr<THashIniFile>, TNoCaseHash, TNoCaseEqual> Sections;

    // Finds the header lines as the INI reader splits lines: at CR LF, LF or CR, a byte-order mark at
    // the start dropped.
    void IndexParts() {
        size_t pos = Text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
        while (pos < Text.size()) {
            const size_t end = LineEnd(Text, pos);
            const std::string_view line(Text.data() + pos, end - pos);
            if (!line.empty() && line[0] == '[') {
                // A section ends where the next header begins. The last one keeps the end of the
                // text it was created with.
                if (!Parts.empty()) Parts.back().End = pos;
                // Drops the first and last characters of the line: "[Lang]" has six, and the four
                // from index 1 are the name.
                const std::string_view name = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string_view();
                // A header without a name gets a part too, since it must end the section before
                // it. Lines ahead of the first header belong to no part.
                Parts.push_back({name.empty() ? std::string() : DecodeIniText(name), pos, Text.size()});
            }
            // After a last line without a break this lies one past the end, which also ends the
            // loop.
            pos = end + 1;
            if (end < Text.size() && Text[end] == '\r' && pos < Text.size() && Text[pos] == '\n') ++pos;
        }
    }
};

TLangManager::TLangManager(std::string langFolder, bool sectionsOnDemand)
    : FLangFolder(IncludeTrailingPathDelimiter(langFolder)), FSectionsOnDemand(sectionsOnDemand) {
    if (!LoadLanguage(LangEnglish)) {
        ShowMessageBox(LangNotFoundMessage, "Error", miWarning);
        std::exit(1);
    }
    // Read once: the font heights and the menu font's limit use this value, while ScaleByDpi asks
    // the screen each time.
    PixelsPerInch = ScreenPixelsPerInch();
}

TLangManager::~TLangManager() {
    WriteBackQuietly();
}

void TLangManager::WriteBackQuietly() {
    // With sections on demand there is no FCurrent, so such a run writes nothing.
    if (!FCurrent || !FCurrent->GetDirty()) return;
    // The destructor calls this, and an exception leaving a destructor would end the program, so
    // everything is caught.
    try {
        FCurrent->UpdateFile();
    } catch (...) {
        // The merged keys are only a cache of the English texts; losing them costs nothing, so the
        // file's own destructor must not try again and report it.
        FCurrent->ClearDirty();
    }
}

// The folder is listed anew on each call. The result holds candidates only: callers open each file
// and go by its Lang/ID.
std::vector<std::string> TLangManager::LanguageFiles() const {
    std::vector<std::string> files;
    ListFiles(FLangFolder, faReadOnly | faHidden | faSysFile | faVolumeID | faArchive, true, false, false,
              false, files, true);
    // Name order, so that "the first file" of an ID does not depend on the file system.
    std::sort(files.begin(), files.end());
    return files;
}

bool TLangManager::LoadLanguage(int32_t id) {
    // Another language merges every section of this one: the whole file first.
    if (FOnDemand) LoadWholeFile();
    // Success here leaves FCurrent null and the section index empty; until LoadWholeFile runs,
    // FOnDemand is what marks a language as loaded.
    if (FSectionsOnDemand && id == LangEnglish && !FCurrent) {
        // English first and alone: nothing is merged, so a section read later is the section now.
        // Each file is read once, whole, and its ID taken from its first Lang section.
        for (const std::string& file : LanguageFiles()) {
            auto onDemand = std::make_unique<TOnDemand>();
            if (!ReadWholeFile(file, onDemand->Text)) continue; // an unreadable file is no language
            onDemand->FileName = file;
            onDemand->IndexParts();
            // Installed before the ID is known because SectionOnDemand reads through the member; a
            // file with another ID is dropped again below.
            FOnDemand = std::move(onDemand);
            const THashIniSec* header = SectionOnDemand("Lang");
            if (header != nullptr && header->ReadInteger("ID", -1) == id) {
                FLanguageID = id;
                return true;
            }
            FOnDemand.reset();
        }
        return false;
    }
    std::string chosen;
    for (const std::string& file : LanguageFiles()) {
        try {
            const THashIniFile header(file, "Lang", LangFileOptions);
            // A file without an ID reads as -1, which ChooseLanguage does not return.
            if (header.ReadInteger("Lang", "ID", -1) == id) {
                chosen = file;
                break;
            }
        } catch (const std::exception&) {
            // An unreadable file is no language.
        }
    }
    if (chosen.empty()) return false;

    // The new file is parsed completely before the current one is touched, so a failure up to here
    // keeps the old language in use.
    std::unique_ptr<THashIniFile> next;
    try {
        next = std::make_unique<THashIniFile>(chosen, LangFileOptions);
    } catch (const std::exception&) {
        return false;
    }
    if (FCurrent) {
        for (int s = 0; s < FCurrent->Count(); ++s) {
            const THashIniSec& section = FCurrent->GetSection(s);
            for (int k = 0; k < section.Count(); ++k) {
                const THashIniSecItem& item = section.GetItem(k);
                // A key the new file has keeps its own text. Missing ones are copied raw, escapes
                // included, because GetText decodes them later and the file may be written back.
                if (!next->ValueExists(section.GetName(), item.GetName()))
                    next->WriteString(section.GetName(), item.GetName(), item.Value);
            }
        }
        // Must come before the replacement below, which destroys the old file together with any
        // keys merged into it earlier.
        WriteBackQuietly();
    }
    FCurrent = std::move(next);
    FLanguageID = id;
    // The index still points into the file just destroyed, so no lookup may happen before it is
    // rebuilt.
    IndexSections();
    return true;
}

// Names that TNoCaseEqual calls equal must hash alike or the map would miss them, so 'A' to 'Z'
// are folded first: "LANG" and "lang" give one value.
size_t TLangManager::TNoCaseHash::operator()(std::string_view s) const {
    uint64_t h = Fnv1a64Basis;
    for (char c : s) {
        const unsigned char b = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        h = FnvStep64(h, b);
    }
    return size_t(h);
}

bool TLangManager::TNoCaseEqual::operator()(std::string_view a, std::string_view b) const {
    return SameText(a, b);
}

// Needs FOnDemand set; callers test it first.
const THashIniSec* TLangManager::SectionOnDemand(std::string_view section) const {
    TOnDemand& od = *FOnDemand;
    // Held through the parsing as well, so two threads asking for one section cannot both parse
    // and insert it.
    const std::lock_guard<std::mutex> hold(od.Lock);
    auto found = od.Sections.find(section);
    if (found == od.Sections.end()) {
        std::unique_ptr<THashIniFile> parsed;
        // Lookups reach the first section of a name, as in the whole file.
        const auto part = std::find_if(od.Parts.begin(), od.Parts.end(), [&](const TOnDemand::TPart& p) {
            return !p.Name.empty() && SameText(p.Name, section);
        });
        if (part != od.Parts.end()) {
            parsed = std::make_unique<THashIniFile>(std::string(), LangFileOptions);
            // The span includes the header line, which the reader needs to know the section's
            // name.
            parsed->LoadFromText(std::string_view(od.Text).substr(part->Begin, part->End - part->Begin));
        }
        // Stored even when nothing was found, with a null file, so a missing section costs one
        // search.
        found = od.Sections.emplace(std::string(section), std::move(parsed)).first;
    }
    const THashIniFile* file = found->second.get();
    // The parsed span holds a single header, so its section is number 0.
    return file != nullptr && file->Count() > 0 ? &file->GetSection(0) : nullptr;
}

// Changes only mutable members, which lets the const GetCurrentFile call it. The file is read from
// disk again, so edits made since the first read are picked up. The language ID stays as it is.
void TLangManager::LoadWholeFile() const {
    if (!FOnDemand) return;
    FCurrent.reset();
    try {
        if (FileExists(FOnDemand->FileName))
            FCurrent = std::make_unique<THashIniFile>(FOnDemand->FileName, LangFileOptions);
    } catch (const std::exception&) {
    }
    if (!FCurrent) {
        // Gone or unreadable since it was read: the text kept is the language all the same.
        FCurrent = std::make_unique<THashIniFile>(std::string(), LangFileOptions);
        FCurrent->LoadFromText(FOnDemand->Text);
    }
    IndexSections();
    // Last, because the steps above use its file name and text. Section pointers from
    // SectionOnDemand end here.
    FOnDemand.reset();
}

// Ends the sections on demand for good: later lookups go through the index.
const THashIniFile* TLangManager::GetCurrentFile() const {
    LoadWholeFile();
    return FCurrent.get();
}

// Needs FCurrent set. The index holds pointers into it, so this must run after each replacement of
// the file.
void TLangManager::IndexSections() const {
    FSectionIndex.clear();
    for (int i = 0; i < FCurrent->Count(); ++i) {
        const THashIniSec& section = FCurrent->GetSection(i);
        FSectionIndex.emplace(section.GetName(), &section); // a repeated name keeps the first
    }
}

void TLangManager::LoadGlobalTexts() {
    for (int i = 0; i < HistoryCaptionCount; ++i) {
        const THistorySource& src = HistorySources[i];
        // Rows with a category are looked up by key directly. The others go through the action
        // tables, and an index outside those gives an empty caption. Both kinds read as
        // name(category).
        if (src.Category) {
            HistoryCaptions[i] = Format("%s(%s)", GetText("ActionName", src.Key).c_str(),
                                        GetText("ActionCategory", src.Category).c_str());
        } else {
            HistoryCaptions[i] = GetActionCaption(IndexOfActionKey(src.Key));
        }
    }

    // The callbacks look at the global on each call instead of capturing this object, so they
    // follow a change of language and give an empty text once the manager is gone.
    SetImageTooLargeTextSource(
        [](const char* key) { return LangManager ? LangManager->GetText("Message", key) : std::string(); });
    SetInvalidDIBTextSource(
        [] { return LangManager ? LangManager->GetText("Message", "InvalidDIB") : std::string(); });
    SetDIBErrorTextSource(
        [](const char* key) { return LangManager ? LangManager->GetText("Message", key) : std::string(); });
    ProportionalFont = GetText("Lang", "ProportionalFont");
    FixedFont = GetText("Lang", "FixedFont");
    // A missing or non-numeric size gives 12; a file asking for 60 gets 40.
    FontSize = Clamp(StrToIntDef(GetText("Lang", "FontSize"), 12), 8, 40);
    // Falls back to the limited FontSize, so that line has to come first.
    FixedFontSize = Clamp(StrToIntDef(GetText("Lang", "FixedFontSize"), FontSize), 8, 40);
    MainMenuFont = GetText("Lang", "MainMenuFont");
    // The limit grows with the screen: 40 at 96 pixels per inch, 120 * 40 / 96 = 50 at 120. There
    // is no lower limit; 0 means not set.
    MainMenuFontSize = std::min(StrToIntDef(GetText("Lang", "MainMenuFontSize"), 0), PixelsPerInch * 40 / 96);
    std::string family;
    int32_t pixelSize = 0;
    // The desktop's font is asked for only when the name or the size is missing, and each is
    // filled on its own, so a name from the file can go with a size from the desktop.
    if ((MainMenuFont.empty() || MainMenuFontSize == 0) && GuiLayer() != nullptr &&
        GuiLayer()->ApplicationFont(family, pixelSize)) {
        if (MainMenuFont.empty()) MainMenuFont = family;
        if (MainMenuFontSize == 0) MainMenuFontSize = pixelSize;
    }

    // The flag depends on the caption holding one of these English names, not on the language ID.
    const std::string caption = LowerCaseName(GetText("Lang", "Caption"));
    FCJK = caption.find("japanese") != std::string::npos || caption.find("chinese") != std::string::npos ||
           caption.find("korean") != std::string::npos;
}

void TLangManager::ListLanguages(std::vector<TLangListItem>& list) const {
    list.clear();
    for (const std::string& file : LanguageFiles()) {
        try {
            const THashIniFile header(file, "Lang", LangFileOptions);
            const int32_t id = header.ReadInteger("Lang", "ID", -1);
            // The reader was told to keep values raw, so the escapes are decoded here, as GetText
            // does for its own lookups.
            const std::string caption = DecodeLangEscapes(header.ReadString("Lang", "Caption", ""));
            if (id < 0 || caption.empty()) continue;
            if (std::any_of(list.begin(), list.end(), [id](const TLangListItem& it) { return it.ID == id; }))
                continue;
            list.push_back({caption, id});
        } catch (const std::exception&) {
        }
    }
}

std::string TLangManager::GetText(std::string_view section, std::string_view key) const {
    const THashIniSec* sec = nullptr;
    if (FOnDemand) {
        sec = SectionOnDemand(section);
    } else if (const auto found = FSectionIndex.find(section); found != FSectionIndex.end()) {
        sec = found->second;
    }
    // A missing section and a missing key both come back as an empty text, which LangOr relies on.
    if (sec == nullptr) return {};
    const THashIniSecItem* item = sec->Find(key);
    return item ? DecodeLangEscapes(item->Value) : std::string();
}

std::string TLangManager::GetTextNoAccel(std::string_view section, std::string_view key) const {
    return StripAccelerator(GetText(section, key));
}

std::string TLangManager::AddAccelerator(std::string text, char accelChar, bool force) const {
    if (accelChar == 0 || HasAccelerator(text)) return text;
    // The casts matter: passing a negative char to these functions is undefined behaviour.
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(accelChar)));
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(accelChar)));
    // An upper-case match anywhere wins over an earlier lower-case one: "as Save" with 's' becomes
    // "as &Save".
    size_t pos = text.find(upper);
    if (pos == std::string::npos) pos = text.find(lower);
    if (pos != std::string::npos) {
        text.insert(pos, 1, '&');
    } else if (force || FCJK) {
        // The character is appended in the case it was passed: "Open" with a forced 'X' becomes
        // "Open(&X)".
        text += "(&";
        text += accelChar;
        text += ')';
    }
    return text;
}

std::string TLangManager::GetTextAccel(std::string_view section, std::string_view key, char accelChar,
                                       bool force) const {
    return AddAccelerator(GetText(section, key), accelChar, force);
}

const char* TLangManager::Colon() const {
    return FLanguageID == LangJapanese ? FullWidthColon : ":";
}

std::string TLangManager::GetLabelText(std::string_view section, std::string_view key, char accelChar) const {
    // The colon goes on last, so an appended accelerator stands before it, as in "Name(&X):".
    return GetTextAccelForced(section, key, accelChar) + Colon();
}

std::string TLangManager::GetTextColon(std::string_view section, std::string_view key) const {
    return GetText(section, key) + Colon();
}

std::string TLangManager::GetCategorizedText(std::string_view section, std::string_view key,
                                             int categoryIndex) const {
    // An index outside the table leaves the brackets empty, as in "Name()".
    const std::string category = categoryIndex >= 0 && categoryIndex < ActionCategoryCount
                                     ? GetText("ActionCategory", ActionCategoryKeys[categoryIndex])
                                     : std::string();
    return Format("%s(%s)", GetText(section, key).c_str(), category.c_str());
}

std::string TLangManager::GetActionCaption(int actionIndex) const {
    if (!ValidAction(actionIndex)) return {};
    return GetCategorizedText("ActionName", ActionKeys[actionIndex], ActionCategoryOf[actionIndex]);
}

std::string TLangManager::GetActionNameHint(int actionIndex) const {
    if (!ValidAction(actionIndex)) return {};
    // The bar is there even when the hint is missing, so the text then ends with it.
    return GetText("ActionName", ActionKeys[actionIndex]) + "|" +
           GetText("ActionHint", ActionKeys[actionIndex]);
}

std::string TLangManager::GetActionTextAccel(int actionIndex, char accelChar, bool force) const {
    if (!ValidAction(actionIndex)) return {};
    return GetTextAccel("ActionName", ActionKeys[actionIndex], accelChar, force);
}

int32_t TLangManager::GetFontHeight() const {
    // For example, size 12 at 120 pixels per inch gives 15, and size 10 gives 12.5, which rounds
    // to 12.
    return Round(FontSize * static_cast<double>(PixelsPerInch) / 96.0);
}

int32_t TLangManager::GetFixedFontHeight() const {
    return Round(FixedFontSize * static_cast<double>(PixelsPerInch) / 96.0);
}

int32_t ChooseLanguage(const std::vector<std::string>& args, int32_t settingLang, bool systemLocaleJapanese) {
    int32_t chosen = -1;
    // No early exit, so the last switch wins: "/japanese" followed by "/english" gives English.
    for (const std::string& arg : args) {
        if (arg == "/japanese")
            chosen = LangJapanese;
        else if (arg == "/english")
            chosen = LangEnglish;
    }
    if (chosen >= 0) return chosen;
    // Any ID from 0 up passes, even one no file carries; LoadLanguage then fails and English
    // stays.
    if (settingLang >= 0) return settingLang;
    return systemLocaleJapanese ? LangJapanese : LangEnglish;
}

void StartLanguageManager(const std::vector<std::string>& args, const std::string& langFolder,
                          bool sectionsOnDemand) {
    // The global is set only when the constructor has returned, so a LangString call made while
    // English loads finds no manager and gives an empty text.
    LangManager = std::make_unique<TLangManager>(langFolder, sectionsOnDemand);
    const int32_t id =
        ChooseLanguage(args, ReadSettingInteger("Common", "Lang", -1), SystemLocaleIsJapanese());
    // The manager starts with English loaded: that file is not read a second time.
    if (id != LangManager->GetLanguageID()) LangManager->LoadLanguage(id);
    // Runs once the choice is settled, and also when that load failed, so the captions and fonts
    // match the language really in use.
    LangManager->LoadGlobalTexts();
    // The file streams' refusals reach the user too.
    SetStreamTextLookup(&LangOr);
}

int32_t ScreenPixelsPerInch() {
    TGuiLayer* gui = GuiLayer();
    return gui != nullptr ? gui->ScreenPixelsPerInch() : 96;
}

int32_t ScaleByDpi(int32_t value) {
    // For example, 10 at 144 pixels per inch becomes 15.
    return Round(value * static_cast<double>(ScreenPixelsPerInch()) / 96.0);
}

std::string LangString(const char* section, const char* key) {
    return LangManager ? LangManager->GetText(section, key) : std::string();
}

std::string LangOr(const char* section, const char* key, const char* fallback) {
    std::string text = LangString(section, key);
    // A key whose text is empty counts as missing. The fallback must not be null, since a string
    // is built from it.
    return text.empty() ? std::string(fallback) : text;
}

} // namespace vell
