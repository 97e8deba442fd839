#pragma once
// The settings globals and their store. Every preference lives in AppSettings, whose compiled values
// are the defaults; LoadSettings and SaveSettings move the whole record to and from the settings key
// once per run, the single-value helpers read or write one value at once.
//
// The key is an INI file in the form Qt's settings class gives it (organisation "QUARROW", application
// "Vell"; on Linux $XDG_CONFIG_HOME/QUARROW/Vell.conf). Sections are groups and every value is a string: integers as
// decimal text, Booleans as "0" or "1". A missing value or a text that is not a whole number reads as
// the default.
#include "platform/Geometry.h"
#include "platform/GlyphFont.h"
#include "services/ActionKeys.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vell {

constexpr const char* SettingsOrganization = "QUARROW";
constexpr const char* SettingsApplication = "Vell";
// The older key copied once into ours when ours does not exist yet.
constexpr const char* FreeEditionApplication = "VellFree";

constexpr int FavFolderCount = 10;
constexpr int AutoHideSlotCount = 8;

// Style bits of the text-tool font: fsBold, fsItalic, fsUnderline, fsStrikeOut (platform/GlyphFont.h).

// The parts of the text-tool font the settings keep (section Font); the text and outline colours are
// not stored.
struct TSettingsFont {
    std::string Name = "System";
    int32_t Height = 20;
    uint8_t Style = 0;
    int32_t Border = 0;
    bool Antialias = false;
};

// 10 to 100 by 10, 200 to 1000 by 100, 1500 to 4000 by 500.
std::vector<int32_t> DefaultZoomList();

