#pragma once
// The folder tree of the browser's left panel: every folder from "/" down, read as the file system gives
// the names (bytes, not necessarily UTF-8), so a folder whose name is not UTF-8 is listed and entered like
// any other; its name is shown with U+FFFD where bytes are not UTF-8. A folder's subfolders are read when
// it is first expanded or reached, and read again by Refresh. Hidden folders (a name starting with ".")
// are left out, except the one the window shows and the folders above it.
#include <QAbstractItemModel>
#include <QCollator>
#include <QIcon>

#include <memory>
#include <string>
#include <vector>

namespace vell {

class TFolderTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TFolderTreeModel(QObject* parent = nullptr);
    ~TFolderTreeModel() override;

    // The item of folder (absolute, without "." or ".." parts), reading the folders on the way down and
    // keeping it listed even when hidden; invalid when it is not a folder.
    QModelIndex IndexOf(const std::string& folder);
    // The folder's path as bytes; "" for an invalid index.
    std::string Path(const QModelIndex& index) const;
    // Reads again the subfolders of folder and of every folder above it that were read: folders made
    // since get rows, folders gone lose theirs.
    void Refresh(const std::string& folder);
    // Reads again the subfolders of the folder at index when they were read.
    void RefreshAt(const QModelIndex& index);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    struct TNode {
        std::string Name;
        std::string Path;
        TNode* Parent = nullptr;
        std::vector<std::unique_ptr<TNode>> Children;
        bool Read = false;
    };

    TNode* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOfNode(TNode* node) const;
    int32_t RowOf(const TNode* node) const;
    // The names of the subfolders of node, in the order shown.
    std::vector<std::string> ReadNames(const TNode& node) const;
    // Brings node's rows in line with the folder's subfolders.
    void Update(TNode* node);
    // The child of node named name, nullptr when none.
    static TNode* Child(const TNode* node, const std::string& name);

    TNode FRoot;
    // The folder the window shows: it and the folders above it stay listed even when hidden.
    std::string FPinned;
    QCollator FCollator;
    QIcon FIcon;
};

} // namespace vell
