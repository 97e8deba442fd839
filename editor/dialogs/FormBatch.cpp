/*
 * Drives batch conversion of image files: the user picks files, an output folder and options, and
 * a TBatchConv converts them on a thread of its own. SetParams and GetParams carry the settings
 * between TBatchParams and the widgets, and BuildEngine turns them into an engine when Convert is
 * pressed. The engine's callbacks come in on the run's thread and reach the form through queued or
 * blocking calls. FAbort is the stop signal they check. RunFinished joins the thread before it
 * frees the engine, and the form refuses to close while a run lasts.
 */
#include "editor/dialogs/FormBatch.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/SelectOutputFolder.h"
#include "editor/pipelines/BatchConv.h"
#include "formats/FileTypes.h"
#include "platform/PathBytes.h"
#include "services/MessageSeam.h"
#include "services/SysUtils.h"

namespace vell {

namespace {

// Name is what the file type list shows; Mask also supplies the extension of the written files, so
// it has to begin with "*.".
struct TOutputType {
    const char* Name;
    const char* Mask;
};

// The position in this table is the list row and the OutputType kept in TBatchParams, so moving an
// entry changes what a stored number selects. Formats with two usual extensions appear twice,
// because the extension is taken from the mask.
constexpr std::array<TOutputType, 13> OutputTypes = {{
    {"Vell (*.vel)", "*.vel"},
    {"Bitmap (*.bmp)", "*.bmp"},
    {"Device Independent Bitmap (*.dib)", "*.dib"},
    {"JPEG (*.jpg)", "*.jpg"},
    {"JPEG (*.jpeg)", "*.jpeg"},
    {"GIF (*.gif)", "*.gif"},
    {"PNG (*.png)", "*.png"},
    {"TGA (*.tga)", "*.tga"},
    {"TIFF (*.tif)", "*.tif"},
    {"TIFF (*.tiff)", "*.tiff"},
    {"ICON (*.ico)", "*.ico"},
    {"Cursor (*.cur)", "*.cur"},
    {"Animated Cursor (*.ani)", "*.ani"},
}};

// Bits per pixel for each row of ComboDepth, in the same order; 0 in the first row stands for
// keeping the original depth.
constexpr std::array<int32_t, 7> DepthTable = {0, 1, 4, 8, 15, 16, 24};

// The depth entries Dither means something for: a reduction to 1 to 16 bits.
bool DitherApplies(int32_t entry) {
    // Entries 1 to 5 are 1, 4, 8, 15 and 16 bits. Entry 0 keeps the depth and entry 6 is 24 bits.
    return entry >= 1 && entry <= 5;
}

// The folder as the lists show it: absolute and clean; an empty or missing one becomes the current.
std::string UsableFolder(const std::string& folder) {
    return AbsoluteNormalPath(IsFolder(folder) ? folder : std::string("."));
}

// The root already ends in a slash: "/" and "a" give "/a", while "/x" and "a" give "/x/a".
std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder == "/" ? folder + name : folder + "/" + name;
}

// Names are the file system's bytes: an item shows them as text and carries them whole.
constexpr int NameRole = Qt::UserRole;

std::string NameOf(const QListWidgetItem& item) {
    const QByteArray bytes = item.data(NameRole).toByteArray();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void AddNames(QListWidget& list, std::vector<std::string> names) {
    // By name without regard to case, as the folder lists of the desktop sort.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int order = PathText(a).compare(PathText(b), Qt::CaseInsensitive);
        // Names that differ only in case, such as A.png and a.png, fall back to byte order, so
        // their order does not depend on how the folder was read.
        return order != 0 ? order < 0 : a < b;
    });
    for (const std::string& name : names) {
        auto* item = new QListWidgetItem(PathText(name), &list);
        // The text may not turn back into the same bytes, so the bytes are stored beside it for
        // NameOf.
        item->setData(NameRole, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    }
}

// The visible entries of folder that are folders (folders true) or files, links followed.
std::vector<std::string> FolderEntries(const std::string& folder, bool folders) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that can't be opened gives an empty list, not an error.
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Skips "." and ".." together with the hidden entries; FillFolderList adds ".." itself.
        if (name.empty() || name[0] == '.') continue;
        struct stat st {};
        // stat follows links, so a link to a folder counts as a folder, and a link whose target is
        // gone is left out.
        if (::stat(JoinPath(folder, name).c_str(), &st) != 0) continue;
        if (folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// The masks ("*.png") as patterns that match without regard to case.
std::vector<QRegularExpression> MaskPatterns(const QStringList& masks) {
    std::vector<QRegularExpression> patterns;
    // The converted pattern must match the whole name, so "*.png" takes a.png but not a.png.bak.
    for (const QString& mask : masks)
        patterns.emplace_back(QRegularExpression::wildcardToRegularExpression(mask),
                              QRegularExpression::CaseInsensitiveOption);
    return patterns;
}

// One matching mask is enough; with no masks nothing matches.
bool MatchesMask(const QString& name, const std::vector<QRegularExpression>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&name](const QRegularExpression& pattern) { return pattern.match(name).hasMatch(); });
}

// A widget of type T named as the tests and style sheets find it.
template <class T> T* Named(QWidget* parent, const char* name) {
    auto* widget = new T(parent);
    widget->setObjectName(name);
    return widget;
}

