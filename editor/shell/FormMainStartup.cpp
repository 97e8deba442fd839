// The main window's start-up and shut-down: building its actions, menus, bars and tool windows, and
// storing its layout and settings when it goes.
#include "editor/shell/FormMain.h"
#include "editor/shell/FormMainData.h"

#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/DockManager.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/MainActions.h"
#include "editor/shell/MainMenus.h"
#include "editor/shell/PaletteWindow.h"
#include "editor/shell/ProgramMain.h"
#include "editor/shell/ShellMessages.h"
#include "editor/shell/ShortcutDispatch.h"
#include "editor/shell/ToolDriver.h"
#include "formats/FileTypes.h"
#include "platform/QuitSignals.h"
#include "platform/StoredPath.h"
#include "services/Folders.h"
#include "services/GridDataSets.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/ShellHooks.h"
#include "services/SingleInstance.h"
#include "services/SysUtils.h"
#include "widgets/KeyCodes.h"
#include "widgets/VellApplication.h"

#include <QAction>
#include <QClipboard>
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

// The first start picks a backup folder in the documents folder and says so, once for the user: the
// choice is stored at once, so an editor started while this one runs (from the browser, with several
// instances allowed) reads it and says nothing, rather than only when this one closes.
bool InitBackupFolder() {
    if (!AppSettings.BackupFolder.empty() || AppSettings.BackupGenerations <= 0) return false;
    std::string documents;
    try {
        documents = GetSpecialFolderPath(CSIDL_PERSONAL);
    } catch (const std::exception&) {
        return false; // no documents folder: backups stay off until the user picks a folder
    }
    AppSettings.BackupFolder = documents + "/VellBackup";
    // Read again first: another editor may have stored it since this one read its settings.
    const std::string stored = PathOfStoredText(ReadSettingString("Common", "BackupFolder", ""));
    if (!stored.empty()) {
        AppSettings.BackupFolder = stored;
        return false;
    }
    std::string message = LangString("Backup", "InitializeBackupFolder");
    const size_t at = message.find("%s");
    if (at != std::string::npos) message.replace(at, 2, AppSettings.BackupFolder);
    ShowMessageBox(message, LangString("Backup", "Caption"), miInformation);
    return true;
}

void LoadButtonImages(TFormMain& main) {
    const int v = ScaleByDpi(16);
    const int s = v < 24 ? 16 : v < 32 ? 24 : v < 48 ? 32 : 48;
    for (QToolBar* bar : {main.ToolBarMain(), main.ToolBarTool(), main.ToolBarFrame(), main.ToolBarLayer()})
        bar->setIconSize(QSize(s, s));
    for (QAction* action : main.Actions()) {
        const QString small = QStringLiteral(":/btn/16/") + action->objectName() + QStringLiteral(".png");
        if (!QFileInfo::exists(small)) continue;
        QIcon icon;
        icon.addFile(small);
        icon.addFile(QStringLiteral(":/btn/32/") + action->objectName() + QStringLiteral(".png"));
        action->setIcon(icon);
    }
    main.setWindowIcon(QIcon(QStringLiteral(":/btn/32/Vell.png")));
}

// The hooks of the readers and the settings that point into the window.
void ClearHooks() {
    OnStatusText = nullptr;
    OnProgress = nullptr;
    ShellHooks.UpdateCombineActionCaptions = nullptr;
}

} // namespace

// ---- creation --------------------------------------------------------------------------------

TFormMain::TFormMain(QWidget* parent, std::function<void(int step)> beforeStep)
    : TLangFormOf<QMainWindow>(parent), D(std::make_unique<TData>()) {
    D->BeforeStep = std::move(beforeStep);
    InitShellResources();
    setObjectName(QStringLiteral("FormMain"));
    try {
        FormCreate();
    } catch (...) {
        // A half-built window must leave nothing behind that would later call into it.
        ClearHooks();
        if (D->FileTypesReady) DoneFileTypes();
        GridDataSets.reset();
        throw;
    }
}

