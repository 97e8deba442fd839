/*
 * Turns a search description into a list of files. TSearchMatch sorts the search words into name
 * masks and plain words when it is built. Run then keeps a stack of folders still to walk and
 * hands them one at a time to ListFolder, which appends matching files to Found and gives back the
 * subfolders. A false from ListFolder, after an abort or at the limit, ends the whole walk, and
 * what Found holds by then stays. A folder that cannot be opened counts as empty and the walk goes
 * on.
 */
#include "browser/FolderScan.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vell {

namespace {

// The extension keeps its dot: "A.TAR.GZ" gives ".gz". A name whose only dot comes first, such as
// ".profile", has none and gives "".
std::string LowerExtOf(const char* name) {
    const char* dot = std::strrchr(name, '.');
    std::string ext = dot && dot != name ? dot : "";
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12345.
int64_t ModifiedMs(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

} // namespace

// Blanks around a mask are dropped and empty masks skipped, so "*.png; ;*.BMP" gives "*.png" and
// "*.bmp". A text with no mask in it gives an empty list, which MatchesMasks lets no file pass.
std::vector<std::string> ParseMasks(const std::string& maskText) {
    std::vector<std::string> masks;
    size_t start = 0;
    // At the last mask end is the text's size, so start becomes size + 1 and the loop ends.
    while (start <= maskText.size()) {
        size_t end = maskText.find(';', start);
        if (end == std::string::npos) end = maskText.size();
        std::string mask = maskText.substr(start, end - start);
        mask.erase(0, mask.find_first_not_of(' '));
        mask.erase(mask.find_last_not_of(' ') + 1);
        std::transform(mask.begin(), mask.end(), mask.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (!mask.empty()) masks.push_back(mask);
        start = end + 1;
    }
    return masks;
}

// Compares only the last extension with what follows the "*": "*.gz" takes "a.tar.gz", "*.tar.gz"
// does not. A name without an extension passes only "*" or "*.*". The masks must be lower case
// already, as ParseMasks gives them.
bool MatchesMasks(const std::string& fileName, const std::vector<std::string>& masks) {
    const size_t slash = fileName.rfind('/');
    // Only the part after the last slash counts, so a dot in a folder's name is not taken for an
    // extension.
    const std::string ext = LowerExtOf(fileName.c_str() + (slash == std::string::npos ? 0 : slash + 1));
    for (const std::string& mask : masks) {
        if (mask == "*" || mask == "*.*") return true;
        if (mask.size() > 1 && mask[0] == '*' && mask.compare(1, std::string::npos, ext) == 0 && !ext.empty())
            return true;
    }
    return false;
}

std::vector<std::string> SearchWords(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

TSearchMatch::TSearchMatch(const TFolderSearch& search)
    : FMasks(search.Masks), FSince(search.Since), FUntil(search.Until) {
    for (const std::string& word : search.Words) {
        if (word.empty()) continue;
        // One "*" or "?" anywhere makes the whole word a mask, and a mask must cover the whole
        // file name: "img*" finds "IMG1.png" but not "myimg.png".
        if (word.find_first_of("*?") != std::string::npos)
            FNameMasks.push_back(word);
        else
            FWords.push_back(word);
    }
}

// The type filter comes first, then the plain words, then the masks; the first that fails settles
// it. Plain words are compared with case and may match in a folder's name.
bool TSearchMatch::Matches(const std::string& path, size_t nameAt) const {
    const char* name = path.c_str() + nameAt;
    if (!MatchesMasks(name, FMasks)) return false;
    for (const std::string& word : FWords)
        if (path.find(word) == std::string::npos) return false;
    for (const std::string& mask : FNameMasks)
        if (::fnmatch(mask.c_str(), name, FNM_CASEFOLD | FNM_NOESCAPE) != 0) return false;
    return true;
}

// OnProgress may call Abort, so ListFolder looks at FAborted straight after each call here.
void TFolderScan::Progress(const std::string& path) {
    if (!OnProgress) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - FLastProgress < ProgressInterval) return;
    FLastProgress = now;
    OnProgress(path, static_cast<int32_t>(Found.size()));
}

void TFolderScan::Run() {
    // Results and flags of an earlier run go first, so one object can run again; a folder left in
    // FVisited would be skipped as already walked.
    Found.clear();
    FAborted = false;
    FLimitReached = false;
    FVisited.clear();
    if (FSearch.Folder.empty()) return;
    FRoot = FSearch.Folder;
    // ListFolder adds the slash itself and compares with FRoot, so trailing slashes go: "/a//"
    // becomes "/a", while "/" stays.
    while (FRoot.size() > 1 && FRoot.back() == '/')
        FRoot.pop_back();
    std::vector<std::string> pending{FRoot};
    std::vector<std::string> subfolders;
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        subfolders.clear();
        if (!ListFolder(folder, subfolders)) return;
        // Depth first, in name order: the first subfolder's whole tree before the second.
        std::sort(subfolders.rbegin(), subfolders.rend());
        // The stack is taken from its end: "a" and "b" are pushed as "b", "a", so "a" comes off
        // next and its own subfolders land above "b".
        for (std::string& sub : subfolders)
            pending.push_back(std::move(sub));
    }
}

// True means go on with the next folder, also when this one gave nothing; false ends Run.
bool TFolderScan::ListFolder(const std::string& folder, std::vector<std::string>& subfolders) {
    // Below the chosen folder a link is never taken for a folder, even if it was swapped in since.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder == FRoot ? 0 : O_NOFOLLOW);
    // Listing and status calls go through this one descriptor, so they stay with the folder opened
    // here even if its path is renamed meanwhile.
    const int fd = ::open(folder.c_str(), flags);
    if (fd < 0) return true; // unreadable: no entries
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return true;
    }
    // From here dir owns fd, and closedir closes both on every return below; a separate close of
    // fd would close it twice.
    struct TCloseDir {
        DIR* Dir;
        ~TCloseDir() { ::closedir(Dir); }
    } closeDir{dir};
    struct stat self {};
    if (::fstat(fd, &self) == 0 && !FVisited.emplace(self.st_dev, self.st_ino).second) return true;

    Progress(folder);
    if (FAborted) return false;
    // The length of prefix is also where the file name starts in path, which Matches relies on.
    // "/" is its own prefix, so no path starts with "//".
    const std::string prefix = folder == "/" ? folder : folder + '/';
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        std::string path = prefix + name;
        Progress(path);
        if (FAborted) return false;
        struct stat st {};
        bool haveStat = false;
        unsigned char type = entry->d_type;
        // Some file systems leave the type open. The link itself is asked here, so a link to a
        // folder is not mistaken for a folder.
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                   : S_ISLNK(st.st_mode) ? DT_LNK
                                         : 0;
            // Only a regular file's status can be kept: for a link, st describes the link and is
            // read again below.
            haveStat = type == DT_REG;
        }
        if (type == DT_DIR) {
            if (FSearch.Subfolders) subfolders.push_back(std::move(path));
            continue;
        }
        if (type == DT_LNK) {
            // A link counts as the regular file it names; a link to a folder is not followed.
            if (::fstatat(fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            haveStat = true;
        } else if (type != DT_REG) {
            // Pipes, sockets and devices are left out.
            continue;
        }
        if (!FMatch.Matches(path, prefix.size())) continue;
        // The status only when it was read anyway or the dates need it: a status call per file
        // would cost the walk of a large folder several times over.
        if (!haveStat && FMatch.NeedsDate()) haveStat = ::fstatat(fd, name, &st, 0) == 0;
        // With date bounds set, a file whose status cannot be read is left out, since its date is
        // unknown.
        if (FMatch.NeedsDate() && (!haveStat || !FMatch.DateMatches(ModifiedMs(st)))) continue;
        // One more that qualifies past the limit: only then are files left out.
        if (FSearch.Limit > 0 && static_cast<int32_t>(Found.size()) >= FSearch.Limit) {
            FLimitReached = true;
            return false;
        }
        // st holds this file's values only when haveStat is set; otherwise Date and Size stay 0,
        // meaning not read.
        if (haveStat)
            Found.push_back({std::move(path), ModifiedMs(st), static_cast<int64_t>(st.st_size)});
        else
            Found.push_back({std::move(path)});
    }
    return true;
}

// On false, date and size keep the values the caller gave them.
bool FileStamp(const std::string& path, int64_t& date, int64_t& size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    date = ModifiedMs(st);
    size = st.st_size;
    return true;
}

// Sets no words and no dates, so the masks alone decide. Whether the limit cut the list short is
// not passed on.
std::vector<std::string> ScanFolder(const std::string& folder, const std::vector<std::string>& masks,
                                    bool subfolders, int32_t limit) {
    TFolderSearch search;
    search.Folder = folder;
    search.Masks = masks;
    search.Subfolders = subfolders;
    search.Limit = limit;
    TFolderScan scan(std::move(search));
    scan.Run();
    std::vector<std::string> paths;
    paths.reserve(scan.Found.size());
    for (TFoundFile& file : scan.Found)
        paths.push_back(std::move(file.Path));
    return paths;
}

} // namespace vell
