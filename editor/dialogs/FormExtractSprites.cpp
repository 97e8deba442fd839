/*
 * Cuts single sprites out of a sheet in a window of its own: a sheet is loaded from a file or the
 * clipboard, a thread finds the sprites, the user ticks, orders and merges them, and the ticked
 * ones become new images or files. FSheet, FSprites and FThread are the shared state, and a
 * non-null FThread means that a detection is running. The thread reports through custom events,
 * and WMExtractDone takes over its result. After a change to this state the handlers refresh the
 * views that depend on it and call UpdateActions, which decides what is enabled.
 */
#include "editor/dialogs/FormExtractSprites.h"

#include <algorithm>
#include <cmath>

#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormExport.h"
#include "editor/dialogs/FormFileDialog.h"
#include "editor/dialogs/SelectOutputFolder.h"
#include "editor/dialogs/SpritePreviewBox.h"
#include "editor/pipelines/SpriteExtractThread.h"
#include "formats/FileTypes.h"
#include "platform/StrFormat.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"

namespace vell {

namespace {

// Preview scale, 1.0 being full size. It belongs to the file and not to a window, so a window
// opened later in the same run starts with the zoom last chosen. It is not among the values
// StoreSettings writes.
double SpriteZoom = 1.0;

QString SpriteText(const char* key, const char* fallback) {
    return DialogText("ExtractSprites", key, fallback);
}

// Each item carries its own position as data. The callers here work with currentIndex, so the
// order of the items is part of the meaning of the stored settings.
QComboBox* MakeCombo(QWidget* parent, const char* name, const std::vector<QString>& items) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    for (size_t i = 0; i < items.size(); ++i)
        combo->addItem(items[i], static_cast<int>(i));
    // The list is as wide as its widest item.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return combo;
}

// The button takes its caption, enabled state and click from the action. Its object name swaps the
// three-letter prefix, so actFile gives BtnFile; the action therefore needs its name before it
// comes here.
QToolButton* MakeSpriteButton(QWidget* parent, QAction* action) {
    auto* button = new QToolButton(parent);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setObjectName(QStringLiteral("Btn") + action->objectName().mid(3));
    return button;
}

} // namespace

TFormExtractSprites::TFormExtractSprites(QWidget* parent, TExtractSpritesHooks hooks)
    : QWidget(parent, Qt::Window), FHooks(std::move(hooks)) {
    setObjectName("FormExtractSprites");
    // The window frees itself when it is closed, so it has to be created with new and its creator
    // must not keep using the pointer after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(DialogPlain("ActionName", "FileExtractSprites", "Extract Sprites"));
    setMinimumSize(600, 440);
    FSheet.SetSwappable(false);
    CreateControls();
    // Has to run before the StoreSettings connections below. Setting the first field would
    // otherwise store the still unset values of the others over the settings that are about to be
    // read.
    ReadSettings();
    // The settings follow every change: a main window closing with this window open saves them as they are.
    for (QSpinBox* spin : {SpinDistance, SpinMinWidth, SpinMinHeight, SpinDigits, SpinStart})
        connect(spin, &QSpinBox::valueChanged, this, [this] { StoreSettings(); });
    for (QComboBox* combo : {ComboAfter, ComboExt, ComboHorz, ComboVert})
        connect(combo, &QComboBox::currentIndexChanged, this, [this] { StoreSettings(); });
    // With no sheet yet the list is forced to include the alpha entry, so it shows the full choice
    // from the start.
    FillTransList(true);
    UpdateAfterPage();
    UpdateActions();
}

TFormExtractSprites::~TFormExtractSprites() {
    // Returns at once: a running detection is asked to stop and frees itself when it has.
    FThread.reset();
}

double TFormExtractSprites::Zoom() {
    return SpriteZoom;
}

// For handlers without arguments. The window owns the action and also gets it in its own action
// list, besides any button that shows it later.
QAction* TFormExtractSprites::MakeAction(const char* name, const QString& text,
                                         void (TFormExtractSprites::*slot)()) {
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, slot);
    addAction(action);
    return action;
}

