/*
 * Collects the choices for an export in one modal window and hands them back as a TExportParams.
 * ExecuteFormExport loads the widgets through SetParams, runs the window and reads them again
 * through GetParams, while the click handlers keep the visible page, the enabled fields and the
 * CSV list in step. The ticks of the CSV list live in FCsvChecks, one bit mask per export type,
 * because the one list widget is refilled when the type changes. Format options sit in FFormats
 * and are edited by RunExportFormatOptions, which needs no export window and picks the dialog by
 * file extension.
 */
#include "editor/dialogs/FormExport.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormCur.h"
#include "editor/dialogs/FormGif.h"
#include "editor/dialogs/FormJpeg.h"
#include "editor/dialogs/FormSaveOptions.h"
#include "editor/dialogs/FormTga.h"
#include "editor/dialogs/FormVel.h"
#include "raster/DIBSurface.h"

namespace vell {

namespace {

// A stored alpha choice as the option dialogs take it: it is the user's, so it wins.
TAlphaOption StoredAlpha(bool value) {
    return TAlphaOption{value, value};
}

} // namespace

TFormExport::TFormExport(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormExport");
    setWindowTitle(DialogPlain("ActionName", "FileExport", "Export"));
    auto* layout = new QVBoxLayout(this);

    auto* typeRow = new QFormLayout;
    ComboType = new QComboBox(this);
    ComboType->setObjectName("ComboType");
    ComboType->addItem(DialogText("Export", "MultipleFiles", "Multiple files"));
    ComboType->addItem(DialogText("Export", "CombinedImage", "Combined image"));
    typeRow->addRow(DialogColon("Export", "Type", "Type"), ComboType);
    layout->addLayout(typeRow);

    // Page order matters: the files page is 0 and the sheet page 1, the same numbers as the
    // entries of ComboType, because ComboTypeClick uses the combo's index as the page index.
    Notebook = new QStackedWidget(this);
    Notebook->setObjectName("Notebook");
    auto* files = new QWidget(Notebook);
    auto* filesForm = new QFormLayout(files);
    ComboName = new QComboBox(files);
    ComboName->setObjectName("ComboName");
    ComboName->addItem(DialogText("Common", "FrameNumber", "Frame number"));
    ComboName->addItem(DialogText("Common", "FrameName", "Frame name"));
    filesForm->addRow(DialogColon("Common", "FileName", "File name"), ComboName);
    EditPre = new QLineEdit(files);
    EditPre->setObjectName("EditPre");
    filesForm->addRow(DialogColon("Export", "Prefix", "Prefix"), EditPre);
    auto* extRow = new QHBoxLayout;
    ComboExt = new QComboBox(files);
    ComboExt->setObjectName("ComboExt");
    // The entries keep the order of ExportExtensions, so the combo's index doubles as ExtIndex and
    // GetExtension can look the extension up by it.
    for (const std::string& ext : ExportExtensions())
        ComboExt->addItem(QStringLiteral("*") + QString::fromStdString(ext));
    BtnOpt = new QPushButton(DialogAccel("Common", "Option", 'O', "Option"), files);
    BtnOpt->setObjectName("BtnOpt");
    extRow->addWidget(ComboExt, 1);
    extRow->addWidget(BtnOpt);
    filesForm->addRow(DialogColon("Common", "FileType", "File type"), extRow);
    CheckAlpha =
        MakeCheck(files, "CheckAlpha", DialogText("Export", "OutputBmp", "Also write it as a BMP file"));
    filesForm->addRow(DialogColon("Common", "AlphaCh", "Alpha channel"), CheckAlpha);
    CheckTrim = MakeCheck(files, "CheckTrim",
                          DialogText("Export", "TrimTransparentPixels", "Trim transparent pixels"));
    filesForm->addRow(DialogColon("Export", "Trim", "Trim"), CheckTrim);
    SpinDigits = MakeSpin(files, "SpinDigits", 0, 9);
    filesForm->addRow(DialogColon("Export", "NumberOfDigits", "Number of digits"), SpinDigits);
    SpinStart = MakeSpin(files, "SpinStart", 0, 999999999);
    filesForm->addRow(DialogColon("Export", "StartNumber", "Start number"), SpinStart);
    Notebook->addWidget(files);

    auto* sheet = new QWidget(Notebook);
    auto* sheetForm = new QFormLayout(sheet);
    SpinCol = MakeSpin(sheet, "SpinCol", 1, 9999);
    sheetForm->addRow(DialogColon("Export", "Columns", "Columns"), SpinCol);
    SpinPad = MakeSpin(sheet, "SpinPad", 0, 100);
    sheetForm->addRow(DialogColon("Export", "Padding", "Padding"), SpinPad);
    Notebook->addWidget(sheet);
    layout->addWidget(Notebook);

    CheckCSV = MakeCheck(this, "CheckCSV", DialogText("Export", "OutputCSV", "Write a CSV file"));
    layout->addWidget(CheckCSV);
    layout->addWidget(new QLabel(DialogColon("Export", "FrameProperties", "Frame properties"), this));
    ListCsv = new QListWidget(this);
    ListCsv->setObjectName("ListCsv");
    layout->addWidget(ListCsv);
    layout->addWidget(MakeOkCancel(this));

    connect(ComboType, &QComboBox::currentIndexChanged, this, [this] { ComboTypeClick(); });
    connect(ComboName, &QComboBox::currentIndexChanged, this, [this] { ComboNameClick(); });
    connect(CheckCSV, &QCheckBox::toggled, this, [this] { CheckCSVClick(); });
    connect(ListCsv, &QListWidget::itemChanged, this, [this] { StoreCsvChecks(); });
    connect(BtnOpt, &QPushButton::clicked, this, [this] { BtnOptClick(); });
    SetParams({});
}

// The masks go in before the list is built, since RebuildCsvList reads its ticks from them. The
// handlers are called by hand at the end because Qt signals a combo or check box change only when
// the value differs; presetting the value already shown would leave the dependent fields as they
// were.
void TFormExport::SetParams(const TExportParams& params) {
    FCsvChecks[0] = params.CsvMultiCheck;
    FCsvChecks[1] = params.CsvComboCheck;
    FFormats = params.Formats;
    FSource = params.Source;
    SpinCol->setValue(params.Columns);
    SpinPad->setValue(params.Padding);
    ComboName->setCurrentIndex(params.NameByFrameName ? 1 : 0);
    EditPre->setText(QString::fromStdString(params.Prefix));
    const int32_t ext = params.ExtIndex;
    ComboExt->setCurrentIndex(ext >= 0 && ext < ComboExt->count() ? ext : 0);
    CheckAlpha->setChecked(params.AlphaAsBmp);
    CheckTrim->setChecked(params.Trim);
    SpinDigits->setValue(params.Digits);
    SpinStart->setValue(params.StartNumber);
    CheckCSV->setChecked(params.Csv);
    // Keeps the index change from rebuilding the list by itself; the direct call below does it
    // once, whether or not the index changed.
    const QSignalBlocker block(ComboType);
    ComboType->setCurrentIndex(params.Type == 1 ? 1 : 0);
    ComboTypeClick();
    ComboNameClick();
    CheckCSVClick();
}

// The CSV ticks come from the masks and not from the list, which shows just the current type;
// reading the list would lose the ticks of the other one.
TExportParams TFormExport::GetParams() const {
    TExportParams params;
    params.Type = ComboType->currentIndex();
    params.Columns = SpinCol->value();
    params.Padding = std::clamp(SpinPad->value(), 0, 100);
    params.Csv = CheckCSV->isChecked();
    params.CsvMultiCheck = FCsvChecks[0];
    params.CsvComboCheck = FCsvChecks[1];
    params.NameByFrameName = ComboName->currentIndex() == 1;
    params.Prefix = EditPre->text().toStdString();
    params.ExtIndex = ComboExt->currentIndex();
    params.AlphaAsBmp = CheckAlpha->isChecked();
    params.Trim = CheckTrim->isChecked();
    params.Digits = SpinDigits->value();
    params.StartNumber = SpinStart->value();
    params.Formats = FFormats;
    params.Source = FSource;
    return params;
}

// currentIndex is -1 when nothing is chosen, which would turn into a huge size_t; max makes it
// entry 0.
std::string TFormExport::GetExtension() const {
    return ExportExtensions()[static_cast<size_t>(std::max(ComboExt->currentIndex(), 0))];
}

void TFormExport::ComboTypeClick() {
    const int32_t type = ComboType->currentIndex();
    Notebook->setCurrentIndex(type);
    SpinCol->setEnabled(type == 1);
    RebuildCsvList();
}

// Digits and start number are open only while files are named by frame number. The caption is
// found through the form layout that holds the spin box, so both boxes have to stay rows of a
// QFormLayout set on their parent, or the caption keeps its old state.
void TFormExport::ComboNameClick() {
    const bool numbered = ComboName->currentIndex() == 0;
    for (QWidget* spin : {static_cast<QWidget*>(SpinDigits), static_cast<QWidget*>(SpinStart)}) {
        spin->setEnabled(numbered);
        if (auto* form = qobject_cast<QFormLayout*>(spin->parentWidget()->layout()))
            if (QWidget* label = form->labelForField(spin)) label->setEnabled(numbered);
    }
}

// Only disables the list, so its ticks survive switching the CSV file off and on again.
void TFormExport::CheckCSVClick() {
    ListCsv->setEnabled(CheckCSV->isChecked());
}

// Rows are created inside the list, so filling them in emits itemChanged. FRebuilding makes
// StoreCsvChecks ignore that; without it a half-filled list would overwrite the very mask being
// read. A mask of 5 (binary 101) ticks rows 0 and 2.
void TFormExport::RebuildCsvList() {
    FRebuilding = true;
    const int32_t type = ComboType->currentIndex();
    ListCsv->clear();
    for (int32_t item = 0; item < ExportCsvItemsOf(type); ++item) {
        auto* row = new QListWidgetItem(QString::fromStdString(ExportCsvText(item)), ListCsv);
        row->setData(Qt::UserRole, QString::fromLatin1(ExportCsvKey(item)));
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState((FCsvChecks[type] & (1u << item)) != 0 ? Qt::Checked : Qt::Unchecked);
    }
    FRebuilding = false;
}

// Builds the whole mask anew from the list; row i is item i because RebuildCsvList adds the items
// in order. Ticks on rows 0 and 3 give 1 + 8 = 9, stored for the type now shown.
void TFormExport::StoreCsvChecks() {
    if (FRebuilding) return;
    uint32_t bits = 0;
    for (int32_t i = 0; i < ListCsv->count(); ++i)
        if (ListCsv->item(i)->checkState() == Qt::Checked) bits |= 1u << i;
    FCsvChecks[ComboType->currentIndex()] = bits;
}

// Each branch copies the stored choices into the dialog's own struct and copies them back only
// after OK, so Cancel leaves f as it was. An extension without a branch shows nothing and returns
// true. The comparison is exact: lower case, with the dot.
bool RunExportFormatOptions(QWidget* parent, const std::string& ext, TExportFormatOptions& f,
                            TDIBSurface* source) {
    if (ext == ".vel") {
        TVelParams p;
        // Without a source image the depth is taken as 24.
        p.ColorDepth = source != nullptr ? GetDIBColorDepth(*source) : 24;
        p.CompType = f.VelCompType;
        p.Level = f.VelLevel;
        if (!ExecuteFormVel(parent, p)) return false;
        f.VelCompType = p.CompType;
        f.VelLevel = static_cast<uint8_t>(p.Level);
        f.VelCode = p.Code;
    } else if (ext == ".bmp" || ext == ".dib") {
        TAlphaParams p{StoredAlpha(f.BmpAlpha)};
        if (!ExecuteFormBmp(parent, p)) return false;
        f.BmpAlpha = p.Alpha.Value();
    } else if (ext == ".ico") {
        TAlphaParams p{StoredAlpha(f.IcoAlpha)};
        if (!ExecuteFormIcoOpt(parent, p)) return false;
        f.IcoAlpha = p.Alpha.Value();
    } else if (ext == ".png") {
        TAlphaParams p{StoredAlpha(f.PngAlpha)};
        if (!ExecuteFormPng(parent, p)) return false;
        f.PngAlpha = p.Alpha.Value();
    } else if (ext == ".tif") {
        TAlphaParams p{StoredAlpha(f.TiffAlpha)};
        if (!ExecuteFormTiff(parent, p)) return false;
        f.TiffAlpha = p.Alpha.Value();
    } else if (ext == ".cur" || ext == ".ani") {
        // Both cursor types share one alpha choice and one hot spot. Without a source the image
        // size keeps the defaults of TCurParams.
        TCurParams p;
        p.Alpha = StoredAlpha(f.CurAlpha);
        p.HotSpot = f.CurHotSpot;
        if (source != nullptr) {
            p.ImageWidth = source->GetWidth();
            p.ImageHeight = source->GetHeight();
        }
        if (!ExecuteFormCur(parent, p)) return false;
        f.CurAlpha = p.Alpha.Value();
        f.CurHotSpot = p.HotSpot;
    } else if (ext == ".jpg") {
        TJpegParams p{f.JpgQuality, f.JpgProgressive, true};
        if (!ExecuteFormJpeg(parent, p, source)) return false;
        f.JpgQuality = p.Quality;
        f.JpgProgressive = p.Progressive;
    } else if (ext == ".gif") {
        TGifParams p{f.GifInterlaced, f.GifComment};
        if (!ExecuteFormGif(parent, p)) return false;
        f.GifInterlaced = p.Interlaced;
        f.GifComment = p.Comment;
    } else if (ext == ".tga") {
        TTgaParams p{f.TgaCompressed, StoredAlpha(f.TgaAlpha)};
        if (!ExecuteFormTga(parent, p)) return false;
        f.TgaCompressed = p.Compressed;
        f.TgaAlpha = p.Alpha.Value();
    }
    return true;
}

// The result can be dropped because FFormats changes only when the options dialog was confirmed.
// GetParams then returns the new options even if the export window itself is cancelled.
void TFormExport::BtnOptClick() {
    RunExportFormatOptions(this, GetExtension(), FFormats, FSource);
}

// The form is a local object, so its widgets still exist after exec returns and can be read
// whichever way the window was closed.
bool ExecuteFormExport(QWidget* parent, TExportParams& params) {
    TFormExport form(parent);
    form.SetParams(params);
    const bool ok = form.exec() == QDialog::Accepted;
    params = form.GetParams();
    return ok;
}

} // namespace vell
