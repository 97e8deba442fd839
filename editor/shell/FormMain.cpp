#include "editor/shell/FormMain.h"

#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/MainActions.h"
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
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QThread>
#include <QScrollBar>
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

constexpr const char* MainCaption = "Vellumar";
// Bumped when the set of toolbars and tool windows changes, so an older stored layout is ignored.
constexpr int LayoutVersion = 2;
constexpr const char* LayoutValueName = "DockLayout";

std::string LangString(const char* section, const char* key) {
    return LangManager ? LangManager->GetText(section, key) : std::string();
}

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

// The menus of the menu bar: category and accelerator letter.
struct TMenuDef {
    TActionCategory Category;
    char Letter;
};
const TMenuDef MenuDefs[] = {{TActionCategory::acFile, 'F'},      {TActionCategory::acEdit, 'E'},
                             {TActionCategory::acView, 'V'},      {TActionCategory::acImage, 'I'},
                             {TActionCategory::acAllFrames, 'A'}, {TActionCategory::acWindow, 'W'},
                             {TActionCategory::acCapture, 'C'},   {TActionCategory::acHelp, 'H'}};

} // namespace

// ---- progress panel --------------------------------------------------------------------------

TProgressPanel::TProgressPanel(QWidget* parent) : QWidget(parent) {}

void TProgressPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int width = this->width();
    const int w =
        Percent > 0 ? static_cast<int>(std::min<int64_t>(int64_t(Percent) * width / 100, width)) : 0;
    if (w < width) painter.fillRect(QRect(w, 0, width - w, height()), palette().color(QPalette::Window));
    if (w > 0) painter.fillRect(QRect(0, 0, w, height()), QColor(0, 0, 255));
}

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
            SetStatusText(qtext);
        else
            QMetaObject::invokeMethod(
                this, [this, qtext] { SetStatusText(qtext); }, Qt::QueuedConnection);
    };
    OnProgress = [this](void*, int32_t percent) {
        if (QThread::currentThread() == thread())
            SetProgress(percent);
        else
            QMetaObject::invokeMethod(
                this, [this, percent] { SetProgress(percent); }, Qt::QueuedConnection);
    };
    ShellHooks.UpdateCombineActionCaptions = [this] { UpdateCombineActionCaptions(); };

    FColors = new TColorState(this);
    FColors->SetDeepSurface([this]() -> TDIBSurface* {
        if (CurLayers == nullptr || CurLayers->GetBpp() <= 8 || !CurLayers->Composite) return nullptr;
        return CurLayers->Composite->GetSurface();
    });
    CreateStatusBar();
    CreateActions();
    CreateMenus();
    CreateToolBars();
    CreateDocks();
    BindPanels();
    CreateToolControls();
    InstallCommands();
    FWinPlace = new TWinPlace(this, QStringLiteral("WinPlace"));
    FFileDrop = new TFileDrop(this);
    FFileDrop->OnFileDrop = [this](QObject*, int, const QStringList& files, int, int) {
        for (const QString& file : files)
            OpenImageFile(file.toStdString());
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
    FHintPanel->setFixedWidth(ScaleByDpi(400));
    FProgressPanel->setFixedWidth(ScaleByDpi(100));
    FStatusPanel->setMinimumWidth(ScaleByDpi(50));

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

    // Locked bars lose their drag handles.
    const std::pair<QToolBar*, bool> lockBars[] = {{FToolBarMain, AppSettings.LockableBarMain},
                                                   {FToolBarTool, AppSettings.LockableBarTool},
                                                   {FToolBarFrame, AppSettings.LockableBarFrame},
                                                   {FToolBarLayer, AppSettings.LockableBarLayer}};
    for (const auto& [bar, locked] : lockBars)
        bar->setMovable(!locked);
    const std::pair<QDockWidget*, bool> lockDocks[] = {{FFrameDock, AppSettings.LockableFrame},
                                                       {FLayerDock, AppSettings.LockableLayer}};
    for (const auto& [dock, locked] : lockDocks)
        if (locked) dock->setFeatures(QDockWidget::DockWidgetClosable);

    RunStep(26);
    ApplyLanguageTexts();

    RunStep(27);
    FWinPlace->RestorePlacement();

    RunStep(28);
    BuildShortcutTable();
    FShortcuts = new TShortcutDispatcher(*this);

    RunStep(31);
    CreateGridDataSets();

    RunStep(33);
    InitBackupFolder();

    RunStep(35);
    ToolbarsReady = true;

    FIdleTimer.setSingleShot(true);
    FIdleTimer.setInterval(0);
    connect(&FIdleTimer, &QTimer::timeout, this, [this] { ActionListUpdate(); });
    FTimerSel.setInterval(200);
    connect(&FTimerSel, &QTimer::timeout, this, [this] {
        if (QGuiApplication::applicationState() != Qt::ApplicationActive) return;
        ActionListUpdate();
        if (TFormEdit* window = ActiveImageWindow()) window->StepMarchingAnts();
    });
    FTimerSel.start();
    qApp->installEventFilter(this);
    ActionListUpdate();

    RunStep(36);
    Created = true;
}

