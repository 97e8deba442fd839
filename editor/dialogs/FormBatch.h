#pragma once
// The batch conversion window: input files of a folder, an output folder and type, an overwrite policy
// and the conversion options; Convert runs the engine on a thread of its own while the window shows the
// log and stays responsive, Abort stops it within one file, and the window cannot close before the
// run has ended. Reads and writes no setting: the caller keeps the choices from one window to the next.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "editor/pipelines/BatchConv.h"
#include "services/ui/FormLang.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QThread;
class QToolButton;
class QWidget;

namespace vell {

struct TBatchParams {
    // Absolute folders; a folder that does not exist is replaced by the current one.
    std::string InputFolder;
    std::string OutputFolder;
    // Index into the 13 output types (0 the native type).
    int32_t OutputType = 0;
    // 0 ask, 1 skip, 2 write over.
    int32_t Policy = 0;
    // As the engine takes them; the first values are the window's first choices.
    TBatchResample Resample;
    TBatchColor Color;
    std::string PaletteFile;
    bool PaletteMatch = false;
    bool GifOptimize = false;
    bool GifInterlace = false;
    // Lines joined by CR LF.
    std::string GifComment;
    int32_t JpegQuality = 70;
    bool JpegProgressive = true;
    bool TgaCompress = false;
    // Index of the native compression list (0 none, 1 lossy), its level and code.
    int32_t CompIndex = 0;
    int32_t CompLevel = 70;
    int32_t Code = 0;
};

// The 13 output types in list order: description and mask ("*.vel").
int32_t BatchOutputTypeCount();
const char* BatchOutputTypeName(int32_t index);
const char* BatchOutputTypeMask(int32_t index);
// The entry of the depth list (0 unchanged, then 1, 4, 8, 15, 16 and 24 bits) and back.
int32_t BatchDepthEntry(const TBatchColor& color);
void SetBatchDepthEntry(TBatchColor& color, int32_t entry);

class TFormBatch : public TFormLang {
    Q_OBJECT
public:
    explicit TFormBatch(QWidget* parent = nullptr);
    ~TFormBatch() override;

    void SetParams(const TBatchParams& params);
    TBatchParams GetParams() const;

    bool Converting() const { return FConverting; }
    // Workers of the engine (0 as many as the cores allow); tests pin it.
    int32_t ThreadCount = 0;

    // The folder the input list shows; the file list is refilled.
    void SetInputFolder(const std::string& folder);
    void SetOutputFolder(const std::string& folder);
    std::string InputFolder() const { return FInputFolder; }
    std::string OutputFolder() const { return FOutputFolder; }

    // Convert, as the button does; the run goes on after the call returns.
    void btnRunClick();
    void btnAbortClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QWidget* MakeInputPage();
    QWidget* MakeOutputPage();
    QWidget* MakeOptionsPage();
    void FillFolderList(QListWidget* list, const std::string& folder);
    void FillFileList();
    void FolderActivated(QListWidgetItem* item, bool input);
    void Browse(bool input);
    void ComboResampleClick();
    void ComboDepthClick();
    void ComboTransClick();
    void ComboGalCompClick();
    void ChoosePaletteFile();
    std::unique_ptr<TBatchConv> BuildEngine();
    void AddLog(const QString& line, int32_t percent);
    // Asks the overwrite question on the interface thread; the answer as the message box gives it.
    int32_t ConfirmOverwrite(const std::string& path);
    void SetRunning(bool running);
    void RunFinished(const QString& error);

    QTabWidget* PageControl1 = nullptr;
    QPushButton* btnClose = nullptr;
    // Input page.
    QLineEdit* EditInpFolder = nullptr;
    QListWidget* DirInp = nullptr;
    QListWidget* FileList = nullptr;
    QComboBox* Filter = nullptr;
    QPushButton* btnInpBrowse = nullptr;
    QPushButton* btnInpDirSame = nullptr;
    // Output page.
    QLineEdit* EditOutFolder = nullptr;
    QListWidget* DirOut = nullptr;
    QComboBox* FilterOut = nullptr;
    QComboBox* ComboOver = nullptr;
    QPushButton* btnRun = nullptr;
    QPushButton* btnAbort = nullptr;
    QProgressBar* Progress = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QPushButton* btnOutBrowse = nullptr;
    QPushButton* btnOutDirSame = nullptr;
    // Options page.
    QComboBox* ComboResample = nullptr;
    QWidget* PanelSize = nullptr;
    QSpinBox* EditWidth = nullptr;
    QSpinBox* EditHeight = nullptr;
    QWidget* PanelPercent = nullptr;
    QSpinBox* EditPercent = nullptr;
    QCheckBox* CheckSmooth = nullptr;
    QComboBox* ComboDepth = nullptr;
    QCheckBox* CheckGray = nullptr;
    QCheckBox* CheckDither = nullptr;
    QLabel* LabelPal = nullptr;
    QWidget* PanelPal = nullptr;
    QLineEdit* EditPal = nullptr;
    QCheckBox* CheckPalMatch = nullptr;
    QCheckBox* CheckAlpha = nullptr;
    QComboBox* ComboTrans = nullptr;
    QWidget* PanelTrans = nullptr;
    QSpinBox* EditTrans = nullptr;
    QCheckBox* CheckGif = nullptr;
    QCheckBox* CheckInt = nullptr;
    QPlainTextEdit* MemoGif = nullptr;
    QSpinBox* EditJpegQ = nullptr;
    QCheckBox* CheckProg = nullptr;
    QCheckBox* CheckComp = nullptr;
    QGroupBox* GroupGal = nullptr;
    QComboBox* ComboGalComp = nullptr;
    QSpinBox* EditGalQ = nullptr;
    QLineEdit* EditGalCode = nullptr;

    std::string FInputFolder;
    std::string FOutputFolder;
    bool FConverting = false;
    // Set by Abort and by Cancel of the overwrite question; read by the engine's thread.
    std::atomic<bool> FAbort{false};
    std::unique_ptr<TBatchConv> FConv;
    QThread* FThread = nullptr;
};

// Shows the window modally over parent, starting from params; when it closes params take the choices
// (the window has no Cancel: the choices are kept however it closes).
void ExecuteFormBatch(QWidget* parent, TBatchParams& params);

} // namespace vell
