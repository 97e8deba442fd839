#pragma once
// One editor per user when the settings ask for it. The first instance holds a lock file and listens
// on a local socket; a second start hands its command line over and ends.
//
// Both live in the user's own runtime folder ($XDG_RUNTIME_DIR/Vellumar, owner-only), the socket is
// created for the user alone, and each side checks the peer's user id as well. The receiver greets with
// HandOverGreeting (so only an editor of the same build's kind takes files); the message is every
// argument followed by a zero byte and one more zero byte at its end, at most MaxHandOverSize bytes, so a
// name keeps every byte, a line break too; the receiver acknowledges with one byte as soon as it has the
// names and opens them afterwards from its loop. The receiver serves the socket on a thread of its own,
// so a second start is answered while the editor's interface thread is busy (a long load). An editor that
// is closing (or ending on a quit signal) takes nothing more: it closes the connection without the
// acknowledgement, and a sender that sees that knows its names were not taken and tries again, taking the
// lock itself once the closing editor lets it go.
#include "services/CommandLine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class QLockFile;
class QObject;
class QThread;

namespace vell {

constexpr const char* InstanceMutexName = "VellumarApp";
constexpr int64_t MaxHandOverSize = 1 << 20;
// How long a second start keeps trying to reach an instance that is still starting.
constexpr int HandOverWaitMs = 5000;

// The lock that makes an instance the first one.
class TInstanceMutex {
public:
    explicit TInstanceMutex(std::unique_ptr<QLockFile> lock);
    ~TInstanceMutex();
    TInstanceMutex(const TInstanceMutex&) = delete;
    TInstanceMutex& operator=(const TInstanceMutex&) = delete;

private:
    std::unique_ptr<QLockFile> FLock;
};

// Kept by the program entry for the whole run; set when this instance is the first.
extern std::unique_ptr<TInstanceMutex> InstanceMutex;

// The lock of that name, or nullptr when another live instance holds it (or the runtime folder cannot
// be made safely).
std::unique_ptr<TInstanceMutex> CreateInstanceMutex(const std::string& name);
void ReleaseInstanceMutex(std::unique_ptr<TInstanceMutex>& handle);
// Whether a live process holds the lock of that name, found without taking it: a look that takes the lock
// even for an instant could make a start at that instant miss it.
bool InstanceMutexHeld(const std::string& name);

// $XDG_RUNTIME_DIR/Vellumar/ (created owner-only, and refused unless it is a folder of this user
// that no one else can enter); empty when it cannot be had.
std::string InstanceFolder();
// The socket path of the instance server of that name (empty without InstanceFolder).
std::string InstanceServerPath(const std::string& name);
// What a receiver greets with: "Vellumar ver." and the program's version.
std::string InstanceCaption();

// The arguments as a running instance must see them: file and folder names made absolute against
// currentFolder as AbsoluteNormalPath does (so "link/../x" names what the system opens here); the switches
// "/japanese", "/english", "-c..." and "/c..." (the latter only when no such path exists) stay as they are.
std::vector<std::string> MakeHandOverArgs(const std::vector<std::string>& args,
                                          const std::string& currentFolder);
// What the receiver greets with: InstanceCaption and the form of the message it reads.
std::string HandOverGreeting();
// The message for args (empty arguments, which name nothing, are left out).
std::string PackHandOver(const std::vector<std::string>& args);
// The arguments of the message at the start of data; nullopt while its end is not in data.
std::optional<std::vector<std::string>> UnpackHandOver(std::string_view data);

// True when the peer of the connected local socket fd runs as user uid.
bool PeerIsUser(intptr_t fd, uid_t uid);

enum THandOverResult : uint8_t {
    hoSent,
    hoNotListening, // no server yet (or any more)
    hoNoAnswer,     // connected, but the exchange did not complete
    hoOtherVersion, // an editor of another version (or a socket that is not this user's)
    hoNotConfirmed, // the names went out, the acknowledgement did not come (not sent again)
    hoCancelled,    // cancelFd became readable (a quit signal) while waiting
    hoRefused,      // the receiver closed the connection without taking the names (it is closing)
};

// One attempt to hand args (already absolute) over to the server of that name. Arguments that name nothing
// are not sent; no arguments at all send the empty message, which the server acknowledges (or refuses, when
// it is closing) and delivers nothing of. Every wait also watches cancelFd (the quit signal pipe; -1 none) and ends when it is readable.
THandOverResult SendHandOver(const std::vector<std::string>& args, const std::string& name = InstanceMutexName,
                             int cancelFd = -1);

// Hands args (made absolute against the current folder) to the running instance. An instance that is still
// starting, or one that is closing and refuses, is retried for waitMs; when the files cannot be handed over
// a warning box says so. No arguments (a plain start) ask the running instance all the same, so that a
// plain start meeting an instance that is closing waits for its lock too; when none answers in time a box
// says so (false). A readable cancelFd ends the wait at once, without a box. True when sent (or nothing was to be sent). With takeLock, every attempt first tries
// to take the lock of name: when the running instance has let it go (it is closing or has ended), the
// lock is put there and false is returned without a box: this start is the first instance now.
bool SendCommandLine(const std::vector<std::string>& args, const std::string& name = InstanceMutexName,
                     int waitMs = HandOverWaitMs, int cancelFd = -1,
                     std::unique_ptr<TInstanceMutex>* takeLock = nullptr);

// The receiving side, run by the first instance. The socket is served on a thread of its own; the
// hand-overs come to OnCommandLine on the thread that called Listen, through its event loop, in the order
// they arrived. Once a quit signal has come (QuitSignalNumber) it takes nothing more, even while the
// interface thread has not yet seen the signal.
class TInstanceServer {
public:
    using TCommandLineEvent = std::function<void(const std::vector<std::string>& lines)>;

    explicit TInstanceServer(std::string name = InstanceMutexName);
    ~TInstanceServer();
    TInstanceServer(const TInstanceServer&) = delete;
    TInstanceServer& operator=(const TInstanceServer&) = delete;

    // Starts listening, replacing a socket a dead instance left. Call only while holding the instance
    // mutex of the same name.
    bool Listen();
    // Stops serving: once it returns nothing more is acknowledged, and the socket is gone. Hand-overs
    // acknowledged but not yet given to OnCommandLine stay for TakeUndelivered.
    void Close();
    bool IsListening() const;
    const std::string& Name() const { return FName; }
    // The hand-overs taken (acknowledged) that OnCommandLine has not had, in order; they are the
    // caller's now: open or name each.
    std::vector<std::vector<std::string>> TakeUndelivered();
    // Lives as long as the server: a context for connections that must end with it.
    QObject* Context() const { return FContext.get(); }

    // Called from the event loop of the thread that called Listen, after the sender was answered, with
    // the arguments of each hand-over (only absolute names and switches); filled by the shell.
    TCommandLineEvent OnCommandLine;

    // What the serving thread and this one share (SingleInstance.cpp only).
    struct TShared;

private:
    std::string FName;
    // What the serving thread and this one share: whether names are still taken, and those taken but
    // not yet delivered.
    std::shared_ptr<TShared> FShared;
    std::unique_ptr<QObject> FContext;
    // The thread that serves the socket, and the object there that owns the server and its clients.
    std::unique_ptr<QThread> FThread;
    QObject* FWorker = nullptr;
    // Lives on the listening thread: the hand-overs are queued to it.
    std::unique_ptr<QObject> FReceiver;
};

} // namespace vell
