/*
 * Loads one large picture from a file or the clipboard and lets the user choose the grid that cuts
 * it into frames, drawn over the picture. LoadSource stores the picture and resets the spins;
 * later spin changes run UpdateGrid, which derives the hidden page's spins from the shown page's
 * and passes the piece size to the sheet view. That piece size is the result: GetParams,
 * FrameCount and accept read it, whichever page was used. FUpdating keeps changes made in code
 * from re-entering UpdateGrid.
 */
#include "editor/dialogs/FormImportCombined.h"

#include <algorithm>
#include <new>

#include <QAction>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormFileDialog.h"
#include "platform/Clipboard.h"
#include "raster/DIBSurface.h"
#include "raster/ui/DXPaintBox.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"

namespace vell {

// The picture is made once per source; the cut lines are inverted over it as it is painted, so a
// change of the cut repaints without copying the sheet.
class TFormImportCombined::TSheetView : public QWidget {
public:
    explicit TSheetView(QWidget* parent) : QWidget(parent) { setObjectName("PaintBox"); }

    // The widget takes the picture's size, so a widget pixel is a picture pixel. paintEvent relies
    // on that when it uses one rectangle for both, and the scroll area does the rest.
    void SetPicture(QImage picture) {
        FPicture = std::move(picture);
        setFixedSize(FPicture.size());
        update();
    }
    void SetPieces(int32_t width, int32_t height) {
        // Many edits leave the piece size as it was, and those need no repaint. Both sizes start
        // at 0, for which paintEvent draws the picture without lines.
        if (width == FPieceWidth && height == FPieceHeight) return;
        FPieceWidth = width;
        FPieceHeight = height;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        const QRect area = event->rect() & FPicture.rect();
        if (area.isEmpty()) return;
        QPainter painter(this);
        painter.drawImage(area.topLeft(), FPicture, area);
        if (FPieceWidth < 1 || FPieceHeight < 1) return;
        // This mode inverts the pixels already there and ignores the white passed to fillRect, so
        // lines show on dark and light parts alike. The picture must be drawn first in every
        // paint, or lines would invert themselves away.
        painter.setCompositionMode(QPainter::RasterOp_NotDestination);
        // Only the lines that cross the area being painted.
        for (int64_t x = std::max<int64_t>(1, (area.left() + FPieceWidth - 1) / FPieceWidth) * FPieceWidth;
             x <= area.right(); x += FPieceWidth)
            painter.fillRect(QRect(int(x), area.top(), 1, area.height()), Qt::white);
        // Rounds the top of the area up to a multiple of the piece height, as done for x above.
        // With height 32 and top 50, (50 + 31) / 32 is 2 and the first line is at 64; with top 0
        // the quotient 0 is raised to 1, so no line lies on the picture's upper edge.
        for (int64_t y = std::max<int64_t>(1, (area.top() + FPieceHeight - 1) / FPieceHeight) * FPieceHeight;
             y <= area.bottom(); y += FPieceHeight)
            painter.fillRect(QRect(area.left(), int(y), area.width(), 1), Qt::white);
    }

private:
    QImage FPicture;
    int32_t FPieceWidth = 0;
    int32_t FPieceHeight = 0;
};

namespace {

// The page whose spins the user sets; the other page's follow.
constexpr int DividedPage = 0;
// These are tab indexes, so they must match the order in which the constructor adds the pages.
constexpr int PiecePage = 1;

} // namespace

TFormImportCombined::TFormImportCombined(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormImportCombined");
    setWindowTitle(DialogPlain("ActionName", "FileImportFromCombinedImage", "Import from Combined Image"));
    actFile = new QAction(DialogText("ImportCombined", "File", "File..."), this);
    actFile->setObjectName("actFile");
    actClip = new QAction(DialogText("ImportCombined", "Clipboard", "Clipboard"), this);
    actClip->setObjectName("actClip");
    actOk = new QAction(DialogText("Common", "Ok", "OK"), this);
    actOk->setObjectName("actOk");

    auto* sourceRow = new QHBoxLayout;
    sourceRow->addWidget(new QLabel(DialogColon("ImportCombined", "Source", "Source"), this));
    sourceRow->addSpacing(8);
    sourceRow->addWidget(MakeActionButton(this, actFile));
    sourceRow->addSpacing(4);
    sourceRow->addWidget(MakeActionButton(this, actClip));
    sourceRow->addStretch(1);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    // The two pages alike: two spins with their labels.
    const auto addPage = [this](const QString& caption, QSpinBox*& first, const char* firstName,
                                const QString& firstLabel, QSpinBox*& second, const char* secondName,
                                const QString& secondLabel) {
        auto* page = new QWidget(PageControl);
        auto* form = new QFormLayout(page);
        // first and second are references to the member pointers, so each call of addPage fills
        // two of the SpinX, SpinY, SpinWd and SpinHt members.
        first = MakeSpin(page, firstName, 1, 1);
        second = MakeSpin(page, secondName, 1, 1);
        form->addRow(firstLabel, first);
        form->addRow(secondLabel, second);
        PageControl->addTab(page, caption);
    };
    addPage(DialogText("ImportCombined", "DividedNum", "Divided Number"), SpinX, "SpinX",
            DialogColon("ImportCombined", "Columns", "Columns"), SpinY, "SpinY",
            DialogColon("ImportCombined", "Rows", "Rows"));
    addPage(DialogText("ImportCombined", "PieceSize", "Piece Size"), SpinWd, "SpinWd",
            DialogColon("Common", "Width", "Width"), SpinHt, "SpinHt",
            DialogColon("Common", "Height", "Height"));
    // There is nothing to cut yet; LoadSource enables the pages once a picture is in.
    PageControl->setEnabled(false);

    ScrollBox = new QScrollArea(this);
    ScrollBox->setObjectName("ScrollBox");
    FPaintBox = new TSheetView(ScrollBox);
    ScrollBox->setWidget(FPaintBox);
    ScrollBox->setMinimumSize(320, 240);

    auto* status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    StatusSize = new QLabel(status);
    StatusSize->setObjectName("StatusSize");
    StatusFrames = new QLabel(status);
    StatusFrames->setObjectName("StatusFrames");
    // The width is 160 pixels at 96 per inch, scaled to the current density: 144 per inch gives
    // 240. Without a LangManager it stays 160.
    const int panel = LangManager ? LangManager->PixelsPerInch * 160 / 96 : 160;
    StatusSize->setMinimumWidth(panel);
    status->addWidget(StatusSize);
    status->addWidget(StatusFrames, 1);

    QDialogButtonBox* box = MakeOkCancel(this);
    FOkButton = box->button(QDialogButtonBox::Ok);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(sourceRow);
    layout->addWidget(PageControl);
    layout->addWidget(ScrollBox, 1);
    layout->addWidget(box);
    layout->addWidget(status);

    connect(actFile, &QAction::triggered, this, [this] {
        TOpenVellDialog dialog(this);
        dialog.SetFilter(!FOpenFilter.empty()
                             ? FOpenFilter
                             : DialogText("Common", "AllImages", "All images").toStdString() + "|*.*");
        dialog.SetInitialDir(FFolder);
        const bool chosen = dialog.Execute();
        // The folder is taken even when no file was chosen, so the place browsed to is where the
        // next open starts and what GetParams returns.
        FFolder = dialog.Directory();
        if (chosen) LoadSource(TImportSourceKind::File, dialog.FileName());
    });
    connect(actClip, &QAction::triggered, this,
            [this] { LoadSource(TImportSourceKind::Clipboard, std::string()); });
    connect(actOk, &QAction::triggered, this, &TFormImportCombined::accept);
    // All four spins share one handler. UpdateGrid goes by the page shown, not by the spin that
    // changed, and valueChanged also fires for values set in code, which is why FUpdating exists.
    for (QSpinBox* spin : {SpinX, SpinY, SpinWd, SpinHt})
        connect(spin, &QSpinBox::valueChanged, this, [this] { UpdateGrid(); });
    // Whether the clipboard holds a picture is asked again after each change, never by polling.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        connect(
            clipboard, &QClipboard::dataChanged, this, [this] { UpdateActions(); }, Qt::QueuedConnection);
    UpdateActions();
}