namespace {

// The status line for a window's pointer and frames (left alone while a tool drags: the tool reports).
void ShowFrameStatus(TDocumentWindow* window) {
    if (window != nullptr && window->Tools().Drag().State == TToolHost::dsNone)
        window->Tools().ReportToolStatus(nullptr);
}

} // namespace

void TFormMain::FormCreate() {
    const auto RunStep = [this](int step) {
        if (D->BeforeStep) D->BeforeStep(step);
    };
    resize(BuiltWidth, BuiltHeight);
    D->MdiArea = new QMdiArea(this);
    D->MdiArea->setObjectName(QStringLiteral("MdiArea"));
    setCentralWidget(D->MdiArea);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) ApplicationActivate();
    });
    connect(D->MdiArea, &QMdiArea::subWindowActivated, this, [this] {
        ActivateEditWindow();
        UpdateActions();
        // Without a window the line keeps nothing of the last one.
        if (TDocumentWindow* window = ActiveImageWindow())
            ShowFrameStatus(window);
        else
            D->Status->SetStatusText(QString());
    });
    // The status line observes the active window: its frame and frame count follow every change of
    // the frames or of the shown frame, whether or not the pointer is over a canvas.
    connect(this, &TFormMain::DocumentChanged, this, [this](TDocumentWindow* window, uint32_t what) {
        if (window == ActiveImageWindow() &&
            (what & (vcFrames | vcCurrentFrame | urFrameLayerLists | urDocumentView | urSelectCurrentFrame)))
            ShowFrameStatus(window);
    });

    RunStep(2);
    // Readers and writers may report from a worker thread; widgets are touched on this one only.
    OnStatusText = [this](void*, const std::string& text) {
        const QString qtext = QString::fromStdString(text);
        if (QThread::currentThread() == thread())
            D->Status->SetStatusText(qtext);
        else
            QMetaObject::invokeMethod(
                this, [this, qtext] { D->Status->SetStatusText(qtext); }, Qt::QueuedConnection);
    };
    OnProgress = [this](void*, int32_t percent) {
        if (QThread::currentThread() == thread())
            D->Status->SetProgress(percent);
        else
            QMetaObject::invokeMethod(
                this, [this, percent] { D->Status->SetProgress(percent); }, Qt::QueuedConnection);
    };
    ShellHooks.UpdateCombineActionCaptions = [this] { UpdateCombineActionCaptions(); };

    D->Colors = new TColorState(this);
    D->Colors->SetDeepSurface([this]() -> TDIBSurface* {
        if (D->Cur.Layers == nullptr || D->Cur.Layers->GetBpp() <= 8 || !D->Cur.Layers->Composite)
            return nullptr;
        return D->Cur.Layers->Composite->GetSurface();
    });
    D->Tools = new TToolSettings(*D->Colors, this);
    D->Status = std::make_unique<TMainStatusBar>(statusBar());
    CreateActions();
    D->Shortcuts = new TShortcutDispatcher(*this);
    CreateMenus();
    CreateToolBars();
    D->Docks = new TDockManager(*this);
    CreateToolControls();
    InstallCommands();
    D->WinPlace = new TWinPlace(this, QStringLiteral("WinPlace"));
    D->FileDrop = new TFileDrop(this);
    // The drop reports from the loop, after it has been answered: the source is not kept waiting while the
    // files load, and a failure's box does not run inside the drop.
    D->FileDrop->OnFileDrop = [this](QObject*, int, const std::vector<std::string>& files, int, int) {
        OpenDroppedFiles(files);
    };

    RunStep(3);
    D->DesignedLayout = saveState(LayoutVersion);

    RunStep(5);
    D->RecentFiles.LoadFromSettings();

    RunStep(6);
    if (LangManager && !LangManager->MainMenuFont.empty()) {
        QFont font = menuBar()->font();
        font.setFamily(QString::fromStdString(LangManager->MainMenuFont));
        if (LangManager->MainMenuFontSize > 0)
            font.setPixelSize(std::max(1, ScaleByDpi(LangManager->MainMenuFontSize)));
        menuBar()->setFont(font);
        D->ToolBarMain->setFont(font);
    }

    RunStep(7);
    D->Status->HintPanel()->setFixedWidth(ScaleByDpi(400));
    D->Status->ProgressPanel()->setFixedWidth(ScaleByDpi(100));
    D->Status->StatusPanel()->setMinimumWidth(ScaleByDpi(50));

    RunStep(8);
    setWindowTitle(QString::fromStdString("Vellumar ver." + GetAppVersionText()));

    RunStep(9);

    RunStep(10);
    AppSettings.Susie = ReadSettingBool("Common", "Susie", AppSettings.Susie);
    InitFileTypes();
    D->FileTypesReady = true;

    RunStep(11);
    D->DrawingResources = std::make_unique<TDrawingResources>();

    RunStep(13);
    LoadButtonImages(*this);

    RunStep(17);
    if (D->PaletteWindow != nullptr) D->PaletteWindow->LoadDefaultPalette();

    RunStep(20);
    LoadScreenCursors();

    RunStep(24);
    LoadSettings();
    if (D->PaletteWindow != nullptr) D->PaletteWindow->ApplySettings();

    RunStep(25);
    const std::vector<uint8_t> layout = ReadSettingBinary("Common", LayoutValueName);
    D->LayoutSeen = layout;
    if (!layout.empty())
        restoreState(
            QByteArray(reinterpret_cast<const char*>(layout.data()), static_cast<qsizetype>(layout.size())),
            LayoutVersion);

    // Dockable, locked and auto-hidden as the settings say, every floating bar on a screen.
    D->Docks->Start();

    RunStep(26);
    ApplyLanguageTexts();

    RunStep(27);
    // The first start (no placement stored) opens wholly on the screen.
    if (!D->WinPlace->RestorePlacement()) PlaceWhollyOnScreen(this, nullptr);

    RunStep(28);
    D->Shortcuts->BuildShortcutTable();

    RunStep(31);
    CreateGridDataSets();

    RunStep(33);
    const bool backupChosen = InitBackupFolder();

    RunStep(35);
    D->ToolbarsReady = true;

    D->IdleTimer.setSingleShot(true);
    D->IdleTimer.setInterval(0);
    // A document being filled (a clip's wait window lets events run) is read by no enabling rule: the
    // pass runs when the fill ends.
    connect(&D->IdleTimer, &QTimer::timeout, this, [this] {
        if (!D->Busy) ActionListUpdate();
    });
    D->TimerSel.setInterval(200);
    connect(&D->TimerSel, &QTimer::timeout, this, [this] {
        if (QGuiApplication::applicationState() != Qt::ApplicationActive || D->Busy) return;
        ActionListUpdate();
        if (TDocumentWindow* window = ActiveImageWindow()) window->View().StepMarchingAnts();
    });
    // The selection timer runs only while the active window's frame holds a selection whose ants march;
    // the enabling pass follows input, the documents' changes and the clipboard's, never a clock.
    auto followSelection = [this] {
        TDocumentWindow* window = ActiveImageWindow();
        TFastLayerList* stack = window != nullptr ? window->CurrentLayers() : nullptr;
        const bool ants = stack != nullptr && stack->SelectionActive;
        if (ants && !D->TimerSel.isActive()) D->TimerSel.start();
        if (!ants && D->TimerSel.isActive()) D->TimerSel.stop();
    };
    connect(this, &TFormMain::DocumentChanged, this, followSelection);
    connect(D->MdiArea, &QMdiArea::subWindowActivated, this, followSelection);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { UpdateActions(); });
    qApp->installEventFilter(this);
    ActionListUpdate();

    RunStep(36);
    D->Created = true;
    // Stored once start-up has come through (a failed one saves nothing), not only at closing.
    if (backupChosen) WriteSettingString("Common", "BackupFolder", StoredPathText(AppSettings.BackupFolder));
}

