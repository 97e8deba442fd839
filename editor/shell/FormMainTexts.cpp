// The main window's texts from the language file, and the shortcut table that binds the configurable
// slots to their actions and shows their keys in the menus.
#include "editor/shell/FormMain.h"
#include "editor/shell/FormMainData.h"
#include "editor/shell/ShortcutDispatch.h"

#include "services/ActionKeys.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "widgets/KeyCodes.h"

#include <QAction>
#include <QMenu>
#include <QToolBar>

namespace vell {

namespace {

// Fills the window's visible texts from the language manager: tool bar titles, menu titles, then
// the caption, tool tip and status tip of the actions. The full pass needs the bars, menus and
// actions to exist already, and it ends in the narrower pass for the two combine captions, which
// the settings hook can also run by itself. Both passes return early without a language manager,
// leaving the texts as they were.
QString LangText(const char* section, const char* key) {
    return LangManager ? QString::fromStdString(LangManager->GetText(section, key)) : QString();
}

} // namespace

void TFormMain::ApplyLanguageTexts() {
    if (!LangManager) return;
    const TLangManager& lang = *LangManager;
    D->ToolBarMenu->setWindowTitle(LangText("Common", "Menu"));
    D->ToolBarMain->setWindowTitle(LangText("Common", "Main"));
    D->ToolBarTool->setWindowTitle(LangText("ActionCategory", "Tool"));
    D->ToolBarFrame->setWindowTitle(LangText("ActionCategory", "Frame"));
    D->ToolBarLayer->setWindowTitle(LangText("ActionCategory", "Layer"));
    // Each menu carries its own text key and accelerator letter as dynamic properties, so this
    // loop needs no table of menus and does not depend on their order.
    for (size_t i = 0; i < D->Menus.size(); ++i) {
        const std::string key = D->Menus[i]->property("langKey").toString().toStdString();
        const char letter = D->Menus[i]->property("accel").toChar().toLatin1();
        D->Menus[i]->setTitle(
            QString::fromStdString(lang.GetTextAccel("ActionCategory", key, letter, false)));
    }
    for (size_t i = 0; i < MainActionDefs.size(); ++i) {
        const TMainActionDef& def = MainActionDefs[i];
        // A negative slot means the action has no entry among the configurable ones; such actions
        // are handled by the table further down, or keep their present text.
        if (def.Slot < 0) continue;
        // The next- and previous-layer commands show each other's texts, as they always have.
        int captionSlot = def.Slot;
        if (def.Slot == 2)
            captionSlot = 3;
        else if (def.Slot == 3)
            captionSlot = 2;
        // The letter follows the action's own slot, while the text comes from captionSlot. A
        // letter of 0 takes the plain text without an accelerator.
        const char letter = def.Slot == 2 ? 'V' : def.Slot == 3 ? 'E' : def.Letter;
        std::string caption = letter != 0
                                  ? lang.GetActionTextAccel(captionSlot, letter, false)
                                  : lang.GetText("ActionName", ActionKeys[static_cast<size_t>(captionSlot)]);
        if (def.Ellipsis) caption += "...";
        const std::string nameHint = lang.GetActionNameHint(def.Slot);
        // The text before the bar becomes the tool tip and the rest the status tip: "Pen|Draws
        // freely" splits at 3 into "Pen" and "Draws freely". Without a bar the whole text is the
        // tool tip.
        const size_t bar = nameHint.find('|');
        // CreateActions pushes the actions in table order, so one index serves both lists.
        QAction* action = D->Actions[i];
        if (!caption.empty()) action->setText(QString::fromStdString(caption));
        action->setToolTip(QString::fromStdString(nameHint.substr(0, bar)));
        // The test for npos is needed because npos + 1 wraps to 0, which would repeat the whole
        // text as the status tip.
        action->setStatusTip(
            QString::fromStdString(bar == std::string::npos ? std::string() : nameHint.substr(bar + 1)));
    }
    // Actions outside the slot table take these texts.
    struct TOtherText {
        TActionId Id;
        const char* Section;
        const char* Key;
        char Letter;
        bool Ellipsis = false;
    };
    static const TOtherText others[] = {
        {TActionId::actEditDel, "ActionName", "EditDelete", 0},
        {TActionId::actEditEsc, "ActionName", "EditEsc", 0},
        {TActionId::actViewZoomSwap, "ActionName", "ViewZoomSwap", 0},
        {TActionId::actViewPopup, "ActionName", "ViewPopup", 0},
        {TActionId::actViewZoomSetup, "Common", "Setup", 'S', true},
        {TActionId::actViewOnionBack, "ActionName", "FrameBackFrame", 'B'},
        {TActionId::actViewOnionForward, "ActionName", "FrameForwardFrame", 'F'},
        {TActionId::actViewOnionBoth, "Common", "Both", 'O'},
        {TActionId::actWinAutoZoom, "ActionName", "WinAutoZoom", 0}};
    for (const TOtherText& other : others) {
        const std::string caption = other.Letter != 0
                                        ? lang.GetTextAccel(other.Section, other.Key, other.Letter, false)
                                        : lang.GetText(other.Section, other.Key);
        // The dots are added only after the test, so a missing text leaves the old caption instead
        // of becoming bare dots.
        if (!caption.empty())
            Action(other.Id)->setText(QString::fromStdString(caption + (other.Ellipsis ? "..." : "")));
    }
    for (const TActionId id :
         {TActionId::actToolFloodFillOption, TActionId::actToolMagicWandOption,
          TActionId::actToolColorWandOption, TActionId::actToolPenOption, TActionId::actToolReplaceOption})
        Action(id)->setText(
            QString::fromStdString(lang.GetTextAccel("Common", "Option", 'O', false) + "..."));
    // The table above carries captions only, so this action's status tip is set separately.
    Action(TActionId::actEditDel)
        ->setStatusTip(QString::fromStdString(lang.GetText("ActionHint", "EditDelete")));
    // Must come after the slot loop, which writes the combine captions with the table's fixed
    // ellipsis rather than the one the setting calls for.
    UpdateCombineActionCaptions();
}

void TFormMain::UpdateCombineActionCaptions() {
    // The hook is installed before CreateActions runs, so a call may find the action list still
    // empty.
    if (!LangManager || D->Actions.empty()) return;
    const std::pair<const char*, char> combines[] = {{"actLayerCombine", 'C'}, {"actLayerCombineDown", 'M'}};
    for (const auto& [name, letter] : combines) {
        // The index is used unchecked: both names must stay in the action table.
        const TMainActionDef& def = MainActionDefs[static_cast<size_t>(IndexOfMainAction(name))];
        std::string caption = LangManager->GetActionTextAccel(def.Slot, letter, false);
        // The dots announce a question, so they go when the setting turns the question off.
        if (!AppSettings.NotAskCombineLayer) caption += "...";
        Action(name)->setText(QString::fromStdString(caption));
        const auto id = static_cast<TActionId>(IndexOfMainAction(name));
        // Setting the text replaces all of it, so the shortcut display is renewed afterwards.
        ShowShortcutText(Action(id), id);
    }
}

} // namespace vell
