#include "editor/shell/RecentFiles.h"

#include "platform/PathBytes.h"
#include "services/SettingsStore.h"

#include <algorithm>

namespace vell {

namespace {
constexpr const char* HistorySection = "History";
}

void TRecentFiles::Add(const std::string& path) {
    if (path.empty()) return;
    Remove(path);
    FItems.insert(FItems.begin(), path);
    if (FItems.size() > RecentFilesMax) FItems.resize(RecentFilesMax);
}

void TRecentFiles::Remove(const std::string& path) {
    FItems.erase(std::remove(FItems.begin(), FItems.end(), path), FItems.end());
}

void TRecentFiles::LoadFromSettings() {
    FItems.clear();
    TSettingsStore store;
    for (int i = 1; i <= RecentFilesMax; ++i) {
        const std::string path =
            PathOfStoredText(store.ReadString(HistorySection, "H" + std::to_string(i), ""));
        if (!path.empty() && std::find(FItems.begin(), FItems.end(), path) == FItems.end())
            FItems.push_back(path);
    }
}

void TRecentFiles::SaveToSettings() const {
    TSettingsStore store;
    store.EraseSection(HistorySection);
    for (size_t i = 0; i < FItems.size(); ++i)
        store.WriteString(HistorySection, "H" + std::to_string(i + 1), StoredPathText(FItems[i]));
}

} // namespace vell