TFormImportCombined::~TFormImportCombined() = default;

QWidget* TFormImportCombined::PaintBox() const {
    return FPaintBox;
}

void TFormImportCombined::SetParams(const TImportCombinedParams& params) {
    FOpenFilter = params.OpenFilter;
    FFolder = params.Folder;
}

TImportCombinedParams TFormImportCombined::GetParams() const {
    TImportCombinedParams params;
    params.OpenFilter = FOpenFilter;
    params.Folder = FFolder;
    params.SourceKind = FKind;
    params.SourcePath = FPath;
    // The picture is shared with the dialog, not copied.
    params.Source = FSource;
    params.Avi = FAvi;
    const TPoint piece = GetPieceSize();
    // Without a source GetPieceSize gives 1 by 1, so the sizes are at least 1 in any case.
    params.PieceWidth = piece.X;
    params.PieceHeight = piece.Y;
    return params;
}

bool TFormImportCombined::HasSource() const {
    // The methods below test this before they touch FSource, which is null until a first load
    // succeeds.
    return FKind != TImportSourceKind::None && FSource && !FSource->GetEmpty();
}

bool TFormImportCombined::LoadSource(TImportSourceKind kind, const std::string& path) {
    // Everything that can fail works on these locals. A false return therefore leaves the earlier
    // source, its picture and its spins as they were.
    auto surface = std::make_shared<TDIBSurface>();
    TAviChoice avi;
    QImage picture;
    try {
        if (!LoadImportSource(kind, path, *surface, avi)) return false;
        picture = DIBPicture(*surface);
    } catch (const std::bad_alloc&) {
        // bad_alloc is caught ahead of its base std::exception, so the user reads the translated
        // text and not what().
        ShowMessageBox(LangOr("Message", "OutOfMemory", "Out of memory"), MainCaption, miWarning);
        return false;
    } catch (const std::exception& e) {
        const std::string reason = e.what();
        ShowMessageBox(reason.empty() ? LangOr("Message", "CannotLoadImage", "Cannot load image") : reason,
                       MainCaption, miWarning);
        return false;
    }
    FKind = kind;
    // A clipboard source has no path, and the path of a file loaded earlier must not stay behind
    // with it.
    FPath = kind == TImportSourceKind::File ? path : std::string();
    FSource = std::move(surface);
    FAvi = avi;
    const int32_t width = FSource->Width, height = FSource->Height;
    FPaintBox->SetPicture(std::move(picture));
    StatusSize->setText(QStringLiteral("%1 %2x%3")
                            .arg(DialogText("ImportCombined", "SourceSize", "Size"))
                            .arg(width)
                            .arg(height));
    // Lowering a maximum can change a value, and each setValue emits valueChanged. Unguarded,
    // UpdateGrid would calculate from spins that are half old and half new.
    FUpdating = true;
    SpinX->setMaximum(width);
    SpinWd->setMaximum(width);
    SpinY->setMaximum(height);
    SpinHt->setMaximum(height);
    // Both pages start from two by two, whichever is shown.
    SpinX->setValue(2);
    SpinY->setValue(2);
    // The value is read back because the maximum may have cut the 2: a picture one pixel wide has
    // one column and a piece width of 1. A width of 101 gives two columns of 50.
    SpinWd->setValue(width / SpinX->value());
    SpinHt->setValue(height / SpinY->value());
    FUpdating = false;
    PageControl->setEnabled(true);
    // This has to follow the release of FUpdating, as UpdateGrid returns at once while it is set.
    // It fills in the frame count and the cut lines.
    UpdateGrid();
    UpdateActions();
    return true;
}

