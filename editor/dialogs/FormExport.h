#pragma once
// The Export window: one file per frame or one combined image, how files are named and typed, the
// per-type options, and which frame properties go into the CSV table. It reads and writes no setting:
// the caller passes the remembered choices in and stores what comes out, after Cancel as well.
#include <cstdint>
#include <string>

#include "editor/pipelines/ExportFrames.h"
#include "services/ui/FormLang.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace vell {

class TDIBSurface;

struct TExportParams {
    // 0 multiple files, 1 combined image.
    int32_t Type = 0;
    int32_t Columns = 1;
    int32_t Padding = 0;
    bool Csv = false;
    // The ticked CSV items of each type (bit i = item i).
    uint32_t CsvMultiCheck = 0;
    uint32_t CsvComboCheck = 0;
    bool NameByFrameName = false;
    std::string Prefix;
    // Index into ExportExtensions(); out of range reads as 0.
    int32_t ExtIndex = 0;
    bool AlphaAsBmp = false;
    bool Trim = false;
    int32_t Digits = 0;
    int32_t StartNumber = 1;
    TExportFormatOptions Formats;
    // In, not owned: frame 0's composite, for the JPEG preview, the cursor's hot-spot range and the
    // native options' depth.
    TDIBSurface* Source = nullptr;
};

class TFormExport : public TFormLang {
    Q_OBJECT
public:
    explicit TFormExport(QWidget* parent = nullptr);

    void SetParams(const TExportParams& params);
    TExportParams GetParams() const;
    // The chosen type's extension with its dot (".png").
    std::string GetExtension() const;

private:
    void ComboTypeClick();
    void ComboNameClick();
    void CheckCSVClick();
    void RebuildCsvList();
    void StoreCsvChecks();
    void BtnOptClick();

    QComboBox* ComboType = nullptr;
    QStackedWidget* Notebook = nullptr;
    QComboBox* ComboName = nullptr;
    QLineEdit* EditPre = nullptr;
    QComboBox* ComboExt = nullptr;
    QPushButton* BtnOpt = nullptr;
    QCheckBox* CheckAlpha = nullptr;
    QCheckBox* CheckTrim = nullptr;
    QSpinBox* SpinDigits = nullptr;
    QSpinBox* SpinStart = nullptr;
    QSpinBox* SpinCol = nullptr;
    QSpinBox* SpinPad = nullptr;
    QCheckBox* CheckCSV = nullptr;
    QListWidget* ListCsv = nullptr;
    uint32_t FCsvChecks[2] = {0, 0};
    TExportFormatOptions FFormats;
    TDIBSurface* FSource = nullptr;
    bool FRebuilding = false;
};

// The options dialog of the type ext names (".png"), preset from f and storing into f on OK; false on
// Cancel. source (may be nullptr): the JPEG preview, the cursor's hot-spot range, the native depth.
bool RunExportFormatOptions(QWidget* parent, const std::string& ext, TExportFormatOptions& f,
                            TDIBSurface* source);

// Shows the window modally over parent. params always take the window's state (the caller stores
// it also after Cancel); the result is true on OK.
bool ExecuteFormExport(QWidget* parent, TExportParams& params);

} // namespace vell
