/*
 * Keeps an ordered list of bookmarked folders and stores it in an ini file under numbered keys.
 * LoadBookmarks rebuilds the list from the file, the manager's methods change it in memory only,
 * and SaveBookmarks writes it back numbered from 0 without gaps. The list owns each bookmark
 * through a unique_ptr, so a pointer to one survives moves and reordering but not Delete or
 * Assign.
 */
#include "browser/Bookmarks.h"

#include "platform/PathBytes.h"
#include "services/Folders.h"
#include "services/HashIni.h"
#include "services/Lang.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace vell {

namespace {

constexpr const char* BookmarkSection = "Bookmark";

std::string Numbered(const char* key, int32_t n) {
    return key + std::to_string(n);
}

} // namespace

std::string NormalFolder(const std::string& folder) {
    if (folder.empty()) return {};
    // Bytes throughout: a name that is not UTF-8 keeps every byte.
    return AbsoluteNormalPath(folder);
}

// The bounds check the other methods lean on: an index out of range gives null, which they treat
// as nothing to do.
TBookmark* TBookmarkManager::Item(int32_t index) const {
    return index >= 0 && index < Count() ? FItems[index].get() : nullptr;
}

TBookmark& TBookmarkManager::Add() {
    FItems.push_back(std::make_unique<TBookmark>());
    return *FItems.back();
}

void TBookmarkManager::Delete(int32_t index) {
    if (Item(index)) FItems.erase(FItems.begin() + index);
}

// The target is the index the item has afterwards. Moving 0 to 2 in A B C D first leaves B C D,
// then inserts to give B C A D.
void TBookmarkManager::Move(int32_t from, int32_t to) {
    if (!Item(from) || !Item(to) || from == to) return;
    auto item = std::move(FItems[from]);
    FItems.erase(FItems.begin() + from);
    FItems.insert(FItems.begin() + to, std::move(item));
}

void TBookmarkManager::Exchange(int32_t a, int32_t b) {
    if (Item(a) && Item(b)) std::swap(FItems[a], FItems[b]);
}

// Both sides are normalised, so different spellings of one path can match. The first match wins.
TBookmark* TBookmarkManager::FindByFolder(const std::string& folder) const {
    const std::string wanted = NormalFolder(folder);
    for (const auto& item : FItems)
        if (NormalFolder(item->Folder) == wanted) return item.get();
    return nullptr;
}

int32_t TBookmarkManager::IndexOf(const TBookmark* bookmark) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (FItems[i].get() == bookmark) return i;
    return -1;
}

// The copies are complete before the old items go, so assigning a list to itself works and a
// failed allocation leaves it unchanged.
void TBookmarkManager::Assign(const TBookmarkManager& other) {
    std::vector<std::unique_ptr<TBookmark>> items;
    for (const auto& item : other.FItems)
        items.push_back(std::make_unique<TBookmark>(*item));
    FItems = std::move(items);
}

void TBookmarkManager::Reorder(const std::vector<int32_t>& order) {
    std::vector<std::unique_ptr<TBookmark>> items;
    // A moved item leaves null behind, so a repeated index is skipped just like one out of range.
    // With A B C D, the order 2, 0, 2, 9 gives C A B D.
    for (int32_t index : order)
        if (Item(index)) items.push_back(std::move(FItems[index]));
    // Anything order left out keeps its place after the rest.
    for (auto& item : FItems)
        if (item) items.push_back(std::move(item));
    FItems = std::move(items);
}

bool TBookmarkManager::SameAs(const TBookmarkManager& other) const {
    return std::equal(FItems.begin(), FItems.end(), other.FItems.begin(), other.FItems.end(),
                      [](const auto& a, const auto& b) { return *a == *b; });
}

std::string BookmarkFileName() {
    // Joined without a separator, so UserDataFolder has to end with one.
    return UserDataFolder.empty() ? std::string() : UserDataFolder + "bookmark.ini";
}

void LoadBookmarks(TBookmarkManager& list, const std::string& fileName) {
    list.Clear();
    THashIniFile ini(fileName);
    // Reading stops at the first missing number: with Path0, Path1 and Path3 only two are read. An
    // empty path is skipped without ending the loop.
    for (int32_t n = 0; ini.ValueExists(BookmarkSection, Numbered("Path", n)); ++n) {
        const std::string folder = PathOfStoredText(ini.ReadString(BookmarkSection, Numbered("Path", n), ""));
        if (folder.empty()) continue;
        TBookmark& bookmark = list.Add();
        bookmark.Folder = folder;
        bookmark.Caption =
            ini.ReadString(BookmarkSection, Numbered("Name", n), PathText(folder).toStdString());
        const int32_t sub = ini.ReadInteger(BookmarkSection, Numbered("Sub", n), bsKeep);
        // Checked before narrowing, as a large number cut to one byte could pass for a valid
        // choice.
        bookmark.Sub = static_cast<uint8_t>(sub == bsInclude || sub == bsExclude ? sub : int32_t(bsKeep));
    }
    // Defaults are added only if nothing was loaded and the file was never saved, so a list the
    // user emptied stays empty.
    if (list.Count() > 0 || ini.ReadBool("Common", "Used", false)) return;
    const auto addDefault = [&list](QStandardPaths::StandardLocation location, const char* key) {
        // The desktop's user folders (XDG user-dirs), only those that are there: one set to the home
        // folder itself is how the desktop says the user has none of that kind.
        const QString folder = QStandardPaths::writableLocation(location);
        if (folder.isEmpty() || !QFileInfo(folder).isDir() || QDir(folder) == QDir::home()) return;
        TBookmark& bookmark = list.Add();
        bookmark.Folder = NormalFolder(QFile::encodeName(folder).toStdString());
        bookmark.Caption = LangOr("Browser", key, key);
    };
    addDefault(QStandardPaths::DesktopLocation, "Desktop");
    addDefault(QStandardPaths::DocumentsLocation, "MyDocuments");
}

void SaveBookmarks(const TBookmarkManager& list, const std::string& fileName) {
    THashIniFile ini(fileName);
    // Old entries go first: after saving three bookmarks over five, Path3 and Path4 would
    // otherwise come back on the next load.
    if (THashIniSec* section = ini.FindSection(BookmarkSection)) section->Clear();
    for (int32_t n = 0; n < list.Count(); ++n) {
        const TBookmark& bookmark = *list.Item(n);
        ini.WriteString(BookmarkSection, Numbered("Path", n), StoredPathText(bookmark.Folder));
        ini.WriteString(BookmarkSection, Numbered("Name", n), bookmark.Caption);
        ini.WriteInteger(BookmarkSection, Numbered("Sub", n), bookmark.Sub);
    }
    // Written for an empty list too; LoadBookmarks uses it to tell an emptied list from a first
    // run.
    ini.WriteBool("Common", "Used", true);
    try {
        ini.UpdateFile();
    } catch (...) {
        // The caller reports it; the destructor must not try again with a box of its own.
        ini.ClearDirty();
        throw;
    }
}

} // namespace vell
