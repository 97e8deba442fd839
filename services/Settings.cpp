/*
 * Moves the program's settings between a settings store and the global AppSettings. Tables of
 * names and member pointers drive the plain values, while fonts, keys, lists and clamped values
 * are handled one by one in LoadSettings and WriteAll, which must agree on sections and names.
 * After a load, WriteAll runs without a store to note the values as a baseline; SaveSettings runs
 * it again with a store and writes what differs from that baseline or is absent from the file. The
 * single-value helpers bypass both AppSettings and the baseline.
 */
#include "services/Settings.h"

#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "platform/StoredPath.h"
#include "raster/CodecUtil.h"
#include "services/SettingsStore.h"
#include "services/ShellHooks.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string_view>
#include <utility>
#include <variant>

namespace vell {

// Gives 25 ascending steps: 10 to 100 by 10, 200 to 1000 by 100, then 1500 to 4000 by 500.
// LoadSettings falls back on it when the store holds no usable step.
std::vector<int32_t> DefaultZoomList() {
    std::vector<int32_t> zoom;
    for (int32_t z = 10; z <= 100; z += 10)
        zoom.push_back(z);
    for (int32_t z = 200; z <= 1000; z += 100)
        zoom.push_back(z);
    for (int32_t z = 1500; z <= 4000; z += 500)
        zoom.push_back(z);
    return zoom;
}

// Shared by loading and saving. Most reads pass the member's current value as the default, so
// whatever stands here before LoadSettings survives for a name the store lacks.
TAppSettings AppSettings;

namespace {

const std::string Common = "Common";

// A file or folder: bytes, kept in the stored-path form (StoredPathText, platform/StoredPath.h), so a name
// that text does not keep survives; a value written as raw bytes (@ByteArray) reads as well.
struct TPathRef {
    // The wrapper gives paths a type of their own; a bare string member pointer could not be told
    // from ordinary text in TFieldRef.
    std::string TAppSettings::*Ref;
};

using TFieldRef = std::variant<int32_t TAppSettings::*, bool TAppSettings::*, uint8_t TAppSettings::*,
                               std::string TAppSettings::*, TPathRef>;

// One table row. The macros below make Name from the member's own name, so renaming a member of
// TAppSettings also renames its stored value, and values saved earlier would no longer be found.
struct TField {
    const char* Name;
    TFieldRef Ref;
};

// clang-format off
#define VELL_FIELD(name) TField{#name, &TAppSettings::name}
#define VELL_PATH(name) TField{#name, TPathRef{&TAppSettings::name}}
// clang-format on

// The plain values of section Common in load order, split where the loader does something between them.
const TField CommonHead[] = {
    VELL_FIELD(GridCol1), VELL_FIELD(GridCol2),  VELL_FIELD(SnapCol1), VELL_FIELD(SnapCol2),
    VELL_FIELD(DefWidth), VELL_FIELD(DefHeight), VELL_FIELD(DefBit),   VELL_FIELD(Delay),
};
// After the font: Hotkey, then the keys.
const TField CommonHotkey[] = {VELL_FIELD(Hotkey)};
const TField CommonFill[] = {VELL_FIELD(FillVal)};
// The FillImage list is handled between CommonFill and this run, in both directions.
const TField CommonMiddle[] = {
    VELL_FIELD(MagicVal),
    VELL_FIELD(SelColVal),
    VELL_FIELD(Halftone),
    VELL_FIELD(Fit),
    VELL_FIELD(UseSecondColor),
    VELL_FIELD(DupliSelection),
    VELL_FIELD(PickCurLayer),
    VELL_FIELD(PickColorAltClick),
    VELL_FIELD(SelRightDrag),
    VELL_FIELD(LayerLoop),
    VELL_FIELD(FrameLoop),
    VELL_FIELD(AutoZoom),
    VELL_FIELD(AutoZoomMin),
    VELL_FIELD(AutoZoomMax),
    VELL_FIELD(ResampleKeepAspectRatio),
    VELL_FIELD(ResampleAntialiasing),
    VELL_FIELD(ExpType),
    VELL_FIELD(ExpCol),
    VELL_FIELD(ExpPad),
    VELL_FIELD(ExpCsv),
};
// ExpCsvMultiCheck and ExpCsvComboCheck come between these two runs.
const TField CommonExport[] = {
    VELL_FIELD(ExpName),       VELL_FIELD(ExpExt),         VELL_FIELD(ExpAlpha),      VELL_FIELD(ExpJpgQty),
    VELL_FIELD(ExpJpgProg),    VELL_FIELD(ExpGifInt),      VELL_FIELD(ExpGifComment), VELL_FIELD(ExpPngAlpha),
    VELL_FIELD(ExpTiffAlpha),  VELL_FIELD(ExpTgaComp),     VELL_FIELD(ExpTgaAlpha),   VELL_FIELD(ExpBmpAlpha),
    VELL_FIELD(ExpIcoAlpha),   VELL_FIELD(ExpCurAlpha),    VELL_FIELD(ExpCurSpotX),   VELL_FIELD(ExpCurSpotY),
    VELL_FIELD(ExpVelComp),    VELL_FIELD(ExpVelLevel),    VELL_FIELD(ExpVelCode),    VELL_FIELD(ExpTrim),
    VELL_FIELD(ExpNameDigits), VELL_FIELD(ExpNameStartNo), VELL_PATH(BatchInp),       VELL_PATH(BatchOut),
};
// After section Alpha.
const TField CommonView[] = {
    VELL_FIELD(Onion),
    VELL_FIELD(OnionMode),
    VELL_FIELD(OnionLoop),
    VELL_FIELD(GridMinZoom),
    VELL_FIELD(GridEnabled),
    VELL_FIELD(CustomGridVisible),
    VELL_FIELD(JpgQualty),
    VELL_FIELD(GifOptimized),
    VELL_FIELD(IcoTrans),
    VELL_FIELD(IcoTransColor),
    VELL_FIELD(NotFillBG),
    VELL_FIELD(LoadAlpha),
    VELL_PATH(DefPal4),
    VELL_PATH(DefPal8),
    VELL_FIELD(LayerCol4),
    VELL_FIELD(LayerCol8),
    VELL_FIELD(LayerCol24),
    VELL_FIELD(LayerTrans4),
    VELL_FIELD(LayerTrans8),
    VELL_FIELD(LayerTrans24),
    VELL_FIELD(LayerAlpha),
    VELL_FIELD(UseCanvasSettingWhenPasting),
    VELL_FIELD(DefFrameName),
    VELL_FIELD(DefBGCol),
    VELL_FIELD(DefDelay),
    VELL_FIELD(PalGuide),
    VELL_FIELD(PalSyncRGB),
    VELL_FIELD(PalShowGrid),
    VELL_FIELD(PalGridColor),
    VELL_FIELD(PalSize),
    VELL_FIELD(PrevTaskHigh),
    VELL_FIELD(LayerNoDialog),
    VELL_FIELD(FrameNoDialog),
    VELL_FIELD(PrevAutoStart),
    VELL_FIELD(PrevAutoFitToImage),
    VELL_FIELD(ZoomAtMouse),
    VELL_FIELD(DrawPenPoint),
    VELL_FIELD(DockableBarMenu),
    VELL_FIELD(DockableBarMain),
    VELL_FIELD(DockableBarTool),
    VELL_FIELD(DockableBarFrame),
    VELL_FIELD(DockableBarLayer),
    VELL_FIELD(DockablePalette),
    VELL_FIELD(DockableFrame),
    VELL_FIELD(DockableLayer),
    VELL_FIELD(DockablePreview),
    VELL_FIELD(DockableLoupe),
    VELL_FIELD(DockableHist),
    VELL_FIELD(LockableBarMenu),
    VELL_FIELD(LockableBarMain),
    VELL_FIELD(LockableBarTool),
    VELL_FIELD(LockableBarFrame),
    VELL_FIELD(LockableBarLayer),
    VELL_FIELD(LockablePalette),
    VELL_FIELD(LockableFrame),
    VELL_FIELD(LockableLayer),
    VELL_FIELD(LockablePreview),
    VELL_FIELD(LockableLoupe),
    VELL_FIELD(LockableHist),
    VELL_FIELD(NotAskDelLayer),
    VELL_FIELD(NotAskCombineLayer),
    VELL_FIELD(NotAskDelFrame),
    VELL_FIELD(DelAlphaOnCapture),
    VELL_FIELD(LayerSetTransInPaste),
    VELL_FIELD(LayerEditInvisibleLayer),
    VELL_FIELD(FloatableTop),
    VELL_FIELD(FloatableBottom),
    VELL_FIELD(FloatableLeft),
    VELL_FIELD(FloatableRight),
};
// After the auto-hide slots.
const TField CommonTail[] = {
    VELL_FIELD(AutoHideDelay),       VELL_FIELD(PrevKeepAway),        VELL_FIELD(LoupeKeepAway),
    VELL_FIELD(LoupeGrid),           VELL_FIELD(LoupeShowPos),        VELL_FIELD(LoupeZoom),
    VELL_FIELD(UseWacomTablet),      VELL_FIELD(CheckUpdate),         VELL_FIELD(UndoMax),
    VELL_FIELD(HideAffectSelFrames), VELL_FIELD(PrevFillWithBGColor),
};
// After AutoHideWidth and RGBmode.
const TField CommonFiles[] = {
    VELL_FIELD(BackupGenerations),  VELL_FIELD(AutoSaveUntil),
    VELL_FIELD(AutoSaveClosing),    VELL_FIELD(ExSprWindowWidth),
    VELL_FIELD(ExSprWindowHeight),  VELL_FIELD(ExSprDistance),
    VELL_FIELD(ExSprMinWidth),      VELL_FIELD(ExSprMinHeight),
    VELL_FIELD(ExSprAfter),         VELL_FIELD(ExSprExt),
    VELL_FIELD(ExSprJpgQuality),    VELL_FIELD(ExSprJpgProgre),
    VELL_FIELD(ExSprGifInterlaced), VELL_FIELD(ExSprGifComment),
    VELL_FIELD(ExSprTgaCompressed), VELL_FIELD(ExSprCurSpotX),
    VELL_FIELD(ExSprCurSpotY),      VELL_FIELD(ExSprAlignHorz),
    VELL_FIELD(ExSprAlignVert),     VELL_FIELD(ExSprDigits),
    VELL_FIELD(ExSprStartNo),       VELL_FIELD(Susie),
};

#undef VELL_FIELD
#undef VELL_PATH

// Folders of the same part.
const TField CommonFolders[] = {TField{"BackupFolder", TPathRef{&TAppSettings::BackupFolder}},
                                TField{"AutoSaveFolder", TPathRef{&TAppSettings::AutoSaveFolder}}};

// The default is turned into stored text first, because whatever ReadString returns, found or
// default, goes through PathOfStoredText.
std::string ReadPath(const TSettingsStore& store, const std::string& section, const std::string& ident,
                     const std::string& path) {
    return PathOfStoredText(store.ReadString(section, ident, StoredPathText(path)));
}

// A value that still reads as the same path is left as it is written, in whatever form.
void WritePath(TSettingsStore& store, const std::string& section, const std::string& ident,
               const std::string& path) {
    // ReadString yields "" for a missing value, so without the ValueExists test an empty path
    // could pass for one already stored and never be written.
    if (store.ValueExists(section, ident) && PathOfStoredText(store.ReadString(section, ident, "")) == path)
        return;
    store.WriteString(section, ident, StoredPathText(path));
}

// ---- what this run changed ---------------------------------------------------------------------------
// Several editors may run at once, and each writes its settings as it ends: a value is written back only
// where this run changed it since it read the settings or last wrote them, so what another editor saved
// meanwhile stays. A value the file does not hold at all is written all the same, so a first run leaves
// every setting in the file. A list section (fill images, favourite folders, zoom steps) counts as one
// value: written whole when any of it changed or the file holds none of it, else left as the file holds it.
std::map<std::string, std::string>& LastSeenValues() {
    // The baseline that saves compare with, keyed by section, line feed and name. It starts empty,
    // so in a save before any load each value counts as changed.
    static std::map<std::string, std::string> values;
    return values;
}

// One pass over the settings. Its destructor replaces the whole baseline, not just the names it
// met, so a pass must cover every setting: one left out would count as changed in the next save
// and overwrite what another editor stored.
class TChangedValues {
public:
    // Without a store it only notes the values (as read).
    explicit TChangedValues(TSettingsStore* store) : FStore(store) {}
    // A copy would replace the baseline a second time when it ended.
    TChangedValues(const TChangedValues&) = delete;
    TChangedValues& operator=(const TChangedValues&) = delete;
    // What this run holds is what it has now read or written.
    ~TChangedValues() { LastSeenValues() = std::move(FNow); }

