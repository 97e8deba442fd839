#pragma once
// The browser's folder bookmarks: an ordered list of folders with a caption and a subfolder option,
// kept in bookmark.ini of the user data folder. The file is written after every change, so browsers
// running side by side do not undo each other's lists when they close.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vell {

// What a jump does with Include Subfolder.
enum TBookmarkSub : uint8_t { bsKeep = 0, bsInclude = 1, bsExclude = 2 };

struct TBookmark {
    std::string Caption;
    std::string Folder;
    uint8_t Sub = bsKeep;
    bool operator==(const TBookmark&) const = default;
};

// A folder as bookmarks compare it: absolute, without "." and ".." parts and without a trailing "/".
// Names are case-sensitive here, so the comparison is exact.
std::string NormalFolder(const std::string& folder);

class TBookmarkManager {
public:
    TBookmarkManager() = default;
    TBookmarkManager(const TBookmarkManager& other) { Assign(other); }
    TBookmarkManager& operator=(const TBookmarkManager& other) {
        if (this != &other) Assign(other);
        return *this;
    }

    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    // nullptr outside the range.
    TBookmark* Item(int32_t index) const;
    // Appends an empty bookmark.
    TBookmark& Add();
    void Delete(int32_t index);
    // The bookmark at from goes to to; those between shift by one.
    void Move(int32_t from, int32_t to);
    void Exchange(int32_t a, int32_t b);
    void Clear() { FItems.clear(); }
    // The first bookmark of folder (NormalFolder on both sides), nullptr when none.
    TBookmark* FindByFolder(const std::string& folder) const;
    int32_t IndexOf(const TBookmark* bookmark) const;
    // Copies of every bookmark of other, in order.
    void Assign(const TBookmarkManager& other);
    // Reorders the list to order, a permutation of the indices (order[i]: the old index of the new i).
    void Reorder(const std::vector<int32_t>& order);
    bool SameAs(const TBookmarkManager& other) const;

private:
    std::vector<std::unique_ptr<TBookmark>> FItems;
};

// UserDataFolder + "bookmark.ini"; "" before the data folder is known.
std::string BookmarkFileName();

// Reads the list from fileName: Path%d from 0 up to the first missing key (empty ones are skipped),
// Name%d (default the folder), Sub%d (default 0, other values read as 0). When [Common] Used is not
// set and no bookmark was read, the desktop and documents folders are added. Raises when the file
// exists but cannot be read.
void LoadBookmarks(TBookmarkManager& list, const std::string& fileName);
// Writes the list to fileName (its other sections kept), with [Common] Used set. Raises on failure
// and leaves the file as it was.
void SaveBookmarks(const TBookmarkManager& list, const std::string& fileName);

} // namespace vell
