// The main window's start-up and shut-down: building its actions, menus, bars and tool windows, and
// storing its layout and settings when it goes.
#include "editor/shell/FormMain.h"

#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/DockManager.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/MainActions.h"
#include "editor/shell/MainMenus.h"
#include "editor/shell/PaletteWindow.h"
#include "editor/shell/ProgramMain.h"
#include "editor/shell/ShellMessages.h"
#include "editor/shell/ShortcutDispatch.h"
#include "formats/FileTypes.h"
#include "services/Folders.h"
#include "services/GridDataSets.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/ShellHooks.h"
#include "services/SingleInstance.h"
#include "services/SysUtils.h"
#include "widgets/FrameStrip.h"
#include "widgets/KeyCodes.h"
#include "widgets/LayerPanel.h"
#include "widgets/PanelBinding.h"
#include "widgets/VellApplication.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QLayout>
#include <QMenuBar>
#include <QPainter>
#include <QScrollBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QThread>
#include <QToolBar>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>

// Resources of a static library must be registered by name from the global namespace.
static void InitShellResources() {
    Q_INIT_RESOURCE(shell);
}

namespace vell {

namespace {

// Bumped when the set of toolbars and tool windows changes, so an older stored layout is ignored.
constexpr int LayoutVersion = 3;
constexpr const char* LayoutValueName = "DockLayout";

// The buttons of each toolbar; the glyph of a button is the resource named after its action.
const char* const MainButtons[] = {
    "actFileNew", "actFileOpen", "actFileSave",  nullptr, "actEditUndo",   "actEditRedo",   nullptr,
    "actEditCut", "actEditCopy", "actEditPaste", nullptr, "actViewZoomin", "actViewZoomOut"};
const char* const ToolButtons[] = {
    "actToolZoom",      "actToolMove",      "actToolSelRect",  "actToolSelCircle", "actToolSelPoly",
    "actToolMagicWand", "actToolColorWand", nullptr,           "actToolPen",       "actToolLine",
    "actToolSpline",    "actToolRect",      "actToolFillRect", "actToolCircle",    "actToolFillCircle",
    "actToolFill",      "actToolReplace",   "actToolText"};
const char* const FrameButtons[] = {"actFrameAdd", "actFrameDupli", "actFrameDel",
                                    nullptr,       "actFramePlay",  "actFrameStop"};
const char* const LayerButtons[] = {"actLayerAdd", "actLayerDupli", "actLayerDel"};

} // namespace

// ---- creation --------------------------------------------------------------------------------

TFormMain::TFormMain(QWidget* parent) : TLangFormOf<QMainWindow>(parent) {
    InitShellResources();
    setObjectName(QStringLiteral("FormMain"));
    try {
        FormCreate();
    } catch (...) {
        // A half-built window must leave nothing behind that would later call into it.
        ClearHooks();
        if (FFileTypesReady) DoneFileTypes();
        GridDataSets.reset();
        throw;
    }
}

TFormMain::~TFormMain() {
    FormDestroy();
}

void TFormMain::RunStep(int step) {
    if (StartupStepHook) StartupStepHook(step);
}

void TFormMain::FormCreate() {
    resize(1085, 581);
    FMdiArea = new QMdiArea(this);
    FMdiArea->setObjectName(QStringLiteral("MdiArea"));
    setCentralWidget(FMdiArea);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) ApplicationActivate();
    });
    connect(FMdiArea, &QMdiArea::subWindowActivated, this, [this] {
        ActivateEditWindow();
        UpdateActions();
    });

    RunStep(2);
    // Readers and writers may report from a worker thread; widgets are touched on this one only.
    OnStatusText = [this](void*, const std::string& text) {
        const QString qtext = QString::fromStdString(text);
        if (QThread::currentThread() == thread())
            FStatus->SetStatusText(qtext);
        else
            QMetaObject::invokeMethod(
                this, [this, qtext] { FStatus->SetStatusText(qtext); }, Qt::QueuedConnection);
    };
    OnProgress = [this](void*, int32_t percent) {
        if (QThread::currentThread() == thread())
            FStatus->SetProgress(percent);
        else
            QMetaObject::invokeMethod(
                this, [this, percent] { FStatus->SetProgress(percent); }, Qt::QueuedConnection);
    };
    ShellHooks.UpdateCombineActionCaptions = [this] { UpdateCombineActionCaptions(); };

    FColors = new TColorState(this);
    FColors->SetDeepSurface([this]() -> TDIBSurface* {
        if (FCur.Layers == nullptr || FCur.Layers->GetBpp() <= 8 || !FCur.Layers->Composite) return nullptr;
        return FCur.Layers->Composite->GetSurface();
    });
    FTools = new TToolSettings(*FColors, this);
    FStatus = std::make_unique<TMainStatusBar>(statusBar());
    CreateActions();
    FShortcuts = new TShortcutDispatcher(*this);
    CreateMenus();
    CreateToolBars();
    CreateDocks();
    FDocks = new TDockManager(*this);
    BindPanels();
    CreateToolControls();
    InstallCommands();
    FWinPlace = new TWinPlace(this, QStringLiteral("WinPlace"));
    FFileDrop = new TFileDrop(this);
    FFileDrop->OnFileDrop = [this](QObject*, int, const QStringList& files, int, int) {
        if (isMinimized()) showNormal();
        raise();
        activateWindow();
        for (const QString& file : files) {
            // A symbolic link opens (and is listed as) its target; one whose target is gone is skipped.
            const QFileInfo info(file);
            if (info.isSymLink() && !info.exists()) continue;
            OpenImageFile((info.isSymLink() ? info.canonicalFilePath() : file).toStdString());
        }
    };

    RunStep(3);
    FDesignedLayout = saveState(LayoutVersion);

    RunStep(5);
    FRecentFiles.LoadFromSettings();

    RunStep(6);
    if (LangManager && !LangManager->MainMenuFont.empty()) {
        QFont font = menuBar()->font();
        font.setFamily(QString::fromStdString(LangManager->MainMenuFont));
        if (LangManager->MainMenuFontSize > 0)
            font.setPixelSize(std::max(1, ScaleByDpi(LangManager->MainMenuFontSize)));
        menuBar()->setFont(font);
        FToolBarMain->setFont(font);
    }

    RunStep(7);
    FStatus->HintPanel()->setFixedWidth(ScaleByDpi(400));
    FStatus->ProgressPanel()->setFixedWidth(ScaleByDpi(100));
    FStatus->StatusPanel()->setMinimumWidth(ScaleByDpi(50));

    RunStep(8);
    setWindowTitle(QString::fromStdString("Vellumar ver." + GetAppVersionText()));

    RunStep(9);

    RunStep(10);
    AppSettings.Susie = ReadSettingBool("Common", "Susie", AppSettings.Susie);
    InitFileTypes();
    FFileTypesReady = true;

    RunStep(11);
    DrawingResources = std::make_unique<TDrawingResources>();

    RunStep(13);
    LoadButtonImages();

    RunStep(17);
    if (FPaletteWindow != nullptr) FPaletteWindow->LoadDefaultPalette();

    RunStep(20);
    LoadScreenCursors();

    RunStep(24);
    LoadSettings();
    if (FPaletteWindow != nullptr) FPaletteWindow->ApplySettings();

    RunStep(25);
    const std::vector<uint8_t> layout = ReadSettingBinary("Common", LayoutValueName);
    if (!layout.empty())
        restoreState(
            QByteArray(reinterpret_cast<const char*>(layout.data()), static_cast<qsizetype>(layout.size())),
            LayoutVersion);

    // Dockable, locked and auto-hidden as the settings say, every floating bar on a screen.
    FDocks->Start();

    RunStep(26);
    ApplyLanguageTexts();

    RunStep(27);
    // The first start (no placement stored) opens wholly on the screen.
    if (!FWinPlace->RestorePlacement()) PlaceWhollyOnScreen(this, nullptr);

    RunStep(28);
    FShortcuts->BuildShortcutTable();

    RunStep(31);
    CreateGridDataSets();

    RunStep(33);
    InitBackupFolder();

    RunStep(35);
    ToolbarsReady = true;

    FIdleTimer.setSingleShot(true);
    FIdleTimer.setInterval(0);
    // A document being filled (a clip's wait window lets events run) is read by no enabling rule: the
    // pass runs when the fill ends.
    connect(&FIdleTimer, &QTimer::timeout, this, [this] {
        if (!Busy) ActionListUpdate();
    });
    FTimerSel.setInterval(200);
    connect(&FTimerSel, &QTimer::timeout, this, [this] {
        if (QGuiApplication::applicationState() != Qt::ApplicationActive || Busy) return;
        ActionListUpdate();
        if (TFormEdit* window = ActiveImageWindow()) window->StepMarchingAnts();
    });
    FTimerSel.start();
    qApp->installEventFilter(this);
    ActionListUpdate();

    RunStep(36);
    Created = true;
}

