#pragma once
// Language texts. Every user-visible text is looked up by section and key in the file of the chosen
// language; keys that file lacks are filled from English, which is loaded first. The files are INI
// text (UTF-8) in the folder "lang" beside the program, each naming its language in section Lang.
#include "services/ActionKeys.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vell {

class THashIniFile;
class THashIniSec;

// Shown when no English file exists; the program cannot run without it.
constexpr const char* LangNotFoundMessage = "Not found language resource. Please reinstall software.";

constexpr int32_t LangEnglish = 0;
constexpr int32_t LangJapanese = 1;

// Captions of undo steps, made from action texts when a language is loaded. Named after their source.
enum THistoryCaption : int {
    hcEditPasteMove,
    hcImageFlipHorizontal,
    hcImageFlipVertical,
    hcAllFramesFlipHorizontal,
    hcAllFramesFlipVertical,
    hcImageScroll,
    hcAllFramesScroll,
    hcFrameDelete,
    hcFrameAdd,
    hcFrameMove,
    hcFrameDuplicate,
    hcFrameReverse,
    hcFrameProperties,
    hcLayerDelete,
    hcLayerAdd,
    hcLayerMove,
    hcLayerDuplicate,
    hcLayerCombine,
    hcLayerCombineDown,
    hcLayerCopy,
    hcLayerProperties,
    hcLayerVisible,
    hcLayerAlpha,
    hcLayerLock,
    hcLayerReverseVisibility,
    hcLayerReverseVisibilityWithSameName,
    hcLayerMoveUp,
    hcLayerMoveDown,
    hcToolFilledRectangle,
    hcToolConnectLine,
    hcToolSplineCurve,
    hcToolRectangle,
    hcToolOval,
    hcToolFilledOval,
    hcToolPen,
    hcToolColorReplacer,
    hcToolFloodFill,
    hcToolText,
    hcPaletteRGB,
    hcPaletteCopy,
    hcPaletteMove,
    hcPaletteUniformColors,
    hcPaletteDeleteUnused,
    hcPaletteUniteDupli,
    HistoryCaptionCount
};

extern std::array<std::string, HistoryCaptionCount> HistoryCaptions;

// One entry of the language list of the preferences.
struct TLangListItem {
    std::string Caption;
    int32_t ID = -1;
};

// The folder "lang" of ProgramShareFolder (beside the program, or installed), with a trailing slash.
std::string DefaultLangFolder();

// Decodes the escapes of a raw language value: "\\" a backslash, "\n" CR LF, "\x" with one or two
// hexadecimal digits that byte ("\x" without a digit gives nothing); any other backslash stays.
std::string DecodeLangEscapes(std::string_view raw);
// A '&' not followed by another '&' and not the last character.
bool HasAccelerator(std::string_view text);
// Removes the first '&' that is not part of "&&".
std::string StripAccelerator(std::string_view text);

class TLangManager {
public:
    // Loads English from langFolder. Without an English file it shows LangNotFoundMessage (caption
    // "Error") through the message seam and ends the program.
    //
    // sectionsOnDemand (a run without windows, which asks for a handful of texts): while the language is
    // English, a section is read from the file the first time one of its texts is asked for; every text
    // is the one the whole file would give. Loading another language, or asking for the current file,
    // reads the whole file as without it.
    explicit TLangManager(std::string langFolder = DefaultLangFolder(), bool sectionsOnDemand = false);
    // Writes back a language file that the English fallback added keys to. A file that cannot be
    // written (read-only folder, full disk) is left as it was, quietly.
    ~TLangManager();
    TLangManager(const TLangManager&) = delete;
    TLangManager& operator=(const TLangManager&) = delete;

    // Makes the first file (in name order) whose Lang/ID equals id the current language, copying in
    // the keys of the previous language it lacks. False leaves the current language as it was.
    bool LoadLanguage(int32_t id);
    // After the final language is loaded: the history captions, the fonts and the CJK flag.
    void LoadGlobalTexts();
    // Caption and ID of each language file, first file of an ID only; files without an ID of 0 or
    // more or without a caption are left out. Read with the same reader LoadLanguage uses.
    void ListLanguages(std::vector<TLangListItem>& list) const;

