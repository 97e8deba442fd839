/*
 * Edits change the list in memory and are also recorded as sets of added and removed paths. Saving
 * replays that record onto the list stored by then, and loading starts a new record. A save leaves
 * the record standing, so a later one applies it again.
 */
#include "editor/shell/RecentFiles.h"

#include "platform/PathBytes.h"
#include "services/SettingsStore.h"

#include <algorithm>

namespace vell {

namespace {

constexpr const char* HistorySection = "History";

std::vector<std::string> ReadList(const TSettingsStore& store) {
    std::vector<std::string> items;
    // An empty slot does not end the read, and a duplicate keeps its first, newest place.
    for (int i = 1; i <= RecentFilesMax; ++i) {
        const std::string path =
            PathOfStoredText(store.ReadString(HistorySection, "H" + std::to_string(i), ""));
        if (!path.empty() && std::find(items.begin(), items.end(), path) == items.end()) items.push_back(path);
    }
    return items;
}

} // namespace

void TRecentFiles::Add(const std::string& path) {
    if (path.empty()) return;
    FItems.erase(std::remove(FItems.begin(), FItems.end(), path), FItems.end());
    FItems.insert(FItems.begin(), path);
    if (FItems.size() > RecentFilesMax) FItems.resize(RecentFilesMax);
    FAdded.insert(path);
    // The last action wins: no path is in both sets.
    FRemoved.erase(path);
}

void TRecentFiles::Remove(const std::string& path) {
    FItems.erase(std::remove(FItems.begin(), FItems.end(), path), FItems.end());
    FAdded.erase(path);
    FRemoved.insert(path);
}

void TRecentFiles::Clear() {
    FItems.clear();
    FAdded.clear();
    FRemoved.clear();
    FCleared = true;
}

void TRecentFiles::LoadFromSettings() {
    FItems = ReadList(TSettingsStore());
    FAdded.clear();
    FRemoved.clear();
    FCleared = false;
}

void TRecentFiles::SaveToSettings() const {
    if (FAdded.empty() && FRemoved.empty() && !FCleared) return;
    TSettingsStore store;
    std::vector<std::string> merged;
    // Walks FItems because the set is sorted by path, not by age. Loaded A, B, then C added and A
    // removed, with D, A, B stored now, gives C, D, B.
    for (const std::string& path : FItems)
        if (FAdded.count(path) != 0) merged.push_back(path);
    for (const std::string& path : FCleared ? std::vector<std::string>() : ReadList(store))
        if (FRemoved.count(path) == 0 && std::find(merged.begin(), merged.end(), path) == merged.end())
            merged.push_back(path);
    if (merged.size() > RecentFilesMax) merged.resize(RecentFilesMax);
    // Without this, a shorter list would leave old higher-numbered entries behind.
    store.EraseSection(HistorySection);
    for (size_t i = 0; i < merged.size(); ++i)
        store.WriteString(HistorySection, "H" + std::to_string(i + 1), StoredPathText(merged[i]));
}

} // namespace vell
