#include "platform/FolderWatch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vell {

namespace {

constexpr uint32_t ChangeMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string Join(const std::string& folder, const char* name) {
    return folder == "/" ? folder + name : folder + '/' + name;
}

// The real folders directly inside path (symbolic links are not folders here).
std::vector<std::string> SubfoldersOf(const std::string& path) {
    std::vector<std::string> found;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            isDir = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir) found.push_back(Join(path, name));
    }
    ::closedir(dir);
    return found;
}

} // namespace

TFolderWatch::TFolderWatch() = default;

TFolderWatch::~TFolderWatch() {
    *FAlive = false;
    Stop();
}

bool TFolderWatch::Start(const std::string& folder, bool subfolders) {
    Stop();
    FFolder = folder;
    while (FFolder.size() > 1 && FFolder.back() == '/')
        FFolder.pop_back();
    FSubfolders = subfolders;
    FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FFd < 0) {
        // No instance left for this user: nothing can be watched.
        FIncomplete = true;
        return false;
    }
    AddTree(FFolder);
    const auto root = FWds.find(FFolder);
    if (root == FWds.end()) {
        const bool incomplete = FIncomplete;
        Stop();
        FIncomplete = incomplete;
        return false;
    }
    FRootWd = root->second;
    FNotifier = std::make_unique<QSocketNotifier>(FFd, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Read(); });
    return true;
}

void TFolderWatch::Stop() {
    if (FNotifier) {
        FNotifier->setEnabled(false);
        // Stopped from inside its own signal (OnChange): the notifier goes once the signal is done.
        if (FReading)
            FNotifier.release()->deleteLater();
        else
            FNotifier.reset();
    }
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    FRootWd = -1;
    FPaths.clear();
    FWds.clear();
    FIncomplete = false;
}

bool TFolderWatch::Watching() const {
    return FFd >= 0 && FRootWd >= 0;
}

bool TFolderWatch::AddOne(const std::string& path) {
    if (WatchLimit > 0 && static_cast<int32_t>(FPaths.size()) >= WatchLimit) {
        FIncomplete = true;
        return false;
    }
    // The folder itself may be a link the user chose; below it links are never followed.
    const uint32_t mask = ChangeMask | (path == FFolder ? 0 : IN_DONT_FOLLOW);
    const int wd = ::inotify_add_watch(FFd, path.c_str(), mask);
    if (wd < 0) {
        if (errno == ENOSPC || errno == ENOMEM) FIncomplete = true;
        return false;
    }
    // Walked again after lost events: look inside for folders made meanwhile. The same folder reached
    // by another path (a bind mount inside itself) is watched and walked once.
    if (const auto known = FPaths.find(wd); known != FPaths.end()) return known->second == path;
    FPaths[wd] = path;
    FWds[path] = wd;
    return true;
}

void TFolderWatch::AddTree(const std::string& path) {
    std::vector<std::string> pending{path};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        if (!AddOne(folder)) {
            if (FIncomplete) return; // the limit: every further folder would fail as well
            continue;
        }
        if (!FSubfolders) continue;
        for (std::string& sub : SubfoldersOf(folder))
            pending.push_back(std::move(sub));
    }
}

void TFolderWatch::RemoveTree(const std::string& path) {
    const std::string below = path + '/';
    std::vector<int> gone;
    for (const auto& [wd, watched] : FPaths)
        if (watched == path || watched.compare(0, below.size(), below) == 0) gone.push_back(wd);
    for (int wd : gone) {
        ::inotify_rm_watch(FFd, wd);
        Forget(wd);
    }
}

void TFolderWatch::Forget(int wd) {
    const auto it = FPaths.find(wd);
    if (it == FPaths.end()) return;
    const auto back = FWds.find(it->second);
    if (back != FWds.end() && back->second == wd) FWds.erase(back);
    FPaths.erase(it);
    if (wd == FRootWd) FRootWd = -1;
}

void TFolderWatch::Read() {
    alignas(inotify_event) char buffer[64 * 1024];
    bool changed = false;
    while (FFd >= 0) {
        const ssize_t length = ::read(FFd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: whatever they were, the owner rescans; folders made meanwhile
                // still need their watches.
                changed = true;
                if (FSubfolders && FRootWd >= 0) AddTree(FFolder);
                continue;
            }
            const auto watched = FPaths.find(event->wd);
            if (event->mask & IN_IGNORED) {
                if (event->wd == FRootWd) changed = true;
                Forget(event->wd);
                continue;
            }
            if (watched == FPaths.end()) continue; // a watch already dropped
            changed = true;
            if (event->wd == FRootWd && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
                // The folder is gone from where it was shown: stop watching it wherever it went.
                for (const auto& entry : FPaths)
                    ::inotify_rm_watch(FFd, entry.first);
                FPaths.clear();
                FWds.clear();
                FRootWd = -1;
                continue;
            }
            if (!(event->mask & IN_ISDIR) || event->len == 0 || !FSubfolders) continue;
            const std::string path = Join(watched->second, event->name);
            if (event->mask & (IN_CREATE | IN_MOVED_TO))
                AddTree(path);
            else if (event->mask & IN_MOVED_FROM)
                RemoveTree(path);
        }
    }
    if (!changed || !OnChange) return;
    // OnChange may stop or destroy this watch.
    const std::function<void()> onChange = OnChange;
    const std::shared_ptr<bool> alive = FAlive;
    FReading = true;
    onChange();
    if (*alive) FReading = false;
}

} // namespace vell
