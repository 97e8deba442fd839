// The menu bar and the main tool bar as the program builds them: every command in its place once, the
// hidden ones nowhere, the submenus with their captions; the snap button; windows and dialogs sized for
// their captions and placed on the screen; the file dialogs' captions.
#include "../dialogs/DialogTestSupport.h"
#include "CommandTestSupport.h"
#include "editor/dialogs/FormExpandSelection.h"
#include "editor/dialogs/FormExtractSprites.h"
#include "editor/dialogs/FormFileDialog.h"
#include "editor/dialogs/FormLoadPal.h"
#include "editor/dialogs/FormNewImg.h"
#include "editor/dialogs/FormUnusedColor.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/MainMenus.h"
#include "services/GridDataSets.h"
#include "services/Lang.h"
#include "widgets/WinPlace.h"

#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QToolBar>
#include <QToolButton>

#include <map>

namespace vell {
namespace {

// Drives the running main window the way a user would, by opening menus, clicking buttons and
// running commands, then compares the widgets that result with the action table, the language
// table or the screen's geometry. The tests share a fixture that supplies the main window as Form
// and an open image as Window. Menu checks rest on a walk that maps actions to the menus holding
// them, and caption checks on a measurement made with the widget's own style. Where a command
// opens a modal dialog, the handler that answers it must be set up before the command runs,
// because the command does not return until the dialog closes.
constexpr TActionCategory MenuCategories[] = {TActionCategory::acFile,      TActionCategory::acEdit,
                                              TActionCategory::acView,      TActionCategory::acImage,
                                              TActionCategory::acAllFrames, TActionCategory::acWindow,
                                              TActionCategory::acCapture,   TActionCategory::acHelp};

// Opens every menu and submenu (so those filled on opening are filled) and counts where each action shows.
void CollectActions(QMenu& menu, std::map<const QAction*, std::vector<QMenu*>>& where) {
    // Must come before actions() is read: that call returns a copy of the list, so items added by
    // a later filling would be missed.
    emit menu.aboutToShow();
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) continue;
        // An item that opens a submenu is not counted itself; its leaves are, under the menu that
        // holds them directly. An action present in two menus therefore ends up with two entries.
        if (QMenu* sub = action->menu())
            CollectActions(*sub, where);
        else
            where[action].push_back(&menu);
    }
}

// Whether the title bar of window, at its present width, has room for the whole caption.
bool CaptionReadsWhole(const QWidget& window) {
    QStyleOptionTitleBar option;
    // This also copies the window's own rectangle, which is replaced further down by the strip of
    // the title bar alone.
    option.initFrom(&window);
    option.text = window.windowTitle();
    // A window of its own may get all three buttons from the window manager.
    option.titleBarFlags = window.windowFlags() | (qobject_cast<const QMdiSubWindow*>(&window) == nullptr
                                                       ? Qt::WindowMinMaxButtonsHint
                                                       : Qt::WindowFlags());
    option.subControls = QStyle::SC_All;
    option.rect = QRect(0, 0, window.width(), window.style()->pixelMetric(QStyle::PM_TitleBarHeight));
    // The style works out what is left for the text once the buttons and the icon have their
    // places. With the 14 pixels held back below, a label 120 pixels wide takes a caption of up to
    // 106. An empty caption fails, so a window without a title cannot pass by needing no room.
    const QRect label =
        window.style()->subControlRect(QStyle::CC_TitleBar, &option, QStyle::SC_TitleBarLabel, &window);
    // Measured in bold, as a style may draw the title so; bold text is usually the wider, which
    // keeps the check on the strict side.
    QFont font = window.font();
    font.setBold(true);
    // The title bar cuts a caption short a few pixels before the label's end.
    return !option.text.isEmpty() && label.width() - 14 >= QFontMetrics(font).horizontalAdvance(option.text);
}

// Expected captions are read from the loaded language table, so the tests do not depend on one
// language's wording.
QString Lang(const char* section, const char* key) {
    return QString::fromStdString(LangManager->GetText(section, key));
}

using MainMenus = test::EditorWithImage;