// Builds the actions first, because the buttons are made from them, then the three columns and the
// status bar. The signals are connected last, so filling the lists does not run handlers that
// touch widgets not created yet.
void TFormExtractSprites::CreateControls() {
    actFile = MakeAction("actFile", SpriteText("File", "File..."), &TFormExtractSprites::actFileExecute);
    actClip = MakeAction("actClip", SpriteText("Clipboard", "Clipboard"), &TFormExtractSprites::actClipExecute);
    actDetect = MakeAction("actDetect", SpriteText("DetectSprites", "Detect Sprites"),
                           &TFormExtractSprites::actDetectExecute);
    actOption =
        MakeAction("actOption", SpriteText("Options", "Options..."), &TFormExtractSprites::actOptionExecute);
    actExtract =
        MakeAction("actExtract", SpriteText("Extract", "Extract"), &TFormExtractSprites::actExtractExecute);
    actClose = new QAction(DialogPlain("Common", "Close", "Close"), this);
    actClose->setObjectName("actClose");
    connect(actClose, &QAction::triggered, this, &QWidget::close);
    actMerge = MakeAction("actMerge", SpriteText("Merge", "Merge"), &TFormExtractSprites::actMergeExecute);
    actCheckOn = new QAction(SpriteText("CheckSelectedItems", "Check"), this);
    actCheckOn->setObjectName("actCheckOn");
    connect(actCheckOn, &QAction::triggered, this, [this] { actCheckExecute(true); });
    actCheckOff = new QAction(SpriteText("UncheckSelectedItems", "Uncheck"), this);
    actCheckOff->setObjectName("actCheckOff");
    connect(actCheckOff, &QAction::triggered, this, [this] { actCheckExecute(false); });
    actMoveUp = new QAction(DialogPlain("Common", "MoveUp", "Move Up"), this);
    actMoveUp->setObjectName("actMoveUp");
    actMoveUp->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    connect(actMoveUp, &QAction::triggered, this, [this] { actMoveExecute(true); });
    actMoveDown = new QAction(DialogPlain("Common", "MoveDown", "Move Down"), this);
    actMoveDown->setObjectName("actMoveDown");
    actMoveDown->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
    connect(actMoveDown, &QAction::triggered, this, [this] { actMoveExecute(false); });
    // These four hand an argument to their handler, which MakeAction cannot do, so they are made
    // by hand and added to the window here.
    for (QAction* a : {actCheckOn, actCheckOff, actMoveUp, actMoveDown})
        addAction(a);
    // An action group is exclusive by default, so one zoom stays checked at a time. The current
    // scale is compared as a whole percentage: 0.25 becomes 25 and checks the 1/4 entry.
    auto* zoomGroup = new QActionGroup(this);
    for (const auto& [percent, caption] : {std::pair{25, "1/4"}, {50, "1/2"}, {100, "x1"}, {200, "x2"}}) {
        auto* action = new QAction(QString::fromLatin1(caption), zoomGroup);
        action->setObjectName(QStringLiteral("actZoom%1").arg(percent));
        action->setCheckable(true);
        action->setChecked(std::lround(SpriteZoom * 100) == percent);
        connect(action, &QAction::triggered, this, [this, percent = percent] { ZoomExecute(percent); });
        FZoomActions.push_back(action);
    }

    auto* outer = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    outer->addWidget(splitter, 1);

    // Left: source, search, after extraction.
    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* sourceRow = new QHBoxLayout;
    sourceRow->addWidget(new QLabel(SpriteText("Source", "Source") + ":", left));
    sourceRow->addWidget(MakeSpriteButton(left, actFile));
    sourceRow->addWidget(MakeSpriteButton(left, actClip));
    sourceRow->addStretch(1);
    leftLayout->addLayout(sourceRow);
    auto* search = new QFormLayout;
    ComboTrans = new QComboBox(left);
    ComboTrans->setObjectName("ComboTrans");
    ComboTrans->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    search->addRow(SpriteText("TransparentColorSource", "Background") + ":", ComboTrans);
    SpinDistance = MakeSpin(left, "SpinDistance", 1, 20);
    search->addRow(SpriteText("MergeDistance", "Merge distance") + ":", SpinDistance);
    SpinMinWidth = MakeSpin(left, "SpinMinWidth", 1, 5000);
    search->addRow(SpriteText("MinimumWidth", "Minimum width") + ":", SpinMinWidth);
    SpinMinHeight = MakeSpin(left, "SpinMinHeight", 1, 5000);
    search->addRow(SpriteText("MinimumHeight", "Minimum height") + ":", SpinMinHeight);
    leftLayout->addLayout(search);
    leftLayout->addWidget(MakeSpriteButton(left, actDetect));

    auto* after = new QGroupBox(SpriteText("AfterExtraction", "After extraction"), left);
    auto* afterLayout = new QVBoxLayout(after);
    ComboAfter = MakeCombo(after, "ComboAfter",
                           {SpriteText("OpenAsAMultiFrameFile", "Open as one image of frames"),
                            SpriteText("OpenEachSpriteAsANewFile", "Open each sprite as a new image"),
                            SpriteText("ExportToFiles", "Save as files")});
    afterLayout->addWidget(ComboAfter);
    // The pages are addressed by number in UpdateAfterPage: 0 holds the alignment for frames, 1
    // the file naming, and 2 is a blank page for when there is nothing to set.
    Notebook = new QStackedWidget(after);
    Notebook->setObjectName("Notebook");
    auto* framesPage = new QWidget(Notebook);
    auto* framesForm = new QFormLayout(framesPage);
    ComboHorz = MakeCombo(
        framesPage, "ComboHorz",
        {SpriteText("AlignmentLeft", "Left"), SpriteText("AlignmentCenter", "Center"), SpriteText("AlignmentRight", "Right")});
    framesForm->addRow(SpriteText("HorizontalAlignment", "Horizontal alignment") + ":", ComboHorz);
    ComboVert = MakeCombo(
        framesPage, "ComboVert",
        {SpriteText("AlignmentTop", "Top"), SpriteText("AlignmentMiddle", "Middle"), SpriteText("AlignmentBottom", "Bottom")});
    framesForm->addRow(SpriteText("VerticalAlignment", "Vertical alignment") + ":", ComboVert);
    auto* exportPage = new QWidget(Notebook);
    auto* exportForm = new QFormLayout(exportPage);
    EditPrefix = new QLineEdit(exportPage);
    EditPrefix->setObjectName("EditPrefix");
    exportForm->addRow(DialogText("Export", "Prefix", "Prefix") + ":", EditPrefix);
    auto* typeRow = new QHBoxLayout;
    ComboExt = new QComboBox(exportPage);
    ComboExt->setObjectName("ComboExt");
    // Same order as ExportExtensions, since GetExtension uses the combo's index to find the
    // extension without the star.
    for (const std::string& ext : ExportExtensions())
        ComboExt->addItem(QString::fromStdString("*" + ext));
    typeRow->addWidget(ComboExt, 1);
    typeRow->addWidget(MakeSpriteButton(exportPage, actOption));
    exportForm->addRow(DialogText("Common", "FileType", "File type") + ":", typeRow);
    SpinDigits = MakeSpin(exportPage, "SpinDigits", 0, 9);
    exportForm->addRow(DialogText("Export", "NumberOfDigits", "Number of digits") + ":", SpinDigits);
    SpinStart = MakeSpin(exportPage, "SpinStart", 0, 999999999);
    exportForm->addRow(DialogText("Export", "StartNumber", "Start number") + ":", SpinStart);
    Notebook->addWidget(framesPage);
    Notebook->addWidget(exportPage);
    Notebook->addWidget(new QWidget(Notebook));
    afterLayout->addWidget(Notebook);
    leftLayout->addWidget(after);
    auto* extractRow = new QHBoxLayout;
    extractRow->addStretch(1);
    extractRow->addWidget(MakeSpriteButton(left, actExtract));
    extractRow->addWidget(MakeSpriteButton(left, actClose));
    leftLayout->addStretch(1);
    leftLayout->addLayout(extractRow);

    // Middle: the list and its buttons.
    auto* middle = new QWidget(splitter);
    auto* middleLayout = new QVBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    ListView = new QTreeWidget(middle);
    ListView->setObjectName("ListView");
    ListView->setRootIsDecorated(false);
    ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView->setIconSize(QSize(SpriteThumbnailSize, SpriteThumbnailSize));
    ListView->setHeaderLabels({SpriteText("Number", "#"), SpriteText("Position", "Position")});
    ListView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    middleLayout->addWidget(ListView, 1);
    auto* listButtons = new QGridLayout;
    listButtons->addWidget(MakeSpriteButton(middle, actMerge), 0, 0);
    listButtons->addWidget(MakeSpriteButton(middle, actCheckOn), 0, 1);
    listButtons->addWidget(MakeSpriteButton(middle, actCheckOff), 0, 2);
    listButtons->addWidget(MakeSpriteButton(middle, actMoveUp), 1, 1);
    listButtons->addWidget(MakeSpriteButton(middle, actMoveDown), 1, 2);
    middleLayout->addLayout(listButtons);

    // Right: the two previews and the zoom.
    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto* zoomRow = new QHBoxLayout;
    for (QAction* action : FZoomActions) {
        auto* button = new QToolButton(right);
        button->setDefaultAction(action);
        zoomRow->addWidget(button);
    }
    zoomRow->addStretch(1);
    rightLayout->addLayout(zoomRow);
    Pages = new QTabWidget(right);
    Pages->setObjectName("Pages");
    SourceBox = new TSpritePreviewBox(Pages);
    SourceBox->setObjectName("SourceBox");
    // The preview boxes only scroll and call back; what they show is drawn by this window from its
    // own sheet and sprites.
    SourceBox->OnPaint = [this](QPainter& painter, const QRect& area) { PaintSource(painter, area); };
    SpritesBox = new TSpritePreviewBox(Pages);
    SpritesBox->setObjectName("SpritesBox");
    SpritesBox->OnPaint = [this](QPainter& painter, const QRect& area) { PaintSprites(painter, area); };
    Pages->addTab(SourceBox, SpriteText("Source", "Source"));
    Pages->addTab(SpritesBox, SpriteText("Sprites", "Sprites"));
    rightLayout->addWidget(Pages, 1);
    // Index 2 is the right column, so extra width goes to the previews when the window grows.
    splitter->setStretchFactor(2, 1);

    auto* status = new QStatusBar(this);
    StatusSize = new QLabel(status);
    StatusProgress = new QProgressBar(status);
    StatusProgress->setObjectName("StatusProgress");
    StatusProgress->setRange(0, 100);
    StatusProgress->setTextVisible(false);
    StatusProgress->setMaximumWidth(160);
    // Shown only while a detection runs: idle, it would be a blank box with nothing to say.
    StatusProgress->hide();
    StatusText = new QLabel(status);
    status->addWidget(StatusSize);
    status->addWidget(StatusProgress);
    status->addWidget(StatusText, 1);
    outer->addWidget(status);

    connect(ListView, &QTreeWidget::itemChanged, this, [this] { ListItemChanged(); });
    connect(ListView, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
    connect(ComboAfter, &QComboBox::currentIndexChanged, this, [this] {
        UpdateAfterPage();
        UpdateActions();
    });
    connect(ComboExt, &QComboBox::currentIndexChanged, this, [this] { UpdateActions(); });
    // Whether the Clipboard button is usable depends on what other programs copy, so it is checked
    // again on each clipboard change. Passing this as context ends the connection together with
    // the window.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, [this] { UpdateActions(); });
    connect(Pages, &QTabWidget::currentChanged, this, [this](int page) {
        // The other preview's place carries over when this one can scroll there.
        TSpritePreviewBox* from = page == 0 ? SpritesBox : SourceBox;
        TSpritePreviewBox* to = page == 0 ? SourceBox : SpritesBox;
        if (!to->ContentSize().isEmpty()) to->SetScrollPosition(from->ScrollPosition());
        UpdateActions();
    });
}

// Needs the controls from CreateControls, including the filled type list, whose length limits the
// index. Stored numbers may be out of range and are clamped before use: an ExSprAfter of 7 selects
// entry 2, the last one.
void TFormExtractSprites::ReadSettings() {
    const TAppSettings& s = AppSettings;
    // The saved size is used only when both sides are positive and fit the primary screen. A saved
    // 1900x1000 on a screen with 1366x728 available is dropped as a whole, not shrunk, and the
    // window keeps its default size.
    if (s.ExSprWindowWidth > 0 && s.ExSprWindowHeight > 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QSize available = screen != nullptr ? screen->availableSize() : QSize(INT32_MAX, INT32_MAX);
        if (s.ExSprWindowWidth <= available.width() && s.ExSprWindowHeight <= available.height())
            resize(s.ExSprWindowWidth, s.ExSprWindowHeight);
    }
    SpinDistance->setValue(s.ExSprDistance);
    SpinMinWidth->setValue(s.ExSprMinWidth);
    SpinMinHeight->setValue(s.ExSprMinHeight);
    ComboAfter->setCurrentIndex(std::clamp<int>(s.ExSprAfter, 0, 2));
    ComboExt->setCurrentIndex(std::clamp<int>(s.ExSprExt, 0, ComboExt->count() - 1));
    ComboHorz->setCurrentIndex(std::clamp<int>(s.ExSprAlignHorz, 0, 2));
    ComboVert->setCurrentIndex(std::clamp<int>(s.ExSprAlignVert, 0, 2));
    SpinDigits->setValue(s.ExSprDigits);
    SpinStart->setValue(s.ExSprStartNo);
    FFormats.JpgQuality = std::clamp(s.ExSprJpgQuality, 1, 100);
    FFormats.JpgProgressive = s.ExSprJpgProgre;
    FFormats.GifInterlaced = s.ExSprGifInterlaced;
    FFormats.GifComment = s.ExSprGifComment;
    FFormats.TgaCompressed = s.ExSprTgaCompressed;
    FFormats.CurHotSpot = {s.ExSprCurSpotX, s.ExSprCurSpotY};
}

// Copies the window's state into AppSettings in memory and writes no file itself. The alpha
// choices are left out because SourceLoaded sets them anew for each sheet, and the file name
// prefix is not kept either.
void TFormExtractSprites::StoreSettings() {
    TAppSettings& s = AppSettings;
    s.ExSprWindowWidth = width();
    s.ExSprWindowHeight = height();
    s.ExSprDistance = SpinDistance->value();
    s.ExSprMinWidth = SpinMinWidth->value();
    s.ExSprMinHeight = SpinMinHeight->value();
    s.ExSprAfter = static_cast<uint8_t>(ComboAfter->currentIndex());
    s.ExSprExt = ComboExt->currentIndex();
    s.ExSprAlignHorz = static_cast<uint8_t>(ComboHorz->currentIndex());
    s.ExSprAlignVert = static_cast<uint8_t>(ComboVert->currentIndex());
    s.ExSprDigits = SpinDigits->value();
    s.ExSprStartNo = SpinStart->value();
    s.ExSprJpgQuality = FFormats.JpgQuality;
    s.ExSprJpgProgre = FFormats.JpgProgressive;
    s.ExSprGifInterlaced = FFormats.GifInterlaced;
    s.ExSprGifComment = FFormats.GifComment;
    s.ExSprTgaCompressed = FFormats.TgaCompressed;
    s.ExSprCurSpotX = FFormats.CurHotSpot.X;
    s.ExSprCurSpotY = FFormats.CurHotSpot.Y;
}

// Takes a last copy while the widgets still exist; after the close is accepted the window is
// deleted.
void TFormExtractSprites::closeEvent(QCloseEvent* event) {
    StoreSettings();
    QWidget::closeEvent(event);
}

// A plain QWidget does not close on Escape as a QDialog would, so it is handled here. With a
// modifier held the key goes on to the base class.
void TFormExtractSprites::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFormExtractSprites::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A size set while the window is still hidden, such as the one restored by ReadSettings, is
    // not stored.
    if (isVisible()) StoreSettings();
}