QCheckBox* MakeBatchCheck(QWidget* parent, const char* name, const char* section, const char* key, char accel,
                     const char* fallback) {
    return vell::MakeCheck(parent, name, DialogAccel(section, key, accel, fallback));
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* section, const char* key, char accel,
                        const char* fallback) {
    auto* button = new QPushButton(DialogAccel(section, key, accel, fallback), parent);
    button->setObjectName(name);
    // Push buttons in a dialog are auto-default, so Enter in a folder field would also press one
    // of them. Here Enter is meant to open the typed folder.
    button->setAutoDefault(false);
    return button;
}

// A panel that can be hidden as a whole; its layout holds the children.
QWidget* MakePanel(QWidget* parent, const char* name, QHBoxLayout*& layout) {
    // Hands the new layout back through the reference, so the caller's variable points to this
    // panel's row until the next call.
    auto* panel = Named<QWidget>(parent, name);
    layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    return panel;
}

} // namespace

int32_t BatchOutputTypeCount() {
    return static_cast<int32_t>(OutputTypes.size());
}

// at() throws std::out_of_range for a bad index; a negative one becomes a huge size_t and is
// caught the same way.
const char* BatchOutputTypeName(int32_t index) {
    return OutputTypes.at(static_cast<size_t>(index)).Name;
}

const char* BatchOutputTypeMask(int32_t index) {
    return OutputTypes.at(static_cast<size_t>(index)).Mask;
}

int32_t BatchDepthEntry(const TBatchColor& color) {
    if (color.KeepDepth) return 0;
    // The search starts after the 0 entry, so a depth of 0 isn't found as a real depth. A depth of
    // 8 gives entry 3; one that isn't in the table, such as 32, gives 0, the original depth.
    const auto* found = std::find(DepthTable.begin() + 1, DepthTable.end(), color.Depth);
    return found == DepthTable.end() ? 0 : static_cast<int32_t>(found - DepthTable.begin());
}

// The inverse of BatchDepthEntry. Entry 4 gives 15 bits with KeepDepth off; entry 0, or -1 from an
// empty selection, gives depth 0 with KeepDepth on.
void SetBatchDepthEntry(TBatchColor& color, int32_t entry) {
    color.Depth = DepthTable.at(static_cast<size_t>(std::clamp(entry, 0, 6)));
    color.KeepDepth = color.Depth == 0;
}

TFormBatch::TFormBatch(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormBatch");
    setWindowTitle(DialogText("ActionName", "FileBatchConversion", "Batch Conversion"));
    auto* layout = new QVBoxLayout(this);
    PageControl1 = Named<QTabWidget>(this, "PageControl1");
    PageControl1->addTab(MakeInputPage(), DialogText("Batch", "Input", "Input"));
    PageControl1->addTab(MakeOutputPage(), DialogText("Batch", "Output", "Output"));
    PageControl1->addTab(MakeOptionsPage(), DialogText("Common", "Option", "Option"));
    layout->addWidget(PageControl1, 1);
    btnClose = MakeButton(this, "btnClose", "Common", "Close", 'C', "Close");
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);
    connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
    // Runs after the three pages exist, because it sets widgets on all of them and applies the
    // visibility rules.
    SetParams(TBatchParams{});
}

TFormBatch::~TFormBatch() {
    // Only reached while converting when the owner goes away: stop the run and let its pending
    // questions be answered (they see the abort and cancel) before the engine is freed.
    if (FThread != nullptr) {
        FAbort = true;
        if (FConv) FConv->Abort();
        // The finished signal must not bring RunFinished into a form that is being destroyed; the
        // loop below could deliver it.
        FThread->disconnect(this);
        // A plain wait could deadlock: the run may be blocked in an overwrite question that only
        // this thread can answer. Short waits with event processing in between let the question
        // through.
        while (!FThread->wait(10))
            QCoreApplication::processEvents();
        delete FThread;
    }
}

QWidget* TFormBatch::MakeInputPage() {
    auto* page = new QWidget(this);
    auto* grid = new QGridLayout(page);
    EditInpFolder = Named<QLineEdit>(page, "EditInpFolder");
    DirInp = Named<QListWidget>(page, "DirInp");
    FileList = Named<QListWidget>(page, "FileList");
    // Several files can be selected, and BuildEngine converts only the selected rows.
    FileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Filter = Named<QComboBox>(page, "Filter");
    btnInpBrowse = MakeButton(page, "btnInpBrowse", "Batch", "BrowseFolder", 'B', "Browse Folder...");
    btnInpDirSame = MakeButton(page, "btnInpDirSame", "Batch", "SameAsOutput", 'S', "Same as Output");

    // The batch filter: "All|masks|name|masks|...", masks separated by ";".
    std::string filterText;
    // Without a shared filter list a temporary one with its default contents supplies the text.
    if (FileFilterList) {
        filterText = FileFilterList->GetBatchFilter();
    } else {
        filterText = TVellFileFilterList().GetBatchFilter();
    }
    const QStringList parts = QString::fromStdString(filterText).split('|');
    // Takes the parts in pairs. "All|*.bmp;*.png|PNG|*.png" gives two items: the first with the
    // masks *.bmp and *.png, the second with *.png. A last part without a partner is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QStringList masks = parts[i + 1].split(';', Qt::SkipEmptyParts);
        QString name = parts[i];
        // The first pair is the one for all images, so its name is replaced by the translated
        // text.
        if (i == 0) name = DialogText("Common", "AllImages", "All images");
        // The masks travel as the item's data, where FillFileList reads them.
        Filter->addItem(name, masks);
    }

    grid->addWidget(new QLabel(DialogColon("Common", "Folder", "Folder"), page), 0, 0);
    grid->addWidget(EditInpFolder, 0, 1, 1, 2);
    grid->addWidget(DirInp, 1, 0, 1, 1);
    grid->addWidget(FileList, 1, 1, 1, 2);
    grid->addWidget(new QLabel(DialogColon("Common", "FileType", "File type"), page), 2, 0);
    grid->addWidget(Filter, 2, 1, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnInpBrowse);
    buttons->addWidget(btnInpDirSame);
    buttons->addStretch(1);
    grid->addLayout(buttons, 3, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);

    connect(DirInp, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { FolderActivated(item, true); });
    connect(EditInpFolder, &QLineEdit::returnPressed, this,
            [this] { SetInputFolder(PathOfShownText(EditInpFolder->text())); });
    // Connected after the list is filled, or the first item would start a file listing before
    // there is an input folder.
    connect(Filter, &QComboBox::currentIndexChanged, this, [this] { FillFileList(); });
    connect(btnInpBrowse, &QPushButton::clicked, this, [this] { Browse(true); });
    // Takes the other page's folder as last set, not text still being typed in its edit.
    connect(btnInpDirSame, &QPushButton::clicked, this, [this] { SetInputFolder(FOutputFolder); });
    return page;
}