void TFormMain::CreateActions() {
    FCommands = std::make_unique<TCommandRegistry>();
    FActions.reserve(MainActionCount);
    for (int i = 0; i < MainActionCount; ++i) {
        const TMainActionDef& def = MainActionDefs[static_cast<size_t>(i)];
        auto* action = new QAction(QString::fromLatin1(def.Name), this);
        action->setObjectName(QString::fromLatin1(def.Name));
        // An action without a registered command exists but cannot be used.
        action->setEnabled(false);
        const auto id = static_cast<TActionId>(i);
        connect(action, &QAction::triggered, this, [this, id] { ExecuteAction(id); });
        FActions.push_back(action);
    }
}

void TFormMain::InstallCommands() {
    if (const TCommandInstaller& install = CommandInstaller()) install(*this, *FCommands);
    for (int i = 0; i < MainActionCount; ++i)
        if (const TCommand* command = FCommands->Find(static_cast<TActionId>(i)); command && command->Checked)
            FActions[static_cast<size_t>(i)]->setCheckable(true);
}

void TFormMain::CreateMenus() {
    // The menu bar's tool bar has the top row to itself; it is never hidden, so the bar list leaves it out.
    FToolBarMenu = new QToolBar(this);
    FToolBarMenu->setObjectName(QStringLiteral("TBToolbarMenu"));
    FToolBarMenu->toggleViewAction()->setVisible(false);
    FMenuBar = new QMenuBar(FToolBarMenu);
    FMenuBar->setObjectName(QStringLiteral("MenuBar"));
    FMenuBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    FToolBarMenu->addWidget(FMenuBar);
    // The bar around the menus adds no margin of its own: the menu row stays as low as a plain menu bar.
    FToolBarMenu->layout()->setContentsMargins(0, 0, 0, 0);
    FToolBarMenu->layout()->setSpacing(0);
    addToolBar(Qt::TopToolBarArea, FToolBarMenu);
    addToolBarBreak(Qt::TopToolBarArea);
    FMenus = BuildMainMenus(*FMenuBar, [this](TActionId id) { return Action(id); });
}