// ---- the sheet

bool TFormExtractSprites::HasSource() const {
    // A width of 0 stands for no sheet.
    return FSheet.Width > 0;
}

// Stays true after an abort was requested, until WMExtractDone has run and released the thread
// object.
bool TFormExtractSprites::Detecting() const {
    return FThread != nullptr;
}

// Loads into a local surface first, so a file that cannot be read leaves the present sheet and its
// sprites in place. Errors are shown here, and the caller just gets false.
bool TFormExtractSprites::LoadSource(const std::string& fileName) {
    TDIBSurface sheet;
    sheet.SetSwappable(false);
    try {
        // bad_alloc derives from std::exception, so its handler has to come first for the
        // translated out-of-memory text to be used.
        LoadSpriteSheetFile(fileName, sheet);
    } catch (const std::bad_alloc&) {
        ShowMessageBox(fileName + "\r\n" + LangOr("Message", "OutOfMemory", "Out of memory"), MainCaption,
                       miError);
        return false;
    } catch (const std::exception& e) {
        ShowMessageBox(fileName + "\r\n" + e.what(), MainCaption, miError);
        return false;
    }
    FSheet.CopyFrom(sheet);
    SourceLoaded();
    return true;
}

// A clipboard without a usable sheet returns false silently; a message appears only when loading
// throws. As with a file, the old sheet stays until the new one has loaded.
bool TFormExtractSprites::LoadSourceFromClipboard() {
    TDIBSurface sheet;
    sheet.SetSwappable(false);
    try {
        if (!LoadSpriteSheetClipboard(sheet)) return false;
    } catch (const std::exception& e) {
        ShowMessageBox(e.what(), MainCaption, miError);
        return false;
    }
    FSheet.CopyFrom(sheet);
    SourceLoaded();
    return true;
}

