#pragma once
// The recent-files list: at most eight full paths, newest first, kept in the settings section
// History as H1 to H8. Only files that opened are added; the file commands build their menu on it.
// Paths are bytes: a UTF-8 one is stored as it is, any other as a file URL (StoredPathText).
#include <string>
#include <vector>

namespace vell {

constexpr int RecentFilesMax = 8;

class TRecentFiles {
public:
    // Moves path to the front (paths compare exactly), dropping the oldest beyond the maximum.
    void Add(const std::string& path);
    void Remove(const std::string& path);
    void Clear() { FItems.clear(); }
    const std::vector<std::string>& Items() const { return FItems; }

    // H1..H8 of section History; empty values are skipped.
    void LoadFromSettings();
    // Rewrites the section with the current list.
    void SaveToSettings() const;

private:
    std::vector<std::string> FItems;
};

} // namespace vell
