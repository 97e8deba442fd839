#include "browser/FileRename.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace vell {

TNameCheck CheckNewFileName(const QString& newName, const QString& oldName) {
    if (newName == oldName) return TNameCheck::Unchanged;
    if (newName.isEmpty()) return TNameCheck::Empty;
    if (newName.contains(QLatin1Char('/')) || newName.contains(QChar(0)) || newName == QLatin1String(".") ||
        newName == QLatin1String(".."))
        return TNameCheck::Refused;
    return TNameCheck::Ok;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
    // A file system without the flag: check, then rename (a file made in between is the one race left).
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) return EEXIST;
    if (::rename(from.c_str(), to.c_str()) != 0) return errno;
    return 0;
}

} // namespace vell