// Brings everything in line with the new FSheet. The display image is made first because the
// previews paint from it, and the old sprites are dropped because their rectangles refer to the
// previous sheet.
void TFormExtractSprites::SourceLoaded() {
    FSheetImage = SurfaceToArgb(FSheet);
    StatusSize->setText(
        QStringLiteral("%1 %2x%3").arg(SpriteText("SourceSize", "Source")).arg(FSheet.Width).arg(FSheet.Height));
    const bool alpha = FSheet.AlphaPlane != nullptr;
    // The formats that can carry alpha start with it on exactly when the sheet has an alpha plane.
    // This replaces what the user chose in the option dialogs for an earlier sheet.
    for (bool* choice : {&FFormats.PngAlpha, &FFormats.TiffAlpha, &FFormats.TgaAlpha, &FFormats.BmpAlpha,
                         &FFormats.IcoAlpha, &FFormats.CurAlpha})
        *choice = alpha;
    FSprites.Clear();
    FillList();
    StatusText->clear();
    Pages->setCurrentIndex(0);
    FillTransList(false);
    UpdatePreviews();
    UpdateAfterPage();
    UpdateActions();
}

// Each entry carries its sb value as data because positions shift: top left is entry 0 without the
// alpha entry and entry 1 with it. The preselection therefore searches by data. With force but no
// alpha plane, the alpha entry is listed while top left is still selected.
void TFormExtractSprites::FillTransList(bool force) {
    const bool alpha = HasSource() && FSheet.AlphaPlane != nullptr;
    ComboTrans->clear();
    if (force || alpha) ComboTrans->addItem(SpriteText("SourceAlphaChannel", "Alpha channel"), int(sbAlpha));
    ComboTrans->addItem(SpriteText("SourceTopLeft", "Top left pixel"), int(sbTopLeft));
    ComboTrans->addItem(SpriteText("SourceTopRight", "Top right pixel"), int(sbTopRight));
    ComboTrans->addItem(SpriteText("SourceBottomLeft", "Bottom left pixel"), int(sbBottomLeft));
    ComboTrans->addItem(SpriteText("SourceBottomRight", "Bottom right pixel"), int(sbBottomRight));
    ComboTrans->setCurrentIndex(ComboTrans->findData(int(alpha ? sbAlpha : sbTopLeft)));
}