void TFormMain::CreateToolBars() {
    auto make = [this](const char* name, Qt::ToolBarArea area, const char* const* buttons, size_t count) {
        auto* bar = new QToolBar(this);
        bar->setObjectName(QString::fromLatin1(name));
        for (size_t i = 0; i < count; ++i) {
            if (buttons[i] == nullptr)
                bar->addSeparator();
            else
                bar->addAction(Action(buttons[i]));
        }
        addToolBar(area, bar);
        return bar;
    };
    FToolBarMain = make("TBToolbarMain", Qt::TopToolBarArea, MainButtons, std::size(MainButtons));
    FToolBarFrame = make("TBToolbarFrame", Qt::TopToolBarArea, FrameButtons, std::size(FrameButtons));
    FToolBarLayer = make("TBToolbarLayer", Qt::TopToolBarArea, LayerButtons, std::size(LayerButtons));
    FToolBarTool = make("TBToolbarTool", Qt::LeftToolBarArea, ToolButtons, std::size(ToolButtons));
}

QWidget* TFormMain::CreateLayerPanel() {
    if (LangManager) LoadLayerBtnHints(*LangManager);
    FLayerListBox = new TQrLayerListBox;
    FLayerListBox->setObjectName(QStringLiteral("LayerListBox"));
    FLayerListBox->setMinimumWidth(ScaleByDpi(111));
    return FLayerListBox;
}

QWidget* TFormMain::CreateFrameStrip() {
    FFrameListBox = new TQrFrameListBox;
    FFrameListBox->setObjectName(QStringLiteral("FrameListBox"));
    FFrameListBox->setMinimumHeight(ScaleByDpi(64));
    // Layer rows dropped on a frame cell go to that frame.
    if (FLayerListBox) FLayerListBox->Frames = FFrameListBox;
    return FFrameListBox;
}

void TFormMain::CreateDocks() {
    FLayerDock = new QDockWidget(this);
    FLayerDock->setObjectName(QStringLiteral("TBWinLayer"));
    FLayerDock->setWidget(CreateLayerPanel());
    addDockWidget(Qt::RightDockWidgetArea, FLayerDock);

    FFrameDock = new QDockWidget(this);
    FFrameDock->setObjectName(QStringLiteral("TBWinFrame"));
    FFrameDock->setWidget(CreateFrameStrip());
    addDockWidget(Qt::BottomDockWidgetArea, FFrameDock);

    // The palette window's contents come with the commands; the frame keeps its place and layout.
    FPaletteDock = new QDockWidget(this);
    FPaletteDock->setObjectName(QStringLiteral("TBWinPalette"));
    // Above the layer window, so the two share one column's width.
    addDockWidget(Qt::RightDockWidgetArea, FPaletteDock);
    splitDockWidget(FPaletteDock, FLayerDock, Qt::Vertical);
}

