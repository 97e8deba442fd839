/*
 * Stores and fetches named byte blocks, choosing on each call between the clipboard of the GUI
 * layer and a process-local map when no GUI clipboard exists. Writes go through ClipboardChanged,
 * which drops the cached answers and raises the change count; the system clipboard is given the
 * same function to report changes made elsewhere. Cached checks and the change count register that
 * function before they answer, so what they return reflects the changes reported so far. The
 * stores are unlocked statics, which is why everything here belongs to one thread.
 */
#include "platform/Clipboard.h"

#include <map>

#include "platform/GuiLayer.h"

namespace vell {

namespace {

// The stand-in clipboard when there is no GUI application.
std::map<std::string, std::vector<uint8_t>>& LocalClipboard() {
    static std::map<std::string, std::vector<uint8_t>> store;
    return store;
}

TSystemClipboard* SystemClipboard() {
    TGuiLayer* gui = GuiLayer();
    return gui != nullptr ? gui->SystemClipboard() : nullptr;
}

// The answers of the cached checks, good until the clipboard changes.
struct TClipboardCache {
    std::map<std::string, bool> Answers;
    uint64_t Changes = 0;
};

TClipboardCache& Cache() {
    static TClipboardCache cache;
    return cache;
}

void ClipboardChanged() {
    Cache().Answers.clear();
    ++Cache().Changes;
}

// Follows the system clipboard's changes (again after an application was replaced, as tests do).
void WatchClipboard() {
    if (TSystemClipboard* clipboard = SystemClipboard()) clipboard->Watch(&ClipboardChanged);
}

} // namespace

// An item with an empty Whole is its own block. The returned pointer leads into items, so it is
// good only while that vector and its data stay untouched.
bool ClipboardItemBytes(const std::vector<TClipboardItem>& items, const TClipboardItem& item,
                        const uint8_t*& data, size_t& size) {
    data = nullptr;
    size = 0;
    if (item.Whole.empty()) {
        data = item.Data.data();
        size = item.Data.size();
        return true;
    }
    for (const TClipboardItem& whole : items) {
        // Parts are skipped as candidates, so a part of a part is never resolved and no cycle can
        // arise.
        if (whole.Format != item.Whole || !whole.Whole.empty()) continue;
        // Subtracting after the first test avoids the overflow that Offset + Length could have. In
        // a block of 100 bytes, offset 40 with length 60 passes and length 61 fails.
        if (item.Offset > whole.Data.size() || item.Length > whole.Data.size() - item.Offset) return false;
        data = whole.Data.data() + item.Offset;
        size = item.Length;
        return true;
    }
    return false;
}

std::string ClipboardMimeName(const std::string& format) {
    return "application/x-qt-windows-mime;value=\"" + format + "\"";
}

bool ClipboardHasFormat(const std::string& format) {
    if (TSystemClipboard* clipboard = SystemClipboard()) return clipboard->HasFormat(format);
    return LocalClipboard().count(format) != 0;
}

bool ClipboardGetData(const std::string& format, std::vector<uint8_t>& data) {
    data.clear();
    if (TSystemClipboard* clipboard = SystemClipboard()) return clipboard->GetData(format, data);
    auto it = LocalClipboard().find(format);
    if (it == LocalClipboard().end()) return false;
    data = it->second;
    return true;
}

void ClipboardSetData(std::vector<TClipboardItem> items) {
    ClipboardChanged();
    if (TSystemClipboard* clipboard = SystemClipboard()) {
        clipboard->SetData(std::move(items));
        return;
    }
    LocalClipboard().clear();
    // Parts are copied out first, because the second loop moves the whole blocks away and leaves
    // nothing to copy from. A part that cannot be resolved is stored as an empty block.
    for (const TClipboardItem& item : items)
        if (!item.Whole.empty()) {
            const uint8_t* part = nullptr;
            size_t size = 0;
            ClipboardItemBytes(items, item, part, size);
            LocalClipboard()[item.Format].assign(part, part + size);
        }
    for (TClipboardItem& item : items)
        if (item.Whole.empty()) LocalClipboard()[item.Format] = std::move(item.Data);
}

void ClipboardClear() {
    ClipboardChanged();
    if (TSystemClipboard* clipboard = SystemClipboard())
        clipboard->Clear();
    else
        LocalClipboard().clear();
}

bool ClipboardCachedCheck(const std::string& key, const std::function<bool()>& check) {
    WatchClipboard();
    auto& answers = Cache().Answers;
    if (const auto found = answers.find(key); found != answers.end()) return found->second;
    // Asking the owner may run events, a change among them: then the answer is already stale.
    const uint64_t before = Cache().Changes;
    const bool answer = check();
    // If the count moved during the check, the answer still goes to the caller but is not kept, so
    // the next call asks again.
    if (Cache().Changes == before) Cache().Answers[key] = answer;
    return answer;
}

bool ClipboardHasFormatCached(const std::string& format) {
    return ClipboardCachedCheck("\x01format:" + format, [&format] { return ClipboardHasFormat(format); });
}

uint64_t ClipboardChangeCount() {
    WatchClipboard();
    return Cache().Changes;
}

} // namespace vell
