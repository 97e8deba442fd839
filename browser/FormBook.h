#pragma once
// The small dialog that adds or edits one folder bookmark: its caption, its folder (typed or picked)
// and what a jump to it does with Include Subfolder. Nothing is checked: a folder that does not exist
// is kept, and jumping to it does nothing.
#include "browser/Bookmarks.h"
#include "services/ui/FormLang.h"

#include <functional>
#include <string>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace vell {

// The texts of the subfolder options, by option.
QString BookmarkSubText(uint8_t sub);

class TFormBook : public TFormLang {
    Q_OBJECT
public:
    explicit TFormBook(const TBookmark& bookmark, QWidget* parent = nullptr);
    TBookmark Bookmark() const;
    // Shows the dialog; on OK bookmark takes its values and the answer is true.
    static bool Execute(TBookmark& bookmark, QWidget* parent);

    // Picks a folder starting at the one given; "" when cancelled. Tests answer.
    std::function<QString(const QString& start)> ChooseFolder;

private:
    void PickFolder();

    QLineEdit* EditCap = nullptr;
    QLineEdit* EditPath = nullptr;
    QComboBox* ComboSub = nullptr;
    QPushButton* btnFolder = nullptr;
    // The folder's bytes behind the text shown: what the user leaves of it keeps them.
    std::string FFolder;
};

// The folder picker of the browser: only an existing folder can be chosen; a symbolic link to a
// folder counts as that folder. "" when cancelled.
QString ChooseExistingFolder(QWidget* parent, const QString& start);

} // namespace vell