TEST_F(MainMenus, EveryCommandShowsOnceInItsMenuAndTheHiddenOnesNowhere) {
    std::map<const QAction*, std::vector<QMenu*>> where;
    for (QAction* top : Form->menuBar()->actions())
        if (top->menu() != nullptr) CollectActions(*top->menu(), where);
    for (int i = 0; i < MainActionCount; ++i) {
        const auto id = static_cast<TActionId>(i);
        // Actions of other categories have no menu of their own here, so nothing is claimed about
        // where they show.
        if (std::find(std::begin(MenuCategories), std::end(MenuCategories), ActionDef(id).Category) ==
            std::end(MenuCategories))
            continue;
        // Asks count() first, so that an action found in no menu reads as 0 without operator[]
        // adding an empty entry to the map.
        const size_t shown = where.count(Form->Action(id)) != 0 ? where[Form->Action(id)].size() : 0;
        EXPECT_EQ(shown, IsHiddenAction(id) ? 0u : 1u) << ActionDef(id).Name;
    }
    // The loop above takes its expectation from IsHiddenAction itself and would still pass if one
    // of these were both unhidden and put in a menu. Naming them here pins them as hidden.
    for (const TActionId id :
         {TActionId::actViewZoomSwap, TActionId::actViewPopup, TActionId::actWinAutoZoom})
        EXPECT_TRUE(IsHiddenAction(id)) << ActionDef(id).Name;

    // The submenus: where they sit, what they hold, and a caption of their own.
    const struct {
        const char* Menu;
        const char* Parent;
        // A sample of the submenu's actions, not its full contents; extra items do not fail the
        // test.
        std::vector<TActionId> Holds;
        QString Caption;
    } submenus[] = {
        {"menuMoveSelection",
         "menuEdit",
         {TActionId::actEditLeft, TActionId::actEditDown, TActionId::actEditSelMoveLeft,
          TActionId::actEditSelMoveBottom},
         QString::fromStdString(LangManager->GetTextAccel("ActionName", "EditMoveSelection", 'G', false))},
        {"menuModifySelection",
         "menuEdit",
         {TActionId::actEditSelExpand, TActionId::actEditSelContract},
         Lang("ActionName", "EditModifySelection")},
        {"menuZoom", "menuView", {TActionId::actViewZoomSetup}, Lang("Magnification", "Caption")},
        {"menuCustomGrid", "menuView", {TActionId::actViewCustomGrid}, Lang("CustomGrid", "Caption")},
        {"menuOnion",
         "menuView",
         {TActionId::actViewOnionBack, TActionId::actViewOnionForward, TActionId::actViewOnionBoth},
         Lang("Common", "OnionSkinFrames")},
        {"menuToolbars",
         "menuView",
         {TActionId::actViewToolMain, TActionId::actViewToolLayer},
         QString::fromStdString(LangManager->GetTextAccel("Common", "Toolbar", 'B', false))},
    };
    for (const auto& s : submenus) {
        auto* menu = Form->findChild<QMenu*>(QString::fromLatin1(s.Menu));
        ASSERT_NE(menu, nullptr) << s.Menu;
        EXPECT_FALSE(s.Caption.isEmpty()) << s.Menu;
        EXPECT_EQ(menu->title(), s.Caption) << s.Menu;
        auto* parent = Form->findChild<QMenu*>(QString::fromLatin1(s.Parent));
        EXPECT_TRUE(parent->actions().contains(menu->menuAction())) << s.Menu;
        // Equality with a list of one menu means the action sits in this submenu and in no other
        // menu reached by the walk.
        for (const TActionId id : s.Holds)
            EXPECT_EQ(where[Form->Action(id)], std::vector<QMenu*>{menu})
                << s.Menu << " " << ActionDef(id).Name;
        // No item of the parent menu reads like the submenu.
        for (QAction* sibling : parent->actions())
            if (sibling != menu->menuAction()) {
                EXPECT_NE(sibling->text(), menu->title()) << s.Menu;
            }
    }
    // The zoom list ends in its Setup item, which opens a dialog.
    EXPECT_EQ(Form->findChild<QMenu*>("menuZoom")->actions().last(),
              Form->Action(TActionId::actViewZoomSetup));
    EXPECT_EQ(Form->Action(TActionId::actViewZoomSetup)->text(),
              QString::fromStdString(LangManager->GetTextAccel("Common", "Setup", 'S', false)) + "...");
}

