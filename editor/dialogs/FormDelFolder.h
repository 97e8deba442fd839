#pragma once
// The bookmark editor of the file dialogs: the folders in a list, to delete, clear, reorder and sort.
#include <string>

#include <QStringList>

#include "services/ui/FormLang.h"

class QAction;
class QTreeWidget;

namespace vell {

class TFormDelFolder : public TFormLang {
    Q_OBJECT
public:
    explicit TFormDelFolder(QWidget* parent = nullptr);

    // The folders as one text, one a line; empty lines are dropped.
    void SetParams(const std::string& folders);
    // CR LF joined.
    std::string GetParams() const;
    QStringList Folders() const;

    QAction* actDel = nullptr;
    QAction* actClr = nullptr;
    QAction* actUp = nullptr;
    QAction* actDown = nullptr;
    QAction* actSort = nullptr;
    QTreeWidget* List = nullptr;

    // Enables the actions by the list and its selection.
    void UpdateActions();

private:
    void Delete();
    void ClearAll();
    void Move(int step);
    void Sort();
    void SetFolders(const QStringList& folders, int select);
};

// Shows the editor over parent; folders takes the list however the form is closed.
void ExecuteFormDelFolder(QWidget* parent, std::string& folders);

} // namespace vell
