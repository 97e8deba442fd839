/*
 * Interns colour tables behind numeric handles. Creating looks for an equal table first and adds a
 * reference to it; a new entry is made only when none matches. Releasing the last reference erases
 * the entry. One mutex guards the map, the reference counts and the handle counter.
 */
#include "raster/PaletteManager.h"

#include <algorithm>
#include <cstring>

namespace vell {

TPaletteHandle TPaletteManager::CreatePalette(const TRGBQuad* entries, int32_t count) {
    count = std::clamp(count, 0, 256);
    // A cheap sum that only rules tables out: the single colours (1, 2, 3) and (3, 2, 1) both give
    // 1 + 6 = 7, so the byte comparison below decides.
    int32_t key = count;
    for (int32_t i = 0; i < count; ++i)
        key += entries[i].rgbRed + entries[i].rgbGreen + entries[i].rgbBlue;

    std::lock_guard<std::mutex> guard(FLock);
    for (auto& [handle, item] : FItems) {
        // The fourth byte of each entry is compared too, though the key leaves it out.
        if (item->Key == key && item->Count == count &&
            std::memcmp(item->ColorTable.data(), entries, static_cast<size_t>(count) * 4) == 0) {
            ++item->RefCount;
            return handle;
        }
    }
    auto item = std::make_unique<TPaletteItem>();
    item->Key = key;
    item->Count = count;
    item->RefCount = 1;
    std::copy(entries, entries + count, item->ColorTable.begin());
    item->Handle = FNextHandle++;
    // 0 means no palette, so the counter skips it when it wraps.
    if (FNextHandle == 0) FNextHandle = 1;
    TPaletteHandle handle = item->Handle;
    FItems.emplace(handle, std::move(item));
    return handle;
}

void TPaletteManager::DeletePalette(TPaletteHandle& handle) {
    if (handle == 0) return;
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FItems.find(handle);
    if (it == FItems.end()) return;
    if (--it->second->RefCount <= 0) FItems.erase(it);
    handle = 0;
}

int32_t TPaletteManager::GetPaletteEntries(TPaletteHandle handle, TPaletteEntry* entries, int32_t maxCount) {
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FItems.find(handle);
    if (it == FItems.end()) return 0;
    int32_t n = std::min(maxCount, it->second->Count);
    for (int32_t i = 0; i < n; ++i) {
        const TRGBQuad& q = it->second->ColorTable[i];
        entries[i] = {q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
    }
    return n;
}

int32_t TPaletteManager::Count() {
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int32_t>(FItems.size());
}

TPaletteManager& PaletteManager() {
    // Never destroyed: surfaces in static storage may release palettes during exit.
    static TPaletteManager* const manager = new TPaletteManager;
    return *manager;
}

} // namespace vell