QWidget* TFormBatch::MakeOutputPage() {
    auto* page = new QWidget(this);
    auto* grid = new QGridLayout(page);
    EditOutFolder = Named<QLineEdit>(page, "EditOutFolder");
    DirOut = Named<QListWidget>(page, "DirOut");
    FilterOut = Named<QComboBox>(page, "FilterOut");
    // One row for each table entry in table order, so the row can be stored as OutputType.
    for (const TOutputType& type : OutputTypes)
        FilterOut->addItem(QString::fromLatin1(type.Name), QString::fromLatin1(type.Mask));
    ComboOver = Named<QComboBox>(page, "ComboOver");
    // The rows are the policy numbers tested by the overwrite callback: 0 asks, 1 skips, 2
    // overwrites.
    ComboOver->addItem(DialogText("Batch", "OverwriteConfirm", "Confirm before overwriting"));
    ComboOver->addItem(DialogText("Batch", "OverwriteSkip", "Skip existing files"));
    ComboOver->addItem(DialogText("Batch", "OverwriteAny", "Overwrite existing files"));
    btnRun = MakeButton(page, "btnRun", "Batch", "Convert", 'V', "Convert");
    btnAbort = MakeButton(page, "btnAbort", "Common", "Abort", 'A', "Abort");
    // SetRunning enables it for the length of a run.
    btnAbort->setEnabled(false);
    Progress = Named<QProgressBar>(page, "Progress");
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Memo = Named<QPlainTextEdit>(page, "Memo");
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    btnOutBrowse = MakeButton(page, "btnOutBrowse", "Batch", "BrowseFolder", 'B', "Browse Folder...");
    btnOutDirSame = MakeButton(page, "btnOutDirSame", "Batch", "SameAsInput", 'S', "Same as Input");

    grid->addWidget(new QLabel(DialogColon("Common", "Folder", "Folder"), page), 0, 0);
    grid->addWidget(EditOutFolder, 0, 1, 1, 3);
    grid->addWidget(DirOut, 1, 0, 4, 1);
    auto* folderButtons = new QHBoxLayout;
    folderButtons->addWidget(btnOutBrowse);
    folderButtons->addWidget(btnOutDirSame);
    folderButtons->addStretch(1);
    grid->addLayout(folderButtons, 5, 0, 1, 1);
    auto* form = new QFormLayout;
    form->addRow(DialogColon("Common", "FileType", "File type"), FilterOut);
    form->addRow(DialogColon("Batch", "Existing", "Existing files"), ComboOver);
    grid->addLayout(form, 1, 1, 1, 3);
    auto* run = new QHBoxLayout;
    run->addWidget(btnRun);
    run->addWidget(btnAbort);
    run->addWidget(Progress, 1);
    grid->addLayout(run, 2, 1, 1, 3);
    grid->addWidget(Memo, 3, 1, 3, 3);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(3, 1);

    connect(DirOut, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { FolderActivated(item, false); });
    connect(EditOutFolder, &QLineEdit::returnPressed, this,
            [this] { SetOutputFolder(PathOfShownText(EditOutFolder->text())); });
    connect(btnOutBrowse, &QPushButton::clicked, this, [this] { Browse(false); });
    connect(btnOutDirSame, &QPushButton::clicked, this, [this] { SetOutputFolder(FInputFolder); });
    connect(btnRun, &QPushButton::clicked, this, [this] { btnRunClick(); });
    connect(btnAbort, &QPushButton::clicked, this, [this] { btnAbortClick(); });
    return page;
}

