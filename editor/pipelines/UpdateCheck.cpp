/*
 * Asks a server for a small version text and judges whether the editor or the browser has a newer
 * release. UpdateCheckDue and UpdateQueryUrl prepare the question; Start sends it, ReadSome
 * gathers the bytes as they arrive, and Done parses and judges them and ends in Finish, which
 * calls the handler. Reply, buffer and flags belong to one request at a time, guarded by FBusy,
 * and Finish clears the way for the next Start before it calls out.
 */
#include "editor/pipelines/UpdateCheck.h"

#include "platform/Stream.h"
#include "services/HashIni.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <vector>

namespace vell {

namespace {

// The parts of a version text as numbers; a part that is not all digits counts as 0.
std::vector<uint64_t> VersionParts(std::string_view text) {
    std::vector<uint64_t> parts;
    size_t start = 0;
    // The <= lets an empty text or a trailing dot yield one last empty part, which counts as 0: ""
    // gives {0} and "2." gives {2, 0}.
    while (start <= text.size()) {
        size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(start, end - start);
        uint64_t n = 0;
        bool digits = !part.empty();
        for (char ch : part) {
            if (ch < '0' || ch > '9') {
                digits = false;
                break;
            }
            // Saturates rather than wraps: a silly long part must not compare as a small one.
            n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<uint64_t>(ch - '0');
        }
        parts.push_back(digits ? n : 0);
        start = end + 1;
    }
    return parts;
}

std::string Trimmed(std::string text) {
    const auto space = [](unsigned char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    while (!text.empty() && space(static_cast<unsigned char>(text.back())))
        text.pop_back();
    size_t first = 0;
    while (first < text.size() && space(static_cast<unsigned char>(text[first])))
        ++first;
    return text.substr(first);
}

} // namespace

int CompareVersionText(std::string_view a, std::string_view b) {
    const std::vector<uint64_t> x = VersionParts(a);
    const std::vector<uint64_t> y = VersionParts(b);
    // Runs to the longer of the two and fills up with zeros, so "2.9" equals "2.09.0", while
    // "2.10" is newer than "2.9" because 10 > 9.
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        const uint64_t p = i < x.size() ? x[i] : 0;
        const uint64_t q = i < y.size() ? y[i] : 0;
        if (p != q) return p < q ? -1 : 1;
    }
    return 0;
}

TVersionAnswer ParseVersionAnswer(const QByteArray& text) {
    TVersionAnswer answer;
    try {
        TMemoryStream stream;
        stream.Write(text.constData(), text.size());
        // Back to the start, so that loading begins at the first byte just written.
        stream.Seek(0, soBeginning);
        THashIniFile ini;
        ini.LoadFromStream(stream);
        answer.Editor = Trimmed(ini.ReadString("Shareware", "Vellumar", {}));
        answer.Browser = Trimmed(ini.ReadString("Shareware", "VellBrowser", {}));
    } catch (const std::exception&) {
        // A text that cannot be loaded gives a default answer, whose Valid is false, so callers
        // need no handler of their own.
        return {};
    }
    answer.Valid = !answer.Editor.empty() && !answer.Browser.empty();
    return answer;
}

QUrl UpdateQueryUrl(const QString& server, const QDateTime& now) {
    QUrl url(server.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return {};
    QString path = url.path();
    // Trailing slashes go because VersionTextPath starts with one: "/app/" becomes
    // "/app/files/version.txt", without a double slash. A query or fragment in the server setting
    // is replaced further down.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QLatin1String(VersionTextPath));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("t"), now.toUTC().toString(Qt::ISODate));
    url.setQuery(query);
    url.setFragment({});
    return url;
}

bool UpdateCheckDue(const std::string& lastCheck, const QDateTime& now) {
    const QDateTime last = QDateTime::fromString(QString::fromStdString(lastCheck).trimmed(), Qt::ISODate);
    if (!last.isValid() || last > now) return true;
    // A full 86400 seconds must have passed; at 86399 the check is not yet due.
    return last.secsTo(now) >= 24 * 60 * 60;
}

std::string UpdateCheckStamp(const QDateTime& now) {
    // Stored in UTC, so a change of the local time zone does not shift the daily interval.
    return now.toUTC().toString(Qt::ISODate).toStdString();
}

TUpdateOutcome JudgeVersionAnswer(const TVersionAnswer& answer, std::string_view ownEditor,
                                  std::string_view ownBrowser) {
    if (!answer.Valid) return TUpdateOutcome::BadAnswer;
    // One older program is enough. An own version newer than the server's counts as up to date,
    // and an empty own version compares as 0.
    if (CompareVersionText(ownEditor, answer.Editor) < 0 ||
        CompareVersionText(ownBrowser, answer.Browser) < 0)
        return TUpdateOutcome::NewVersion;
    return TUpdateOutcome::UpToDate;
}

// ---- the request ----------------------------------------------------------------------------

TUpdateCheck::TUpdateCheck() = default;

TUpdateCheck::~TUpdateCheck() {
    FFinished = nullptr;
    if (FReply) {
        // Disconnecting must come first: abort emits finished, which would otherwise run Done on
        // an object that is being destroyed.
        FReply->disconnect();
        FReply->abort();
        FReply->deleteLater();
    }
}

bool TUpdateCheck::Start(const QUrl& url, std::string ownEditor, std::string ownBrowser, TFinished finished) {
    if (FBusy) return false;
    FBusy = true;
    FOwnEditor = std::move(ownEditor);
    FOwnBrowser = std::move(ownBrowser);
    FFinished = std::move(finished);
    FAnswer.clear();
    FTooLarge = false;
    if (!url.isValid() || url.scheme() != QLatin1String("https")) {
        // Reported from the event loop, as an answer would be.
        if (!FManager) FManager = std::make_unique<QNetworkAccessManager>();
        // FManager is the timer's context object, so if this object is destroyed before the timer
        // fires, the callback is dropped with it.
        QTimer::singleShot(0, FManager.get(), [this] { Finish(TUpdateOutcome::NoConnection, {}); });
        return true;
    }
    if (!FManager) FManager = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(url);
    request.setTransferTimeout(FTimeout);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Cache-Control", "no-cache");
    FReply = FManager->get(request);
    QObject::connect(FReply, &QNetworkReply::readyRead, FManager.get(), [this] { ReadSome(); });
    QObject::connect(FReply, &QNetworkReply::finished, FManager.get(), [this] { Done(); });
    return true;
}

void TUpdateCheck::ReadSome() {
    if (!FReply || FTooLarge) return;
    while (FReply->bytesAvailable() > 0) {
        // Leaves room for one byte over the limit, which is how an oversized answer shows: 65536
        // bytes are accepted, the 65537th sets FTooLarge. Until then room is at least 1.
        const qint64 room = MaxAnswerSize + 1 - FAnswer.size();
        FAnswer += FReply->read(std::min<qint64>(room, 16 * 1024));
        if (FAnswer.size() > MaxAnswerSize) {
            // Not a version text; stop reading rather than take whatever the server sends.
            FTooLarge = true;
            // This emits finished, so Done and the caller's handler may run inside the call.
            // FTooLarge is therefore set before it, and no member is touched after it.
            FReply->abort();
            return;
        }
    }
}

void TUpdateCheck::Done() {
    if (!FReply) return;
    // Kept in a local because FReply must be cleared before Finish, whose handler may start a
    // request that sets it anew. The reply is freed with deleteLater since its own signal is still
    // being delivered.
    QNetworkReply* reply = FReply;
    ReadSome();
    FReply = nullptr;
    reply->deleteLater();
    if (FTooLarge) {
        Finish(TUpdateOutcome::BadAnswer, {});
        return;
    }
    const QNetworkReply::NetworkError error = reply->error();
    // Counts as answered only if an HTTP status came and the error is none or one of the content
    // or server errors. A 404 thus ends as BadAnswer; a transfer cut off by the time limit ends as
    // NoConnection, even if its status had arrived.
    const bool answered =
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
        (error == QNetworkReply::NoError ||
         (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
         (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError));
    if (!answered) {
        Finish(TUpdateOutcome::NoConnection, {});
        return;
    }
    // An error page is an answer, but not the version text.
    const TVersionAnswer answer =
        error == QNetworkReply::NoError ? ParseVersionAnswer(FAnswer) : TVersionAnswer{};
    Finish(JudgeVersionAnswer(answer, FOwnEditor, FOwnBrowser), answer);
}

void TUpdateCheck::Finish(TUpdateOutcome outcome, const TVersionAnswer& answer) {
    FBusy = false;
    FAnswer.clear();
    // The handler may start the next check.
    TFinished finished = std::move(FFinished);
    // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
    FFinished = nullptr;
    if (finished) finished(outcome, answer);
}

} // namespace vell
