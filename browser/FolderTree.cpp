/*
 * A Qt item model over a tree of folders that is read piece by piece. Each valid index carries a
 * pointer to its TNode; the invisible FRoot stands for the invalid index and has "/" as its one
 * child. Once the model is built, rows change only in Update, which takes the wanted names from
 * ReadNames and announces each change to the views. IndexOf and Refresh set FPinned before they
 * read, because ReadNames uses it to keep hidden folders on the way to the shown one.
 */
#include "browser/FolderTree.h"

#include "platform/PathBytes.h"

#include <QFileIconProvider>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unordered_set>

namespace vell {

namespace {

// "/" already ends in a slash: "/" and "usr" give "/usr", "/usr" and "lib" give "/usr/lib".
std::string ChildPath(const std::string& parent, const std::string& name) {
    return parent == "/" ? "/" + name : parent + "/" + name;
}

// "/a/b" gives "a", "b".
std::vector<std::string> Components(const std::string& folder) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < folder.size()) {
        // After the last slash find returns npos, which min cuts to the size. Empty parts are
        // dropped, so "/" gives no components at all.
        const size_t end = std::min(folder.find('/', at), folder.size());
        if (end > at) parts.push_back(folder.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// Owns the handle for one reading and closes it on every way out. Get is null when the folder
// could not be opened; copying is ruled out because two owners would close it twice.
class TDir {
public:
    explicit TDir(const std::string& path) : FDir(::opendir(path.c_str())) {}
    ~TDir() {
        if (FDir) ::closedir(FDir);
    }
    TDir(const TDir&) = delete;
    TDir& operator=(const TDir&) = delete;
    DIR* Get() const { return FDir; }

private:
    DIR* FDir;
};

} // namespace

TFolderTreeModel::TFolderTreeModel(QObject* parent) : QAbstractItemModel(parent) {
    // Digits compare as numbers, so "img2" comes before "img10".
    FCollator.setNumericMode(true);
    FCollator.setCaseSensitivity(Qt::CaseInsensitive);
    FIcon = QFileIconProvider().icon(QFileIconProvider::Folder);
    auto top = std::make_unique<TNode>();
    top->Name = "/";
    top->Path = "/";
    top->Parent = &FRoot;
    FRoot.Children.push_back(std::move(top));
    // FRoot counts as read, so canFetchMore is false for it and no view makes the model read it as
    // a folder.
    FRoot.Read = true;
}

TFolderTreeModel::~TFolderTreeModel() = default;

// The pointer is valid as long as its node lives; Update frees a node, with all below it, when its
// folder is gone.
TFolderTreeModel::TNode* TFolderTreeModel::NodeOf(const QModelIndex& index) const {
    if (!index.isValid()) return const_cast<TNode*>(&FRoot);
    return static_cast<TNode*>(index.internalPointer());
}

// Searched each time, since a stored row would go stale whenever Update inserts or removes a
// sibling. FRoot has no Parent and must not be passed; IndexOfNode sorts it out beforehand.
int32_t TFolderTreeModel::RowOf(const TNode* node) const {
    const auto& siblings = node->Parent->Children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == node) return static_cast<int32_t>(i);
    return -1;
}

QModelIndex TFolderTreeModel::IndexOfNode(TNode* node) const {
    if (!node || node == &FRoot) return {};
    return createIndex(RowOf(node), 0, node);
}

// Looks only at children already in memory and compares names byte for byte.
TFolderTreeModel::TNode* TFolderTreeModel::Child(const TNode* node, const std::string& name) {
    for (const auto& child : node->Children)
        if (child->Name == name) return child.get();
    return nullptr;
}

std::vector<std::string> TFolderTreeModel::ReadNames(const TNode& node) const {
    // The shown folder's name at this level, when it lies below node.
    std::string pinned;
    const std::string head = node.Path == "/" ? node.Path : node.Path + "/";
    // With "/home/u/.cfg" pinned, node "/home" gives "u" and "/home/u" gives ".cfg". At the last
    // part find returns npos and substr stops at the end. For the pinned folder itself, or one off
    // its path, pinned stays empty.
    if (FPinned.size() > head.size() && FPinned.compare(0, head.size(), head) == 0)
        pinned = FPinned.substr(head.size(), FPinned.find('/', head.size()) - head.size());
    std::vector<std::pair<QString, std::string>> names;
    bool pinnedSeen = false;
    // A folder that cannot be opened skips the loop and has no names, apart from a pinned one
    // added below.
    const TDir dir(node.Path);
    while (dir.Get()) {
        const dirent* entry = ::readdir(dir.Get());
        if (!entry) break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (name[0] == '.' && name != pinned) continue;
        bool folder = entry->d_type == DT_DIR;
        // Links to folders are listed as the folders; so is what the file system does not type.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
            folder = IsFolder(ChildPath(node.Path, name));
        if (!folder) continue;
        pinnedSeen = pinnedSeen || name == pinned;
        names.emplace_back(PathText(name), name);
    }
    // A folder that may be passed but not listed still leads to the shown one.
    if (!pinned.empty() && !pinnedSeen && IsFolder(ChildPath(node.Path, pinned)))
        names.emplace_back(PathText(pinned), pinned);
    // Names the collator holds equal, such as "Doc" and "doc", are ordered by their bytes. Two
    // readings thus put the same names in the same order, which Update relies on.
    std::sort(names.begin(), names.end(), [this](const auto& a, const auto& b) {
        const int order = FCollator.compare(a.first, b.first);
        return order != 0 ? order < 0 : a.second < b.second;
    });
    std::vector<std::string> result;
    result.reserve(names.size());
    for (auto& name : names)
        result.push_back(std::move(name.second));
    return result;
}

// Nodes whose folders are still there are kept, not rebuilt, so their subtrees and the views'
// indexes to them survive.
void TFolderTreeModel::Update(TNode* node) {
    const std::vector<std::string> names = ReadNames(*node);
    // Set before rows are announced, so a view that asks canFetchMore while it handles the
    // insertion gets false. A folder without subfolders, or an unreadable one, counts as read too.
    node->Read = true;
    const QModelIndex parent = IndexOfNode(node);
    const auto makeNode = [node](const std::string& name) {
        auto child = std::make_unique<TNode>();
        child->Name = name;
        child->Path = ChildPath(node->Path, name);
        child->Parent = node;
        return child;
    };
    // The first reading goes in as one insertion instead of one for each row.
    if (node->Children.empty()) {
        if (names.empty()) return;
        beginInsertRows(parent, 0, static_cast<int>(names.size()) - 1);
        for (const std::string& name : names)
            node->Children.push_back(makeNode(name));
        endInsertRows();
        return;
    }
    const std::unordered_set<std::string> present(names.begin(), names.end());
    // From the last row up, so that an erase does not shift rows still to be checked.
    for (int32_t row = static_cast<int32_t>(node->Children.size()) - 1; row >= 0; --row) {
        if (present.count(node->Children[row]->Name)) continue;
        beginRemoveRows(parent, row, row);
        node->Children.erase(node->Children.begin() + row);
        endRemoveRows();
    }
    // What is left is in the order of names: each new name goes in at its own place.
    for (size_t row = 0; row < names.size(); ++row) {
        // With children "a", "c" and names "a", "b", "c", row 1 holds "c" instead of "b", so "b"
        // goes in there and row 2 then fits.
        if (row < node->Children.size() && node->Children[row]->Name == names[row]) continue;
        beginInsertRows(parent, static_cast<int>(row), static_cast<int>(row));
        node->Children.insert(node->Children.begin() + static_cast<std::ptrdiff_t>(row),
                              makeNode(names[row]));
        endInsertRows();
    }
}

// Goes down from "/" one name at a time and reads a folder only when the next name is not among
// its known children. A folder read earlier is thus read again when the wanted one was made since
// or is hidden.
QModelIndex TFolderTreeModel::IndexOf(const std::string& folder) {
    if (folder.empty() || folder[0] != '/' || !IsFolder(folder)) return {};
    FPinned = folder;
    TNode* node = FRoot.Children.front().get();
    for (const std::string& name : Components(folder)) {
        TNode* child = node->Read ? Child(node, name) : nullptr;
        if (!child) {
            Update(node);
            child = Child(node, name);
        }
        // Not listed even after a fresh reading, for instance because it was removed meanwhile.
        if (!child) return {};
        node = child;
    }
    return IndexOfNode(node);
}

std::string TFolderTreeModel::Path(const QModelIndex& index) const {
    return index.isValid() ? NodeOf(index)->Path : std::string();
}

// For "/a/b" it brings "/", then "/a", then "/a/b" up to date, and stops where a folder is no
// longer listed. The next node is looked up only after Update, which may have freed it.
void TFolderTreeModel::Refresh(const std::string& folder) {
    FPinned = folder;
    TNode* node = FRoot.Children.front().get();
    const std::vector<std::string> names = Components(folder);
    for (size_t i = 0; node; ++i) {
        if (node->Read) Update(node);
        node = i < names.size() ? Child(node, names[i]) : nullptr;
    }
}

void TFolderTreeModel::RefreshAt(const QModelIndex& index) {
    TNode* node = NodeOf(index);
    // FRoot must stay out: its Path is empty, so Update would not find "/" among the names and
    // would remove the top row.
    if (node != &FRoot && node->Read) Update(node);
}

QModelIndex TFolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const TNode* node = NodeOf(parent);
    if (column != 0 || row < 0 || row >= static_cast<int>(node->Children.size())) return {};
    return createIndex(row, 0, node->Children[row].get());
}

