#pragma once
// One editor per user when the settings ask for it. The first instance holds a lock file and listens
// on a local socket; a second start hands its command line over and ends.
//
// Both live in the user's own runtime folder ($XDG_RUNTIME_DIR/Vellumar, owner-only), the socket is
// created for the user alone, and the receiver checks the peer's user id as well. A message is the
// arguments joined by CR LF and ended by a zero byte, at most MaxHandOverSize bytes; the receiver
// greets with its caption (so only an editor of the same version takes files) and acknowledges with
// one byte.
#include "services/CommandLine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class QLockFile;
class QLocalServer;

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

// $XDG_RUNTIME_DIR/Vellumar/ (created owner-only, and refused unless it is a folder of this user
// that no one else can enter); empty when it cannot be had.
std::string InstanceFolder();
// The socket path of the instance server of that name (empty without InstanceFolder).
std::string InstanceServerPath(const std::string& name);
// What a receiver greets with: "Vellumar ver." and the program's version.
std::string InstanceCaption();

// The arguments as a running instance must see them: relative file and folder names made absolute
// against currentFolder; the switches "/japanese", "/english", "-c..." and "/c..." (the latter only
// when no such path exists) and absolute paths stay as they are.
std::vector<std::string> MakeHandOverArgs(const std::vector<std::string>& args,
                                          const std::string& currentFolder);
std::string JoinCommandLine(const std::vector<std::string>& args);
// The lines of text up to its first zero byte, split at CR LF, CR or LF; empty lines are dropped.
std::vector<std::string> SplitCommandLine(std::string_view text);

// True when the peer of the connected local socket fd runs as user uid.
bool PeerIsUser(intptr_t fd, uid_t uid);

enum THandOverResult : uint8_t {
    hoSent,
    hoNotListening, // no server yet (or any more)
    hoNoAnswer,     // connected, but the exchange did not complete
    hoOtherVersion, // an editor of another version
};

// One attempt to hand text over to the server of that name. An empty text is not sent.
THandOverResult SendCopyDataText(const std::string& text, const std::string& name = InstanceMutexName);

// Hands args (made absolute against the current folder) to the running instance. Nothing is sent for
// no arguments. An instance that is still starting is retried for waitMs; when the files cannot be
// handed over a warning box says so. True when sent (or nothing was to be sent).
bool SendCommandLine(const std::vector<std::string>& args, const std::string& name = InstanceMutexName,
                     int waitMs = HandOverWaitMs);

// The receiving side, run by the first instance on its event loop.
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
    void Close();
    bool IsListening() const;
    const std::string& Name() const { return FName; }

    // Called on the event loop with the lines of each hand-over; filled by the shell.
    TCommandLineEvent OnCommandLine;

private:
    void AcceptPending();

    std::string FName;
    std::unique_ptr<QLocalServer> FServer;
};

} // namespace vell
