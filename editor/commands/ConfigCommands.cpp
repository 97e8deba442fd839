// File > Preferences: the settings go to the dialog, and what comes back is applied to the running
// windows and written to the settings at once.
#include "document/AnimePlay.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/PopupCommands.h"
#include "editor/dialogs/FormConfig.h"
#include "editor/docks/PreviewDock.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/MainActions.h"
#include "editor/shell/PaletteWindow.h"
#include "editor/shell/ShortcutDispatch.h"
#include "editor/shell/ViewChange.h"
#include "services/MessageSeam.h"

#include <QAction>
#include <QMenu>

#include <exception>
#include <iterator>

namespace vell {

namespace {

// The commands a context-menu entry can run: the visible actions of the twelve categories, category by
// category.
std::vector<TPopupFunction> MenuFunctions(const TFormMain& main) {
    std::vector<TPopupFunction> functions;
    for (int category = 0; category < static_cast<int>(std::size(ActionCategoryNames)); ++category) {
        const std::string name = TranslateActionCategory(ActionCategoryNames[category]);
        for (int i = 0; i < MainActionCount; ++i) {
            const QAction* action = main.Actions()[static_cast<size_t>(i)];
            if (static_cast<int>(MainActionDefs[static_cast<size_t>(i)].Category) != category ||
                action == nullptr || !action->isVisible())
                continue;
            QString caption = action->text();
            if (const qsizetype tab = caption.indexOf(QLatin1Char('\t')); tab >= 0) caption.truncate(tab);
            functions.push_back({i, name, caption.toStdString()});
        }
    }
    return functions;
}

// The view settings (the onion opacity among them) are every window's: each view shows them anew.
void RedrawActive(TFormMain& main) {
    for (TDocumentWindow* window : main.EditWindows())
        if (window->Document() != nullptr) window->View().ShowViewSettings();
}

void ApplyMenu(TFormMain& main, const std::vector<TPopupNode>& nodes) {
    TPopupMenuMan* man = PopupMenuMan(main);
    if (man == nullptr || !man->FromTreeNodes(nodes)) return;
    if (QMenu* menu = CanvasPopupMenu(main)) man->BuildMenu(*menu);
    try {
        man->Save();
    } catch (const std::exception& e) {
        ShowMessageBox(e.what(), MainCaption, miError);
    }
}

// What the running windows take from the settings after OK.
void ApplySettings(TFormMain& main, const TConfigParams& p) {
    AppSettings = p.Settings;
    if (LangManager && p.LanguageID >= 0 && p.LanguageID != LangManager->GetLanguageID())
        WriteSettingInteger("Common", "Lang", p.LanguageID);
    WriteSettingBool("Common", "AllowMultiInst", p.AllowMultiInst);
    if (p.MenuChanged) ApplyMenu(main, p.Menu);
    main.UpdateCombineActionCaptions();
    main.Shortcuts().BuildShortcutTable();
    if (main.AnimePlay() != nullptr) {
        // A raised priority needs privileges Linux seldom grants; the player asks and carries on.
        main.AnimePlay()->SetHighPriority(AppSettings.PrevTaskHigh);
        main.AnimePlay()->SetAutoStart(AppSettings.PrevAutoStart);
    }
    if (AppSettings.PrevAutoStart)
        if (TPreviewDock* preview = TPreviewDock::Of(main)) preview->UpdatePreviewView(true);
    if (main.PaletteWindow() != nullptr) main.PaletteWindow()->ApplySettings();
    SaveSettings();
}

void actFileConfigExecute(const TCommandContext& c) {
    TFormMain& main = *c.Main;
    TConfigParams p;
    p.Settings = AppSettings;
    if (LangManager) {
        LangManager->ListLanguages(p.Languages);
        p.LanguageID = LangManager->GetLanguageID();
    }
    p.AllowMultiInst = ReadSettingBool("Common", "AllowMultiInst", true);
    if (const TPopupMenuMan* man = PopupMenuMan(main)) p.Menu = man->ToTreeNodes();
    p.Functions = MenuFunctions(main);
    p.OnOnionChange = [&main](int32_t opacity) {
        AppSettings.Onion = opacity;
        RedrawActive(main);
    };
    p.OnResetToolbars = [&main] { main.ResetToolbarLayout(); };
    p.OnClearHistory = [&main] {
        main.RecentFiles().Clear();
        main.RecentFiles().SaveToSettings();
    };
    const bool ok = ExecuteFormConfig(&main, p);
    if (ok) ApplySettings(main, p);
    RedrawActive(main);
    main.UpdateActions();
}

} // namespace

void RegisterConfigCommands(TFormMain&, TCommandRegistry& registry) {
    registry.Add(TActionId::actFileConfig, cnNoSpline, actFileConfigExecute);
}

} // namespace vell