QWidget* TFormBatch::MakeOptionsPage() {
    auto* page = new QWidget(this);
    auto* grid = new QGridLayout(page);
    QHBoxLayout* row = nullptr;

    // Size.
    auto* groupSize = new QGroupBox(DialogText("Common", "Size", "Size"), page);
    auto* sizeLayout = new QVBoxLayout(groupSize);
    ComboResample = Named<QComboBox>(groupSize, "ComboResample");
    // The row is stored as the resample mode: 0 original, 1 given size, 2 given size with the
    // aspect kept, 3 percent. ComboResampleClick relies on these numbers.
    ComboResample->addItem(DialogText("Batch", "ResampleOriginal", "Original size"));
    ComboResample->addItem(DialogText("Batch", "ResampleSize", "Given size"));
    ComboResample->addItem(DialogText("Batch", "ResampleSizeAspect", "Given size, keep aspect ratio"));
    ComboResample->addItem(DialogText("Batch", "ResamplePercent", "Percent"));
    sizeLayout->addWidget(ComboResample);
    PanelSize = MakePanel(groupSize, "PanelSize", row);
    EditWidth = MakeSpin(PanelSize, "EditWidth", 1, 9999);
    EditHeight = MakeSpin(PanelSize, "EditHeight", 1, 1000);
    row->addWidget(new QLabel(DialogColon("Common", "Width", "Width"), PanelSize));
    row->addWidget(EditWidth);
    row->addWidget(new QLabel(DialogColon("Common", "Height", "Height"), PanelSize));
    row->addWidget(EditHeight);
    sizeLayout->addWidget(PanelSize);
    PanelPercent = MakePanel(groupSize, "PanelPercent", row);
    EditPercent = MakeSpin(PanelPercent, "EditPercent", 1, 9999);
    EditPercent->setSuffix(QStringLiteral(" %"));
    row->addWidget(EditPercent);
    row->addStretch(1);
    sizeLayout->addWidget(PanelPercent);
    CheckSmooth = MakeBatchCheck(groupSize, "CheckSmooth", "Resample", "Smooth", 'S', "Smooth");
    sizeLayout->addWidget(CheckSmooth);
    sizeLayout->addStretch(1);

    // Colour.
    auto* groupColor = new QGroupBox(DialogText("Batch", "Color", "Color"), page);
    auto* colorLayout = new QVBoxLayout(groupColor);
    ComboDepth = Named<QComboBox>(groupColor, "ComboDepth");
    ComboDepth->addItem(DialogText("Batch", "ColorDepthOriginal", "Original depth"));
    // These follow entries 1 to 6 of DepthTable; the row for the original depth was added just
    // before.
    const std::array<std::pair<const char*, const char*>, 6> formats = {
        {{"Format1", "2 colors (1 bit)"},
         {"Format4", "16 colors (4 bits)"},
         {"Format8", "256 colors (8 bits)"},
         {"Format15", "32768 colors (15 bits)"},
         {"Format16", "65536 colors (16 bits)"},
         {"Format24", "Full color (24 bits)"}}};
    for (const auto& [key, fallback] : formats)
        ComboDepth->addItem(DialogText("ColorDepth", key, fallback));
    colorLayout->addWidget(ComboDepth);
    CheckGray = MakeBatchCheck(groupColor, "CheckGray", "Common", "Grayscale", 'G', "Grayscale");
    CheckDither = MakeBatchCheck(groupColor, "CheckDither", "Common", "Dither", 'D', "Dither");
    colorLayout->addWidget(CheckGray);
    colorLayout->addWidget(CheckDither);
    LabelPal = new QLabel(DialogColon("Batch", "PaletteFile", "Palette file"), groupColor);
    LabelPal->setObjectName("LabelPal");
    colorLayout->addWidget(LabelPal);
    PanelPal = MakePanel(groupColor, "PanelPal", row);
    EditPal = Named<QLineEdit>(PanelPal, "EditPal");
    auto* palButton = new QToolButton(PanelPal);
    palButton->setObjectName("btnPal");
    palButton->setText(QStringLiteral("..."));
    row->addWidget(EditPal, 1);
    row->addWidget(palButton);
    colorLayout->addWidget(PanelPal);
    CheckPalMatch = MakeBatchCheck(groupColor, "CheckPalMatch", "Common", "MatchPixels", 'M', "Match pixels");
    colorLayout->addWidget(CheckPalMatch);
    CheckAlpha = MakeBatchCheck(groupColor, "CheckAlpha", "Common", "AlphaCh", 'L', "Alpha channel");
    // The third, partial state means that neither setting or clearing is asked for; SetParams and
    // GetParams map it to mode 0.
    CheckAlpha->setTristate(true);
    colorLayout->addWidget(CheckAlpha);
    colorLayout->addStretch(1);

    // Transparency.
    auto* groupTrans = new QGroupBox(DialogText("Batch", "Transparency", "Transparency"), page);
    auto* transLayout = new QVBoxLayout(groupTrans);
    ComboTrans = Named<QComboBox>(groupTrans, "ComboTrans");
    // The row is stored as the transparency mode, 0 to 6. Row 2, the palette index, is the one
    // that shows EditTrans.
    for (const auto& [key, fallback] : std::array<std::pair<const char*, const char*>, 7>{
             {{"TransparentOriginal", "Original"},
              {"TransparentNone", "None"},
              {"TransparentValue", "Palette index"},
              {"TransparentTopLeft", "Top-left pixel"},
              {"TransparentTopRight", "Top-right pixel"},
              {"TransparentBottomLeft", "Bottom-left pixel"},
              {"TransparentBottomRight", "Bottom-right pixel"}}})
        ComboTrans->addItem(DialogText("Batch", key, fallback));
    transLayout->addWidget(ComboTrans);
    PanelTrans = MakePanel(groupTrans, "PanelTrans", row);
    EditTrans = MakeSpin(PanelTrans, "EditTrans", 0, 255);
    row->addWidget(EditTrans);
    row->addStretch(1);
    transLayout->addWidget(PanelTrans);
    transLayout->addStretch(1);

    // GIF, JPEG, TGA.
    auto* groupGif = new QGroupBox(QStringLiteral("GIF"), page);
    auto* gifLayout = new QVBoxLayout(groupGif);
    CheckGif = MakeBatchCheck(groupGif, "CheckGif", "Common", "Optimize", 'O', "Optimize");
    CheckInt = MakeBatchCheck(groupGif, "CheckInt", "Common", "Interlaced", 'I', "Interlaced");
    MemoGif = Named<QPlainTextEdit>(groupGif, "MemoGif");
    MemoGif->setMaximumHeight(60);
    gifLayout->addWidget(CheckGif);
    gifLayout->addWidget(CheckInt);
    gifLayout->addWidget(new QLabel(DialogColon("Batch", "Comment", "Comment"), groupGif));
    gifLayout->addWidget(MemoGif);
    auto* groupJpeg = new QGroupBox(QStringLiteral("JPEG"), page);
    auto* jpegLayout = new QHBoxLayout(groupJpeg);
    EditJpegQ = MakeSpin(groupJpeg, "EditJpegQ", 1, 100);
    CheckProg = MakeBatchCheck(groupJpeg, "CheckProg", "Common", "Progressive", 'P', "Progressive");
    jpegLayout->addWidget(new QLabel(DialogColon("Common", "Quality", "Quality"), groupJpeg));
    jpegLayout->addWidget(EditJpegQ);
    jpegLayout->addWidget(CheckProg);
    auto* groupTga = new QGroupBox(QStringLiteral("TGA"), page);
    auto* tgaLayout = new QHBoxLayout(groupTga);
    CheckComp = MakeBatchCheck(groupTga, "CheckComp", "Common", "Compressed", 'R', "Compressed");
    tgaLayout->addWidget(CheckComp);

    // The native format's options: never shown, their values still reach the engine.
    GroupGal = new QGroupBox(QStringLiteral("Vell"), page);
    GroupGal->setObjectName("GroupGal");
    auto* galLayout = new QHBoxLayout(GroupGal);
    ComboGalComp = Named<QComboBox>(GroupGal, "ComboGalComp");
    // The item data, 1 or 2, is the compression type given to the engine, while the settings keep
    // the row, 0 or 1.
    ComboGalComp->addItem(DialogText("Compression", "No", "None"), 1);
    ComboGalComp->addItem(DialogText("Compression", "Nonreversible", "Lossy"), 2);
    EditGalQ = MakeSpin(GroupGal, "EditGalQ", 1, 100);
    EditGalCode = Named<QLineEdit>(GroupGal, "EditGalCode");
    EditGalCode->setVisible(false);
    galLayout->addWidget(ComboGalComp);
    galLayout->addWidget(EditGalQ);
    galLayout->addWidget(EditGalCode);
    GroupGal->setVisible(false);

    grid->addWidget(groupSize, 0, 0);
    grid->addWidget(groupColor, 0, 1, 2, 1);
    grid->addWidget(groupTrans, 1, 0);
    grid->addWidget(groupGif, 0, 2);
    auto* small = new QVBoxLayout;
    small->addWidget(groupJpeg);
    small->addWidget(groupTga);
    small->addStretch(1);
    grid->addLayout(small, 1, 2);
    grid->addWidget(GroupGal, 2, 0, 1, 3);

    connect(ComboResample, &QComboBox::currentIndexChanged, this, [this] { ComboResampleClick(); });
    connect(ComboDepth, &QComboBox::currentIndexChanged, this, [this] { ComboDepthClick(); });
    // Dithering and greyscale both decide whether a palette file can be used, so they run the same
    // rule as the depth.
    connect(CheckDither, &QCheckBox::toggled, this, [this] { ComboDepthClick(); });
    connect(CheckGray, &QCheckBox::toggled, this, [this] { ComboDepthClick(); });
    connect(ComboTrans, &QComboBox::currentIndexChanged, this, [this] { ComboTransClick(); });
    connect(ComboGalComp, &QComboBox::currentIndexChanged, this, [this] { ComboGalCompClick(); });
    connect(palButton, &QToolButton::clicked, this, [this] { ChoosePaletteFile(); });
    return page;
}

