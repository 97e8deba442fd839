#include "platform/PathBytes.h"

#include <QByteArray>
#include <QStringDecoder>

#include <string_view>
#include <sys/stat.h>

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

bool IsTextPath(const std::string& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !decoder.hasError();
}

namespace {

constexpr std::string_view FileScheme = "file://";

} // namespace

std::string StoredPathText(const std::string& path) {
    if (IsTextPath(path)) return path;
    const QByteArray url = UrlOfPath(path).toEncoded();
    return std::string(url.constData(), static_cast<size_t>(url.size()));
}

std::string PathOfStoredText(const std::string& text) {
    if (text.compare(0, FileScheme.size(), FileScheme) != 0) return text;
    const QUrl url = QUrl::fromEncoded(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    // Not a URL after all: the text as it stands.
    const std::string path = url.isValid() ? PathOfUrl(url) : std::string();
    return path.empty() ? text : path;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace vell
