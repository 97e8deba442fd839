#include "services/SingleInstance.h"

#include "platform/PathBytes.h"
#include "platform/QuitSignals.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/SysUtils.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vell {

namespace fs = std::filesystem;

std::unique_ptr<TInstanceMutex> InstanceMutex;

namespace {

constexpr char Ack = '\1';
constexpr size_t MaxGreetingSize = 256;
// How long each step of the exchange may take; the receiver answers from its event loop.
constexpr int AnswerTimeoutMs = 5000;
// A client that connects and goes quiet is dropped after this.
constexpr int ReceiveTimeoutMs = 10000;
constexpr int RetryPauseMs = 200;

std::string HandOverFailedText() {
    return LangManager ? LangManager->GetText("Message", "HandOverFailed") : std::string("HandOverFailed");
}

std::string PlainStartFailedText() {
    return LangManager ? LangManager->GetText("Message", "PlainStartNoAnswer") : std::string("PlainStartNoAnswer");
}

using TClock = std::chrono::steady_clock;

// The socket of one attempt, closed with it.
struct TSocketFd {
    int Fd = -1;
    ~TSocketFd() {
        if (Fd >= 0) ::close(Fd);
    }
};

enum class TWaited : uint8_t { Ready, TimedOut, Cancelled, Failed };

// Waits until fd (-1: none, a plain pause) has one of events, cancelFd (-1: none) is readable or the
// deadline has passed.
TWaited WaitFor(int fd, short events, int cancelFd, TClock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
        pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, static_cast<int>(std::clamp<int64_t>(left, 0, 60000)));
        if (n < 0) {
            if (errno == EINTR) continue; // a signal: its byte is in cancelFd by now
            return TWaited::Failed;
        }
        if (fds[1].revents != 0) return TWaited::Cancelled;
        if (fds[0].revents != 0) return TWaited::Ready;
        if (left <= 0) return TWaited::TimedOut;
    }
}

THandOverResult Failure(TWaited waited, THandOverResult otherwise) {
    return waited == TWaited::Cancelled ? hoCancelled : otherwise;
}

// Reads from fd up to the first zero byte (not kept); hoSent when it came, at most limit bytes before it.
THandOverResult ReadUntilZero(int fd, int cancelFd, std::string& data, size_t limit) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(AnswerTimeoutMs);
    char buffer[256];
    for (;;) {
        if (const size_t end = data.find('\0'); end != std::string::npos) {
            data.resize(end);
            return hoSent;
        }
        if (data.size() > limit) return hoNoAnswer;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            data.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return hoNoAnswer;
        } else if (const TWaited waited = WaitFor(fd, POLLIN, cancelFd, deadline); waited != TWaited::Ready) {
            return Failure(waited, hoNoAnswer);
        }
    }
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

bool InstanceMutexHeld(const std::string& name) {
    const std::string folder = InstanceFolder();
    if (folder.empty()) return false;
    QLockFile lock(QString::fromStdString(folder + name + ".lock"));
    qint64 pid = 0;
    QString host;
    QString application;
    // A file with no holder in it yet is being made by one: held.
    if (!lock.getLockInfo(&pid, &host, &application))
        return ::access((folder + name + ".lock").c_str(), F_OK) == 0;
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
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
        const bool keep = arg.empty() || IsCommandLineSwitch(arg);
        result.push_back(keep ? arg : AbsoluteNormalPath(arg, currentFolder));
    }
    return result;
}

std::string HandOverGreeting() {
    // Names the message's form too: a build that joined names by line breaks refuses this one.
    return InstanceCaption() + "\nnames: zero-ended";
}

std::string PackHandOver(const std::vector<std::string>& args) {
    std::string message;
    for (const std::string& arg : args) {
        if (arg.empty()) continue;
        message += arg;
        message += '\0';
    }
    message += '\0';
    return message;
}