void TFormMain::CreateActions() {
    D->Commands = std::make_unique<TCommandRegistry>();
    D->Actions.reserve(MainActionCount);
    for (int i = 0; i < MainActionCount; ++i) {
        const TMainActionDef& def = MainActionDefs[static_cast<size_t>(i)];
        auto* action = new QAction(QString::fromLatin1(def.Name), this);
        action->setObjectName(QString::fromLatin1(def.Name));
        // An action without a registered command exists but cannot be used.
        action->setEnabled(false);
        const auto id = static_cast<TActionId>(i);
        connect(action, &QAction::triggered, this, [this, id] { ExecuteAction(id); });
        D->Actions.push_back(action);
    }
}

void TFormMain::InstallCommands() {
    if (const TCommandInstaller& install = CommandInstaller()) install(*this, *D->Commands);
    for (int i = 0; i < MainActionCount; ++i)
        if (const TCommand* command = D->Commands->Find(static_cast<TActionId>(i));
            command && command->Checked)
            D->Actions[static_cast<size_t>(i)]->setCheckable(true);
}

void TFormMain::CreateMenus() {
    // The menu bar's tool bar has the top row to itself; it is never hidden, so the bar list leaves it out.
    D->ToolBarMenu = new QToolBar(this);
    D->ToolBarMenu->setObjectName(QStringLiteral("TBToolbarMenu"));
    D->ToolBarMenu->toggleViewAction()->setVisible(false);
    D->MenuBar = new QMenuBar(D->ToolBarMenu);
    D->MenuBar->setObjectName(QStringLiteral("MenuBar"));
    D->MenuBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    D->ToolBarMenu->addWidget(D->MenuBar);
    // The bar around the menus adds no margin of its own: the menu row stays as low as a plain menu bar.
    D->ToolBarMenu->layout()->setContentsMargins(0, 0, 0, 0);
    D->ToolBarMenu->layout()->setSpacing(0);
    addToolBar(Qt::TopToolBarArea, D->ToolBarMenu);
    addToolBarBreak(Qt::TopToolBarArea);
    D->Menus = BuildMainMenus(*D->MenuBar, [this](TActionId id) { return Action(id); });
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
    D->ToolBarMain = make("TBToolbarMain", Qt::TopToolBarArea, MainButtons, std::size(MainButtons));
    D->ToolBarFrame = make("TBToolbarFrame", Qt::TopToolBarArea, FrameButtons, std::size(FrameButtons));
    D->ToolBarLayer = make("TBToolbarLayer", Qt::TopToolBarArea, LayerButtons, std::size(LayerButtons));
    D->ToolBarTool = make("TBToolbarTool", Qt::LeftToolBarArea, ToolButtons, std::size(ToolButtons));
}