    // Changed is false when there is no store, so the first branch can use FStore without a test.
    // An unchanged value is still offered to WriteIfMissing, which fills gaps in the file.
    void String(const std::string& section, const std::string& ident, const std::string& value) {
        if (Changed(section + '\n' + ident, value))
            FStore->WriteString(section, ident, value);
        else if (FStore != nullptr)
            FStore->WriteIfMissing(section, ident, value);
    }
    // Numbers are compared as decimal text, so the baseline needs only one value type.
    void Integer(const std::string& section, const std::string& ident, int32_t value) {
        String(section, ident, std::to_string(value));
    }
    void Bool(const std::string& section, const std::string& ident, bool value) {
        String(section, ident, value ? "1" : "0");
    }
    // The baseline holds the stored text, not the path itself. Even a changed path may leave the
    // file alone, as WritePath first checks whether the value there already reads as that path.
    void Path(const std::string& section, const std::string& ident, const std::string& path) {
        const std::string text = StoredPathText(path);
        if (Changed(section + '\n' + ident, text))
            WritePath(*FStore, section, ident, path);
        else if (FStore != nullptr)
            FStore->WriteIfMissing(section, ident, text);
    }
    // The section's values, name and text each, in order.
    void List(const std::string& section, const std::vector<std::pair<std::string, std::string>>& entries) {
        // The section is flattened to one text, such as "Zoom0=50\nZoom1=100\n", so a changed
        // entry, a different order or a different count all show up as one difference.
        std::string joined;
        for (const auto& [name, text] : entries)
            joined += name + '=' + text + '\n';
        // The name part of the key is left empty, which keeps a list's entry apart from those of
        // named values in the same section.
        const bool changed = Changed(section + '\n', joined);
        // An unchanged list is written only if it has entries and the file has none. A list that
        // was changed to empty passes this test, and its section is erased with nothing put back.
        if (FStore == nullptr || (!changed && (entries.empty() || !FStore->ValueNames(section).empty()))) return;
        // Erasing first removes leftovers: when three entries shrink to one, the old second and
        // third would otherwise be read back at the next load.
        FStore->EraseSection(section);
        for (const auto& [name, text] : entries)
            FStore->WriteString(section, name, text);
    }

private:
    // Notes the value; true when it is to be written as changed.
    bool Changed(const std::string& key, const std::string& value) {
        // Noted before the store is looked at, since the pass after a load has no store and exists
        // only to record values.
        FNow[key] = value;
        if (FStore == nullptr) return false;
        const auto& seen = LastSeenValues();
        const auto it = seen.find(key);
        // A name not in the baseline counts as changed, so it is written over whatever the file
        // holds.
        return it == seen.end() || it->second != value;
    }

