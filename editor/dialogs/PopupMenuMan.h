#pragma once
// The canvas context menu the user defines: a flat list of entries (commands, separators, groups that
// open a submenu of the entries after them), kept in popup.ini in the user data folder, one comma list
// per line: action name, caption, child count.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QMenu;

namespace vell {

struct TPopupMenuData {
    QAction* Action = nullptr;
    // Empty: the action's own caption; "-" a separator.
    std::string Caption;
    // For a top-level entry: how many of the following entries make its submenu.
    int32_t ChildCount = 0;
};

// One node of the editing tree: Data is the action's index in the action table, -1 for a group, -2 for a
// separator; Text is what the tree shows. Only top-level nodes have children.
struct TPopupNode {
    int32_t Data = -1;
    std::string Text;
    std::vector<TPopupNode> Children;
    bool operator==(const TPopupNode&) const = default;
};

class TPopupMenuMan {
public:
    // actions is the main window's whole action table (found by object name); it must exist before the
    // manager does, or every line of the file would be dropped. Loads fileName, or the built-in
    // definition when the file does not exist; an empty fileName keeps the built-in one and never writes.
    TPopupMenuMan(std::vector<QAction*> actions, std::string fileName);
    // Writes the file when the definition changed during the run (or there was none), so a run that
    // changed nothing leaves another instance's menu alone. A failed write is reported on standard error.
    ~TPopupMenuMan();
    TPopupMenuMan(const TPopupMenuMan&) = delete;
    TPopupMenuMan& operator=(const TPopupMenuMan&) = delete;

    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    const TPopupMenuData& Items(int32_t index) const { return FItems.at(static_cast<size_t>(index)); }
    // Replaces the definition; refused (false, nothing changed) when a caption holds a control character.
    bool SetItems(std::vector<TPopupMenuData> items);
    void Clear();
    bool Changed() const { return FChanged; }

    // By object name, without regard to ASCII case; nullptr when none.
    QAction* FindAction(std::string_view name) const;
    // The entry's caption, or its action's (without the shortcut text).
    std::string DisplayCaption(const TPopupMenuData& item) const;
    // Replaces the menu's contents by the definition.
    void BuildMenu(QMenu& menu) const;
    // The definition as the editing tree shows it: the top-level entries, each group with the entries of
    // its submenu (walked as BuildMenu walks them).
    std::vector<TPopupNode> ToTreeNodes() const;
    // Replaces the definition by the tree's: an action entry keeps the caption shown as its own, a
    // separator gets "-", a group its text. False (nothing changed) for a caption the file cannot hold.
    bool FromTreeNodes(const std::vector<TPopupNode>& nodes);
    // The tree's text of a separator.
    static std::string SeparatorText();

    // Writes the file now (through a temporary file; nothing without a file name); raises on failure.
    void Save() const;

    // A caption the one-line file can hold: no control characters.
    static bool ValidCaption(std::string_view caption);
    // The comma list of one line, and one item written for it.
    static std::vector<std::string> SplitCommaList(std::string_view line);
    static std::string CommaItem(std::string_view item);

private:
    void Load();
    void LoadDefault();
    std::string NameOf(const QAction* action) const;

    std::vector<QAction*> FActions;
    // Their names, taken at the start: the actions may be gone when the file is written at exit.
    std::vector<std::string> FNames;
    std::string FFileName;
    std::vector<TPopupMenuData> FItems;
    bool FChanged = false;
};

} // namespace vell