// ---- shut-down -------------------------------------------------------------------------------

std::string TFormMain::UnsavedWorkName(TDocumentWindow& window) {
    const std::string& name = window.File().FileName();
    return name.empty() ? std::string("NewImage") : name;
}

void TFormMain::PublishUnsavedWork() {
    std::vector<std::string> names;
    for (TDocumentWindow* window : EditWindows())
        if (window->Document() != nullptr && window->Document()->NeedsSaving())
            names.push_back(UnsavedWorkName(*window));
    if (names == D->PublishedUnsaved) return;
    D->PublishedUnsaved = names;
    vell::PublishUnsavedWork(std::move(names));
}


void TFormMain::EndOnQuitSignal() {
    if (D->EndingOnSignal) return;
    D->EndingOnSignal = true;
    AnswerBoxesOnStandardError();
    const auto say = [](const char* key, const std::string& first, const std::string& second) {
        std::string text = LangString("Message", key);
        size_t from = 0;
        for (const std::string* part : {&first, &second})
            if (const size_t at = text.find("%s", from); at != std::string::npos) {
                text.replace(at, 2, *part);
                from = at + part->size();
            }
        std::fprintf(stderr, "%s\n", text.c_str());
    };
    std::vector<TDocumentWindow*> unsaved;
    for (TDocumentWindow* window : EditWindows())
        if (window->Document()->NeedsSaving()) unsaved.push_back(window);
    for (size_t i = 0; i < unsaved.size(); ++i) {
        TDocumentWindow* window = unsaved[i];
        const std::string name = UnsavedWorkName(*window);
        std::string error;
        const std::string copy = window->File().WriteRescueCopy(error);
        if (!copy.empty())
            say("QuitSignalCopy", name, copy);
        else
            say("QuitSignalCopyFailed", name, error);
        // Should the watchdog end the program before the rest are written, it names only those.
        std::vector<std::string> rest;
        for (size_t j = i + 1; j < unsaved.size(); ++j)
            rest.push_back(UnsavedWorkName(*unsaved[j]));
        D->PublishedUnsaved = rest;
        vell::PublishUnsavedWork(std::move(rest));
        NoteQuitProgress();
    }
    std::fflush(stderr);
    TDocumentFile::SetEndingWithoutQuestions(true);
}

