#pragma once
// The ordered list of image files that become the frames of one image, and where images smaller than
// the largest one sit. Reads and writes no setting: the caller keeps the alignment between windows.
#include <cstdint>
#include <string>
#include <vector>

#include "editor/pipelines/ImportFiles.h"
#include "services/ui/FormLang.h"

class QAction;
class QComboBox;
class QPushButton;
class QTreeWidget;

namespace vell {

struct TImportMultiParams {
    // Full paths in list order.
    std::vector<std::string> Files;
    // paLeft, paCenter or paRight; paTop, paCenter or paBottom.
    TPlaceAlign HorzAlign = paCenter;
    TPlaceAlign VertAlign = paCenter;
    // In only: the open dialog's filter ("description|masks|...").
    std::string OpenFilter;
    // The folder the open dialog starts in, and the one it was left in.
    std::string Folder;
};

class TFormImportMulti : public TFormLang {
    Q_OBJECT
public:
    explicit TFormImportMulti(QWidget* parent = nullptr);

    void SetParams(const TImportMultiParams& params);
    TImportMultiParams GetParams() const;

    TPlaceAlign GetHorzAlign() const;
    TPlaceAlign GetVertAlign() const;
    std::vector<std::string> Files() const;
    // Appends paths in the order given (what the open dialog of Add does).
    void AddFiles(const std::vector<std::string>& paths);

    // The list's commands, enabled by the list's state (UpdateActions).
    QAction* actAdd = nullptr;
    QAction* actDel = nullptr;
    QAction* actClear = nullptr;
    QAction* actUp = nullptr;
    QAction* actDown = nullptr;
    QAction* actSort = nullptr;
    QAction* actOK = nullptr;
    void UpdateActions();
    // Only with files listed.
    void accept() override;

private:
    void actAddExecute();
    void actDelExecute();
    // up: each selected entry from the top swaps with the one above; else from the bottom downwards.
    void MoveSelected(bool up);
    void actSortExecute();

    QTreeWidget* ListView = nullptr;
    QComboBox* ComboHAlign = nullptr;
    QComboBox* ComboVAlign = nullptr;
    QPushButton* FOkButton = nullptr;
    std::string FOpenFilter;
    std::string FFolder;
};

// Shows the dialog modally over parent; on OK params take the choice and the result is true.
bool ExecuteFormImportMulti(QWidget* parent, TImportMultiParams& params);

} // namespace vell
