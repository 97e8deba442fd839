/*
 * Both functions word a count for display: exactly 1 takes a language text of its own, while 0 and
 * larger counts have their number put into a pattern.
 */
#include "browser/BrowseText.h"

#include "services/SysUtils.h"

namespace vell {

QString FileCountText(int64_t count) {
    return count == 1 ? Text("Browser", "OneFile")
                      : Text("Browser", "FileCount").replace(QStringLiteral("%d"), QString::number(count));
}

QString ByteCountText(int64_t count) {
    return count == 1 ? Text("Browser", "OneByte")
                      : Text("Browser", "ByteCount")
                            .replace(QStringLiteral("%s"), QString::fromStdString(FormatThousands(count)));
}

} // namespace vell