// Numbers that select a row are clamped to the rows there are, so settings out of range still
// leave something selected.
void TFormBatch::SetParams(const TBatchParams& p) {
    SetInputFolder(p.InputFolder);
    SetOutputFolder(p.OutputFolder);
    FilterOut->setCurrentIndex(std::clamp(p.OutputType, 0, BatchOutputTypeCount() - 1));
    ComboOver->setCurrentIndex(std::clamp(p.Policy, 0, 2));
    ComboResample->setCurrentIndex(std::clamp(p.Resample.Mode, 0, 3));
    EditWidth->setValue(p.Resample.Width);
    EditHeight->setValue(p.Resample.Height);
    EditPercent->setValue(p.Resample.Percent);
    CheckSmooth->setChecked(p.Resample.Smooth);
    ComboDepth->setCurrentIndex(BatchDepthEntry(p.Color));
    CheckDither->setChecked(p.Color.Dither);
    CheckGray->setChecked(p.Color.Greyscale);
    // Mode 1 checks the box, mode 2 unchecks it, and other values give the partial state.
    CheckAlpha->setCheckState(p.Color.AlphaMode == 1   ? Qt::Checked
                              : p.Color.AlphaMode == 2 ? Qt::Unchecked
                                                       : Qt::PartiallyChecked);
    EditPal->setText(PathText(p.PaletteFile));
    CheckPalMatch->setChecked(p.PaletteMatch);
    ComboTrans->setCurrentIndex(std::clamp(p.Color.TransMode, 0, 6));
    EditTrans->setValue(p.Color.TransValue);
    CheckGif->setChecked(p.GifOptimize);
    CheckInt->setChecked(p.GifInterlace);
    // The comment is kept with CR LF line ends and edited with plain LF; GetParams turns them
    // back.
    MemoGif->setPlainText(QString::fromStdString(p.GifComment).replace(QStringLiteral("\r\n"), "\n"));
    EditJpegQ->setValue(p.JpegQuality);
    CheckProg->setChecked(p.JpegProgressive);
    CheckComp->setChecked(p.TgaCompress);
    ComboGalComp->setCurrentIndex(std::clamp(p.CompIndex, 0, 1));
    EditGalQ->setValue(p.CompLevel);
    EditGalCode->setText(p.Code != 0 ? QString::number(p.Code) : QString());
    // Setting a control to the value it already has emits no signal, so the visibility rules are
    // run once by hand after the values are in.
    ComboResampleClick();
    ComboDepthClick();
    ComboTransClick();
    ComboGalCompClick();
}