void TFormMain::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setSizeGripEnabled(true);
    FHintPanel = new QLabel(bar);
    FHintPanel->setObjectName(QStringLiteral("StatusPanel0"));
    FProgressPanel = new TProgressPanel(bar);
    FProgressPanel->setObjectName(QStringLiteral("StatusPanel1"));
    FStatusPanel = new QLabel(bar);
    FStatusPanel->setObjectName(QStringLiteral("StatusPanel2"));
    bar->addWidget(FHintPanel);
    bar->addWidget(FProgressPanel);
    bar->addWidget(FStatusPanel, 1);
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
    for (const TMenuDef& def : MenuDefs) {
        QMenu* menu = menuBar()->addMenu(QString());
        menu->setObjectName(QStringLiteral("menu") +
                            QString::fromLatin1(ActionCategoryLangKey(def.Category)));
        // What the texts need of the menu: its category's key and accelerator letter.
        menu->setProperty("langKey", QString::fromLatin1(ActionCategoryLangKey(def.Category)));
        menu->setProperty("accel", QChar::fromLatin1(def.Letter));
        QAction* exit = Action("actFileExit");
        // Automatic zoom runs after a document opens; it is no menu command of its own.
        QAction* autoZoom = Action("actWinAutoZoom");
        for (size_t i = 0; i < MainActionDefs.size(); ++i)
            if (MainActionDefs[i].Category == def.Category && FActions[i] != exit && FActions[i] != autoZoom)
                menu->addAction(FActions[i]);
        if (def.Category == TActionCategory::acFile) {
            menu->addSeparator();
            menu->addAction(exit);
        }
        FMenus.push_back(menu);
    }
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

void TFormMain::FormClose() {
    if (!Created) return;
    const QByteArray layout = saveState(LayoutVersion);
    WriteSettingBinary("Common", LayoutValueName, std::vector<uint8_t>(layout.begin(), layout.end()));
    SaveSettings();
    FRecentFiles.SaveToSettings();
}