std::optional<std::vector<std::string>> UnpackHandOver(std::string_view data) {
    std::vector<std::string> args;
    for (size_t start = 0;;) {
        const size_t end = data.find('\0', start);
        if (end == std::string_view::npos) return std::nullopt;
        if (end == start) return args;
        args.emplace_back(data.substr(start, end - start));
        start = end + 1;
    }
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

THandOverResult SendHandOver(const std::vector<std::string>& args, const std::string& name, int cancelFd) {
    const std::string message = PackHandOver(args);
    // Arguments that name nothing are not sent; no arguments at all go as the empty message, which asks
    // only whether the running editor still takes files.
    if (message.size() <= 1 && !args.empty()) return hoSent;
    const std::string path = InstanceServerPath(name);
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return hoNotListening;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    TSocketFd socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (socket.Fd < 0) return hoNotListening;
    // A local stream socket connects at once, or not (EAGAIN: its queue is full; the caller retries).
    if (::connect(socket.Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return hoNotListening;
    // The folder is the user's own; a socket someone else (root) put there does not get the names.
    if (!PeerIsUser(socket.Fd, ::geteuid())) return hoOtherVersion;

    std::string greeting;
    if (const THandOverResult read = ReadUntilZero(socket.Fd, cancelFd, greeting, MaxGreetingSize);
        read != hoSent) {
        return read;
    }
    if (greeting != HandOverGreeting()) return hoOtherVersion;

    // From here on the names may have arrived: a failure is not retried, so nothing opens twice. Only a
    // connection the receiver closed without its acknowledgement is sure not to have given them (it
    // acknowledges before it hands names on, and is closing when it refuses).
    const auto closedByReceiver = [](int error) { return error == EPIPE || error == ECONNRESET; };
    for (size_t sent = 0; sent < message.size();) {
        const ssize_t n = ::send(socket.Fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            const auto deadline = TClock::now() + std::chrono::milliseconds(AnswerTimeoutMs);
            if (const TWaited waited = WaitFor(socket.Fd, POLLOUT, cancelFd, deadline); waited != TWaited::Ready)
                return Failure(waited, sent == 0 ? hoNoAnswer : hoNotConfirmed);
        } else if (n < 0 && closedByReceiver(errno)) {
            return hoRefused;
        } else {
            return sent == 0 ? hoNoAnswer : hoNotConfirmed;
        }
    }
    const auto deadline = TClock::now() + std::chrono::milliseconds(AnswerTimeoutMs);
    for (;;) {
        char answer = 0;
        const ssize_t n = ::recv(socket.Fd, &answer, 1, 0);
        if (n == 1) return answer == Ack ? hoSent : hoNotConfirmed;
        if (n == 0 || (n < 0 && closedByReceiver(errno))) return hoRefused;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return hoNotConfirmed;
        if (const TWaited waited = WaitFor(socket.Fd, POLLIN, cancelFd, deadline); waited != TWaited::Ready)
            return Failure(waited, hoNotConfirmed);
    }
}

bool SendCommandLine(const std::vector<std::string>& args, const std::string& name, int waitMs, int cancelFd,
                     std::unique_ptr<TInstanceMutex>* takeLock) {
    // A plain start hands nothing over, but an editor that is ending would leave it with no editor at all:
    // it asks, and when the running editor refuses it waits to take the lock as a start with files does.
    // When no editor answers in time it says so, as a start with files does.
    const bool plain = args.empty();
    std::error_code ec;
    const std::vector<std::string> handed = MakeHandOverArgs(args, fs::current_path(ec).string());
    // A name left relative (no current folder to be had) would mean another file to the running editor.
    const bool absolute = std::all_of(handed.begin(), handed.end(), [](const std::string& arg) {
        return arg.empty() || arg.starts_with('/') || IsCommandLineSwitch(arg);
    });
    if (absolute && static_cast<int64_t>(PackHandOver(handed).size()) <= MaxHandOverSize) {
        // The first instance may hold the lock but not listen yet (it is still starting), or refuse and
        // let the lock go (it is closing).
        const auto deadline = TClock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            if (takeLock != nullptr) {
                if (std::unique_ptr<TInstanceMutex> lock = CreateInstanceMutex(name)) {
                    *takeLock = std::move(lock);
                    return false;
                }
            }
            const THandOverResult result = SendHandOver(handed, name, cancelFd);
            if (result == hoSent) return true;
            if (result == hoCancelled) return false;
            if (result == hoOtherVersion || result == hoNotConfirmed || TClock::now() >= deadline) break;
            const auto pause = TClock::now() + std::chrono::milliseconds(RetryPauseMs);
            if (WaitFor(-1, 0, cancelFd, pause) == TWaited::Cancelled) return false;
        }
    }
    // Nothing of a plain start is lost, but it does not end without a word.
    ShowMessageBox(plain ? PlainStartFailedText() : HandOverFailedText(), MainCaption, miWarning);
    return false;
}

// ---- the receiving side -------------------------------------------------------------------------

struct TInstanceServer::TShared {
    std::mutex Lock;
    // Cleared by Close: from then on no name is acknowledged.
    bool Taking = true;
    std::deque<std::vector<std::string>> Pending;
};

namespace {

// Greets each client, takes its names and, while shared still takes them, acknowledges them and queues
// them, then calls wake (on the serving thread; it only posts). Refused, the client is cut off without
// the acknowledgement. Lives on the serving thread with its clients.
void AcceptPending(QLocalServer& server, const std::shared_ptr<TInstanceServer::TShared>& shared,
                   const std::function<void()>& wake) {
    while (QLocalSocket* socket = server.nextPendingConnection()) {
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
        const std::string greeting = HandOverGreeting();
        socket->write(greeting.c_str(), static_cast<qint64>(greeting.size() + 1));
        socket->flush();
        auto received = std::make_shared<QByteArray>();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, received, shared, wake] {
            if (socket->state() != QLocalSocket::ConnectedState) return; // answered already
            *received += socket->read(MaxHandOverSize + 1 - received->size());
            std::optional<std::vector<std::string>> args =
                UnpackHandOver(std::string_view(received->constData(), static_cast<size_t>(received->size())));
            if (!args) {
                if (received->size() > MaxHandOverSize) {
                    socket->abort();
                    socket->deleteLater();
                }
                return;
            }
            received->clear();
            // The empty message of a plain start asks only whether files are still taken.
            const bool probe = args->empty();
            // Only names that mean the same file here as at the sender, and the language switches.
            std::erase_if(*args, [](const std::string& arg) { return !arg.starts_with('/'); });
            {
                // Taken or refused as one step with Close, so that every name acknowledged is either
                // delivered or left for TakeUndelivered. A process that is ending on a quit signal takes
                // nothing, whatever its interface thread is still busy with.
                const std::lock_guard<std::mutex> lock(shared->Lock);
                if (!shared->Taking || QuitSignalNumber() != 0) {
                    socket->abort();
                    socket->deleteLater();
                    return;
                }
                // Answered as soon as the names are here, written out now: opening them may keep the
                // interface busy for long, and the sender is waiting.
                socket->write(&Ack, 1);
                socket->flush();
                if (!probe) shared->Pending.push_back(std::move(*args));
            }
            socket->disconnectFromServer();
            if (!probe) wake();
        });
    }
}

} // namespace

