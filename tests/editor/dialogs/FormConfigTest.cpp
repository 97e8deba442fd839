// The preferences dialog: every page's settings in and out, the bounds it keeps, the key page's marks,
// the context-menu tree and the onion opacity given back on Cancel.
#include "editor/dialogs/FormConfig.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <set>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"

namespace vell {
namespace {

// Every setting the pages edit, each away from its default.
TAppSettings Changed() {
    TAppSettings s;
    s.Halftone = true, s.Fit = true, s.AutoZoom = true, s.AutoZoomMin = 20, s.AutoZoomMax = 3000;
    s.ZoomAtMouse = true, s.DrawPenPoint = false, s.Onion = 100, s.OnionLoop = true, s.GridMinZoom = 800;
    s.GridCol1 = -1, s.GridCol2 = 0x123456, s.SnapCol1 = 0x00FF00, s.SnapCol2 = -1;
    s.PrevTaskHigh = true, s.PrevAutoStart = false, s.AutoHideWidth = 99, s.AutoHideDelay = 1234;
    s.LayerLoop = false, s.NotFillBG = false, s.LayerEditInvisibleLayer = 2, s.LayerCol4 = 3;
    s.LayerTrans4 = false, s.LayerCol8 = 7, s.LayerTrans8 = false, s.LayerCol24 = 0x102030;
    s.LayerTrans24 = false, s.LayerAlpha = true, s.LayerNoDialog = true, s.NotAskDelLayer = true;
    s.NotAskCombineLayer = true, s.DelAlphaOnCapture = false, s.LayerSetTransInPaste = 3;
    s.UseCanvasSettingWhenPasting = true;
    s.FrameLoop = false, s.FrameNoDialog = true, s.NotAskDelFrame = true, s.DefBGCol = 0x405060;
    s.DefDelay = 250, s.DefFrameName = "f%frameindex%";
    s.UseSecondColor = true, s.DupliSelection = true, s.PickCurLayer = true, s.PickColorAltClick = true;
    s.SelRightDrag = false;
    s.DefPal4 = "/p/a.pal", s.DefPal8 = "/p/b.pal", s.PalGuide = false, s.PalSyncRGB = false;
    s.PalShowGrid = false, s.PalGridColor = 0x0000FF, s.PalSize = 13;
    s.IcoTrans = 1, s.IcoTransColor = 0x00FFFF, s.Susie = false, s.LoadAlpha = true;
    s.JpgQualty = 55, s.GifOptimized = true, s.BackupFolder = "/b", s.BackupGenerations = 7;
    s.AutoSaveFolder = "/a", s.AutoSaveUntil = 42, s.AutoSaveClosing = 1;
    s.UndoMax = 500, s.UseWacomTablet = false, s.CheckUpdate = true;
    return s;
}

// clang-format off
#define CONFIG_FIELDS(X)                                                                                   \
    X(Halftone) X(Fit) X(AutoZoom) X(AutoZoomMin) X(AutoZoomMax) X(ZoomAtMouse) X(DrawPenPoint) X(Onion)  \
    X(OnionLoop) X(GridMinZoom) X(GridCol1) X(GridCol2) X(SnapCol1) X(SnapCol2) X(PrevTaskHigh)           \
    X(PrevAutoStart) X(AutoHideWidth) X(AutoHideDelay) X(LayerLoop) X(NotFillBG)                          \
    X(LayerEditInvisibleLayer) X(LayerCol4) X(LayerTrans4) X(LayerCol8) X(LayerTrans8) X(LayerCol24)      \
    X(LayerTrans24) X(LayerAlpha) X(LayerNoDialog) X(NotAskDelLayer) X(NotAskCombineLayer)                \
    X(DelAlphaOnCapture) X(LayerSetTransInPaste) X(UseCanvasSettingWhenPasting) X(FrameLoop)              \
    X(FrameNoDialog) X(NotAskDelFrame) X(DefBGCol) X(DefDelay) X(DefFrameName) X(UseSecondColor)         \
    X(DupliSelection) X(PickCurLayer) X(PickColorAltClick) X(SelRightDrag) X(DefPal4) X(DefPal8)          \
    X(PalGuide) X(PalSyncRGB) X(PalShowGrid) X(PalGridColor) X(PalSize) X(IcoTrans) X(IcoTransColor)     \
    X(Susie) X(LoadAlpha) X(JpgQualty) X(GifOptimized) X(BackupFolder) X(BackupGenerations)               \
    X(AutoSaveFolder) X(AutoSaveUntil) X(AutoSaveClosing) X(UndoMax) X(UseWacomTablet) X(CheckUpdate)
// clang-format on

class FormConfigTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }

    TConfigParams Params(const TAppSettings& s = TAppSettings()) {
        TConfigParams p;
        p.Settings = s;
        p.Languages = {{"English", 0}, {"Japanese", 1}};
        p.LanguageID = 0;
        return p;
    }
    template <class T> T* Child(QWidget& form, const char* name) {
        T* child = form.findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
};

TEST_F(FormConfigTest, EveryPageGivesBackWhatItShowed) {
    const TAppSettings in = Changed();
    TFormConfig form;
    TConfigParams p = Params(in);
    p.AllowMultiInst = false;
    p.LanguageID = 1;
    form.SetParams(p);
    // Read into defaults: a setting no control reads back stays at its default and shows here.
    TAppSettings out;
    form.ReadSettings(out);
#define EXPECT_FIELD(name) EXPECT_EQ(out.name, in.name) << #name;
    CONFIG_FIELDS(EXPECT_FIELD)
#undef EXPECT_FIELD
    const TConfigParams back = form.GetParams();
    EXPECT_FALSE(back.AllowMultiInst);
    EXPECT_EQ(back.LanguageID, 1);
    EXPECT_FALSE(back.NotFillBGChanged);
    EXPECT_FALSE(back.MenuChanged);

    // Only a changed bottom transparency is reported.
    Child<QCheckBox>(form, "CheckNoBG")->toggle();
    EXPECT_TRUE(form.GetParams().NotFillBGChanged);
}

TEST_F(FormConfigTest, ValuesOutsideTheirRangeAreBounded) {
    TAppSettings s;
    s.DefDelay = -5;
    s.GridMinZoom = 250;
    s.BackupGenerations = 0;
    s.AutoSaveUntil = 0;
    TFormConfig form;
    form.SetParams(Params(s));
    // The delay is never negative; a grid zoom not in the list selects nothing and gives 200.
    EXPECT_EQ(Child<QSpinBox>(form, "SpinDelay")->value(), 0);
    EXPECT_EQ(Child<QComboBox>(form, "ComboMinGrid")->currentIndex(), -1);
    // Backup and autosave off: the counts show 1 and 100, disabled.
    EXPECT_FALSE(Child<QCheckBox>(form, "CheckBackup")->isChecked());
    EXPECT_EQ(Child<QSpinBox>(form, "SpinBackupGen")->value(), 1);
    EXPECT_FALSE(Child<QSpinBox>(form, "SpinBackupGen")->isEnabled());
    EXPECT_EQ(Child<QSpinBox>(form, "SpinAutoSave")->value(), 100);
    EXPECT_FALSE(Child<QSpinBox>(form, "SpinAutoSave")->isEnabled());

    QSpinBox* delay = Child<QSpinBox>(form, "SpinDelay");
    delay->findChild<QLineEdit*>()->setText("-300");
    delay->interpretText();
    QSpinBox* undo = Child<QSpinBox>(form, "SpinUndo");
    undo->findChild<QLineEdit*>()->setText("5");
    undo->interpretText();
    const TAppSettings out = form.GetParams().Settings;
    EXPECT_EQ(out.DefDelay, 0);
    EXPECT_EQ(out.UndoMax, 10);
    EXPECT_EQ(out.GridMinZoom, 200);
    EXPECT_EQ(out.BackupGenerations, 0);
    EXPECT_EQ(out.AutoSaveUntil, 0);

    // Switched on, the backup keeps the generations shown.
    Child<QCheckBox>(form, "CheckBackup")->setChecked(true);
    EXPECT_TRUE(Child<QSpinBox>(form, "SpinBackupGen")->isEnabled());
    EXPECT_EQ(form.GetParams().Settings.BackupGenerations, 1);
}

TEST_F(FormConfigTest, MarksShowWhichCodesAreShared) {
    std::array<int32_t, ActionKeyCount> keys{};
    keys[1] = 0x4041, keys[2] = 0x4041, keys[3] = 0x4041, keys[4] = ActionCodeMiddleButton, keys[5] = 0x4042;
    const std::array<char, ActionKeyCount> marks = KeyMarks(keys);
    EXPECT_EQ(std::string(marks.begin(), marks.begin() + 7), " ***@@ ");

    // The list shows every slot once.
    const std::set<int32_t> shown(KeyListOrder().begin(), KeyListOrder().end());
    EXPECT_EQ(shown.size(), size_t(ActionKeyCount));
}

TEST_F(FormConfigTest, KeyPageAssignsKeysAndMouseCodes) {
    const int32_t fileNew = IndexOfActionKey("FileNew");
    const int32_t fileOpen = IndexOfActionKey("FileOpen");
    TAppSettings s;
    s.Keys.fill(0);
    s.Keys[size_t(fileNew)] = scCtrl | 'N';
    TFormConfig form;
    form.SetParams(Params(s));
    form.show();
    EXPECT_EQ(form.MarkOf(fileNew), QLatin1Char('@'));
    EXPECT_EQ(form.MarkOf(fileOpen), QLatin1Char(' '));

    // Key chosen for a command without one stores nothing until a key is pressed in the box.
    form.SelectSlot(fileOpen);
    form.ListKeyType()->setCurrentIndex(akKey);
    emit form.ListKeyType()->activated(akKey);
    EXPECT_EQ(form.KeyCode(fileOpen), 0);
    EXPECT_TRUE(form.HotKey()->isVisible());
    QTest::keyClick(form.HotKey(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(form.KeyCode(fileOpen), scCtrl | 'N');
    EXPECT_EQ(form.MarkOf(fileNew), QLatin1Char('*'));
    EXPECT_EQ(form.MarkOf(fileOpen), QLatin1Char('*'));

    // Moving one to the middle button leaves the other alone with its key.
    form.SelectSlot(fileNew);
    form.ListKeyType()->setCurrentIndex(akMiddleButton);
    emit form.ListKeyType()->activated(akMiddleButton);
    EXPECT_EQ(form.KeyCode(fileNew), ActionCodeMiddleButton);
    EXPECT_FALSE(form.HotKey()->isVisible());
    EXPECT_EQ(form.MarkOf(fileOpen), QLatin1Char('@'));
    EXPECT_EQ(form.MarkOf(fileNew), QLatin1Char('@'));

    // Selecting a row shows its type; the table comes back whole.
    form.SelectSlot(fileOpen);
    EXPECT_EQ(form.ListKeyType()->currentIndex(), akKey);
    EXPECT_EQ(form.HotKey()->Shortcut(), scCtrl | 'N');
    const TConfigParams out = form.GetParams();
    EXPECT_EQ(out.Settings.Keys[size_t(fileNew)], ActionCodeMiddleButton);
    EXPECT_EQ(out.Settings.Keys[size_t(fileOpen)], scCtrl | 'N');
}

TEST_F(FormConfigTest, MenuTreeEditsComeBackAsNodes) {
    TConfigParams p = Params();
    p.Functions = {{3, "Edit", "Cut"}, {4, "Edit", "Copy"}, {5, "Tool", "Pen"}};
    p.Menu = {{3, "Cut", {}}, {-2, "(Separator)", {}}, {-1, "Tools", {{5, "Pen", {}}}}};
    TFormConfig form;
    form.SetParams(p);
    QTreeWidgetItem* root = form.TreePopup()->topLevelItem(0);

    // A command goes before the selected entry, a separator at the end of a selected group, and with
    // the root selected at the end of the menu.
    form.TreePopup()->setCurrentItem(root->child(2)->child(0));
    form.AddMenuCommand(4);
    form.TreePopup()->setCurrentItem(root->child(2));
    form.AddMenuSeparator();
    form.TreePopup()->setCurrentItem(root);
    form.AddMenuCommand(3);
    // The first entry moved down once; the separator that followed it deleted.
    form.TreePopup()->setCurrentItem(root->child(0));
    form.MoveMenuNode(1);
    form.TreePopup()->setCurrentItem(root->child(0));
    form.DeleteMenuNode();
    // A new group goes before the top-level entry of the selected one.
    test::WhenModal<TFormPopup>([](TFormPopup& entry) {
        entry.EditCap()->setText("More");
        entry.accept();
    });
    form.TreePopup()->setCurrentItem(root->child(1)->child(0));
    form.AddMenuParent();

    const TConfigParams out = form.GetParams();
    EXPECT_TRUE(out.MenuChanged);
    const std::vector<TPopupNode> expected = {
        {3, "Cut", {}},
        {-1, "More", {}},
        {-1, "Tools", {{4, "Copy", {}}, {5, "Pen", {}}, {-2, TPopupMenuMan::SeparatorText(), {}}}},
        {3, "Cut", {}}};
    EXPECT_EQ(out.Menu, expected);
}

// The root of the pop-up menu tree speaks the interface language.
TEST_F(FormConfigTest, MenuTreeRootIsALanguageText) {
    for (const auto& [language, root] :
         {std::pair{LangEnglish, "Menus"}, std::pair{LangJapanese, "メニュー"}}) {
        ASSERT_TRUE(LangManager->LoadLanguage(language));
        TFormConfig form;
        form.SetParams(Params());
        EXPECT_EQ(form.TreePopup()->topLevelItem(0)->text(0).toStdString(), root);
    }
}

TEST_F(FormConfigTest, CancelGivesTheOnionOpacityBack) {
    std::vector<int32_t> applied;
    TConfigParams p = Params();
    p.OnOnionChange = [&](int32_t value) { applied.push_back(value); };
    TFormConfig form;
    form.SetParams(p);
    EXPECT_TRUE(applied.empty());
    form.findChild<QSlider*>("TrackOnion")->setValue(128);
    form.reject();
    EXPECT_EQ(applied, (std::vector<int32_t>{128, 64}));
}

TEST_F(FormConfigTest, OpensOnlyExistingLocalFolders) {
    // Nothing here may reach the desktop: every case is refused before it would.
    EXPECT_FALSE(OpenLocalFolder(""));
    EXPECT_FALSE(OpenLocalFolder("relative/folder"));
    EXPECT_FALSE(OpenLocalFolder(test::ScratchRoot() + "/no-such-folder"));
    EXPECT_FALSE(OpenLocalFolder("/etc/hostname"));
    EXPECT_FALSE(OpenLocalFolder("https://example.com/"));
}

} // namespace
} // namespace vell