void TFormMain::FormDestroy() {
    qApp->removeEventFilter(this);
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

// ---- cache and actions -----------------------------------------------------------------------

TFormEdit* TFormMain::ActiveImageWindow() const {
    QMdiSubWindow* sub = FMdiArea != nullptr ? FMdiArea->currentSubWindow() : nullptr;
    return sub != nullptr ? qobject_cast<TFormEdit*>(sub->widget()) : nullptr;
}

TFrameList* TFormMain::ActiveFrames() const {
    TFormEdit* window = ActiveImageWindow();
    return window != nullptr ? window->Document.get() : nullptr;
}

TFastLayerList* TFormMain::ActiveLayers() const {
    TFormEdit* window = ActiveImageWindow();
    return window != nullptr ? window->CurrentLayers() : nullptr;
}

int32_t TFormMain::CurrentFrameIndex() const {
    if (ActiveImageWindow() == nullptr || FFrameListBox == nullptr) return -1;
    return FFrameListBox->IndexOfButton(FFrameListBox->GetActive());
}

int32_t TFormMain::CurrentLayerIndex() const {
    if (ActiveImageWindow() == nullptr || FLayerListBox == nullptr) return -1;
    return FLayerListBox->IndexOfButton(FLayerListBox->GetActive());
}

TCommandContext TFormMain::CommandContext() const {
    TCommandContext c;
    c.Main = const_cast<TFormMain*>(this);
    c.Window = ActiveImageWindow();
    c.Frames = c.Window != nullptr ? c.Window->Document.get() : nullptr;
    c.Layers = c.Window != nullptr ? c.Window->CurrentLayers() : nullptr;
    c.FrameIndex = CurrentFrameIndex();
    c.LayerIndex = CurrentLayerIndex();
    // Spline points pending: the window's polyline holds points.
    const bool pendingSpline = c.Window != nullptr && c.Window->Polyline.GetCount() > 0;
    // Frames may go while at least two cells exist and not every one is selected.
    if (c.Frames != nullptr && FFrameListBox != nullptr) {
        const int32_t cells = FFrameListBox->GetCount();
        c.CanDeleteFrames = cells >= 2 && FFrameListBox->GetSelectedCount() < cells;
    }
    c.SelNotText = c.Layers != nullptr && c.Layers->SelectionActive && c.Layers->GetTextLayer() == nullptr;
    c.NoSelNoSpline =
        c.Layers != nullptr && !c.Layers->SelectionActive && c.Window != nullptr && !pendingSpline;
    c.NoSplineAny = !pendingSpline;
    c.NoSplineChild = c.Window != nullptr && !pendingSpline;
    c.EditableNotText = c.Window != nullptr && c.Layers != nullptr &&
                        !(c.Layers->SelectionActive && c.Layers->GetTextLayer() != nullptr) && !pendingSpline;
    TCustomLayer* layer = c.Layers != nullptr ? c.Layers->GetLayer(c.LayerIndex) : nullptr;
    c.LayerHasAlpha = layer != nullptr && layer->HasAlpha();
    c.NoTempLayer = c.Layers != nullptr && c.Layers->FloatIndex(0) == -1;
    return c;
}

void TFormMain::ActionListUpdate() {
    const TCommandContext c = CommandContext();
    CurWindow = c.Window;
    CurFrames = c.Frames;
    CurLayers = c.Layers;
    CurFrameIndex = c.FrameIndex;
    CurLayerIndex = c.LayerIndex;
    CanDeleteFrames = c.CanDeleteFrames;
    SelNotText = c.SelNotText;
    NoSelNoSpline = c.NoSelNoSpline;
    NoSplineAny = c.NoSplineAny;
    NoSplineChild = c.NoSplineChild;
    EditableNotText = c.EditableNotText;
    // While a tool works on the canvas, the actions keep their states.
    if (c.Window != nullptr && c.Window->DragState != 0) return;
    for (int i = 0; i < MainActionCount; ++i) {
        const auto id = static_cast<TActionId>(i);
        QAction* action = FActions[static_cast<size_t>(i)];
        const TCommand* command = FCommands->Find(id);
        if (command == nullptr) continue;
        TCommandContext each = c;
        each.Id = id;
        each.Tag = MainActionDefs[static_cast<size_t>(i)].Tag;
        action->setEnabled(FCommands->IsEnabled(id, each));
        if (command->Checked) action->setChecked(command->Checked(each));
    }
    AfterActionUpdate();
}

bool TFormMain::ExecuteAction(TActionId id) {
    const bool ran = FCommands->Execute(id, CommandContext());
    UpdateActions();
    return ran;
}

void TFormMain::UpdateActions() {
    FIdleTimer.start();
}

void TFormMain::ApplicationActivate() {
    TFormEdit* window = ActiveImageWindow();
    if (window == nullptr) return;
    window->SetDragRect(TFormEdit::NoDragRect);
    window->PickMode = false;
    // The tools' modifier key may have been released while another program had the keyboard.
    window->ToolKeyUp(AppSettings.Popup == 1 ? Qt::Key_Space : Qt::Key_Alt, Qt::NoModifier);
}

void TFormMain::SetRightDrag(bool on) {
    RightDragActive = on;
    if (on) LastCursorPos = QPoint(-1, -1);
}

int TFormMain::ActionIndex(const QAction* action) const {
    const auto it = std::find(FActions.begin(), FActions.end(), action);
    return it == FActions.end() ? -1 : static_cast<int>(it - FActions.begin());
}

QAction* TFormMain::Action(const char* name) const {
    const int i = IndexOfMainAction(name);
    return i < 0 ? nullptr : FActions[static_cast<size_t>(i)];
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel && FLayerListBox != nullptr && ActiveImageWindow() != nullptr)
        if (auto* widget = qobject_cast<QWidget*>(watched);
            widget != nullptr && (widget == FLayerListBox || FLayerListBox->isAncestorOf(widget))) {
            LayerPanelWheel(*static_cast<QWheelEvent*>(event));
            UpdateActions();
            return true;
        }
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
        UpdateActions();
        break;
    default:
        break;
    }
    return TLangFormOf<QMainWindow>::eventFilter(watched, event);
}

