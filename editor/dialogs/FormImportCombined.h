#pragma once
// One image, from a file or the clipboard, and how to cut it into frames: by the number of columns
// and rows or by the size of a piece, with the cut lines shown over the image. A cut over the limits
// is refused on OK with the reason, and the window stays open.
#include <cstdint>
#include <memory>
#include <string>

#include "editor/pipelines/ImportCombined.h"
#include "platform/Geometry.h"
#include "services/ui/FormLang.h"

class QAction;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTabWidget;

namespace vell {

class TDIBSurface;

struct TImportCombinedParams {
    // In only: the open dialog's filter ("description|masks|...").
    std::string OpenFilter;
    // The folder the open dialog starts in, and the one it was left in.
    std::string Folder;
    // Out: where the image came from; the path of a file source.
    TImportSourceKind SourceKind = TImportSourceKind::None;
    std::string SourcePath;
    // Out: the picture shown (what a clipboard source is cut from) and the AVI frame of a clip.
    std::shared_ptr<TDIBSurface> Source;
    TAviChoice Avi;
    // Out: the piece size, each side 1 .. the image's.
    int32_t PieceWidth = 0;
    int32_t PieceHeight = 0;
};

class TFormImportCombined : public TFormLang {
    Q_OBJECT
public:
    explicit TFormImportCombined(QWidget* parent = nullptr);
    ~TFormImportCombined() override;

    void SetParams(const TImportCombinedParams& params);
    TImportCombinedParams GetParams() const;

    // Loads the picture; false (the earlier picture kept) when there is none: an empty clipboard,
    // a cancelled choice, or a file that cannot be read (its reason shown in a box).
    bool LoadSource(TImportSourceKind kind, const std::string& path);
    bool HasSource() const;
    // The spins clamped to 1 .. the image's width and height (x: width or columns).
    TPoint GetPieceSize() const;
    TPoint GetDivisions() const;
    // The cut's frame count, as status panel 1 shows it.
    int64_t FrameCount() const;

    QAction* actFile = nullptr;
    QAction* actClip = nullptr;
    QAction* actOk = nullptr;
    void UpdateActions();
    // Refuses a cut past the limits with the reason; the window stays.
    void accept() override;

    // The picture at 1:1 with the cut lines inverted over it.
    QWidget* PaintBox() const;

private:
    class TSheetView;
    // Keeps the other page's spins and the frame count in step with the page being edited.
    void UpdateGrid();

    QTabWidget* PageControl = nullptr;
    QSpinBox* SpinX = nullptr;
    QSpinBox* SpinY = nullptr;
    QSpinBox* SpinWd = nullptr;
    QSpinBox* SpinHt = nullptr;
    QScrollArea* ScrollBox = nullptr;
    TSheetView* FPaintBox = nullptr;
    QLabel* StatusSize = nullptr;
    QLabel* StatusFrames = nullptr;
    QPushButton* FOkButton = nullptr;
    std::string FOpenFilter;
    std::string FFolder;
    TImportSourceKind FKind = TImportSourceKind::None;
    std::string FPath;
    std::shared_ptr<TDIBSurface> FSource;
    TAviChoice FAvi;
    bool FUpdating = false;
};

// Shows the dialog modally over parent; on OK params take the choice and the result is true.
bool ExecuteFormImportCombined(QWidget* parent, TImportCombinedParams& params);

} // namespace vell