// For "/" the parent is FRoot, which IndexOfNode turns into the invalid index, as Qt expects of a
// top item.
QModelIndex TFolderTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    return IndexOfNode(NodeOf(child)->Parent);
}

int TFolderTreeModel::rowCount(const QModelIndex& parent) const {
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0) return 0;
    return static_cast<int>(NodeOf(parent)->Children.size());
}

int TFolderTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant TFolderTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const TNode* node = NodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
        // Text for display only; callers that need the folder itself take its bytes from Path.
        return PathText(node->Name);
    case Qt::ToolTipRole:
        return PathText(node->Path);
    case Qt::DecorationRole:
        return FIcon;
    default:
        return {};
    }
}

bool TFolderTreeModel::hasChildren(const QModelIndex& parent) const {
    const TNode* node = NodeOf(parent);
    // Unread: it may have some; the expander goes once it is read and has none.
    return !node->Read || !node->Children.empty();
}

bool TFolderTreeModel::canFetchMore(const QModelIndex& parent) const {
    return !NodeOf(parent)->Read;
}

// Views call this when canFetchMore says so. Update sets Read, so each folder is fetched this way
// once; later changes come in through Refresh, RefreshAt or IndexOf.
void TFolderTreeModel::fetchMore(const QModelIndex& parent) {
    TNode* node = NodeOf(parent);
    if (!node->Read) Update(node);
}

} // namespace vell
