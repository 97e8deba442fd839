#pragma once
// File-name helpers shared by the sources of the document window (not part of its interface).
#include "services/SysUtils.h"

#include <QDateTime>
#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <string>

namespace vell::formedit {

inline std::string NormalizeExt(std::string ext) {
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return LowerCaseName(ext);
}

inline std::string FileExtOf(const std::string& name) {
    return NormalizeExt(std::filesystem::path(name).extension().string());
}

inline int64_t FileDate(const std::string& name) {
    const QFileInfo info(QString::fromStdString(name));
    return info.exists() ? info.lastModified().toSecsSinceEpoch() : 0;
}

} // namespace vell::formedit