TEST_F(MainMenus, TheSnapButtonSwitchesSnappingAndItsMenuChoosesTheGrid) {
    auto* button = Form->ToolBarMain()->findChild<QToolButton*>(QStringLiteral("ToolBtnViewSnap"));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->icon().isNull());
    // The state is compared with what it was before the click, so the test holds whether snapping
    // starts on or off.
    const bool before = Window->View().SnapEnabled();
    button->click();
    EXPECT_NE(Window->View().SnapEnabled(), before);

    TGridDataSet grid;
    grid.Clear();
    grid.Grid.GridX = 12;
    grid.Grid.GridY = 6;
    // Added before the menu is opened, since the grid items are expected to follow GridDataSets as
    // it stands at that moment.
    GridDataSets->Add()->Assign(grid);
    QMenu* menu = button->menu();
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    QList<QAction*> items;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) items << a;
    // None, the grids, Input..., Setup..., then the custom grid's switch.
    ASSERT_EQ(items.size(), GridDataSets->Count() + 4);
    // With three grid sets there are seven items: 0 is None, 1 to 3 the grids, 4 Input, 5 Setup
    // and 6 the custom grid's switch. Hence Count() is the index of the last grid and Count() + 1
    // that of Input.
    EXPECT_TRUE(items.front()->isChecked());
    EXPECT_TRUE(items[GridDataSets->Count() + 1]->text().endsWith(QStringLiteral("...")));
    EXPECT_TRUE(items[GridDataSets->Count() + 2]->text().endsWith(QStringLiteral("...")));
    EXPECT_EQ(items.back(), Form->Action(TActionId::actViewCustomGrid));
    items[GridDataSets->Count()]->trigger();
    EXPECT_TRUE(Window->View().CustomGrid().IsSame(grid));
    // Opened again so that the check marks follow the new choice. The actions are then read afresh
    // from the menu, because refilling may have replaced those kept in items.
    emit menu->aboutToShow();
    // This index counts separators too, unlike those into items, so it reaches the same grid only
    // while no separator stands before it.
    EXPECT_TRUE(menu->actions()[GridDataSets->Count()]->isChecked());
}

TEST_F(MainMenus, ZoomWithResizeFitsTheWindowToTheNewZoomAndPlainZoomDoesNot) {
    // Fitting first gives a baseline: the height at 100% can be expected back after zooming in and
    // out only if the window was fitted to begin with.
    ASSERT_TRUE(Run(TActionId::actWinFit));
    QMdiSubWindow* sub = Window->SubWindow();
    const int height = sub->height();
    ASSERT_TRUE(Run(TActionId::actViewZoomInFit));
    EXPECT_EQ(Window->View().Zoom(), 200);
    EXPECT_GT(sub->height(), height);
    ASSERT_TRUE(Run(TActionId::actViewZoomOutFit));
    EXPECT_EQ(Window->View().Zoom(), 100);
    EXPECT_EQ(sub->height(), height);
    ASSERT_TRUE(Run(TActionId::actViewZoomin));
    EXPECT_EQ(sub->height(), height);
}

TEST_F(MainMenus, ASmallNewImageGetsAWindowWhoseCaptionReadsWhole) {
    Form->resize(1000, 700);
    // Both sizes are 32 so that the image alone would call for a window narrower than its caption.
    test::WhenModal<TFormNewImg>([](TFormNewImg& form) {
        form.findChild<QSpinBox*>("EditWidth")->setValue(32);
        form.findChild<QSpinBox*>("Edit1")->setValue(32);
        form.accept();
    });
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actFileNew));
    TDocumentWindow* window = Form->ActiveImageWindow();
    ASSERT_NE(window, Window);
    ASSERT_EQ(window->CurrentLayers()->GetWidth(), 32);
    QMdiSubWindow* sub = window->SubWindow();
    // Width may exceed the image to make room for the caption, but height may not follow it: the
    // limit below is 132 pixels, the image's 32 plus 100 for the frame and title bar.
    EXPECT_TRUE(CaptionReadsWhole(*sub)) << sub->width() << " " << sub->windowTitle().toStdString();
    // Still fitted to the image in height.
    EXPECT_LT(sub->height(), 32 + 100);
}

// Answers the next dialog of type T after checking that its caption reads whole.
template <class T> void ExpectCaptionWhole(bool& seen) {
    // The caller checks seen at the end. Without it, a dialog that did not open would leave the
    // width unchecked and the test passing.
    test::WhenModal<T>(
        [](T& form) {
            // EXPECT rather than ASSERT, because a failed ASSERT would leave the handler before
            // reject() and the dialog would stay open, holding up the command.
            EXPECT_TRUE(CaptionReadsWhole(form)) << form.objectName().toStdString() << " " << form.width();
            form.reject();
        },
        &seen);
}

