/*
 * Holds the menu bar's layout as a flat table of lines and turns it into Qt menus. BuildMainMenus
 * walks each menu's lines in order, and a Submenu line redirects the commands that follow it until
 * an End line brings them back to the menu itself. The commands come from the caller's function,
 * while submenu captions are read from the language manager during the build. A separate short
 * list names the actions kept out of the menus.
 */
#include "editor/shell/MainMenus.h"

#include "services/Lang.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>

namespace vell {

namespace {

using enum TActionId;

// One line of a menu: a command, a separator, or the start or end of a submenu.
struct TMenuLine {
    enum TKind : uint8_t { Command, Separator, Submenu, End };
    TKind Kind = Command;
    // Count stands for "no action" on lines that are not commands; only Command lines have their
    // Id read.
    TActionId Id = Count;
    // A submenu's object name and the language text of its caption with its accelerator letter.
    const char* Name = nullptr;
    const char* Section = nullptr;
    const char* Key = nullptr;
    // 0 means that the caption is fetched without asking for an accelerator.
    char Letter = 0;
};

// The short names A, Sep, End and Sub keep the table below readable as a menu layout.
TMenuLine A(TActionId id) {
    return {TMenuLine::Command, id};
}
const TMenuLine Sep{TMenuLine::Separator};
const TMenuLine End{TMenuLine::End};
// Opens a submenu; the table must close it with End, or the rest of the menu's lines land inside
// it.
TMenuLine Sub(const char* name, const char* section, const char* key, char letter = 0) {
    return {TMenuLine::Submenu, Count, name, section, key, letter};
}

// Category supplies the menu's language key and object name, Letter its accelerator. Categories
// such as acFrame and acLayer have no entry in the table and so get no top-level menu.
struct TMenuDef {
    TActionCategory Category;
    char Letter;
    std::vector<TMenuLine> Lines;
};

// Run by keys (the zoom swap, the canvas pop-up) or by the program after a document opens; no menu lists
// them.
constexpr TActionId HiddenActions[] = {actViewZoomSwap, actViewPopup, actWinAutoZoom};

// The table is built on the first call and shared afterwards. Its order is the order on the bar,
// which differs from the order of TActionCategory: Window comes before Capture here. A Sub
// followed directly by End, as for "menuZoom", makes an empty submenu.
const std::vector<TMenuDef>& MenuDefs() {
    // One line of the table a group of the menu.
    // clang-format off
    static const std::vector<TMenuDef> defs = {
        {TActionCategory::acFile, 'F', {
            A(actFileNew), A(actFileOpen), Sep,
            A(actFileOpenMulti), A(actFileOpenCombined), A(actFileExtractSprites), Sep,
            A(actFileBrowse), Sep,
            A(actFileSave), A(actFileSaveAs), A(actFileSaveCopy), A(actFileSaveAll), A(actFileExport),
            A(actFileClose), Sep,
            A(actFileScan), A(actFileSource), Sep,
            A(actFilePrint), A(actFilePrinter), Sep,
            A(actFileProperty), A(actFileBatch), A(actFileConfig), Sep,
            A(actFileExit)}},
        {TActionCategory::acEdit, 'E', {
            A(actEditUndo), A(actEditRedo), A(actEditUndoBulk), A(actEditRedoBulk), Sep,
            A(actEditCut), A(actEditCopy), A(actEditCopyDisplay), A(actEditCopy32), A(actEditPaste),
            A(actEditPasteLayer), A(actEditPasteNew), A(actEditImport), A(actEditDel), A(actEditEsc), Sep,
            A(actEditSelAll), A(actEditSelAllLayer), A(actEditDeselect), A(actEditInvert),
            Sub("menuMoveSelection", "ActionName", "EditMoveSelection", 'G'),
                A(actEditLeft), A(actEditRight), A(actEditUp), A(actEditDown), Sep,
                A(actEditSelMoveLeft), A(actEditSelMoveHCenter), A(actEditSelMoveRight), Sep,
                A(actEditSelMoveTop), A(actEditSelMoveVCenter), A(actEditSelMoveBottom), End,
            Sub("menuModifySelection", "ActionName", "EditModifySelection"),
                A(actEditSelExpand), A(actEditSelContract), End, Sep,
            A(actEditFill), A(actEditStroke), Sep,
            A(actEditPickColor), A(actEditPickColorLayer), A(actEditPickSecondColor),
            A(actEditPickSecondColorLayer), Sep,
            A(actEditDupliImage)}},
        {TActionCategory::acView, 'V', {
            A(actViewActual), A(actViewZoomin), A(actViewZoomOut), A(actViewZoomInFit), A(actViewZoomOutFit),
            Sub("menuZoom", "Magnification", "Caption"), End, Sep,
            A(actViewGrid), A(actViewSnap), Sub("menuCustomGrid", "CustomGrid", "Caption"), End, Sep,
            A(actViewOnion),
            Sub("menuOnion", "Common", "OnionSkinFrames"),
                A(actViewOnionBack), A(actViewOnionForward), A(actViewOnionBoth), End, Sep,
            A(actViewSelLine), Sep,
            A(actViewFrame), A(actViewLayer), A(actViewPalette), A(actViewPreview), A(actViewLoupe),
            A(actViewHist),
            Sub("menuToolbars", "Common", "Toolbar", 'B'),
                A(actViewToolMain), A(actViewToolTool), A(actViewToolFrame), A(actViewToolLayer), End}},
        {TActionCategory::acImage, 'I', {
            A(actImgFlipH), A(actImgFlipV), A(actImgRotate), A(actImgRotate90), A(actImgSlope), Sep,
            A(actImgScroll), A(actImgScrollLeft), A(actImgScrollUp), A(actImgScrollRight),
            A(actImgScrollDown), Sep,
            A(actColBright), A(actColNega), A(actColGray), Sep,
            A(actImgFilter), A(actImgCountColors), Sep,
            A(actAlphaAddDef), A(actAlphaAdd), A(actAlphaDel), A(actAlphaInvert), A(actAlphaCopy)}},
        {TActionCategory::acAllFrames, 'A', {
            A(actFormatFlipH), A(actFormatFlipV), A(actFormatRotate), A(actFormatSlope),
            A(actFormatScroll), Sep,
            A(actFormatExpand), A(actFormatTrim), A(actFormatCropAuto), A(actFormatRemove),
            A(actFormatResample), Sep,
            A(actFormatColor), A(actFormatNega), A(actFormatGray), Sep,
            A(actFormatFile)}},
        {TActionCategory::acWindow, 'W', {
            A(actWinCascade), A(actWinTileH), A(actWinTileV), A(actWinIcon), Sep,
            A(actWinFit), A(actWinDupli), A(actFormatSeparate), Sep,
            A(actWinClose)}},
        {TActionCategory::acCapture, 'C', {A(actCapScreen), A(actCapWindow), Sep, A(actCapHotkey)}},
        {TActionCategory::acHelp, 'H', {A(actHelpCont), A(actHelpCheckUpdate), Sep, A(actHelpAbout)}},
    };
    // clang-format on
    return defs;
}

// "menuMoveSelection" has the letter 'G' and goes through GetTextAccel, while
// "menuModifySelection" has none and uses GetText. Without a language manager the caption is
// empty, but the submenu is still created and can be found by its object name.
QString SubmenuCaption(const TMenuLine& line) {
    if (!LangManager) return QString();
    return QString::fromStdString(line.Letter != 0
                                      ? LangManager->GetTextAccel(line.Section, line.Key, line.Letter, false)
                                      : LangManager->GetText(line.Section, line.Key));
}

} // namespace

// Looks only at HiddenActions, not at the menu table, so an action moved into or out of the menus
// needs both places changed.
bool IsHiddenAction(TActionId id) {
    return std::find(std::begin(HiddenActions), std::end(HiddenActions), id) != std::end(HiddenActions);
}

// Meant to run once per bar, since each call appends a full new set of menus. The bar owns the
// menus and the returned pointers are only references to them; the actions stay with whoever
// supplied them, as QMenu does not take ownership of an added QAction.
std::vector<QMenu*> BuildMainMenus(QMenuBar& bar, const std::function<QAction*(TActionId)>& action) {
    std::vector<QMenu*> menus;
    for (const TMenuDef& def : MenuDefs()) {
        // The caption starts empty; the properties set below carry what is needed to fill it in.
        QMenu* menu = bar.addMenu(QString());
        const QString key = QString::fromLatin1(ActionCategoryLangKey(def.Category));
        menu->setObjectName(QStringLiteral("menu") + key);
        // What the texts need of the menu: its category's key and accelerator letter.
        menu->setProperty("langKey", key);
        menu->setProperty("accel", QChar::fromLatin1(def.Letter));
        // The target of the lines that follow: the menu itself, or the submenu that is open.
        QMenu* into = menu;
        for (const TMenuLine& line : def.Lines) {
            switch (line.Kind) {
            case TMenuLine::Command:
                // action is called once for each Command line, and its result goes to Qt as it is,
                // so it should know every id in the table.
                into->addAction(action(line.Id));
                break;
            case TMenuLine::Separator:
                into->addSeparator();
                break;
            case TMenuLine::Submenu:
                // Added to menu rather than to into, so submenus are one level deep; a Sub line
                // before the previous End would make a sibling, not a nested submenu. The caption
                // is fixed at this point, so a later language change has to set it again through
                // the object name.
                into = menu->addMenu(SubmenuCaption(line));
                into->setObjectName(QString::fromLatin1(line.Name));
                break;
            case TMenuLine::End:
                // Goes back to the top-level menu, not to a remembered parent. In the Edit menu,
                // the Sep after the End of "menuModifySelection" therefore separates entries of
                // Edit itself, while the Sep lines before the End of "menuMoveSelection" fall
                // inside that submenu.
                into = menu;
                break;
            }
        }
        // Only top-level menus are returned; submenus are reached through their object names.
        menus.push_back(menu);
    }
    return menus;
}

} // namespace vell