// Reads the entry's data, not its position. With nothing selected it falls back to the top left
// pixel.
int32_t TFormExtractSprites::GetTransSource() const {
    return ComboTrans->currentIndex() < 0 ? sbTopLeft : ComboTrans->currentData().toInt();
}

void TFormExtractSprites::actFileExecute() {
    std::string fileName;
    bool chosen = false;
    // A hook, when set, replaces the built-in dialog. Either way an empty name counts as no
    // choice, and LoadSource reports its own errors, so its result is not needed here.
    if (FHooks.ChooseSheetFile) {
        chosen = FHooks.ChooseSheetFile(this, fileName);
    } else {
        TOpenVellDialog dialog(this);
        dialog.SetFilter(FileFilterList ? FileFilterList->GetOpenFilter()
                                        : LangString("Common", "AllImages") + "|*.vel;*.png;*.bmp;*.gif");
        chosen = dialog.Execute();
        fileName = dialog.FileName();
    }
    if (chosen && !fileName.empty()) LoadSource(fileName);
}

void TFormExtractSprites::actClipExecute() {
    LoadSourceFromClipboard();
}

// ---- detection

void TFormExtractSprites::actDetectExecute() {
    // The same button starts and aborts. Terminate is only a request: FThread stays set until the
    // done event arrives, and UpdateActions disables the button meanwhile so that the request is
    // not repeated.
    if (FThread) {
        FThread->Terminate();
        UpdateActions();
        return;
    }
    if (!HasSource()) return;
    // The former results go before the new run, so the list and the sprite preview are empty while
    // it works.
    FSprites.Clear();
    FillList();
    StatusText->clear();
    TSpriteDetectSettings settings;
    settings.Background = GetTransSource();
    settings.Distance = SpinDistance->value();
    settings.MinWidth = SpinMinWidth->value();
    settings.MinHeight = SpinMinHeight->value();
    FPercent = 0;
    StatusProgress->setValue(0);
    StatusProgress->show();
    // From here on the window counts as busy. The three updates below have to come after this
    // line, because they look at FThread to hide the options and lock the controls.
    FThread = std::make_unique<TExtractThread>(this, FSheet, settings);
    actDetect->setText(DialogPlain("Common", "Abort", "Abort"));
    UpdatePreviews();
    UpdateAfterPage();
    UpdateActions();
}