TInstanceServer::TInstanceServer(std::string name)
    : FName(std::move(name)), FShared(std::make_shared<TShared>()), FContext(std::make_unique<QObject>()) {}

TInstanceServer::~TInstanceServer() {
    Close();
}

bool TInstanceServer::Listen() {
    const std::string path = InstanceServerPath(FName);
    if (path.empty()) return false;
    Close();
    {
        const std::lock_guard<std::mutex> lock(FShared->Lock);
        FShared->Taking = true;
    }
    FReceiver = std::make_unique<QObject>();
    FThread = std::make_unique<QThread>();
    FThread->setObjectName(QStringLiteral("InstanceServer"));
    FWorker = new QObject;
    FWorker->moveToThread(FThread.get());
    FThread->start();
    // The hand-overs go to the listening thread's loop, one at a time in order (a handler that runs a loop
    // of its own meets the next one there, and still after the one it handles); the serving thread never
    // waits for it. One a wake-up: each comes in a pass of its own, so that what else the loop has (the
    // window manager's close) is seen between two of a burst, not after them all.
    QPointer<QObject> receiver = FReceiver.get();
    const std::shared_ptr<TShared> shared = FShared;
    const auto wake = [this, receiver, shared] {
        QMetaObject::invokeMethod(
            receiver.data(),
            [this, shared] {
                std::vector<std::string> args;
                {
                    const std::lock_guard<std::mutex> lock(shared->Lock);
                    if (shared->Pending.empty()) return;
                    args = std::move(shared->Pending.front());
                    shared->Pending.pop_front();
                }
                if (OnCommandLine) OnCommandLine(args);
            },
            Qt::QueuedConnection);
    };
    bool listening = false;
    // Made on the serving thread, whose loop then serves it; this thread waits only for the start.
    QMetaObject::invokeMethod(
        FWorker,
        [this, &path, &listening, shared, wake] {
            auto* server = new QLocalServer(FWorker);
            server->setSocketOptions(QLocalServer::UserAccessOption);
            QObject::connect(server, &QLocalServer::newConnection, server,
                             [server, shared, wake] { AcceptPending(*server, shared, wake); });
            // The caller holds the lock, so a socket file left here belongs to an instance that died.
            QLocalServer::removeServer(QString::fromStdString(path));
            listening = server->listen(QString::fromStdString(path));
        },
        Qt::BlockingQueuedConnection);
    if (listening) return true;
    // Not served: no thread is kept.
    Close();
    return false;
}

void TInstanceServer::Close() {
    {
        // From here on nothing more is acknowledged.
        const std::lock_guard<std::mutex> lock(FShared->Lock);
        FShared->Taking = false;
    }
    if (FThread) {
        // The server (which removes its socket file) and its clients go on their own thread; then the
        // thread ends.
        QMetaObject::invokeMethod(
            FWorker, [worker = FWorker] { delete worker; }, Qt::BlockingQueuedConnection);
        FWorker = nullptr;
        FThread->quit();
        FThread->wait();
        FThread.reset();
    }
    // Its wake-ups go with it; what they would have delivered waits in the queue.
    FReceiver.reset();
}

bool TInstanceServer::IsListening() const {
    return FThread != nullptr;
}

std::vector<std::vector<std::string>> TInstanceServer::TakeUndelivered() {
    const std::lock_guard<std::mutex> lock(FShared->Lock);
    std::vector<std::vector<std::string>> taken(std::make_move_iterator(FShared->Pending.begin()),
                                                std::make_move_iterator(FShared->Pending.end()));
    FShared->Pending.clear();
    return taken;
}

} // namespace vell
