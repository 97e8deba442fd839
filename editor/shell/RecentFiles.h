#pragma once
// The recent-files list: at most eight full paths, newest first, kept in the settings section
// History as H1 to H8. Only files that opened are added; the file commands build their menu on it.
// Paths are bytes: a UTF-8 one is stored as it is, any other as a file URL (StoredPathText).
#include <set>
#include <string>
#include <vector>

namespace vell {

constexpr int RecentFilesMax = 8;

class TRecentFiles {
public:
    // Moves path to the front (paths compare exactly), dropping the oldest beyond the maximum.
    void Add(const std::string& path);
    void Remove(const std::string& path);
    void Clear();
    const std::vector<std::string>& Items() const { return FItems; }

    // H1..H8 of section History; empty values are skipped.
    void LoadFromSettings();
    // Another editor may have saved its own list meanwhile: the files this list took since it was loaded
    // go to the front of the list the section holds now, the ones it removed leave it, the rest stay.
    // Nothing is written when this list changed nothing; once cleared, the section keeps only what this
    // list took since.
    void SaveToSettings() const;

private:
    std::vector<std::string> FItems;
    std::set<std::string> FAdded, FRemoved; // since loaded
    bool FCleared = false;
};

} // namespace vell