TBatchParams TFormBatch::GetParams() const {
    TBatchParams p;
    // The folders come from the members, which change when a folder is entered, picked or browsed
    // to; unfinished text in the edits doesn't count.
    p.InputFolder = FInputFolder;
    p.OutputFolder = FOutputFolder;
    p.OutputType = FilterOut->currentIndex();
    p.Policy = ComboOver->currentIndex();
    p.Resample.Mode = ComboResample->currentIndex();
    p.Resample.Width = EditWidth->value();
    p.Resample.Height = EditHeight->value();
    p.Resample.Percent = EditPercent->value();
    p.Resample.Smooth = CheckSmooth->isChecked();
    // Fills both Depth and KeepDepth, so the two can't contradict each other.
    SetBatchDepthEntry(p.Color, ComboDepth->currentIndex());
    p.Color.Dither = CheckDither->isChecked();
    p.Color.Greyscale = CheckGray->isChecked();
    const Qt::CheckState alpha = CheckAlpha->checkState();
    // The reverse of the mapping in SetParams: checked is 1, unchecked 2, partial 0.
    p.Color.AlphaMode = alpha == Qt::Checked ? 1 : alpha == Qt::Unchecked ? 2 : 0;
    p.Color.TransMode = ComboTrans->currentIndex();
    p.Color.TransValue = EditTrans->value();
    // The name as shown stands for the file's bytes.
    p.PaletteFile = EditPal->text().isEmpty() ? std::string() : PathOfShownText(EditPal->text());
    p.PaletteMatch = CheckPalMatch->isChecked();
    p.GifOptimize = CheckGif->isChecked();
    p.GifInterlace = CheckInt->isChecked();
    p.GifComment = MemoGif->toPlainText().replace('\n', QStringLiteral("\r\n")).toStdString();
    p.JpegQuality = EditJpegQ->value();
    p.JpegProgressive = CheckProg->isChecked();
    p.TgaCompress = CheckComp->isChecked();
    p.CompIndex = ComboGalComp->currentIndex();
    p.CompLevel = EditGalQ->value();
    p.Code = EditGalCode->isHidden() ? 0 : EditGalCode->text().toInt();
    return p;
}

// ---- folders ----

void TFormBatch::FillFolderList(QListWidget* list, const std::string& folder) {
    list->clear();
    // The way up goes in first by a call of its own, which keeps it above the sorted names. The
    // root has no parent, so it gets none.
    if (folder != "/") AddNames(*list, {".."});
    AddNames(*list, FolderEntries(folder, true));
}

void TFormBatch::FillFileList() {
    // Refilling also drops the selection, so a new filter or folder means choosing the files
    // again.
    FileList->clear();
    // Masks match without regard to case, so "*.png" lists A.PNG too.
    const std::vector<QRegularExpression> masks = MaskPatterns(Filter->currentData().toStringList());
    std::vector<std::string> names = FolderEntries(FInputFolder, false);
    std::erase_if(names, [&masks](const std::string& name) { return !MatchesMask(PathText(name), masks); });
    AddNames(*FileList, std::move(names));
}

void TFormBatch::SetInputFolder(const std::string& folder) {
    // Must be set before the lists are filled, since FillFileList reads the member. A folder that
    // no longer exists becomes the current one, and the edit then shows that.
    FInputFolder = UsableFolder(folder);
    EditInpFolder->setText(PathText(FInputFolder));
    FillFolderList(DirInp, FInputFolder);
    FillFileList();
}

void TFormBatch::SetOutputFolder(const std::string& folder) {
    FOutputFolder = UsableFolder(folder);
    EditOutFolder->setText(PathText(FOutputFolder));
    FillFolderList(DirOut, FOutputFolder);
}

void TFormBatch::FolderActivated(QListWidgetItem* item, bool input) {
    if (item == nullptr) return;
    // The path is built as a copy first: setting the folder clears the list and with it deletes
    // the item. For ".." in /a/b it is /a/b/.., which UsableFolder reduces to /a.
    const std::string next = JoinPath(input ? FInputFolder : FOutputFolder, NameOf(*item));
    if (input) {
        SetInputFolder(next);
    } else {
        SetOutputFolder(next);
    }
}

void TFormBatch::Browse(bool input) {
    std::string folder = AskFolder(this, DialogPlain("Batch", "BrowseFolder", "Browse Folder"),
                                   input ? FInputFolder : FOutputFolder);
    // An empty answer means no folder was chosen, and the present one stays.
    if (folder.empty()) return;
    const std::string target = ResolveShortcutTarget(folder);
    // When the choice resolves to a target, the target is used; an empty result keeps the folder
    // as picked.
    if (!target.empty()) folder = target;
    if (input) {
        SetInputFolder(folder);
    } else {
        SetOutputFolder(folder);
    }
}