TPoint TFormImportCombined::GetPieceSize() const {
    if (!HasSource()) return {1, 1};
    // The inner max keeps the upper bound from falling below 1, which std::clamp does not allow.
    return {std::clamp(SpinWd->value(), 1, std::max(1, FSource->Width)),
            std::clamp(SpinHt->value(), 1, std::max(1, FSource->Height))};
}

TPoint TFormImportCombined::GetDivisions() const {
    if (!HasSource()) return {1, 1};
    // UpdateGrid divides by these values, so neither may be 0.
    return {std::clamp(SpinX->value(), 1, std::max(1, FSource->Width)),
            std::clamp(SpinY->value(), 1, std::max(1, FSource->Height))};
}

// The count is 64-bit because tiny pieces add up: a 50000 x 50000 sheet in single pixels has
// 2,500,000,000 of them, more than an int32_t holds.
int64_t TFormImportCombined::FrameCount() const {
    if (!HasSource()) return 0;
    const TPoint piece = GetPieceSize();
    return MeasureSheetCut(FSource->Width, FSource->Height, piece.X, piece.Y).Frames();
}

void TFormImportCombined::UpdateGrid() {
    if (FUpdating || !HasSource()) return;
    FUpdating = true;
    const int32_t width = FSource->Width, height = FSource->Height;
    // The shown page is the input and the other is recalculated by whole division, so a round trip
    // can lose pixels: at width 100, a piece of 40 gives 2 columns. Switching tabs alone changes
    // nothing, but the next edit on the division page, even of the rows, turns 2 columns into a
    // piece width of 50.
    if (PageControl->currentIndex() == PiecePage) {
        SpinX->setValue(width / GetPieceSize().X);
        SpinY->setValue(height / GetPieceSize().Y);
    } else {
        SpinWd->setValue(width / GetDivisions().X);
        SpinHt->setValue(height / GetDivisions().Y);
    }
    FUpdating = false;
    // Read only now, when the piece spins hold their new values whichever page was edited.
    const TPoint piece = GetPieceSize();
    StatusFrames->setText(
        QStringLiteral("%1 %2").arg(FrameCount()).arg(DialogText("Common", "Frames", "Frames")));
    FPaintBox->SetPieces(piece.X, piece.Y);
}