void TFormMain::closeEvent(QCloseEvent* event) {
    // From the moment closing begins nothing more is taken from a second start (which then becomes the
    // running editor itself); what was taken and waits is opened if the close is cancelled, named if not.
    const bool outermost = !D->CloseAsked;
    if (outermost) {
        D->CloseAsked = true;
        emit ClosingBegun();
    }
    if (QuitSignalNumber() != 0) EndOnQuitSignal();
    // Each document window asks about its own changes; one that refuses keeps everything open. The menu's
    // Exit, the window manager's close and a session manager's quit all come here.
    const bool agreed = CloseEveryEditWindow();
    if (outermost) D->CloseAsked = false;
    if (!agreed) {
        event->ignore();
        if (outermost && QuitSignalNumber() == 0) {
            emit CloseRefused();
            // Opened from the loop, not inside this handler.
            if (!D->OpenQueue.empty() && !D->Opening)
                QTimer::singleShot(0, this, [this] { OpenFiles({}); });
        }
        return;
    }
    event->accept();
    D->Closing = true;
    NameUnopened();
    if (!D->Created) return;
    // Collapsed bars are stored at their full size.
    D->Docks->ExpandAll();
    const QByteArray state = saveState(LayoutVersion);
    // Written when this run changed it: another editor's layout saved meanwhile stays otherwise.
    std::vector<uint8_t> layout(state.begin(), state.end());
    if (layout != D->LayoutSeen) {
        WriteSettingBinary("Common", LayoutValueName, layout);
        D->LayoutSeen = std::move(layout);
    }
    SaveSettings();
    D->RecentFiles.SaveToSettings();
}

void TFormMain::ResetToolbarLayout() {
    D->Docks->ExpandAll();
    // A floating toolbar is a window of its own, which restoring the layout does not undo.
    for (QToolBar* bar : findChildren<QToolBar*>())
        if (bar->isWindow()) {
            bar->setWindowFlags(Qt::Widget);
            emit bar->topLevelChanged(false);
        }
    restoreState(D->DesignedLayout, LayoutVersion);
    if (D->PaletteWindow != nullptr) D->PaletteWindow->ApplySettings();
}

TFormMain::~TFormMain() {
    qApp->removeEventFilter(this);
    // The watcher goes first: nothing may place a bar while the window comes apart.
    delete D->Docks;
    D->Docks = nullptr;
    D->TimerSel.stop();
    D->IdleTimer.stop();
    // Document windows go first: they call into the panels and the player while they close. Windows
    // closed but not yet deleted (their deletion waits for the event loop) are no longer listed by the
    // area, yet still reach back into this window when they go: they go now too.
    D->BoundWindow = nullptr;
    for (QMdiSubWindow* sub : D->MdiArea->findChildren<QMdiSubWindow*>())
        delete sub;
    if (D->Created) {
        // A palette that cannot be written is reported; the rest of the shut-down goes on.
        try {
            if (D->PaletteWindow != nullptr) D->PaletteWindow->SaveDefaultPalette();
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
            D->WinPlace->SavePlacement();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    }
    ClearHooks();
    if (D->FileTypesReady) DoneFileTypes();
    D->FileTypesReady = false;
    GridDataSets.reset();
    if (D->EndingOnSignal) TDocumentFile::SetEndingWithoutQuestions(false);
}

} // namespace vell