struct TAppSettings {
    // ---- section Common ----
    int32_t GridCol1 = 0xC0C0C0;
    int32_t GridCol2 = 0x808080;
    int32_t SnapCol1 = 0xFFFF00;
    int32_t SnapCol2 = 0xFF0000;
    int32_t DefWidth = 640;
    int32_t DefHeight = 480;
    int32_t DefBit = 24;
    int32_t Delay = 0;
    int32_t Hotkey = 122;
    int32_t FillVal = 0;
    int32_t MagicVal = 20;
    int32_t SelColVal = 0;
    bool Halftone = false;
    bool Fit = false;
    bool UseSecondColor = false;
    bool DupliSelection = false;
    bool PickCurLayer = false;
    bool PickColorAltClick = false;
    bool SelRightDrag = true;
    bool LayerLoop = true;
    bool FrameLoop = true;
    bool AutoZoom = false;
    int32_t AutoZoomMin = 10;
    int32_t AutoZoomMax = 4000;
    bool ResampleKeepAspectRatio = true;
    bool ResampleAntialiasing = true;
    int32_t ExpType = 0;
    int32_t ExpCol = 1;
    int32_t ExpPad = 0;
    bool ExpCsv = false;
    // Below 0 after reading: the value was missing, so the legacy ExpCsvCheck is taken.
    int32_t ExpCsvMultiCheck = -1;
    int32_t ExpCsvComboCheck = -1;
    int32_t ExpName = 0;
    int32_t ExpExt = 0;
    bool ExpAlpha = false;
    int32_t ExpJpgQty = 70;
    bool ExpJpgProg = false;
    bool ExpGifInt = false;
    std::string ExpGifComment;
    bool ExpPngAlpha = false;
    bool ExpTiffAlpha = false;
    bool ExpTgaComp = false;
    bool ExpTgaAlpha = false;
    bool ExpBmpAlpha = false;
    bool ExpIcoAlpha = false;
    bool ExpCurAlpha = false;
    int32_t ExpCurSpotX = 0;
    int32_t ExpCurSpotY = 0;
    uint8_t ExpVelComp = 0;
    uint8_t ExpVelLevel = 70;
    int32_t ExpVelCode = 0;
    bool ExpTrim = false;
    int32_t ExpNameDigits = 0;
    int32_t ExpNameStartNo = 1;
    std::string BatchInp;
    std::string BatchOut;
    int32_t Onion = 64;
    int32_t OnionMode = -1;
    bool OnionLoop = false;
    int32_t GridMinZoom = 200;
    bool GridEnabled = false;
    bool CustomGridVisible = true;
    int32_t JpgQualty = 70;
    bool GifOptimized = false;
    uint8_t IcoTrans = 0;
    int32_t IcoTransColor = 0xFF00FF;
    bool NotFillBG = true;
    bool LoadAlpha = false;
    std::string DefPal4;
    std::string DefPal8;
    int32_t LayerCol4 = 15;
    int32_t LayerCol8 = 255;
    int32_t LayerCol24 = 0xFFFFFF;
    bool LayerTrans4 = true;
    bool LayerTrans8 = true;
    bool LayerTrans24 = true;
    bool LayerAlpha = false;
    bool UseCanvasSettingWhenPasting = false;
    std::string DefFrameName = "%framenumber%";
    int32_t DefBGCol = 0xFFFFFF;
    int32_t DefDelay = 1000;
    bool PalGuide = true;
    bool PalSyncRGB = true;
    bool PalShowGrid = true;
    int32_t PalGridColor = 0xFFFFFF;
    int32_t PalSize = 10;
    bool PrevTaskHigh = false;
    bool LayerNoDialog = false;
    bool FrameNoDialog = false;
    bool PrevAutoStart = true;
    bool PrevAutoFitToImage = false;
    bool ZoomAtMouse = false;
    bool DrawPenPoint = true;
    bool DockableBarMenu = true;
    bool DockableBarMain = true;
    bool DockableBarTool = true;
    bool DockableBarFrame = true;
    bool DockableBarLayer = true;
    bool DockablePalette = true;
    bool DockableFrame = true;
    bool DockableLayer = true;
    bool DockablePreview = true;
    bool DockableLoupe = true;
    bool DockableHist = true;
    bool LockableBarMenu = false;
    bool LockableBarMain = false;
    bool LockableBarTool = false;
    bool LockableBarFrame = false;
    bool LockableBarLayer = false;
    bool LockablePalette = false;
    bool LockableFrame = false;
    bool LockableLayer = false;
    bool LockablePreview = false;
    bool LockableLoupe = false;
    bool LockableHist = false;
    bool NotAskDelLayer = false;
    bool NotAskCombineLayer = false;
    bool NotAskDelFrame = false;
    bool DelAlphaOnCapture = true;
    uint8_t LayerSetTransInPaste = 1;
    // 0 refuse, 1 allow, 2 ask.
    uint8_t LayerEditInvisibleLayer = 0;
    bool FloatableTop = true;
    bool FloatableBottom = true;
    bool FloatableLeft = true;
    bool FloatableRight = true;
    int32_t AutoHideDelay = 500;
    bool PrevKeepAway = false;
    bool LoupeKeepAway = false;
    bool LoupeGrid = true;
    bool LoupeShowPos = true;
    int32_t LoupeZoom = 16;
    bool UseWacomTablet = true;
    bool CheckUpdate = false;
    int32_t UndoMax = 200;
    bool HideAffectSelFrames = false;
    bool PrevFillWithBGColor = true;
    int32_t AutoHideWidth = 64;
    // The page of the main window's colour-model control.
    int32_t RGBmode = 0;
    std::string BackupFolder;
    int32_t BackupGenerations = 3;
    std::string AutoSaveFolder;
    int32_t AutoSaveUntil = 0;
    uint8_t AutoSaveClosing = 2;
    int32_t ExSprWindowWidth = 0;
    int32_t ExSprWindowHeight = 0;
    int32_t ExSprDistance = 1;
    int32_t ExSprMinWidth = 8;
    int32_t ExSprMinHeight = 8;
    uint8_t ExSprAfter = 2;
    int32_t ExSprExt = 5;
    int32_t ExSprJpgQuality = 70;
    bool ExSprJpgProgre = false;
    bool ExSprGifInterlaced = false;
    std::string ExSprGifComment;
    bool ExSprTgaCompressed = false;
    int32_t ExSprCurSpotX = 0;
    int32_t ExSprCurSpotY = 0;
    uint8_t ExSprAlignHorz = 1;
    uint8_t ExSprAlignVert = 1;
    int32_t ExSprDigits = 0;
    int32_t ExSprStartNo = 1;
    // Image plug-ins enabled.
    bool Susie = true;