void TFormBatch::ChoosePaletteFile() {
    // Opens in the folder of the palette file named at present.
    const QString chosen = QFileDialog::getOpenFileName(
        this, QString(), PathText(TextFolderOf(PathOfShownText(EditPal->text()))),
        DialogText("Batch", "PaletteFilter", "Palette File") + " (*.pal)", nullptr,
        QFileDialog::DontUseNativeDialog);
    // A cancelled dialog returns an empty name and leaves the edit as it was.
    if (!chosen.isEmpty()) EditPal->setText(chosen);
}

// ---- control rules ----

void TFormBatch::ComboResampleClick() {
    const int mode = ComboResample->currentIndex();
    // Both size modes share the width and height fields, the percent mode has its own, and
    // smoothing is offered for every mode that resizes.
    PanelSize->setVisible(mode == 1 || mode == 2);
    PanelPercent->setVisible(mode == 3);
    CheckSmooth->setVisible(mode >= 1);
}

void TFormBatch::ComboDepthClick() {
    const int entry = ComboDepth->currentIndex();
    CheckDither->setVisible(DitherApplies(entry));
    // The box keeps its check while hidden, so the check counts only where dithering applies. With
    // the original depth a checked but hidden box does not take the palette away.
    const bool ditherOn = DitherApplies(entry) && CheckDither->isChecked();
    // A palette fits entries 0 to 3, which are the original depth and 1, 4 and 8 bits, and only
    // without dithering or greyscale. For example, 8 bits offers it until dithering is checked.
    const bool palette = entry >= 0 && entry <= 3 && !ditherOn && !CheckGray->isChecked();
    LabelPal->setVisible(palette);
    // More than looks: BuildEngine passes the palette file on only while this panel isn't hidden.
    PanelPal->setVisible(palette);
    CheckPalMatch->setVisible(palette);
}

void TFormBatch::ComboTransClick() {
    // Row 2 is the palette index, the one mode that needs a number.
    PanelTrans->setVisible(ComboTrans->currentIndex() == 2);
}

void TFormBatch::ComboGalCompClick() {
    EditGalQ->setVisible(ComboGalComp->currentData().toInt() == 2);
    EditGalCode->setVisible(false);
}

// ---- the run ----

