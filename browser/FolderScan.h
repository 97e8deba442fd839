#pragma once
// The folder walk of every rescan: the files of a folder (and of its subfolders when asked) that pass
// the type filter, the search words and the date bounds, up to a limit. Only regular files are listed
// (a link to one counts); links to folders are never followed and a folder reached twice is walked
// once, so a loop of links or mounts ends. No windows here: the scanning window (FormWait.h) shows the
// progress this reports.
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vell {

// Lower-cased "*.ext" masks of a filter's mask text ("*.png;*.BMP"); "*.*" or "*" matches anything.
std::vector<std::string> ParseMasks(const std::string& maskText);
bool MatchesMasks(const std::string& fileName, const std::vector<std::string>& masks);
// The words of a search text: every blank ends one, and runs of blanks give no empty words.
std::vector<std::string> SearchWords(const std::string& text);

// A file a scan listed, with its status when the scan read it.
struct TFoundFile {
    std::string Path;
    // Modification time in ms since the epoch (0: not read), and size in bytes.
    int64_t Date = 0;
    int64_t Size = 0;
};

struct TFolderSearch {
    std::string Folder;
    // The type filter (ParseMasks).
    std::vector<std::string> Masks{"*.*"};
    bool Subfolders = false;
    // Most files listed; 0 or less: no limit.
    int32_t Limit = 0;
    // Every word must match: one with "*" or "?" the file name as a mask (case folded), any other
    // must occur in the full path as it is written.
    std::vector<std::string> Words;
    // Modification time bounds in ms since the epoch: listed from Since (0: no bound) up to, but not
    // including, Until (0: no bound).
    int64_t Since = 0;
    int64_t Until = 0;

    bool operator==(const TFolderSearch&) const = default;
};

// Whether one file passes a search's type filter and words (the dates need the file's status).
class TSearchMatch {
public:
    explicit TSearchMatch(const TFolderSearch& search);
    // path is the full path, its file name starting at nameAt.
    bool Matches(const std::string& path, size_t nameAt) const;
    bool NeedsDate() const { return FSince > 0 || FUntil > 0; }
    bool DateMatches(int64_t ms) const {
        return (FSince <= 0 || ms >= FSince) && (FUntil <= 0 || ms < FUntil);
    }

private:
    std::vector<std::string> FMasks;
    std::vector<std::string> FNameMasks;
    std::vector<std::string> FWords;
    int64_t FSince;
    int64_t FUntil;
};

class TFolderScan {
public:
    explicit TFolderScan(TFolderSearch search) : FSearch(std::move(search)), FMatch(FSearch) {}

    // Walks the folder: the files of each folder first, then its subfolders in name order. Found
    // holds what qualified, in walk order, with the status where the walk read it (links, dates).
    void Run();
    // Stops the walk at the next entry (from OnProgress); what was found so far stays.
    void Abort() { FAborted = true; }
    bool Aborted() const { return FAborted; }
    // Run stopped at the search's limit with files left out (a folder of exactly Limit files is whole).
    bool LimitReached() const { return FLimitReached; }

    // Called from Run with the folder or file looked at and the count found so far: at the start of
    // each folder and of each entry, but at most once every ProgressInterval, so a window that shows
    // it costs the same for any number of files.
    std::function<void(const std::string& path, int32_t count)> OnProgress;
    std::chrono::milliseconds ProgressInterval{50};

    std::vector<TFoundFile> Found;

private:
    // false: stop the walk.
    bool ListFolder(const std::string& folder, std::vector<std::string>& subfolders);
    void Progress(const std::string& path);

    TFolderSearch FSearch;
    TSearchMatch FMatch;
    std::string FRoot;
    // The folders walked, by device and inode: one reached again (a mount inside itself) is skipped.
    std::set<std::pair<uint64_t, uint64_t>> FVisited;
    bool FAborted = false;
    bool FLimitReached = false;
    std::chrono::steady_clock::time_point FLastProgress{};
};

// Modification time in ms and size of a regular file (or of the one a link names), read in one
// status call; false when there is none.
bool FileStamp(const std::string& path, int64_t& date, int64_t& size);

// The files of folder that match masks, with full paths, subfolders too when asked, at most limit
// (limit <= 0: no limit). Unreadable folders are skipped.
std::vector<std::string> ScanFolder(const std::string& folder, const std::vector<std::string>& masks,
                                    bool subfolders, int32_t limit);

} // namespace vell