void TFormMain::LayerPanelWheel(const QWheelEvent& event) {
    // Whole rows of 36 pixels a notch; high-resolution wheels add up until a notch is complete.
    FLayerWheel += event.angleDelta().y();
    QScrollBar* bar = FLayerListBox->verticalScrollBar();
    for (; FLayerWheel >= 120; FLayerWheel -= 120)
        bar->setValue((bar->value() - 36) / 36 * 36);
    for (; FLayerWheel <= -120; FLayerWheel += 120)
        bar->setValue((bar->value() + 36) / 36 * 36);
}

// ---- status bar ------------------------------------------------------------------------------

void TFormMain::SetHintText(const QString& text) {
    if (FHintPanel->text() != text) FHintPanel->setText(text);
}

void TFormMain::SetStatusText(const QString& text) {
    FStatusPanel->setText(text);
}

void TFormMain::SetProgress(int32_t percent) {
    if (percent == ProgressPercent) return;
    ProgressPercent = percent;
    FProgressPanel->Percent = percent;
    FProgressPanel->repaint();
    if (percent == 0) FProgressPanel->update();
}

void TFormMain::ShowImageStatus(const TImageStatus& status) {
    SetStatusText(QString::fromStdString(FormatImageStatus(status, LangString("Common", "Frame"))));
}

void TFormMain::resizeEvent(QResizeEvent* event) {
    TLangFormOf<QMainWindow>::resizeEvent(event);
    if (FHintPanel != nullptr) FHintPanel->setFixedWidth(std::clamp(width() - 400, 100, 600));
}

void TFormMain::showEvent(QShowEvent* event) {
    TLangFormOf<QMainWindow>::showEvent(event);
    // The version check arrives with the help commands.
    Shown = true;
}

bool TFormMain::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip) {
        // The long hint goes to panel 0 rather than over the whole status bar.
        SetHintText(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return TLangFormOf<QMainWindow>::event(event);
}

// ---- edit guards -----------------------------------------------------------------------------

TCustomLayer* TFormMain::CurrentLayer() const {
    if (CurLayers == nullptr || CurLayerIndex < 0) return nullptr;
    return CurLayers->GetRealLayer(CurLayerIndex);
}

void TFormMain::CallRefused(const TRefusedEvent& onRefused) {
    if (onRefused) onRefused(this);
}

bool TFormMain::CheckLayerLocked(bool showMessage, const TRefusedEvent& onRefused) {
    bool refused = false;
    if (CurLayers != nullptr && CurLayers->SelectionActive) {
        refused = CurLayers->FloatOverLock(lkLocked);
    } else if (const TCustomLayer* layer = CurrentLayer()) {
        refused = layer->Lock == lkLocked;
    }
    if (!refused) return false;
    CallRefused(onRefused);
    if (showMessage) ShowMessageBox(LangString("Message", "LayerLocked"), MainCaption, miInformation);
    return true;
}

bool TFormMain::CheckAllFramesLocked(bool showMessage, const TRefusedEvent& onRefused) {
    if (CurFrames == nullptr || !CurFrames->AnyLayerHasLock(lkLocked)) return false;
    CallRefused(onRefused);
    if (showMessage) ShowMessageBox(LangString("Message", "LayerLocked"), MainCaption, miInformation);
    return true;
}

bool TFormMain::CheckLayerInvisible(bool showMessage, bool ask, const TRefusedEvent& onRefused) {
    const TCustomLayer* layer = CurrentLayer();
    if (layer == nullptr || layer->Visible) return false;
    const int mode = AppSettings.LayerEditInvisibleLayer;
    if (mode == 1) return false;
    if (mode == 2 && ask)
        return ShowMessageBox(LangString("Message", "ConfirmEditingInvisibleLayer"), MainCaption, miQuestion,
                              mbOKCancel) != mrOk;
    if (mode == 0 || mode == 2) {
        CallRefused(onRefused);
        if (showMessage) ShowMessageBox(LangString("Message", "LayerInvisible"), MainCaption, miInformation);
        return true;
    }
    return false;
}

bool TFormMain::AskIncludeInvisibleLayers(bool& includeInvisible) {
    includeInvisible = AppSettings.LayerEditInvisibleLayer == 1;
    if (AppSettings.LayerEditInvisibleLayer != 2 || CurLayers == nullptr) return true;
    bool anyHidden = false;
    for (int32_t i = 0; i < CurLayers->Count(); ++i)
        if (const TCustomLayer* layer = CurLayers->GetLayer(i);
            layer != nullptr && !layer->Temporary && !layer->Visible)
            anyHidden = true;
    if (!anyHidden) return true;
    switch (ShowMessageBox(LangString("Message", "ChooseEditingInvisibleLayer"), MainCaption, miQuestion,
                           mbYesNoCancel)) {
    case mrYes:
        includeInvisible = true;
        return true;
    case mrNo:
        return true;
    default:
        return false;
    }
}

// ---- files -----------------------------------------------------------------------------------

bool TFormMain::OpenImageFile(const std::string& path) {
    bool opened = false;
    try {
        if (OnOpenImageFile) {
            opened = OnOpenImageFile(path);
        } else {
            // The window reports a file it cannot read and closes itself.
            opened = NewEditWindow()->LoadFromFile(path);
        }
    } catch (...) {
        ShowCurrentException();
        opened = false;
    }
    if (!opened) return false;
    FRecentFiles.Add(path);
    ExecuteAction(TActionId::actWinAutoZoom);
    ExecuteAction(TActionId::actWinFit);
    return true;
}

void TFormMain::OpenCommandLineFiles(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (IsCommandLineSwitch(arg)) continue;
        // Show the window before a long load.
        QCoreApplication::processEvents();
        OpenImageFile(LongFilePath(arg));
    }
}