void TFormMain::LoadButtonImages() {
    const int v = ScaleByDpi(16);
    const int s = v < 24 ? 16 : v < 32 ? 24 : v < 48 ? 32 : 48;
    for (QToolBar* bar : {FToolBarMain, FToolBarTool, FToolBarFrame, FToolBarLayer})
        bar->setIconSize(QSize(s, s));
    for (QAction* action : FActions) {
        const QString small = QStringLiteral(":/btn/16/") + action->objectName() + QStringLiteral(".png");
        if (!QFileInfo::exists(small)) continue;
        QIcon icon;
        icon.addFile(small);
        icon.addFile(QStringLiteral(":/btn/32/") + action->objectName() + QStringLiteral(".png"));
        action->setIcon(icon);
    }
    setWindowIcon(QIcon(QStringLiteral(":/btn/32/Vell.png")));
}

void TFormMain::InitBackupFolder() {
    if (!AppSettings.BackupFolder.empty() || AppSettings.BackupGenerations <= 0) return;
    std::string documents;
    try {
        documents = GetSpecialFolderPath(CSIDL_PERSONAL);
    } catch (const std::exception&) {
        return; // no documents folder: backups stay off until the user picks a folder
    }
    AppSettings.BackupFolder = documents + "/VellBackup";
    std::string message = LangString("Backup", "InitializeBackupFolder");
    const size_t at = message.find("%s");
    if (at != std::string::npos) message.replace(at, 2, AppSettings.BackupFolder);
    ShowMessageBox(message, LangString("Backup", "Caption"), miInformation);
}

void TFormMain::ClearHooks() {
    OnStatusText = nullptr;
    OnProgress = nullptr;
    ShellHooks.UpdateCombineActionCaptions = nullptr;
}

// ---- shut-down -------------------------------------------------------------------------------

void TFormMain::closeEvent(QCloseEvent* event) {
    // Each document window asks about its own changes; one that refuses keeps everything open.
    if (!CloseAllEditWindows()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TFormMain::ResetToolbarLayout() {
    FDocks->ExpandAll();
    // A floating toolbar is a window of its own, which restoring the layout does not undo.
    for (QToolBar* bar : findChildren<QToolBar*>())
        if (bar->isWindow()) {
            bar->setWindowFlags(Qt::Widget);
            emit bar->topLevelChanged(false);
        }
    restoreState(FDesignedLayout, LayoutVersion);
    if (FPaletteWindow != nullptr) FPaletteWindow->ApplySettings();
}

void TFormMain::FormClose() {
    if (!Created) return;
    // Collapsed bars are stored at their full size.
    FDocks->ExpandAll();
    const QByteArray layout = saveState(LayoutVersion);
    WriteSettingBinary("Common", LayoutValueName, std::vector<uint8_t>(layout.begin(), layout.end()));
    SaveSettings();
    FRecentFiles.SaveToSettings();
}

void TFormMain::FormDestroy() {
    qApp->removeEventFilter(this);
    // The watcher goes first: nothing may place a bar while the window comes apart.
    delete FDocks;
    FDocks = nullptr;
    FTimerSel.stop();
    FIdleTimer.stop();
    // Document windows go first: they call into the panels and the player while they close. Windows
    // closed but not yet deleted (their deletion waits for the event loop) are no longer listed by the
    // area, yet still reach back into this window when they go: they go now too.
    FBoundWindow = nullptr;
    for (QMdiSubWindow* sub : FMdiArea->findChildren<QMdiSubWindow*>())
        delete sub;
    if (Created) {
        // A palette that cannot be written is reported; the rest of the shut-down goes on.
        try {
            if (FPaletteWindow != nullptr) FPaletteWindow->SaveDefaultPalette();
        } catch (const std::exception& e) {
            std::string message = LangString("Palette", "SaveDefaultFailed");
            const size_t at = message.find("%s");
            if (at != std::string::npos)
                message.replace(at, 2, e.what());
            else
                message = e.what();
            ShowMessageBox(message, MainCaption, miWarning);
        }
        try {
            FWinPlace->SavePlacement();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    }
    ClearHooks();
    if (FFileTypesReady) DoneFileTypes();
    FFileTypesReady = false;
    GridDataSets.reset();
}

} // namespace vell
