#include "browser/BrowseText.h"

#include "services/SysUtils.h"

namespace vell {

QString FileCountText(int64_t count) {
    return count == 1 ? Text("Browser", "OneFile") : Text("Browser", "FileCount").replace(QStringLiteral("%d"), QString::number(count));
}

QString ByteCountText(int64_t count) {
    return count == 1 ? Text("Browser", "OneByte")
                      : Text("Browser", "ByteCount").replace(QStringLiteral("%s"), QString::fromStdString(FormatThousands(count)));
}

QString TextWith(QString pattern, const QStringList& parts) {
    qsizetype from = 0;
    for (const QString& part : parts) {
        const qsizetype at = pattern.indexOf(QStringLiteral("%s"), from);
        if (at < 0) break;
        pattern.replace(at, 2, part);
        from = at + part.size();
    }
    return pattern;
}

} // namespace vell