void TFormMain::ReceiveCommandLine(const std::vector<std::string>& lines) {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    for (const std::string& line : lines) {
        if (IsCommandLineSwitch(line)) continue;
        OpenImageFile(line);
    }
}

// ---- private messages ------------------------------------------------------------------------

void TFormMain::customEvent(QEvent* event) {
    const int type = static_cast<int>(event->type()) - QEvent::User;
    auto* message = dynamic_cast<TShellMessage*>(event);
    switch (type) {
    case WM_DELETELAYER:
        ExecuteAction(TActionId::actLayerDel);
        break;
    case WM_DELETEFRAME:
        ExecuteAction(TActionId::actFrameDel);
        break;
    case WM_DOCUMENTCLOSED:
        WMDocumentClosed();
        break;
    case WM_RELAYOUTIMAGES:
        WMRelayoutImages(message != nullptr ? message->WParam : 0);
        break;
    case WM_ACTIVEIMAGECHANGED:
        WMActiveImageChanged();
        break;
    default:
        // Messages that a command group handles (a layer or frame dropped as a new image ...).
        if (!FCommands->HandleMessage(type, *this, message != nullptr ? message->WParam : 0))
            TLangFormOf<QMainWindow>::customEvent(event);
        break;
    }
}

void TFormMain::WMDocumentClosed() {
    if (ActiveImageWindow() != nullptr || QCoreApplication::closingDown()) return;
    CurWindow = nullptr;
    CurFrames = nullptr;
    CurLayers = nullptr;
    // No document left: the panels show nothing.
    if (FLayerListBox != nullptr) FillLayerRows(*FLayerListBox, nullptr, -1);
    if (FFrameListBox != nullptr) FillFrameCells(*FFrameListBox, nullptr);
    FLayerDock->widget()->update();
    UpdateActions();
}

void TFormMain::WMActiveImageChanged() {
    UpdateActions();
    WMDocumentClosed();
}

void TFormMain::WMRelayoutImages(intptr_t except) {
    for (QMdiSubWindow* sub : FMdiArea->subWindowList()) {
        if (reinterpret_cast<intptr_t>(sub) == except) continue;
        if (auto* window = qobject_cast<TFormEdit*>(sub->widget()))
            window->Relayout();
        else if (sub->widget() != nullptr)
            sub->widget()->updateGeometry();
    }
}

} // namespace vell