std::unique_ptr<TBatchConv> TFormBatch::BuildEngine() {
    // Reads the widgets here, on the form's thread, and copies the values into the engine, so the
    // run doesn't need to touch a widget.
    const TBatchParams p = GetParams();
    auto conv = std::make_unique<TBatchConv>();
    // Uses the stored bytes of each selected name, not the text shown. With nothing selected the
    // engine gets an empty list of files.
    for (int row = 0; row < FileList->count(); ++row)
        if (FileList->item(row)->isSelected())
            conv->Files.push_back(JoinPath(FInputFolder, NameOf(*FileList->item(row))));
    conv->SetOutputFolder(FOutputFolder);
    // Drops the asterisk, so "*.png" gives ".png".
    conv->OutputExt = std::string(BatchOutputTypeMask(p.OutputType)).substr(1);
    conv->Resample = p.Resample;
    conv->Color = p.Color;
    struct stat st {};
    // isHidden asks about the panel itself. isVisible would be false here, as Convert sits on the
    // Output page while the panel is on another one. A palette path that is not an existing
    // regular file is passed over without a message.
    if (!PanelPal->isHidden() && !p.PaletteFile.empty() && ::stat(p.PaletteFile.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
        conv->PaletteFile = p.PaletteFile;
        conv->PaletteMatch = p.PaletteMatch;
    }
    conv->GifOptimize = p.GifOptimize;
    conv->GifInterlace = p.GifInterlace;
    conv->GifComment = p.GifComment;
    conv->JpegQuality = static_cast<uint8_t>(p.JpegQuality);
    conv->JpegProgressive = p.JpegProgressive;
    conv->TgaCompress = p.TgaCompress;
    // The item's data is the type; p.CompIndex is only the row.
    conv->CompType = static_cast<uint8_t>(ComboGalComp->currentData().toInt());
    conv->CompLevel = static_cast<uint8_t>(p.CompLevel);
    conv->Code = p.Code;
    conv->ThreadCount = ThreadCount;

    // Every callback runs on the run's thread: the log is posted, the question is a blocking call
    // into this thread, which never waits for the run's thread while the run lasts.
    conv->OnLog = [this](TBatchConv&, const std::string& line, bool& abort, int32_t percent) {
        // Queued, so the run doesn't wait for the window. The text goes along as a copy, because
        // line need not outlive the callback.
        QMetaObject::invokeMethod(
            this, [this, text = QString::fromStdString(line), percent] { AddLog(text, percent); },
            Qt::QueuedConnection);
        if (FAbort) abort = true;
    };
    // Copied into the callback, which runs on the other thread and must not read the combo box.
    const int32_t policy = p.Policy;
    conv->OnOverwrite = [this, policy](TBatchConv&, const std::string& path, bool& abort, bool& skip) {
        // Policy 1 skips without asking. Policy 2 matches neither branch, so skip stays as the
        // engine passed it.
        if (policy == 1) {
            skip = true;
        } else if (policy == 0 && !FAbort) {
            // Starts as Cancel, so if the question is never delivered the run stops instead of
            // overwriting.
            int32_t answer = mrCancel;
            // The call blocks until the answer is in, which keeps the references to path and
            // answer valid. It would deadlock if made on the form's own thread.
            QMetaObject::invokeMethod(
                this, [this, &path, &answer] { answer = ConfirmOverwrite(path); },
                Qt::BlockingQueuedConnection);
            // Cancel ends the whole run, No passes over this one file, and Yes leaves skip
            // untouched.
            if (answer == mrCancel) FAbort = true;
            skip = answer == mrNo;
        }
        if (FAbort) abort = true;
    };
    // Gives the engine one more place to notice an abort, besides the log and overwrite callbacks.
    conv->OnProcessMessages = [this](TBatchConv&, bool& abort) {
        if (FAbort) abort = true;
    };
    return conv;
}

int32_t TFormBatch::ConfirmOverwrite(const std::string& path) {
    // An abort since the question was posted answers it.
    if (FAbort) return mrCancel;
    QString text = DialogText("Batch", "Overwrite", "%s already exists. Overwrite it?");
    // Replaced as plain text, not used as a format string, so a translation without the
    // placeholder merely leaves out the name.
    text.replace(QStringLiteral("%s"), QString::fromStdString(path));
    return ShowMessageBox(text.toStdString(), MainCaption, miQuestion, mbYesNoCancel);
}

// Runs on the form's thread through the queued call in BuildEngine. Lines posted during the run
// arrive before the finished signal, so RunFinished has the last word on the progress bar.
void TFormBatch::AddLog(const QString& line, int32_t percent) {
    Progress->setValue(std::clamp(percent, 0, 100));
    Memo->appendPlainText(line);
}

void TFormBatch::SetRunning(bool running) {
    FConverting = running;
    // Locks what would change or end the run; the log and the progress bar stay live.
    for (QWidget* w : std::initializer_list<QWidget*>{btnRun, EditOutFolder, DirOut, btnOutBrowse,
                                                      btnOutDirSame, FilterOut, ComboOver, btnClose})
        w->setEnabled(!running);
    btnAbort->setEnabled(running);
    // Keeps the user on the page with Abort and the log, and away from the file list and options.
    PageControl1->tabBar()->setEnabled(!running);
}

void TFormBatch::btnRunClick() {
    if (FConverting) return;
    // Cleared before the engine is built, or an earlier abort would stop the new run at its first
    // callback.
    FAbort = false;
    SetRunning(true);
    Memo->clear();
    Progress->setValue(0);
    try {
        FConv = BuildEngine();
    } catch (const std::exception& e) {
        // The thread doesn't exist yet; RunFinished allows for that and unlocks the form again
        // before it shows the message.
        RunFinished(QString::fromStdString(e.what()));
        return;
    }
    // The thread gets a plain pointer while FConv keeps the ownership, so FConv must not be reset
    // before the thread has ended.
    TBatchConv* conv = FConv.get();
    // Shared by the thread, which writes it, and the finished handler, which reads it once the
    // work is over, so neither depends on the other's lifetime.
    auto error = std::make_shared<QString>();
    // An exception that left the thread's function would end the program, so each kind is turned
    // into a text for RunFinished.
    FThread = QThread::create([conv, error] {
        try {
            conv->Run();
        } catch (const std::bad_alloc&) {
            *error = QStringLiteral("Out of memory");
        } catch (const std::exception& e) {
            *error = QString::fromStdString(e.what());
        } catch (...) {
            *error = QStringLiteral("Unknown error");
        }
    });
    // Connected before the start so that even a very short run is noticed. With the form as
    // receiver the handler runs on the form's thread, where widgets may be used.
    connect(FThread, &QThread::finished, this, [this, error] { RunFinished(*error); });
    FThread->start();
}

void TFormBatch::btnAbortClick() {
    // The flag reaches the run through the callbacks, and Abort tells the engine directly. The
    // form stays locked until the thread has really finished.
    FAbort = true;
    if (FConv) FConv->Abort();
}

void TFormBatch::RunFinished(const QString& error) {
    if (FThread != nullptr) {
        // The finished signal comes shortly before the thread is fully over, and destroying a
        // QThread that still runs is fatal, so it is waited for first.
        FThread->wait();
        delete FThread;
        FThread = nullptr;
    }
    // Only now is the engine free to go, since the thread worked on it through a plain pointer.
    FConv.reset();
    SetRunning(false);
    Progress->setValue(0);
    // Comes last because the message box waits for the user; by then the form is unlocked and
    // consistent.
    if (!error.isEmpty()) ShowMessageBox(error.toStdString(), MainCaption, miError);
}

void TFormBatch::closeEvent(QCloseEvent* event) {
    // The window's close button is ignored during a run; the user has to abort first and wait for
    // the end.
    if (FConverting) {
        event->ignore();
        return;
    }
    TFormLang::closeEvent(event);
}

void TFormBatch::reject() {
    // Escape and btnClose come this way. Letting them through would end exec() and read the
    // settings back in the middle of a run.
    if (FConverting) return;
    TFormLang::reject();
}

void ExecuteFormBatch(QWidget* parent, TBatchParams& params) {
    // Without a parent the common dialog owner is used.
    TFormBatch form(parent != nullptr ? parent : DialogOwner());
    form.SetParams(params);
    form.exec();
    // The dialog has no OK or Cancel, so the settings are taken back however it was closed.
    params = form.GetParams();
}

} // namespace vell
