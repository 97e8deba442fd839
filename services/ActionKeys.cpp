#include "services/ActionKeys.h"

#include <algorithm>
#include <string_view>

namespace vell {

// clang-format off
constexpr std::array<const char*, ActionKeyCount> ActionKeys = {
    /*   0 */ "FrameForwardFrame", "FrameBackFrame", "LayerNextLayer", "LayerPreviousLayer",
    /*   4 */ "EditMoveSelectionLeft", "EditMoveSelectionRight", "EditMoveSelectionUp",
    /*   7 */ "EditMoveSelectionDown", "FrameProperties", "LayerProperties", "ViewZoomIn", "ViewZoomOut",
    /*  12 */ "ViewZoomInResizewindow", "ViewZoomOutResizewindow", "ToolZoom", "ToolMover",
    /*  16 */ "ToolRectangularSelection", "ToolOvalSelection", "ToolLasso", "ToolMagicWand",
    /*  20 */ "ToolColorSelection", "ToolPen", "ToolConnectLine", "ToolRectangle", "ToolFilledRectangle",
    /*  25 */ "ToolOval", "ToolFilledOval", "ToolFloodFill", "ToolColorReplacer", "ToolText", "ToolAntialias",
    /*  31 */ "ToolTransparent", "PaletteSwapColor", "ViewSnap", "ViewOnionSkin", "ToolSplineCurve",
    /*  36 */ "ImageFlipHorizontal", "ImageFlipVertical", "ImageRotate", "ImageRotateBy90Degrees",
    /*  40 */ "ImageScroll", "ImageAdjustColor", "ImageNegative", "ImageGrayscale", "ImageCountColorsUsed",
    /*  45 */ "ImageEffect", "ImageMakeAlphaChannel", "ImageDeleteAlphaChannel", "ImageInvertAlphaChannel",
    /*  49 */ "ImageDuplicateAlphaChannel", "EditUndo", "EditRedo", "EditGroupedUndo", "EditGroupedRedo",
    /*  54 */ "EditCut", "EditCopy", "EditPaste", "EditPasteNewImage", "EditImport", "EditFill",
    /*  60 */ "EditSelectAll", "EditSelectAllLayers", "EditInvertSelection", "FileNew", "FileOpen",
    /*  65 */ "FileBrowse", "FileSave", "FileSaveAs", "FileExport", "FileClose", "FileAcquire",
    /*  71 */ "FileSelectSource", "FilePrint", "FilePrinterSetup", "FileProperties", "FileBatchConversion",
    /*  76 */ "FilePreferences", "FileExit", "ViewActualSize", "ViewGrid", "ViewFrame", "ViewLayer",
    /*  82 */ "ViewPalette", "ViewPreview", "ViewToolbarMain", "ViewToolbarTool", "ViewToolbarFrame",
    /*  87 */ "ViewToolbarLayer", "AllFramesFlipHorizontal", "AllFramesFlipVertical", "AllFramesRotate",
    /*  91 */ "AllFramesScroll", "AllFramesEnlargeCanvas", "AllFramesCrop", "AllFramesFitToImage",
    /*  95 */ "AllFramesAdjustColor", "AllFramesNegative", "AllFramesGrayscale", "AllFramesColorDepth",
    /*  99 */ "AllFramesResample", "CaptureFullScreen", "CaptureWindow", "CaptureHotKeySetup",
    /* 103 */ "WindowCascade", "WindowTileHorizontal", "WindowTileVertical", "WindowArrangeIcons",
    /* 107 */ "WindowCloseAll", "WindowFitToImage", "WindowDuplicate", "HelpContents", "PaintModeNormal",
    /* 112 */ "PaintModeClear", "PaintModeOpacity", "PaletteCopyRGBValue", "PalettePasteRGBValue",
    /* 116 */ "PaletteLoadPalette", "PaletteSavePalette", "PaletteDefaultPalette", "PaletteMakeGradation",
    /* 120 */ "PaletteReloadPenTile", "FrameAdd", "FrameDuplicate", "FrameDelete", "FrameReverse", "FrameCut",
    /* 126 */ "FrameCopy", "FramePasteToLeft", "FramePasteToRight", "FrameMerge", "FramePlay", "FramePause",
    /* 132 */ "LayerAdd", "LayerDuplicate", "LayerDelete", "LayerCombine", "FileImportFromMultiFiles",
    /* 137 */ "LayerReverseVisibility", "LayerReverseVisibilityWithSameName",
    /* 139 */ "PaletteSelectTransparentColorToFirstColor", "PaletteSelectTransparentColorToSecondColor",
    /* 141 */ "EditCopyDisplayImage", "FileSaveAll", "PaletteUniformColors", "ImageAddAlphaChannel",
    /* 145 */ "ViewSelectedLine", "EditPickColor", "EditPickColorFromCurrentLayer", "EditPickSecondColor",
    /* 149 */ "EditPickSecondColorFromCurrentLayer", "ImageScrollLeft", "ImageScrollUp", "ImageScrollRight",
    /* 153 */ "ImageScrollDown", "ImageSlope", "AllFramesSlope", "ViewLoupe", "LayerPropertiesWithSameName",
    /* 158 */ "EditDuplicateImages", "FileImportFromCombinedImage", "EditCopy32bpp", "FileSaveaCopy",
    /* 162 */ "LayerNotLockAllLayers", "LayerLockAllAllLayers", "LayerLockTransparentAllLayers",
    /* 165 */ "LayerNotLockCurrentFrameLayers", "LayerLockAllCurrentFrameLayers",
    /* 167 */ "LayerLockTransparentCurrentFrameLayers", "ViewHistory", "WindowSeparateAnimatedArea",
    /* 170 */ "HelpAbout", "PaletteCopyRGBValues", "PaletteDeleteUnused", "PaletteUniteDupli",
    /* 174 */ "AllFramesRemoveBorder", "EditPasteLayer", "LayerMoveUp", "LayerMoveDown",
    /* 178 */ "EditExpandSelection", "EditContractSelection", "EditStroke", "FrameInsertIntoLeft",
    /* 182 */ "FrameInsertIntoRight", "FrameDuplicateIntoLeft", "FrameDuplicateIntoRight", "ViewCustomGrid",
    /* 186 */ "PaletteOpenPenTileFolder", "EditDeselect", "EditMoveSelectionLeftEdge",
    /* 189 */ "EditMoveSelectionHorizontalCenter", "EditMoveSelectionRightEdge", "EditMoveSelectionTopEdge",
    /* 192 */ "EditMoveSelectionVerticalCenter", "EditMoveSelectionBottomEdge", "LayerCombineDown",
    /* 195 */ "HelpCheckForUpdate", "PaletteSelectNext", "PaletteSelectPrevious", "PaintModeNext",
    /* 199 */ "PaintModePrevious", "PreviewZoom25", "PreviewZoom50", "PreviewZoom100", "PreviewZoom200",
    /* 204 */ "PreviewZoom300", "PreviewZoom400", "PreviewZoom800", "PreviewSpeedSlowest",
    /* 208 */ "PreviewSpeedSlower", "PreviewSpeedActual", "PreviewSpeedFaster", "PreviewSpeedFastest",
    /* 212 */ "PreviewSequenceForward", "PreviewSequenceReverse", "PreviewSequenceForwardAndReverse",
    /* 215 */ "PreviewSequenceRepeatSection", "PreviewSequenceDeleteRepeatSection", "PreviewTile",
    /* 218 */ "PreviewFillBGColor", "FramePlayFromFirstFrame", "FramePlayFromCurrentFrame",
    /* 221 */ "ToolExecuteFloodFill", "PaletteMergeColor", "FileExtractSprites", "LayerNotLockSameLayers",
    /* 225 */ "LayerLockAllSameLayers", "LayerLockTransparentSameLayers"};
// clang-format on

constexpr std::array<const char*, ActionCategoryCount> ActionCategoryKeys = {
    "AllFrames", "Capture",   "Edit",    "File", "Frame", "Help",   "Image",
    "Layer",     "PaintMode", "Palette", "Tool", "View",  "Window", "Preview"};

namespace {

// An action belongs to the category whose identifier begins its own (the longest such one).
constexpr std::array<uint8_t, ActionKeyCount> MakeCategoryTable() {
    std::array<uint8_t, ActionKeyCount> result{};
    for (int a = 0; a < ActionKeyCount; ++a) {
        const std::string_view key = ActionKeys[a];
        size_t best = 0;
        for (int c = 0; c < ActionCategoryCount; ++c) {
            const std::string_view cat = ActionCategoryKeys[c];
            if (key.starts_with(cat) && cat.size() > best) {
                best = cat.size();
                result[a] = static_cast<uint8_t>(c);
            }
        }
        // Fails the build should an identifier start with no category.
        if (best == 0) throw "action without a category";
    }
    return result;
}

} // namespace

constexpr std::array<uint8_t, ActionKeyCount> ActionCategoryOf = MakeCategoryTable();

int IndexOfActionKey(std::string_view key) {
    for (int i = 0; i < ActionKeyCount; ++i)
        if (key == ActionKeys[i]) return i;
    return -1;
}

int32_t ShortCut(uint16_t key, TShiftState shift) {
    if (key > 0xFF) return 0;
    int32_t code = key;
    if (shift & ssShift) code |= scShift;
    if (shift & ssCtrl) code |= scCtrl;
    if (shift & ssAlt) code |= scAlt;
    return code;
}

void ShortCutToKey(int32_t shortCut, uint16_t& key, TShiftState& shift) {
    key = static_cast<uint16_t>(shortCut & 0xFF);
    shift = 0;
    if (shortCut & scShift) shift |= ssShift;
    if (shortCut & scCtrl) shift |= ssCtrl;
    if (shortCut & scAlt) shift |= ssAlt;
}

int32_t EncodeActionKey(uint8_t kind, uint16_t key, TShiftState shift) {
    switch (kind) {
    case akNone:
        return 0;
    case akMiddleButton:
        return ActionCodeMiddleButton;
    case akWheelUp:
        return ActionCodeWheelUp;
    case akWheelDown:
        return ActionCodeWheelDown;
    default:
        return ShortCut(key, shift);
    }
}

TActionKeyAssignment DecodeActionKey(int32_t code) {
    TActionKeyAssignment result;
    // Checked first: a negative code has bit 16 set too, and still means no assignment.
    if (code < 1) return result;
    if (code & 0x10000) {
        switch (code & 0xFFFF) {
        case 1:
            result.Kind = akMiddleButton;
            break;
        case 2:
            result.Kind = akWheelUp;
            break;
        case 3:
            result.Kind = akWheelDown;
            break;
        default:
            break;
        }
        return result;
    }
    ShortCutToKey(code, result.Key, result.Shift);
    if (result.Key != 0) result.Kind = akKey;
    return result;
}

const std::array<const char*, 4> FrameNamePlaceholders = {"%framenumber%", "%framenumber_zero%",
                                                          "%frameindex%", "%frameindex_zero%"};

const std::array<const char*, 3> CompTypeNames = {"Default", "No", "Nonreversible"};

bool HasFrameNamePlaceholder(std::string_view name) {
    return std::any_of(FrameNamePlaceholders.begin(), FrameNamePlaceholders.end(),
                       [name](const char* p) { return name.find(p) != std::string_view::npos; });
}

} // namespace vell
