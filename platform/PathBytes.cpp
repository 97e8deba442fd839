#include "platform/PathBytes.h"

#include <QByteArray>

namespace vell {

QString PathText(const std::string& path) {
    return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

QUrl UrlOfPath(const std::string& path) {
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

std::string PathOfUrl(const QUrl& url) {
    if (!url.isLocalFile()) return {};
    // The host of file://host/path is not ours to resolve; the path's escapes are the file's bytes.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace vell