    // Empty when the section or the key is missing.
    std::string GetText(std::string_view section, std::string_view key) const;
    std::string GetTextNoAccel(std::string_view section, std::string_view key) const;
    // Adds '&' before the first upper-case, else lower-case accelChar when the text has no
    // accelerator; appends "(&" accelChar ")" when neither occurs and force is set or the language
    // is CJK.
    std::string GetTextAccel(std::string_view section, std::string_view key, char accelChar,
                             bool force) const;
    std::string GetTextAccelForced(std::string_view section, std::string_view key, char accelChar) const {
        return GetTextAccel(section, key, accelChar, true);
    }
    // GetTextAccelForced followed by a colon (full-width in Japanese).
    std::string GetLabelText(std::string_view section, std::string_view key, char accelChar) const;
    std::string GetTextColon(std::string_view section, std::string_view key) const;
    // "%s(%s)" of the action's name and its category.
    std::string GetActionCaption(int actionIndex) const;
    std::string GetCategorizedText(std::string_view section, std::string_view key, int categoryIndex) const;
    // Name, "|", hint.
    std::string GetActionNameHint(int actionIndex) const;
    std::string GetActionTextAccel(int actionIndex, char accelChar, bool force) const;
    std::string GetActionTextAccelForced(int actionIndex, char accelChar) const {
        return GetActionTextAccel(actionIndex, accelChar, true);
    }
    // Applies the accelerator rules to a text already looked up.
    std::string AddAccelerator(std::string text, char accelChar, bool force) const;
    // ":" or, in Japanese, the full-width colon.
    const char* Colon() const;

    // Font heights scaled to the screen: round(size * PixelsPerInch / 96), halves to even.
    int32_t GetFontHeight() const;
    int32_t GetFixedFontHeight() const;

    int32_t GetLanguageID() const { return FLanguageID; }
    bool IsCJK() const { return FCJK; }
    const std::string& GetLangFolder() const { return FLangFolder; }
    // The loaded file; nullptr before a language is loaded.
    const THashIniFile* GetCurrentFile() const;

    std::string ProportionalFont;
    std::string FixedFont;
    std::string MainMenuFont;
    int32_t FontSize = 12;
    int32_t FixedFontSize = 12;
    int32_t MainMenuFontSize = 0;
    // The screen's horizontal pixels per inch, read when the manager is created (96 without a screen).
    int32_t PixelsPerInch = 96;

private:
    std::vector<std::string> LanguageFiles() const;
    // Writes the current file back when the fallback changed it; errors are ignored.
    void WriteBackQuietly();
    void IndexSections() const;
    // Sections on demand: the first section of a name, parsed from the kept text on first use;
    // nullptr when the file has none. Safe from any thread.
    const THashIniSec* SectionOnDemand(std::string_view section) const;
    // Reads the whole kept file as a load without sections on demand would have, and ends them.
    void LoadWholeFile() const;

    // Section names hashed and compared without regard to ASCII case, looked up without a copy.
    struct TNoCaseHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const;
    };
    struct TNoCaseEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };

    std::string FLangFolder;
    // Mutable for the sections on demand, which read the whole file when a caller wants it.
    mutable std::unique_ptr<THashIniFile> FCurrent;
    // The first section of each name in FCurrent: every caption of every window is looked up, and a
    // scan of the sections would cost more than the key lookup itself.
    mutable std::unordered_map<std::string, const THashIniSec*, TNoCaseHash, TNoCaseEqual> FSectionIndex;
    // Sections on demand (none when FOnDemand is null).
    struct TOnDemand;
    mutable std::unique_ptr<TOnDemand> FOnDemand;
    bool FSectionsOnDemand = false;
    int32_t FLanguageID = -1;
    bool FCJK = false;
};

// The program's one language manager, created first by the program entry and freed last.
extern std::unique_ptr<TLangManager> LangManager;
// The text of section and key in the current language; empty without a language manager.
std::string LangString(const char* section, const char* key);
// The same, or fallback when the language has no such text.
std::string LangOr(const char* section, const char* key, const char* fallback);

// The language to load: the last of "/japanese" (1) and "/english" (0) among args (exact spelling);
// without either, settingLang when it is 0 or more; else Japanese when the system locale is, else
// English.
int32_t ChooseLanguage(const std::vector<std::string>& args, int32_t settingLang, bool systemLocaleJapanese);
// The program entry's first step: creates LangManager (English, or the end of the program without
// it), loads the language ChooseLanguage picks from args, the setting Common/Lang and the system
// locale, and reads the global texts. A language that cannot be loaded leaves English.
void StartLanguageManager(const std::vector<std::string>& args,
                          const std::string& langFolder = DefaultLangFolder(), bool sectionsOnDemand = false);

// round(value * the screen's horizontal pixels per inch / 96), the screen read on every call.
int32_t ScaleByDpi(int32_t value);
// The screen's horizontal pixels per inch; 96 without a screen.
int32_t ScreenPixelsPerInch();

} // namespace vell
