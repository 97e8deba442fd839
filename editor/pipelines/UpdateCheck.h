#pragma once
// The check for a newer version of the editor and the browser: one HTTPS request for the version
// text on the update server, made without blocking the interface thread and given up after a time
// limit. The certificate checks are the platform's defaults; the answer is read up to MaxAnswerSize.
#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QNetworkAccessManager;
class QNetworkReply;

namespace vell {

// The update server and the two download pages, settings of [Common] with these defaults.
inline constexpr const char* UpdateServerKey = "UpdateServer";
inline constexpr const char* DownloadPageKey = "DownloadPage";
inline constexpr const char* DownloadPageJapaneseKey = "DownloadPageJa";
inline constexpr const char* DefaultUpdateServer = "https://vellumar.orvandel.example";
inline constexpr const char* DefaultDownloadPage = "https://vellumar.orvandel.example/download.html";
inline constexpr const char* DefaultDownloadPageJapanese =
    "https://vellumar.orvandel.example/ja/download.html";
// The path of the version text on the server.
inline constexpr const char* VersionTextPath = "/files/version.txt";

// Compares two version texts ("2.09.01") part by part as numbers; a missing or non-numeric part
// counts as 0. Negative, zero or positive as a is older, equal or newer.
int CompareVersionText(std::string_view a, std::string_view b);

// The two versions the server's answer names ([Shareware] Vellumar and VellBrowser); Valid only
// when both are there.
struct TVersionAnswer {
    bool Valid = false;
    std::string Editor;
    std::string Browser;
};
TVersionAnswer ParseVersionAnswer(const QByteArray& text);

// The request address: the server with the version text's path and the time as a query, so that no
// cache answers. Empty (invalid) when server is not an https address with a host.
QUrl UpdateQueryUrl(const QString& server, const QDateTime& now);

// Whether the daily check is due: never checked, an unreadable date, a date a day or more ago, or
// one in the future (a clock set back must not stop the checks for good). lastCheck is ISO 8601.
bool UpdateCheckDue(const std::string& lastCheck, const QDateTime& now);
// The text stored as the last check.
std::string UpdateCheckStamp(const QDateTime& now);

enum class TUpdateOutcome : uint8_t {
    // No answer: no connection, a refused certificate, an HTTP error or the time limit.
    NoConnection,
    // An answer that is not the version text (or larger than MaxAnswerSize).
    BadAnswer,
    UpToDate,
    NewVersion,
};

// What an answer means for the two programs' own versions (an empty own browser version is older
// than any).
TUpdateOutcome JudgeVersionAnswer(const TVersionAnswer& answer, std::string_view ownEditor,
                                  std::string_view ownBrowser);

// One request at a time, on the thread that owns the object; OnFinished is called once per Start,
// from the event loop (never from inside Start).
class TUpdateCheck {
public:
    static constexpr qint64 MaxAnswerSize = 64 * 1024;
    using TFinished = std::function<void(TUpdateOutcome outcome, const TVersionAnswer& answer)>;

    TUpdateCheck();
    ~TUpdateCheck();
    TUpdateCheck(const TUpdateCheck&) = delete;
    TUpdateCheck& operator=(const TUpdateCheck&) = delete;

    // Milliseconds without progress after which the request is given up.
    void SetTimeout(int milliseconds) { FTimeout = milliseconds; }
    bool Busy() const { return FBusy; }
    // Starts the request; the answer is judged against the two own versions. An invalid url finishes
    // with NoConnection. Ignored (false) while busy.
    bool Start(const QUrl& url, std::string ownEditor, std::string ownBrowser, TFinished finished);

private:
    void ReadSome();
    void Done();
    void Finish(TUpdateOutcome outcome, const TVersionAnswer& answer);

    std::unique_ptr<QNetworkAccessManager> FManager;
    QPointer<QNetworkReply> FReply;
    QByteArray FAnswer;
    std::string FOwnEditor;
    std::string FOwnBrowser;
    TFinished FFinished;
    bool FTooLarge = false;
    bool FBusy = false;
    int FTimeout = 15000;
};

} // namespace vell