    // Not owned; null in the recording pass. The store must outlive the calls that write to it.
    TSettingsStore* FStore;
    // Collects this pass's values apart from the baseline, so comparisons keep seeing the old ones
    // until the destructor swaps them in.
    std::map<std::string, std::string> FNow;
};

// Fills the members named in a table from section Common. The member's current value is the
// default, so a missing name changes nothing.
template <size_t N> void ReadFields(const TSettingsStore& store, const TField (&fields)[N]) {
    TAppSettings& s = AppSettings;
    for (const TField& f : fields) {
        // The alternative held in Ref fixes the member's type, and the constexpr branches pick the
        // matching read for it at compile time.
        std::visit(
            [&](auto member) {
                if constexpr (std::is_same_v<decltype(member), TPathRef>) {
                    // The dot binds tighter than the member-pointer operator, so this is the
                    // member of s that member.Ref points to.
                    s.*member.Ref = ReadPath(store, Common, f.Name, s.*member.Ref);
                } else {
                    using T = std::remove_reference_t<decltype(s.*member)>;
                    // Whole numbers of both widths share the last branch: a stored 300 stays 300
                    // in an int32_t member and becomes 44 in a byte.
                    if constexpr (std::is_same_v<T, std::string>)
                        s.*member = store.ReadString(Common, f.Name, s.*member);
                    else if constexpr (std::is_same_v<T, bool>)
                        s.*member = store.ReadBool(Common, f.Name, s.*member);
                    else // a byte field keeps the low byte of the number, as an assignment to a byte does
                        s.*member = static_cast<T>(store.ReadInteger(Common, f.Name, s.*member));
                }
            },
            f.Ref);
    }
}

// Counterpart of ReadFields over the same tables, which keeps names and types alike in both
// directions. Values go through TChangedValues and are not written unconditionally.
template <size_t N> void WriteFields(TChangedValues& out, const TField (&fields)[N]) {
    const TAppSettings& s = AppSettings;
    for (const TField& f : fields) {
        std::visit(
            [&](auto member) {
                if constexpr (std::is_same_v<decltype(member), TPathRef>) {
                    out.Path(Common, f.Name, s.*member.Ref);
                } else {
                    using T = std::remove_cvref_t<decltype(s.*member)>;
                    // Here s is const, so T must lose the const too. With it left on, neither test
                    // would match, and a bool would go to Integer instead of Bool.
                    if constexpr (std::is_same_v<T, std::string>)
                        out.String(Common, f.Name, s.*member);
                    else if constexpr (std::is_same_v<T, bool>)
                        out.Bool(Common, f.Name, s.*member);
                    else
                        out.Integer(Common, f.Name, s.*member);
                }
            },
            f.Ref);
    }
}

// Lines of a CR LF joined text; a lone LF or CR also ends a line, and a final line break adds no
// empty line.
std::vector<std::string> SplitLines(const std::string& text) {
    // Inner empty lines are kept: "a\r\n\r\nb" gives "a", "" and "b", while "a\r\n" gives just "a"
    // and an empty text gives no lines.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        // The last line has no break after it; it is taken whole and ends the loop.
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // CR LF is skipped as one break: in "a\r\nb" end is 1 and start becomes 3. LF followed by
        // CR counts as two breaks.
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

// An empty string counts as blank too, as there is no other character to find.
bool IsBlank(const std::string& s) {
    return s.find_first_not_of(" \t") == std::string::npos;
}

// The index is the bit number in Font.Style: Bold is 1, Italic 2, Underline 4, Strikeout 8.
// Reordering the names would swap the meaning of saved styles.
const char* const FontStyleNames[] = {"Bold", "Italic", "Underline", "Strikeout"};

// The setting is in units of 2^20 bytes and held between 0 and MaxDecodeAllowance; a missing value
// gives 256, that is 268435456 bytes. Widening to 64 bits comes before the shift, so large
// settings do not overflow. WriteAll does not write this value.
void ApplyDecodeLimit(const TSettingsStore& store) {
    // Pixel memory an image may declare beyond what its data can encode (see CheckDeclaredPixels).
    SetDecodeAllowance(int64_t(std::clamp(store.ReadInteger(Common, "DecodeLimitMB", 256), 0,
                                          int32_t(MaxDecodeAllowance >> 20)))
                       << 20);
}

// Every value of AppSettings, to out.
void WriteAll(TChangedValues& out) {
    // The sections, names and text forms used from here on must match those in LoadSettings, or a
    // saved value is not found again.
    const TAppSettings& s = AppSettings;
    WriteFields(out, CommonHead);

    out.String("Font", "Name", s.Font.Name);
    out.Integer("Font", "Height", s.Font.Height);
    // Each style bit becomes a flag of its own: a Style of 5 stores Bold and Underline as 1 and
    // the other two as 0.
    for (int i = 0; i < 4; ++i)
        out.Bool("Font", FontStyleNames[i], (s.Font.Style & (1 << i)) != 0);
    // LoadSettings reads the same spelling of this name; changing it in one place alone would lose
    // the saved border.
    out.Integer("Font", "Boder", s.Font.Border);
    out.Bool("Font", "Antialias", s.Font.Antialias);
    out.Integer("Font", "Pitch", s.Pitch);
    out.Integer("Font", "LineSpace", s.LineSpace);
    out.Integer("Font", "Align", s.Align);

    WriteFields(out, CommonHotkey);
    for (int i = 0; i < ActionKeyCount; ++i)
        out.Integer("Keys", Format("Key%d", i), s.Keys[i]);
    out.Integer("Keys", "Popup", s.Popup);

    WriteFields(out, CommonFill);
    {
        std::vector<std::pair<std::string, std::string>> files;
        const std::vector<std::string> lines = SplitLines(s.FillImage);
        // Stops at the first blank line, because LoadSettings also ends the list at the first
        // entry that reads as empty. The numbers therefore run from File0 without a gap.
        for (size_t i = 0; i < lines.size() && !IsBlank(lines[i]); ++i)
            files.emplace_back(Format("File%zu", i), StoredPathText(lines[i]));
        out.List("FillImage", files);
    }

    WriteFields(out, CommonMiddle);
    // Only the two newer names are written; ExpCsvCheck is read as a fallback but not stored
    // again.
    out.Integer(Common, "ExpCsvMultiCheck", s.ExpCsvMultiCheck);
    out.Integer(Common, "ExpCsvComboCheck", s.ExpCsvComboCheck);
    WriteFields(out, CommonExport);

    out.Integer("Alpha", "Method", s.AlphaMethod);
    out.Bool("Alpha", "Antialias", s.AlphaAntialias);
    out.Bool("Alpha", "Invert", s.AlphaInvert);
    out.Bool("Alpha", "Layer", s.AlphaLayer);

    WriteFields(out, CommonView);
    // Of each rectangle only the left and top are stored; a load keeps the width and height the
    // slot already has.
    for (int i = 0; i < AutoHideSlotCount; ++i) {
        out.Bool(Common, Format("AutoHide%d", i), s.AutoHide[i]);
        out.Integer(Common, Format("AutoHidePosX%d", i), s.AutoHideRects[i].Left);
        out.Integer(Common, Format("AutoHidePosY%d", i), s.AutoHideRects[i].Top);
    }
    WriteFields(out, CommonTail);
    out.Integer(Common, "AutoHideWidth", s.AutoHideWidth);
    out.Integer(Common, "RGBmode", s.RGBmode);
    WriteFields(out, CommonFiles);
    WriteFields(out, CommonFolders);

    {
        // Empty lines are dropped and the number comes from the entries kept, so "A", "" and "B"
        // become Folder0 and Folder1. The limit matches the number of slots LoadSettings looks at;
        // further folders are not stored.
        std::vector<std::pair<std::string, std::string>> folders;
        for (const std::string& folder : SplitLines(s.FavFolder))
            if (!folder.empty() && folders.size() < FavFolderCount)
                folders.emplace_back(Format("Folder%zu", folders.size()), StoredPathText(folder));
        out.List("FavFolder", folders);
    }

    // A step below 10 would end the list at the next load, hiding the steps after it.
    std::vector<std::pair<std::string, std::string>> zoom;
    for (size_t i = 0; i < s.Zoom.size(); ++i)
        zoom.emplace_back(Format("Zoom%zu", i), std::to_string(s.Zoom[i]));
    out.List("Zoom", zoom);

    // Only whether the sensitivity is below 1.0 is stored. A load turns that into 0.5 or 1.0, so
    // 0.7 would come back as 0.5.
    out.Bool("Pen", "Desensitize", s.PenSensitivity < 1.0);
    out.Bool("Pen", "ExceptReleased", s.PenExceptReleased);
    out.Bool("ColorReplacer", "Desensitize", s.ColorReplacerSensitivity < 1.0);
    out.Bool("ColorReplacer", "ExceptReleased", s.ColorReplacerExceptReleased);

    out.Integer("Prop", "BGColorZoom", s.BGColorZoom);
    out.Integer("Prop", "9slicingBordersZoom", s.NineSlicingBordersZoom);
}

} // namespace

// Applies the decode limit alone, leaving AppSettings and the baseline untouched.
void LoadDecodeLimit() {
    const TSettingsStore store;
    ApplyDecodeLimit(store);
}

void LoadSettings() {
    TAppSettings& s = AppSettings;
    {
        // The store lives only in this block, so it is gone before the baseline is recorded and
        // the last hook runs.
        const TSettingsStore store;
        ReadFields(store, CommonHead);
        ApplyDecodeLimit(store);

        // Unlike most values, the style does not keep its current setting as the default: it is
        // rebuilt from zero, and a missing flag means off.
        s.Font.Style = 0;
        for (int i = 0; i < 4; ++i)
            if (store.ReadBool("Font", FontStyleNames[i], false))
                s.Font.Style |= static_cast<uint8_t>(1 << i);
        s.Font.Name = store.ReadString("Font", "Name", s.Font.Name);
        s.Font.Height = store.ReadInteger("Font", "Height", s.Font.Height);
        s.Font.Border = store.ReadInteger("Font", "Boder", s.Font.Border);
        s.Font.Antialias = store.ReadBool("Font", "Antialias", s.Font.Antialias);
        s.Pitch = store.ReadInteger("Font", "Pitch", s.Pitch);
        s.LineSpace = store.ReadInteger("Font", "LineSpace", s.LineSpace);
        // The cast keeps the low byte of the stored number, as ReadFields does for byte members.
        s.Align = static_cast<uint8_t>(store.ReadInteger("Font", "Align", s.Align));

        ReadFields(store, CommonHotkey);
        for (int i = 0; i < ActionKeyCount; ++i)
            s.Keys[i] = store.ReadInteger("Keys", Format("Key%d", i), s.Keys[i]);
        s.Popup = store.ReadInteger("Keys", "Popup", s.Popup);

        ReadFields(store, CommonFill);
        // Cleared first, so a store without entries leaves the list empty instead of keeping the
        // earlier one.
        s.FillImage.clear();
        // The first missing or empty entry ends the list: with File0 and File2 present but no
        // File1, only File0 is taken.
        for (int i = 0;; ++i) {
            const std::string file = ReadPath(store, "FillImage", Format("File%d", i), "");
            if (file.empty()) break;
            // The break goes between entries and not after the last. The favourite folders below
            // do end with one; SplitLines gives the same lines either way.
            if (i > 0) s.FillImage += "\r\n";
            s.FillImage += file;
        }

        ReadFields(store, CommonMiddle);
        // A missing value reads as -1 and takes the legacy ExpCsvCheck instead.
        const int32_t legacyCsv = store.ReadInteger(Common, "ExpCsvCheck", 0);
        s.ExpCsvMultiCheck = store.ReadInteger(Common, "ExpCsvMultiCheck", -1);
        // A negative number in the file is treated like a missing one. With ExpCsvCheck absent as
        // well, the result is 0.
        if (s.ExpCsvMultiCheck < 0) s.ExpCsvMultiCheck = legacyCsv;
        s.ExpCsvComboCheck = store.ReadInteger(Common, "ExpCsvComboCheck", -1);
        if (s.ExpCsvComboCheck < 0) s.ExpCsvComboCheck = legacyCsv;
        ReadFields(store, CommonExport);

        s.AlphaMethod = store.ReadInteger("Alpha", "Method", s.AlphaMethod);
        s.AlphaAntialias = store.ReadBool("Alpha", "Antialias", s.AlphaAntialias);
        s.AlphaInvert = store.ReadBool("Alpha", "Invert", s.AlphaInvert);
        s.AlphaLayer = store.ReadBool("Alpha", "Layer", s.AlphaLayer);

        ReadFields(store, CommonView);
        for (int i = 0; i < AutoHideSlotCount; ++i) {
            s.AutoHide[i] = store.ReadBool(Common, Format("AutoHide%d", i), s.AutoHide[i]);
            TRect& r = s.AutoHideRects[i];
            const int32_t top = store.ReadInteger(Common, Format("AutoHidePosY%d", i), r.Top);
            const int32_t left = store.ReadInteger(Common, Format("AutoHidePosX%d", i), r.Left);
            // The rectangle is rebuilt from the stored corner and its present size, so it moves
            // without being resized.
            r = Bounds(left, top, r.Width(), r.Height());
        }
        ReadFields(store, CommonTail);
        // Called only now, when CommonTail has filled in the loupe values. Hooks are optional, and
        // one that is not set is skipped.
        if (ShellHooks.LayoutLoupe) ShellHooks.LayoutLoupe();
        s.AutoHideWidth = store.ReadInteger(Common, "AutoHideWidth", s.AutoHideWidth);
        // A missing value means 0 here, not the mode currently held.
        s.RGBmode = store.ReadInteger(Common, "RGBmode", 0);
        // Values edited by hand must still give a strip that can be found and a palette that fits.
        s.AutoHideWidth = std::clamp(s.AutoHideWidth, 16, 1024);
        // The clamps must follow the reads they correct: the delay comes from CommonTail and the
        // palette size from CommonView. A stored delay of -5 becomes 0.
        s.AutoHideDelay = std::clamp(s.AutoHideDelay, 0, 10000);
        s.PalSize = std::clamp(s.PalSize, 4, 40);
        if (ShellHooks.SetPageRGB) ShellHooks.SetPageRGB(s.RGBmode);
        ReadFields(store, CommonFiles);
        ReadFields(store, CommonFolders);

        // Unlike the fill images, a gap does not end this list: all FavFolderCount slots are tried
        // and empty ones are skipped.
        std::string favFolder;
        for (int i = 0; i < FavFolderCount; ++i) {
            const std::string folder = ReadPath(store, "FavFolder", Format("Folder%d", i), "");
            if (!folder.empty()) favFolder += folder + "\r\n";
        }
        s.FavFolder = favFolder;

        s.Zoom.clear();
        // A missing step reads as 0 and ends the list, and so does any number below 10: 50, 5, 200
        // gives only 50.
        for (int i = 0;; ++i) {
            const int32_t zoom = store.ReadInteger("Zoom", Format("Zoom%d", i), 0);
            if (zoom < 10) break;
            s.Zoom.push_back(zoom);
        }
        // The list is never left empty after a load.
        if (s.Zoom.empty()) s.Zoom = DefaultZoomList();

        // The default is derived from the current sensitivity, so a missing value keeps the
        // desensitized state, though the number itself becomes 0.5 or 1.0.
        s.PenSensitivity = store.ReadBool("Pen", "Desensitize", s.PenSensitivity < 1.0) ? 0.5 : 1.0;
        s.PenExceptReleased = store.ReadBool("Pen", "ExceptReleased", s.PenExceptReleased);
        s.ColorReplacerSensitivity =
            store.ReadBool("ColorReplacer", "Desensitize", s.ColorReplacerSensitivity < 1.0) ? 0.5 : 1.0;
        s.ColorReplacerExceptReleased =
            store.ReadBool("ColorReplacer", "ExceptReleased", s.ColorReplacerExceptReleased);

        s.BGColorZoom = store.ReadInteger("Prop", "BGColorZoom", s.BGColorZoom);
        s.NineSlicingBordersZoom = store.ReadInteger("Prop", "9slicingBordersZoom", s.NineSlicingBordersZoom);
    }
    {
        // What the values now are, as this run read them: a save writes only what changed since.
        TChangedValues seen(nullptr);
        // Records the values after clamping and fallbacks. If the file says AutoHideWidth 5, both
        // AppSettings and the baseline hold 16, so a later save sees no change and leaves the 5 in
        // the file.
        WriteAll(seen);
    }
    // Left to the end, when all settings and the baseline are in place.
    if (ShellHooks.UpdateCombineActionCaptions) ShellHooks.UpdateCombineActionCaptions();
}

// When it ends, the values noted here become the new baseline, so a second save with nothing
// changed only fills in names the file lacks.
void SaveSettings() {
    // The shell holds the live mode; it has to be fetched before WriteAll, which reads AppSettings
    // only.
    if (ShellHooks.GetPageRGB) AppSettings.RGBmode = ShellHooks.GetPageRGB();
    TSettingsStore store;
    // Declared after the store, so it is destroyed first and its pointer stays valid for its whole
    // life.
    TChangedValues out(&store);
    WriteAll(out);
}

// Opens a store for this one call and returns what the file holds, which may differ from
// AppSettings if another editor has saved since the load.
std::string ReadSettingString(const std::string& section, const std::string& ident,
                              const std::string& defaultValue) {
    return TSettingsStore().ReadString(section, ident, defaultValue);
}

int32_t ReadSettingInteger(const std::string& section, const std::string& ident, int32_t defaultValue) {
    return TSettingsStore().ReadInteger(section, ident, defaultValue);
}

bool ReadSettingBool(const std::string& section, const std::string& ident, bool defaultValue) {
    return TSettingsStore().ReadBool(section, ident, defaultValue);
}

// The baseline is not told of this write. For a name that AppSettings also holds, a later save
// leaves the new text alone if the member is unchanged, and replaces it if the member changed.
void WriteSettingString(const std::string& section, const std::string& ident, const std::string& value) {
    TSettingsStore().WriteString(section, ident, value);
}

void WriteSettingInteger(const std::string& section, const std::string& ident, int32_t value) {
    TSettingsStore().WriteInteger(section, ident, value);
}

void WriteSettingBool(const std::string& section, const std::string& ident, bool value) {
    TSettingsStore().WriteBool(section, ident, value);
}

std::vector<uint8_t> ReadSettingBinary(const std::string& section, const std::string& ident) {
    return TSettingsStore().ReadBinary(section, ident);
}

void WriteSettingBinary(const std::string& section, const std::string& ident,
                        const std::vector<uint8_t>& value) {
    TSettingsStore().WriteBinary(section, ident, value);
}

// Asks through the static test, without opening a store.
bool SettingsKeyExists(const char* application) {
    return TSettingsStore::Exists(application);
}

// Copies a key and everything below it, but only values dest does not have, so existing ones win
// and a repeated run adds just what is still missing. An empty path stands for the root.
void CopyRegistryKeyMissing(TSettingsStore& dest, const std::string& destPath, TSettingsStore& source,
                            const std::string& sourcePath) {
    const auto join = [](const std::string& path, const std::string& name) {
        // The root adds no separator: "" and "Pen" give "Pen", while "Pen" and "Size" give
        // "Pen\Size".
        return path.empty() ? name : path + "\\" + name;
    };
    for (const std::string& name : source.ValueNames(sourcePath))
        if (!dest.ValueExists(destPath, name))
            dest.CopyValueFrom(source, join(sourcePath, name), join(destPath, name));
    // Both paths go down by the same name, so the tree keeps its shape. A subkey without values
    // adds nothing to dest.
    for (const std::string& name : source.SubkeyNames(sourcePath))
        CopyRegistryKeyMissing(dest, join(destPath, name), source, join(sourcePath, name));
}

// Copies the settings of FreeEditionApplication, but only while SettingsApplication has none and
// the other has some. The source is only read from.
void MigrateFreeEditionSettings() {
    // Asked of the files first: most starts have nothing to migrate, and opening a store costs more.
    if (TSettingsStore::Exists(SettingsApplication) || !TSettingsStore::Exists(FreeEditionApplication)) return;
    TSettingsStore dest;
    TSettingsStore source(FreeEditionApplication);
    CopyRegistryKeyMissing(dest, "", source, "");
    // Written out before the test below asks whether the settings exist.
    dest.Flush();
    // The key is created even when there was nothing to copy, so the migration runs only once.
    if (!dest.Exists()) {
        // Covers only the making of the empty file; an exception from the copying or the flush
        // above goes on to the caller.
        try {
            const std::string fileName = dest.FileName();
            // The folder has to be there before a file can be created in it; a folder that already
            // exists is no error.
            std::filesystem::create_directories(std::filesystem::path(fileName).parent_path());
            TSafeFileStream empty(fileName);
            empty.Commit();
        } catch (const std::exception&) {
            // A settings folder that cannot be written only means the migration is tried again.
        }
    }
}

} // namespace vell
