/*
 * Builds a palette by copying colours from a loaded one into the palette being edited. An import
 * fills the source grid, dragging over it sets a selection, moving over the destination grid marks
 * an insert position, and a click there copies the selection to that mark. Both grids get their
 * mouse events through eventFilter, which keeps the drag anchor, the selection and the insert mark
 * in step. The palette given at the start is kept apart, so Undo can restore it whole. OK stays
 * disabled until a source with at least one colour is loaded.
 */
#include "editor/dialogs/FormLoadPal.h"

#include <QCheckBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormFileDialog.h"
#include "formats/PaletteMan.h"
#include "formats/ui/PalBox.h"
#include "platform/Clipboard.h"
#include "raster/ui/DXPaintBox.h"
#include "services/MessageSeam.h"

namespace vell {

namespace {

constexpr int32_t MaxEntries = 256;

// Labels and masks alternate, split by '|', and the masks within one entry are split by ';'. A new
// entry must add both halves, or the later pairs shift. The first entry shows its mask list in the
// label too.
std::string OpenFilter() {
    const std::string all = DialogText("Common", "All", "All").toStdString();
    const std::string palette = DialogPlain("Common", "Palette", "Palette").toStdString();
    const std::string table = DialogPlain("Common", "ColorTable", "Color Table").toStdString();
    const std::string masks = "*.pal;*.act;*.dpf;*.dib;*.bmp;*.ico;*.cur;*.ani;*.gif;*.vel;*.png";
    return all + " (" + masks + ")|" + masks + "|" + palette + " (*.pal)|*.pal|Adobe " + table +
           " (*.act)|*.act|D-Pixed " + palette + " (*.dpf)|*.dpf|Device Independent Bitmap (*.dib)|*.dib|" +
           DialogPlain("Common", "Bitmap", "Bitmap").toStdString() + " (*.bmp)|*.bmp|" +
           DialogPlain("Common", "Icon", "Icon").toStdString() + " (*.ico)|*.ico|" +
           DialogPlain("Common", "Cursor", "Cursor").toStdString() + " (*.cur)|*.cur|" +
           DialogPlain("Common", "AnimatedCursor", "Animated Cursor").toStdString() +
           " (*.ani)|*.ani|GIF (*.gif)|*.gif|Vell (*.vel)|*.vel|PNG (*.png)|*.png|TGA (*.tga)|*.tga";
}

} // namespace

TFormLoadPal::TFormLoadPal(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormLoadPal");
    setWindowTitle(DialogPlain("ActionName", "PaletteLoadPalette", "Load Palette"));
    auto* layout = new QVBoxLayout(this);

    auto* grids = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* dragLabel = new QLabel(
        DialogText("LoadPalette", "DragSelect", "Drag over the loaded colors to select them."), this);
    dragLabel->setWordWrap(true);
    left->addWidget(dragLabel);
    FSourceBox = new TDXPaintBox(this);
    FSourceBox->setObjectName("PaintSrc");
    left->addWidget(FSourceBox);
    left->addStretch();
    auto* right = new QVBoxLayout;
    auto* clickLabel = new QLabel(
        DialogText("LoadPalette", "ClickPaste", "Click in the palette to paste them there."), this);
    clickLabel->setWordWrap(true);
    right->addWidget(clickLabel);
    FDestBox = new TDXPaintBox(this);
    FDestBox->setObjectName("PaintDest");
    right->addWidget(FDestBox);
    right->addStretch();
    grids->addLayout(left);
    grids->addLayout(right);
    layout->addLayout(grids);

    FSource = std::make_unique<TPalBox>(FSourceBox);
    FDest = std::make_unique<TPalBox>(FDestBox);
    // A borrowed pointer. FDest is declared after FSource and so destroyed before it, which keeps
    // the pointer valid for as long as FDest lives.
    FDest->Source = FSource.get();
    // Without tracking, moves arrive only while a button is held, and the insert mark has to
    // follow a free pointer.
    FSourceBox->setMouseTracking(true);
    FDestBox->setMouseTracking(true);
    FSourceBox->installEventFilter(this);
    FDestBox->installEventFilter(this);

    auto* row = new QHBoxLayout;
    BtnFile = new QToolButton(this);
    BtnFile->setObjectName("BtnFile");
    BtnFile->setText(DialogText("Common", "File", "File"));
    BtnFile->setPopupMode(QToolButton::MenuButtonPopup);
    auto* menu = new QMenu(BtnFile);
    QAction* fromFile = menu->addAction(DialogText("LoadPalette", "ImportFile", "From a file..."));
    fromFile->setObjectName("actImportFile");
    QAction* fromClip = menu->addAction(DialogText("LoadPalette", "ImportClipboard", "From the clipboard"));
    fromClip->setObjectName("actImportClipboard");
    // The clipboard can change while the dialog is open, so the entry is enabled or disabled anew
    // each time the menu opens.
    connect(menu, &QMenu::aboutToShow, this, [fromClip] {
        fromClip->setEnabled(ClipboardHasFormat(ClipFormatDIB) || ClipboardHasFormat(ClipFormatRGB));
    });
    BtnFile->setMenu(menu);
    connect(BtnFile, &QToolButton::clicked, this, &TFormLoadPal::ChooseFile);
    connect(fromFile, &QAction::triggered, this, &TFormLoadPal::ChooseFile);
    connect(fromClip, &QAction::triggered, this, [this] { ImportClipboard(); });
    auto* btnAll = new QPushButton(DialogText("Common", "All", "All"), this);
    btnAll->setObjectName("BtnAll");
    connect(btnAll, &QPushButton::clicked, this, &TFormLoadPal::AllClick);
    auto* btnUndo = new QPushButton(DialogText("Common", "Undo", "Undo"), this);
    btnUndo->setObjectName("BtnUndo");
    connect(btnUndo, &QPushButton::clicked, this, &TFormLoadPal::UndoClick);
    CheckMatch = MakeCheck(this, "CheckMatch", DialogText("Common", "MatchPixels", "Match pixels"));
    CheckMatch->setChecked(true);
    row->addWidget(BtnFile);
    row->addWidget(btnAll);
    row->addWidget(btnUndo);
    row->addWidget(CheckMatch);
    row->addStretch();
    layout->addLayout(row);
    QDialogButtonBox* buttons = MakeOkCancel(this);
    BtnOk = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    // The dialog follows its layout's size, so it grows and shrinks when the source grid appears
    // or a grid gets another number of rows.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Only the interval is set here; the timer is started by pointer moves over the destination
    // grid.
    FTimer.setInterval(300);
    connect(&FTimer, &QTimer::timeout, this, &TFormLoadPal::PreviewTimer);
    // Hides the empty source grid and disables OK. It uses FSource, FSourceBox and BtnOk, so it
    // has to follow their creation.
    SetSourceColorCount(0);
    SetDestColorCount(MaxEntries);
}

TFormLoadPal::~TFormLoadPal() {
    // The paint boxes are child widgets and outlive this class's members, so they are cut off from
    // eventFilter before the palette boxes it uses are destroyed.
    FTimer.stop();
    FSourceBox->removeEventFilter(this);
    FDestBox->removeEventFilter(this);
}

void TFormLoadPal::SetParams(const TLoadPalParams& params) {
    SetDestPalette(params.Palette);
    SetDestColorCount(params.ColorCount);
    SetImageBitCount(params.BitCount);
}

TLoadPalParams TFormLoadPal::GetParams() const {
    // Filled by position, so the order must match the fields of TLoadPalParams.
    return {FDest->Colors, FDest->Count, FBitCount, GetMatchPixels()};
}

void TFormLoadPal::SetDestPalette(const TColorTable& colors) {
    // Kept for UndoClick. Pastes change only FDest->Colors, so this copy stays as given until the
    // next call.
    FGiven = colors;
    FDest->Colors = colors;
    FDest->Paint();
}

const TColorTable& TFormLoadPal::GetDestPalette() const {
    return FDest->Colors;
}

void TFormLoadPal::SetDestColorCount(int32_t count) {
    FDest->Count = std::clamp(count, 0, MaxEntries);
    // Sized before painting, because SizeGrid also resizes the bitmap behind the grid.
    SizeGrid(FDestBox, FDest->Count);
    FDest->Paint();
}

int32_t TFormLoadPal::GetDestColorCount() const {
    return FDest->Count;
}

void TFormLoadPal::SetImageBitCount(int32_t bitCount) {
    FBitCount = bitCount;
    // Hiding the box leaves its tick as it was, so GetMatchPixels tests the depth as well and
    // answers false above 8 bits.
    CheckMatch->setVisible(bitCount < 9);
}

bool TFormLoadPal::GetMatchPixels() const {
    return FBitCount < 9 && CheckMatch->isChecked();
}

void TFormLoadPal::SetSourcePalette(const TColorTable& colors) {
    FSource->Colors = colors;
    FSource->Paint();
}

void TFormLoadPal::SetSourceColorCount(int32_t count) {
    FSource->Count = std::clamp(count, 0, MaxEntries);
    // The old selection belongs to the previous palette and could reach past the new count.
    FSource->SetSelection(0, 0);
    SizeGrid(FSourceBox, FSource->Count);
    FSourceBox->setVisible(FSource->Count > 0);
    FSource->Paint();
    BtnOk->setEnabled(FSource->Count > 0);
}

void TFormLoadPal::SizeGrid(TDXPaintBox* box, int32_t count) {
    const int32_t cell = PalBoxCellSize();
    // Rows are rounded up: one colour more than PalBoxColumns gives two rows. No colours still
    // give one row, so the box never gets a height of zero.
    const int32_t w = PalBoxColumns * cell,
                  h = std::max(1, (count + PalBoxColumns - 1) / PalBoxColumns) * cell;
    box->setFixedSize(w, h);
    box->GetDIB().SetSize(w, h, 24);
}

bool TFormLoadPal::ImportFile(const std::string& fileName) {
    TPaletteMan palette;
    try {
        // Returning here or in the handler leaves the palette loaded before, with its count and
        // selection, untouched. Only a thrown error shows a message; a plain false stays silent.
        if (!palette.LoadFromFile(fileName) || palette.Count < 1) return false;
    } catch (const std::exception& e) {
        ShowMessageBox(e.what(), MainCaption, miError);
        return false;
    }
    // Colours first, then the count, which resets the selection, sizes the grid and enables OK.
    SetSourcePalette(palette.Colors);
    SetSourceColorCount(palette.Count);
    return true;
}

bool TFormLoadPal::ImportClipboard() {
    TPaletteMan palette;
    // The reader asks for clipboard data by format name through this callback, so the palette code
    // itself needs no access to the clipboard.
    const bool loaded = palette.LoadFromClipboard(
        [](const std::string& format, std::vector<uint8_t>& data) { return ClipboardGetData(format, data); });
    if (!loaded || palette.Count < 1) return false;
    SetSourcePalette(palette.Colors);
    SetSourceColorCount(palette.Count);
    return true;
}

void TFormLoadPal::ChooseFile() {
    TQrOpenDialog dialog(this);
    dialog.SetTitle(DialogText("ActionName", "PaletteLoadPalette", "Load Palette"));
    dialog.SetFilter(OpenFilter());
    if (dialog.Execute()) ImportFile(dialog.FileName());
}

void TFormLoadPal::AllClick() {
    // Copies from entry 0 on and leaves the rest alone: with 16 loaded colours, entries 0..15 are
    // replaced and those from 16 on keep their colours.
    std::copy_n(FSource->Colors.begin(), FSource->Count, FDest->Colors.begin());
    FDest->Paint();
}

void TFormLoadPal::UndoClick() {
    // Goes back to the given palette in one step, however many pastes were made; it does not step
    // through them.
    FDest->Colors = FGiven;
    FDest->Paint();
}

int32_t TFormLoadPal::SourceCellClamped(int32_t x, int32_t y) const {
    // With no colours the upper bound below would be -1, under the lower one; SelectTo ignores the
    // -1 returned here.
    if (FSource->Count < 1) return -1;
    const int32_t cell = PalBoxCellSize();
    const int32_t column = std::clamp(x / cell, 0, PalBoxColumns - 1);
    // A pointer above the grid counts as the first row, one beside it as the nearest column, and
    // one below it as the last colour: with 10 colours the result stops at 9. The product is taken
    // in 64 bits so a far coordinate cannot overflow it.
    const int64_t index = int64_t(std::max(y, 0) / cell) * PalBoxColumns + column;
    return static_cast<int32_t>(std::clamp<int64_t>(index, 0, FSource->Count - 1));
}

void TFormLoadPal::SelectTo(int32_t cell) {
    // No anchor means no drag is under way. Moves arrive without a button too, and this is what
    // keeps them from selecting.
    if (FAnchor < 0 || cell < 0) return;
    // Dragging backwards works as well: anchor 5 and cell 2 give start 2 and length 4. An
    // unchanged range is not set again.
    const int32_t start = std::min(FAnchor, cell), end = std::max(FAnchor, cell);
    if (start != FSource->GetSelStart() || end - start + 1 != FSource->GetSelLength())
        FSource->SetSelection(start, end - start + 1);
}

void TFormLoadPal::PreviewTimer() {
    // A fallback for a pointer that has gone without a Leave event. While it is still over the
    // grid the timer keeps running and asks again at the next tick.
    if (FDestBox->rect().contains(FDestBox->mapFromGlobal(QCursor::pos()))) return;
    FTimer.stop();
    FDest->SetInsertIndex(-1);
}

bool TFormLoadPal::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease &&
        type != QEvent::Leave)
        return TFormLang::eventFilter(watched, event);
    // A Leave event is not a QMouseEvent, so it must not be cast; mouse is null for it alone.
    auto* mouse = type == QEvent::Leave ? nullptr : static_cast<QMouseEvent*>(event);
    const QPoint p = mouse != nullptr ? mouse->position().toPoint() : QPoint(-1, -1);
    if (watched == FSourceBox && mouse != nullptr) {
        if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            FAnchor = FSource->CellAt(p.x(), p.y());
            // Selects the pressed cell at once, so a click without a drag picks one colour. A
            // press off the cells leaves the earlier selection.
            if (FAnchor >= 0) FSource->SetSelection(FAnchor, 1);
        } else if (type == QEvent::MouseMove) {
            SelectTo(SourceCellClamped(p.x(), p.y()));
        } else if (type == QEvent::MouseButtonRelease) {
            FAnchor = -1;
        }
        // False lets the box go on to handle the event itself.
        return false;
    }
    if (watched == FDestBox) {
        if (type == QEvent::Leave) {
            FTimer.stop();
            FDest->SetInsertIndex(-1);
        } else if (type == QEvent::MouseMove && FSource->GetSelLength() > 0) {
            FDest->SetInsertIndex(FDest->CellAt(p.x(), p.y()));
            // Each move restarts the interval, so the check in PreviewTimer runs only after the
            // pointer has rested.
            FTimer.start();
        } else if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            // The paste goes to the mark set by the last move, not to the click's own position;
            // without a mark or a selection the click does nothing.
            const int32_t at = FDest->GetInsertIndex();
            if (at >= 0 && FSource->GetSelLength() > 0) {
                // Never past the palette's colour count.
                const int32_t n = std::min(FSource->GetSelLength(), FDest->Count - at);
                // Inserting at 250 in a palette of 256 with 10 colours selected copies six, and
                // the other four are dropped.
                for (int32_t i = 0; i < n; ++i)
                    FDest->Colors[size_t(at + i)] = FSource->Colors[size_t(FSource->GetSelStart() + i)];
                // A paste uses up the selection, so a second click changes nothing until colours
                // are selected again.
                FSource->SetSelLength(0);
                FDest->SetInsertIndex(-1);
                FTimer.stop();
                FDest->Paint();
            }
        }
        return false;
    }
    return TFormLang::eventFilter(watched, event);
}

bool ExecuteFormLoadPal(QWidget* parent, TLoadPalParams& params) {
    return ExecuteForm<TFormLoadPal>(parent, params);
}

} // namespace vell