    // Auto-hide slots of the main window: the flag and the slot's rectangle.
    std::array<bool, AutoHideSlotCount> AutoHide{};
    std::array<TRect, AutoHideSlotCount> AutoHideRects{};

    // ---- section Font (the text tool) ----
    TSettingsFont Font;
    int32_t Pitch = 0;
    int32_t LineSpace = 0;
    // 0 left, 2 centre, other right.
    uint8_t Align = 0;

    // ---- section Keys ----
    std::array<int32_t, ActionKeyCount> Keys = ActionDefaultKeys;
    // The assignment that opens the custom context menu.
    int32_t Popup = 0;

    // ---- other sections ----
    // Image files of the fill and stroke dialogs, joined by CR LF.
    std::string FillImage;
    int32_t AlphaMethod = 0;
    bool AlphaAntialias = true;
    bool AlphaInvert = false;
    bool AlphaLayer = true;
    // Favourite folders, CR LF terminated lines, at most FavFolderCount.
    std::string FavFolder;
    // Zoom list of the zoom commands, percent.
    std::vector<int32_t> Zoom = DefaultZoomList();
    // 1.0, or 0.5 when desensitized.
    double PenSensitivity = 1.0;
    bool PenExceptReleased = true;
    double ColorReplacerSensitivity = 1.0;
    bool ColorReplacerExceptReleased = true;
    int32_t BGColorZoom = 1;
    int32_t NineSlicingBordersZoom = 1;
};

extern TAppSettings AppSettings;
// The zoom list under the name the shell's commands use.
inline std::vector<int32_t>& ZoomList = AppSettings.Zoom;

// Reads every value into AppSettings (each missing value keeps the field's current value), then
// calls the shell's hooks (loupe layout, colour-model page, combine captions) when they are set.
void LoadSettings();
// Reads only [Common] DecodeLimitMB, what a picture may declare beyond its data, into the readers' allowance:
// the browser, which keeps no other value of the editor's, reads the files as the editor does.
void LoadDecodeLimit();
// Writes back the values of AppSettings that this run changed since it read or last wrote them, and those
// the file does not hold; the rest stay as the file holds them (another editor may have saved them).
void SaveSettings();

// One value each, the key opened and closed around the call.
std::string ReadSettingString(const std::string& section, const std::string& ident,
                              const std::string& defaultValue);
int32_t ReadSettingInteger(const std::string& section, const std::string& ident, int32_t defaultValue);
bool ReadSettingBool(const std::string& section, const std::string& ident, bool defaultValue);
void WriteSettingString(const std::string& section, const std::string& ident, const std::string& value);
void WriteSettingInteger(const std::string& section, const std::string& ident, int32_t value);
void WriteSettingBool(const std::string& section, const std::string& ident, bool value);
// Binary values (the main window's placement) are kept as hexadecimal text. A missing value or one
// that is not hexadecimal reads as empty.
std::vector<uint8_t> ReadSettingBinary(const std::string& section, const std::string& ident);
void WriteSettingBinary(const std::string& section, const std::string& ident,
                        const std::vector<uint8_t>& value);

// True when the settings key of application exists (an empty key counts).
bool SettingsKeyExists(const char* application = SettingsApplication);

// When our settings key does not exist and the free edition's does, copies the latter into ours.
// Called once at start-up, before anything reads the key. Afterwards our key exists, so it never
// copies twice.
void MigrateFreeEditionSettings();

class TSettingsStore;
// Copies every value of source/sourcePath that dest/destPath lacks, then recurses into the subkeys.
// Strings, numbers and non-empty binary values are copied; values already present stay untouched.
void CopyRegistryKeyMissing(TSettingsStore& dest, const std::string& destPath, TSettingsStore& source,
                            const std::string& sourcePath);

} // namespace vell