// Qt delivers these events through this window's event loop, so the widgets are touched on its own
// thread. The cast relies on the progress type being posted only with a TExtractProgressEvent.
void TFormExtractSprites::customEvent(QEvent* event) {
    if (event->type() == WM_EXTRACTPROGRESS) {
        FPercent = static_cast<TExtractProgressEvent*>(event)->Percent;
        StatusProgress->setValue(FPercent);
    } else if (event->type() == WM_EXTRACTDONE) {
        WMExtractDone();
    }
}

// Runs after a finished, aborted or failed detection alike. A done event that finds no thread is
// ignored.
void TFormExtractSprites::WMExtractDone() {
    if (!FThread) return;
    // The result has to be taken before the reset destroys the thread object that holds it. The
    // reset in turn comes before the updates, which would otherwise still see a running detection.
    TSpriteExtraction result = FThread->TakeResult();
    FThread.reset();
    // Code and text are copied out now because result is moved into FSprites two lines below,
    // while the message is shown only at the end, when the window is up to date again.
    const int32_t code = result.Result;
    const std::string error = result.Error;
    FSprites.Assign(std::move(result));
    FillList();
    FPercent = 0;
    StatusProgress->setValue(0);
    StatusProgress->hide();
    actDetect->setText(SpriteText("DetectSprites", "Detect Sprites"));
    StatusText->setText(QString::fromStdString(
        Format(LangOr("ExtractSprites", "SpritesFound", "%d sprites").c_str(), FSprites.Count())));
    UpdateAfterPage();
    Pages->setCurrentIndex(1);
    UpdatePreviews();
    UpdateActions();
    // What was found before the failure stays in the list.
    if (code == 2) ShowMessageBox(error, MainCaption, miError);
}

// ---- the list

void TFormExtractSprites::FillList() {
    // Rebuilds the list so that row i shows sprite i, numbered i + 1. Changing a row that is
    // already in the list emits itemChanged; without FFillingList, ListItemChanged would copy the
    // row's still missing tick into the sprite. Clearing also drops the selection, so callers that
    // want to keep it call SelectRows afterwards.
    FFillingList = true;
    ListView->clear();
    for (int32_t i = 0; i < FSprites.Count(); ++i) {
        const TSprite& sprite = FSprites.Item(i);
        auto* item = new QTreeWidgetItem(ListView);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, sprite.Checked ? Qt::Checked : Qt::Unchecked);
        item->setText(0, QString::number(i + 1));
        item->setText(1, QStringLiteral("(%1,%2) %3x%4")
                             .arg(sprite.Rect.Left)
                             .arg(sprite.Rect.Top)
                             .arg(sprite.Rect.Width())
                             .arg(sprite.Rect.Height()));
        // A new pixmap has undefined content, so a sprite without a thumbnail gets a plain square
        // in the list's background colour, which keeps the icon column even.
        QPixmap thumbnail(SpriteThumbnailSize, SpriteThumbnailSize);
        if (sprite.Thumbnail.isNull())
            thumbnail.fill(palette().base().color());
        else
            thumbnail = QPixmap::fromImage(sprite.Thumbnail);
        item->setIcon(0, QIcon(thumbnail));
    }
    FFillingList = false;
}

// Walks the list from top to bottom, so the rows come out ascending whatever order they were
// clicked in. UpdateActions relies on this when it takes front as the topmost and back as the
// lowest row.
std::vector<int32_t> TFormExtractSprites::SelectedRows() const {
    std::vector<int32_t> rows;
    for (int32_t i = 0; i < ListView->topLevelItemCount(); ++i)
        if (ListView->topLevelItem(i)->isSelected()) rows.push_back(i);
    return rows;
}

// Rows outside the list are skipped, as topLevelItem returns null for them. The first row given is
// scrolled into view.
void TFormExtractSprites::SelectRows(const std::vector<int32_t>& rows) {
    ListView->clearSelection();
    for (int32_t r : rows)
        if (QTreeWidgetItem* item = ListView->topLevelItem(r)) item->setSelected(true);
    if (!rows.empty())
        if (QTreeWidgetItem* item = ListView->topLevelItem(rows.front())) ListView->scrollToItem(item);
}

// Copies the ticks of the whole list instead of looking for the changed row. The sprite preview is
// repainted because it draws ticked sprites only.
void TFormExtractSprites::ListItemChanged() {
    if (FFillingList) return;
    for (int32_t i = 0; i < ListView->topLevelItemCount() && i < FSprites.Count(); ++i)
        FSprites.Item(i).Checked = ListView->topLevelItem(i)->checkState(0) == Qt::Checked;
    SpritesBox->viewport()->update();
    UpdateActions();
}

