#pragma once
// Folder change notifications: an inotify instance read on the thread that made the watch (the
// interface thread) through a QSocketNotifier, so no thread ever waits on another. Reported: files and
// folders created, deleted or moved in or out, files closed after writing (a file rewritten in place),
// attribute changes, and the watched folder itself deleted or moved. With subfolders every folder below
// is watched too, folders made later included; symbolic links to folders are not followed.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

class QSocketNotifier;

namespace vell {

class TFolderWatch {
public:
    TFolderWatch();
    ~TFolderWatch();
    TFolderWatch(const TFolderWatch&) = delete;
    TFolderWatch& operator=(const TFolderWatch&) = delete;

    // Watches folder (and every folder below it when subfolders). False when the folder cannot be
    // watched at all; Incomplete() tells whether some folder below was left out.
    bool Start(const std::string& folder, bool subfolders);
    void Stop();
    // The folder is still watched (it was not deleted or moved away since Start).
    bool Watching() const;
    // Some folders are not watched: the system's watch limit (or WatchLimit) was reached, or inotify
    // could not be had at all. Changes there go unseen; the owner falls back to rescans.
    bool Incomplete() const { return FIncomplete; }
    const std::string& Folder() const { return FFolder; }
    bool Subfolders() const { return FSubfolders; }
    int32_t WatchCount() const { return static_cast<int32_t>(FPaths.size()); }

    // Most folders watched at once; 0 leaves it to the system.
    int32_t WatchLimit = 0;
    // Runs once for every batch of changes read, on the thread that called Start. The watch may be
    // stopped or destroyed from inside it. A lost batch (the kernel's queue overflowed) is reported too.
    std::function<void()> OnChange;

private:
    void Read();
    // Adds a watch on path and, with subfolders, on every real folder below it.
    void AddTree(const std::string& path);
    bool AddOne(const std::string& path);
    // Drops the watches of path and of every folder below it.
    void RemoveTree(const std::string& path);
    void Forget(int wd);

    int FFd = -1;
    std::unique_ptr<QSocketNotifier> FNotifier;
    std::string FFolder;
    bool FSubfolders = false;
    bool FIncomplete = false;
    int FRootWd = -1;
    std::unordered_map<int, std::string> FPaths;
    std::unordered_map<std::string, int> FWds;
    // Inside Read: a notifier stopped from OnChange is still emitting and may only go later.
    bool FReading = false;
    // Cleared by the destructor: Read knows whether OnChange destroyed this watch.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

} // namespace vell