void TFormImportCombined::UpdateActions() {
    // Either format will do: frames or a plain bitmap.
    actClip->setEnabled(ClipboardHasFormatCached(ClipFormatFrames) ||
                        ClipboardHasFormatCached(ClipFormatDIB));
    actOk->setEnabled(HasSource());
    // The button and actOk both lead to accept, so they are enabled together.
    FOkButton->setEnabled(HasSource());
}

void TFormImportCombined::accept() {
    // The dialog can be accepted from code as well, where the disabled button is no barrier.
    if (!HasSource()) return;
    const TPoint piece = GetPieceSize();
    // The window cuts the file again with all its layers and checks again; this is the picture's measure.
    const bool alpha = FSource->BitCount == 32 || FSource->AlphaPlane != nullptr;
    // The depth is capped at 24 because alpha is passed separately: a 32-bit picture counts as 24
    // bits plus one alpha, not as 32 plus one. An empty answer means the cut is accepted;
    // otherwise its text is shown and the dialog stays open for another cut.
    const std::string refusal =
        SheetCutRefusal(FSource->Width, FSource->Height, std::min(24, GetDIBColorDepth(*FSource)), 1,
                        alpha ? 1 : 0, piece.X, piece.Y);
    if (!refusal.empty()) {
        ShowMessageBox(refusal, MainCaption, miWarning);
        return;
    }
    TFormLang::accept();
}

bool ExecuteFormImportCombined(QWidget* parent, TImportCombinedParams& params) {
    return ExecuteForm<TFormImportCombined>(parent, params);
}

} // namespace vell