void TFormExtractSprites::actCheckExecute(bool on) {
    for (int32_t r : SelectedRows())
        FSprites.Item(r).Checked = on;
    // The selection has to be read before FillList clears the list. FillList then shows the new
    // ticks without calling ListItemChanged, so the preview is repainted here.
    const std::vector<int32_t> rows = SelectedRows();
    FillList();
    SelectRows(rows);
    SpritesBox->viewport()->update();
    UpdateActions();
}

void TFormExtractSprites::actMoveExecute(bool up) {
    std::vector<int32_t> rows = SelectedRows();
    // When the sprites refuse the move, nothing has changed and the list is left alone. Otherwise
    // the selection follows its sprites by one row: rows 2 and 3 moved up are selected again as 1
    // and 2.
    if (!(up ? FSprites.MoveUp(rows) : FSprites.MoveDown(rows))) return;
    for (int32_t& r : rows)
        r += up ? -1 : 1;
    FillList();
    SelectRows(rows);
    SpritesBox->viewport()->update();
    UpdateActions();
}

void TFormExtractSprites::actMergeExecute() {
    // Merge returns the row to select afterwards; a negative value means that nothing was merged,
    // and the list stays as it is.
    const int32_t row = FSprites.Merge(SelectedRows());
    if (row < 0) return;
    FillList();
    SelectRows({row});
    SpritesBox->viewport()->update();
    UpdateActions();
}

// ---- after extraction

std::string TFormExtractSprites::GetExtension() const {
    // An index outside the list, such as -1 for no selection, reads as ".png".
    const auto& types = ExportExtensions();
    const int i = ComboExt->currentIndex();
    return i >= 0 && size_t(i) < types.size() ? types[size_t(i)] : ".png";
}

TSpriteFrameLayout TFormExtractSprites::Layout() const {
    // The indexes are the alignment itself: 0 left, 1 center, 2 right, and 0 top, 1 middle, 2
    // bottom, in the order the two lists were filled.
    return {ComboHorz->currentIndex(), ComboVert->currentIndex()};
}

void TFormExtractSprites::actOptionExecute() {
    const std::vector<int32_t> checked = FSprites.CheckedRows();
    // The preview and the hot spot's range are a sprite's: it is what the files hold.
    TDIBSurface* sample = checked.empty() ? nullptr : FSprites.Item(checked.front()).Surface.get();
    if (RunExportFormatOptions(this, GetExtension(), FFormats, sample)) StoreSettings();
}

void TFormExtractSprites::actExtractExecute() {
    // Works on the ticked sprites, not the selected ones. Entries 0 and 1 of ComboAfter open
    // images through the hook and do nothing when it is not set; the remaining entry writes files.
    const std::vector<int32_t> checked = FSprites.CheckedRows();
    if (checked.empty() || FThread) return;
    const TSpriteFrameLayout layout = Layout();
    const int after = ComboAfter->currentIndex();
    if (after == 0 || after == 1) {
        if (!FHooks.OpenNewImage) return;
        // The hook supplies a document and the lambda fills it from FSprites. For one image of
        // frames the index is -1; otherwise n counts the ticked sprites from 0, so three ticks ask
        // for 0, 1 and 2 in three images. An exception ends the loop, and later sprites are not
        // opened.
        try {
            if (after == 0)
                FHooks.OpenNewImage(
                    [this, layout](TFrameList& doc) { FSprites.BuildFrames(doc, -1, layout); });
            else
                for (int32_t n = 0; n < static_cast<int32_t>(checked.size()); ++n)
                    FHooks.OpenNewImage(
                        [this, layout, n](TFrameList& doc) { FSprites.BuildFrames(doc, n, layout); });
        } catch (const std::bad_alloc&) {
            ShowMessageBox(LangOr("Message", "OutOfMemory", "Out of memory"), MainCaption, miError);
        } catch (const std::exception& e) {
            ShowMessageBox(e.what(), MainCaption, miError);
        }
        return;
    }
    {
        // Cancelling the folder choice returns before anything is written.
        std::string folder;
        const bool chosen = FHooks.ChooseOutputFolder ? FHooks.ChooseOutputFolder(this, folder)
                                                      : SelectOutputFolder(this, folder);
        if (!chosen) return;
        TSpriteExportOptions options;
        options.Prefix = EditPrefix->text().toStdString();
        options.Extension = GetExtension();
        options.Digits = SpinDigits->value();
        options.StartNumber = SpinStart->value();
        options.Formats = FFormats;
        options.Layout = layout;
        try {
            // Export throws on failure, so the count in the status bar appears only when the call
            // came back with its list of files.
            const std::vector<std::string> written = FSprites.Export(folder, options);
            StatusText->setText(QString::fromStdString(Format(
                LangOr("ExtractSprites", "FilesWritten", "%d files written").c_str(), int(written.size()))));
        } catch (const std::bad_alloc&) {
            ShowMessageBox(LangOr("Message", "OutOfMemory", "Out of memory"), MainCaption, miError);
        } catch (const std::exception& e) {
            ShowMessageBox(e.what(), MainCaption, miError);
        }
    }
}

// Entry 0 shows the alignment page and entry 2 the file page. Entry 1 has no settings and gets the
// blank page 2, as does any entry while a detection runs or no sprites exist.
void TFormExtractSprites::UpdateAfterPage() {
    const int after = ComboAfter->currentIndex();
    const bool shown = !FThread && FSprites.Count() > 0 && after != 1;
    Notebook->setCurrentIndex(shown ? (after == 0 ? 0 : 1) : 2);
}