TEST_F(MainMenus, SelectionAndPaletteDialogsAreAsWideAsTheirCaptions) {
    // Expand and Contract need a selection to work on.
    ASSERT_TRUE(Run(TActionId::actEditSelAll));
    bool expand = false, contract = false, unused = false;
    ExpectCaptionWhole<TFormExpandSelection>(expand);
    Run(TActionId::actEditSelExpand);
    ExpectCaptionWhole<TFormExpandSelection>(contract);
    Run(TActionId::actEditSelContract);
    // An 8-bit image has a colour table, which the unused colours command works on. The new window
    // becomes the one the command applies to, so the action states are refreshed before it runs.
    Form->OpenInNewWindow([](TDocumentWindow* window) {
        window->NewImage(16, 16, 8);
        return true;
    });
    Form->ActionListUpdate();
    ExpectCaptionWhole<TFormUnusedColor>(unused);
    Run(TActionId::actPalUnused);
    EXPECT_TRUE(expand && contract && unused);
}

TEST_F(MainMenus, FileDialogsCarryTheirCommandsCaptions) {
    const struct {
        TActionId Id;
        const char* Key;
    } cases[] = {
        {TActionId::actFileOpen, "FileOpen"},
        {TActionId::actFileSaveAs, "FileSaveAs"},
        {TActionId::actEditImport, "EditImport"},
        {TActionId::actPalSave, "PaletteSavePalette"},
    };
    for (const auto& c : cases) {
        // Starts empty for each command, so one that opens no file dialog fails the comparison
        // instead of passing with the previous title.
        QString title;
        test::WhenModal<TCustomOpenVellDialog>([&](TCustomOpenVellDialog& dialog) {
            title = dialog.windowTitle();
            dialog.reject();
        });
        Form->ActionListUpdate();
        Run(c.Id);
        EXPECT_EQ(title, Lang("ActionName", c.Key)) << c.Key;
    }
    // Load Palette's own dialog reads its file through one.
    QString title;
    // The handlers are nested because the file dialog opens from within the palette dialog. The
    // inner one is set before the import action is triggered, and the outer one then closes its
    // form so that Run can return.
    test::WhenModal<TFormLoadPal>([&](TFormLoadPal& form) {
        test::WhenModal<TCustomOpenVellDialog>([&](TCustomOpenVellDialog& dialog) {
            title = dialog.windowTitle();
            dialog.reject();
        });
        form.findChild<QAction*>("actImportFile")->trigger();
        form.reject();
    });
    Run(TActionId::actPalLoad);
    EXPECT_EQ(title, Lang("ActionName", "PaletteLoadPalette"));
}

TEST_F(MainMenus, WithoutAStoredPlacementTheMainWindowOpensWhollyOnTheScreen) {
    // The available area leaves out space reserved by the desktop, such as a task bar, and
    // frameGeometry() includes the window's border and title bar, so both have to fit.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(Form->frameGeometry()))
        << Form->frameGeometry().x() << "," << Form->frameGeometry().y() << " "
        << Form->frameGeometry().width() << "x" << Form->frameGeometry().height() << " in " << area.width()
        << "x" << area.height();
}

TEST_F(MainMenus, TheSpriteWindowOpensOverTheMainWindowWhollyOnTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Placed off centre so that centring on the main window can be told from centring on the
    // screen. On an 800x600 area at 0,0 the window is 600x450 at 40,30, with its centre near
    // 340,255 against the screen's 400,300.
    Form->setGeometry(
        QRect(area.topLeft() + QPoint(40, 30), QSize(area.width() / 2 + 200, area.height() / 2 + 150)));
    ASSERT_TRUE(Run(TActionId::actFileExtractSprites));
    TFormExtractSprites* sprites = nullptr;
    // This window stays open after the command returns, so it is looked up among the top-level
    // widgets instead of being answered by a handler. Hidden instances are passed over.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TFormExtractSprites*>(top); form != nullptr && form->isVisible())
            sprites = form;
    ASSERT_NE(sprites, nullptr);
    EXPECT_TRUE(area.contains(sprites->frameGeometry()))
        << sprites->frameGeometry().x() << "," << sprites->frameGeometry().y();
    // Two pixels of slack, across and down together, allow for rounding when odd sizes are halved.
    EXPECT_LE((sprites->geometry().center() - Form->geometry().center()).manhattanLength(), 2);
    sprites->close();
}

} // namespace
} // namespace vell
