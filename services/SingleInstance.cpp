#include "services/SingleInstance.h"

#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/SysUtils.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vell {

namespace fs = std::filesystem;

std::unique_ptr<TInstanceMutex> InstanceMutex;

namespace {

constexpr char Ack = '\1';
constexpr int64_t MaxGreetingSize = 256;
constexpr int ConnectTimeoutMs = 1000;
constexpr int AnswerTimeoutMs = 5000;
// A client that connects and goes quiet is dropped after this.
constexpr int ReceiveTimeoutMs = 10000;
constexpr int RetryPauseMs = 200;

std::string HandOverFailedText() {
    return LangManager ? LangManager->GetText("Message", "HandOverFailed") : std::string("HandOverFailed");
}

// Reads from socket until a zero byte; false on timeout, a closed socket or more than limit bytes.
bool ReadUntilZero(QLocalSocket& socket, QByteArray& data, int64_t limit) {
    while (!data.contains('\0')) {
        if (data.size() > limit) return false;
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(AnswerTimeoutMs)) return false;
        data += socket.read(limit + 1 - data.size());
    }
    data.truncate(data.indexOf('\0'));
    return true;
}

} // namespace

// ---- the lock ---------------------------------------------------------------------------------

TInstanceMutex::TInstanceMutex(std::unique_ptr<QLockFile> lock) : FLock(std::move(lock)) {}
TInstanceMutex::~TInstanceMutex() = default;

std::unique_ptr<TInstanceMutex> CreateInstanceMutex(const std::string& name) {
    const std::string folder = InstanceFolder();
    if (folder.empty()) return nullptr;
    auto lock = std::make_unique<QLockFile>(QString::fromStdString(folder + name + ".lock"));
    lock->setStaleLockTime(0); // only a dead holder frees it
    if (!lock->tryLock(0)) return nullptr;
    return std::make_unique<TInstanceMutex>(std::move(lock));
}

void ReleaseInstanceMutex(std::unique_ptr<TInstanceMutex>& handle) {
    handle.reset();
}

// ---- names and texts ----------------------------------------------------------------------------

std::string InstanceFolder() {
    const std::string runtime =
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
    if (runtime.empty()) return {};
    const std::string folder = IncludeTrailingPathDelimiter(runtime) + "Vellumar";
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return {};
    return folder + "/";
}

std::string InstanceServerPath(const std::string& name) {
    const std::string folder = InstanceFolder();
    return folder.empty() ? std::string() : folder + name;
}

std::string InstanceCaption() {
    return "Vellumar ver." + GetAppVersionText();
}

std::vector<std::string> MakeHandOverArgs(const std::vector<std::string>& args,
                                          const std::string& currentFolder) {
    std::vector<std::string> result;
    result.reserve(args.size());
    for (const std::string& arg : args) {
        const bool keep = arg.empty() || arg.starts_with('/') || IsCommandLineSwitch(arg);
        result.push_back(keep ? arg : (fs::path(currentFolder) / arg).lexically_normal().string());
    }
    return result;
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
    std::string text;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) text += "\r\n";
        text += args[i];
    }
    return text;
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (!line.empty()) lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

bool PeerIsUser(intptr_t fd, uid_t uid) {
    struct ucred cred {};
    socklen_t size = sizeof(cred);
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 ||
        size != sizeof(cred)) {
        return false;
    }
    return cred.uid == uid;
}

// ---- the sending side -------------------------------------------------------------------------

THandOverResult SendCopyDataText(const std::string& text, const std::string& name) {
    if (text.empty()) return hoSent;
    const std::string path = InstanceServerPath(name);
    if (path.empty()) return hoNotListening;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(ConnectTimeoutMs)) return hoNotListening;

    QByteArray greeting;
    if (!ReadUntilZero(socket, greeting, MaxGreetingSize)) return hoNoAnswer;
    if (greeting.toStdString() != InstanceCaption()) return hoOtherVersion;

    socket.write(text.data(), static_cast<qint64>(text.size()));
    socket.write("\0", 1);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(AnswerTimeoutMs)) return hoNoAnswer;
    }
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(AnswerTimeoutMs)) return hoNoAnswer;
    char answer = 0;
    return socket.getChar(&answer) && answer == Ack ? hoSent : hoNoAnswer;
}

bool SendCommandLine(const std::vector<std::string>& args, const std::string& name, int waitMs) {
    if (args.empty()) return true;
    std::error_code ec;
    const std::string text = JoinCommandLine(MakeHandOverArgs(args, fs::current_path(ec).string()));
    if (static_cast<int64_t>(text.size()) <= MaxHandOverSize) {
        // The first instance may hold the lock but not listen yet: it is still starting.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            const THandOverResult result = SendCopyDataText(text, name);
            if (result == hoSent) return true;
            if (result == hoOtherVersion || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(RetryPauseMs));
        }
    }
    ShowMessageBox(HandOverFailedText(), MainCaption, miWarning);
    return false;
}

// ---- the receiving side -------------------------------------------------------------------------

TInstanceServer::TInstanceServer(std::string name) : FName(std::move(name)) {}

TInstanceServer::~TInstanceServer() {
    Close();
}

bool TInstanceServer::Listen() {
    const std::string path = InstanceServerPath(FName);
    if (path.empty()) return false;
    Close();
    FServer = std::make_unique<QLocalServer>();
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(FServer.get(), &QLocalServer::newConnection, FServer.get(), [this] { AcceptPending(); });
    // The caller holds the lock, so a socket file left here belongs to an instance that died.
    QLocalServer::removeServer(QString::fromStdString(path));
    if (FServer->listen(QString::fromStdString(path))) return true;
    FServer.reset();
    return false;
}

void TInstanceServer::Close() {
    if (FServer) FServer->close();
    FServer.reset();
}

bool TInstanceServer::IsListening() const {
    return FServer && FServer->isListening();
}

void TInstanceServer::AcceptPending() {
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsUser(socket->socketDescriptor(), ::geteuid())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Bounds what one read can take in, so the size cap holds.
        socket->setReadBufferSize(64 * 1024);
        QTimer::singleShot(ReceiveTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        const std::string caption = InstanceCaption();
        socket->write(caption.c_str(), static_cast<qint64>(caption.size() + 1));
        auto received = std::make_shared<QByteArray>();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, received] {
            *received += socket->readAll();
            const qsizetype end = received->indexOf('\0');
            if (end < 0 ? received->size() > MaxHandOverSize : end > MaxHandOverSize) {
                socket->abort();
                socket->deleteLater();
                return;
            }
            if (end < 0) return;
            std::vector<std::string> lines = SplitCommandLine(std::string_view(received->constData(), end));
            received->clear();
            socket->write(&Ack, 1);
            socket->disconnectFromServer();
            // Run the handler from the loop, not from inside the socket's signal: it may take long or
            // close this server.
            QTimer::singleShot(0, FServer.get(), [this, lines = std::move(lines)] {
                if (OnCommandLine) OnCommandLine(lines);
            });
        });
    }
}

} // namespace vell