// Works out each enabled state from the current state and keeps nothing itself, so it may be
// called at any time and as often as needed. It has to run after the change it should reflect.
void TFormExtractSprites::UpdateActions() {
    const bool idle = !FThread;
    const bool source = HasSource();
    const bool sprites = FSprites.Count() > 0;
    const std::vector<int32_t> selected = SelectedRows();
    const std::string ext = GetExtension();
    actFile->setEnabled(idle);
    actClip->setEnabled(idle && SpriteSheetOnClipboard());
    // Unlike the other buttons this one stays on during a detection, since it then means abort. It
    // goes off once the abort was requested.
    actDetect->setEnabled(source && !(FThread && FThread->Terminated()));
    actOption->setEnabled(source && sprites && idle && ext != ".vel");
    actExtract->setEnabled(source && sprites && idle && !FSprites.CheckedRows().empty());
    actMerge->setEnabled(source && sprites && idle && selected.size() >= 2);
    actCheckOn->setEnabled(idle && !selected.empty());
    actCheckOff->setEnabled(idle && !selected.empty());
    // One selected row at the edge blocks the whole group: with rows 0 and 3 selected, moving up
    // is off although row 3 has room. The emptiness test comes first because front and back need
    // at least one row.
    actMoveUp->setEnabled(idle && !selected.empty() && selected.front() != 0);
    actMoveDown->setEnabled(idle && !selected.empty() && selected.back() != FSprites.Count() - 1);
    // The source tab needs just a sheet, the sprites tab also needs something found; otherwise
    // there is nothing to scale.
    const bool zoom = source && idle && (Pages->currentIndex() == 0 || sprites);
    for (QAction* action : FZoomActions)
        action->setEnabled(zoom);
    ComboAfter->setEnabled(idle && sprites);
    for (QWidget* w : std::initializer_list<QWidget*>{ComboTrans, SpinDistance, SpinMinWidth, SpinMinHeight})
        w->setEnabled(idle);
}

// ---- previews

void TFormExtractSprites::ZoomExecute(int32_t percent) {
    SpriteZoom = percent / 100.0;
    // The checked entry is found by its object name, so the names given in CreateControls and the
    // pattern here have to match.
    for (QAction* action : FZoomActions)
        action->setChecked(action->objectName() == QStringLiteral("actZoom%1").arg(percent));
    UpdatePreviews();
}

void TFormExtractSprites::UpdatePreviews() {
    // Both previews get the size of the whole scaled sheet, so one scroll position means the same
    // place in either. nearbyint rounds halves to the even number by default: a width of 101 at
    // 1/2 is 50.5 and gives 50. An empty size stands for no content.
    const QSize size = HasSource() ? QSize(static_cast<int>(std::nearbyint(FSheet.Width * SpriteZoom)),
                                           static_cast<int>(std::nearbyint(FSheet.Height * SpriteZoom)))
                                   : QSize();
    SourceBox->SetContentSize(size);
    SpritesBox->SetContentSize(FSprites.Count() > 0 ? size : QSize());
}

void TFormExtractSprites::PaintSource(QPainter& painter, const QRect& area) {
    // The checkerboard goes down first, so that it shows through the transparent parts of the
    // sheet. The target is the full content size, and area limits what is drawn of it.
    DrawCheckerboard(painter, area);
    DrawImagePart(painter, FSheetImage, QRectF(QPointF(0, 0), QSizeF(SourceBox->ContentSize())), area);
}

void TFormExtractSprites::PaintSprites(QPainter& painter, const QRect& area) {
    DrawCheckerboard(painter, area);
    const double zoom = SpriteZoom;
    for (int32_t i = 0; i < FSprites.Count(); ++i) {
        const TSprite& sprite = FSprites.Item(i);
        // Unticked sprites are left out but still count, so the numbers match the list: with the
        // second of three unticked, the preview shows 1 and 3.
        if (!sprite.Checked) continue;
        const QRectF target(sprite.Rect.Left * zoom, sprite.Rect.Top * zoom, sprite.Rect.Width() * zoom,
                            sprite.Rect.Height() * zoom);
        // The number may stick out to the right of and below a small sprite. The area is therefore
        // widened by 40 to the left and 20 upwards, so a sprite ending just outside it is still
        // handled and its number is not cut off during scrolling.
        if (target.isEmpty() || !target.intersects(QRectF(area).adjusted(-40, -20, 0, 0))) continue;
        DrawImagePart(painter, sprite.Picture, target, area);
        // The number at the top-left corner, on a box of its own so that it reads on any picture.
        const QString number = QString::number(i + 1);
        // One extra pixel on the left and right keeps the digits off the edge of the white box.
        const QRect box = painter.fontMetrics().boundingRect(number).adjusted(-1, 0, 1, 0);
        const QRect place(QPoint(static_cast<int>(target.left()), static_cast<int>(target.top())),
                          box.size());
        painter.fillRect(place, Qt::white);
        painter.setPen(Qt::black);
        painter.drawText(place, Qt::AlignCenter, number);
    }
}

} // namespace vell
