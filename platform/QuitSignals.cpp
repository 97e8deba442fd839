#include "platform/QuitSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <utility>

namespace vell {

namespace {

constexpr int QuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Made once and kept for the life of the process: a handler running on another thread while the handlers
// are removed or installed again may still write to the write end, and a number closed under it could
// meanwhile be a file of someone else's. Atomic, so that a handler reads either -1 or the real number.
std::atomic<int> SignalPipeRead{-1};
std::atomic<int> SignalPipeWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free);
std::mutex PipeLock;
// The actions in place before InstallQuitSignalHandlers, given back by RemoveQuitSignalHandlers.
struct sigaction PreviousActions[3];
bool Installed = false;
// Read by other threads too (the watchdog, the bands of long work): a lock-free atomic, which a signal
// handler may store to. The signal number, with RequestedBit when it came from RequestQuit rather than
// from a signal: one value, so that a signal and a request racing each other leave either the signal
// (which always overwrites) or the request made before it came, never the signal's number marked as
// requested or the request's number over the signal.
constexpr int RequestedBit = 0x10000;
std::atomic<int> QuitState{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The user asked the long work under way to stop (RequestWorkStop).
std::atomic<bool> WorkStop{false};

// Posted by the handler (sem_post is safe in a signal handler) for WaitQuitSignal.
sem_t& QuitSemaphore() {
    static sem_t* semaphore = [] {
        static sem_t value;
        sem_init(&value, 0, 0);
        return &value;
    }();
    return *semaphore;
}
std::atomic<bool> WaiterWoken{false};

// The semaphore and the pipe's byte; safe in a signal handler.
void WakeQuitReaders() {
    // The code the signal came into may read errno right after: a full pipe's EAGAIN must not reach it.
    const int savedErrno = errno;
    sem_post(&QuitSemaphore());
    if (const int fd = SignalPipeWrite.load(); fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

extern "C" void OnQuitSignal(int sig) {
    // A real signal, also after a request: the program ends by it.
    QuitState.store(sig);
    WakeQuitReaders();
}

// The innermost TStopOnQuitSignal of the thread, and how many events the thread is handling.
thread_local TStopOnQuitSignal* StopScope = nullptr;
thread_local int EventDepth = 0;

// How many times a rescue noted progress (NoteQuitProgress).
std::atomic<uint64_t> QuitProgress{0};

std::mutex UnsavedLock;
std::vector<std::string>& UnsavedNames() {
    static std::vector<std::string> names;
    return names;
}

} // namespace

int InstallQuitSignalHandlers() {
    QuitSemaphore(); // made before any handler can post it
    std::lock_guard<std::mutex> guard(PipeLock);
    if (SignalPipeRead.load() < 0) {
        int pair[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) == 0) {
            SignalPipeRead.store(pair[0]);
            SignalPipeWrite.store(pair[1]);
        }
    }
    // Bytes of signals before this install would wake the reader for nothing.
    DrainQuitSignals();
    QuitState.store(0);
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(QuitSignals); ++i)
        ::sigaction(QuitSignals[i], &action, Installed ? nullptr : &PreviousActions[i]);
    Installed = true;
    return SignalPipeRead.load();
}

void RemoveQuitSignalHandlers() {
    std::lock_guard<std::mutex> guard(PipeLock);
    if (!Installed) return;
    for (size_t i = 0; i < std::size(QuitSignals); ++i)
        ::sigaction(QuitSignals[i], &PreviousActions[i], nullptr);
    Installed = false;
    // The pipe stays: a handler still running elsewhere writes to it, not to a number reused meanwhile.
    DrainQuitSignals();
}

int QuitSignalNumber() {
    return QuitState.load() & ~RequestedBit;
}

void RequestQuit(int sig) {
    // Not over a signal (or request) that came first; a signal that comes after replaces it.
    int expected = 0;
    if (!QuitState.compare_exchange_strong(expected, sig | RequestedBit)) return;
    WakeQuitReaders();
}

bool QuitWasRequested() {
    return (QuitState.load() & RequestedBit) != 0;
}

void DrainQuitSignals() {
    const int fd = SignalPipeRead.load();
    if (fd < 0) return;
    char buffer[16];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

bool WaitQuitSignal() {
    for (;;) {
        if (sem_wait(&QuitSemaphore()) != 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (WaiterWoken.exchange(false)) return false;
        // Else a post left from signals before the handlers were installed again.
        if (QuitSignalNumber() != 0) return true;
    }
}

void WakeQuitSignalWaiter() {
    WaiterWoken.store(true);
    sem_post(&QuitSemaphore());
}

void EndBySignal(int sig) {
    std::fflush(nullptr);
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(sig);
    std::_Exit(128 + sig);
}

TStopOnQuitSignal::TStopOnQuitSignal()
    : FOuter(StopScope), FEventDepth(EventDepth) {
    StopScope = this;
}

TStopOnQuitSignal::~TStopOnQuitSignal() {
    StopScope = FOuter;
}

TQuitSignalEventScope::TQuitSignalEventScope() {
    ++EventDepth;
}

TQuitSignalEventScope::~TQuitSignalEventScope() {
    --EventDepth;
}

bool QuitSignalStopsHere() {
    const TStopOnQuitSignal* const scope = StopScope;
    if (scope == nullptr) return false;
    return scope->FEventDepth == EventDepth;
}

void RequestWorkStop() {
    WorkStop = true;
}

void ClearWorkStop() {
    WorkStop = false;
}

bool WorkStopRequested() {
    return WorkStop;
}

bool WorkShouldStop() {
    return QuitState.load() != 0 || WorkStop;
}

void StopIfQuitSignal() {
    if (QuitState.load() == 0 && !WorkStop) return;
    if (QuitSignalStopsHere()) throw EQuitSignal();
}

void PublishUnsavedWork(std::vector<std::string> names) {
    std::lock_guard<std::mutex> guard(UnsavedLock);
    UnsavedNames() = std::move(names);
}

std::vector<std::string> PublishedUnsavedWork() {
    std::lock_guard<std::mutex> guard(UnsavedLock);
    return UnsavedNames();
}

void NoteQuitProgress() {
    QuitProgress.fetch_add(1);
}

TQuitWatchdog::TQuitWatchdog(std::chrono::milliseconds grace, std::string folder, std::string lastWords,
                             std::string lostFormat, std::string stalledWords)
    : FGrace(grace), FFolder(std::move(folder)), FLastWords(std::move(lastWords)),
      FLostFormat(std::move(lostFormat)), FStalledWords(std::move(stalledWords)), FThread([this] { Run(); }) {}

TQuitWatchdog::~TQuitWatchdog() {
    Begun();
    WakeQuitSignalWaiter();
    FThread.join();
}

void TQuitWatchdog::Begun() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FDone = true;
    }
    FChanged.notify_all();
}

void TQuitWatchdog::Run() {
    if (!WaitQuitSignal()) return;
    // Progress noted before the signal came belongs to no rescue of it.
    const uint64_t before = QuitProgress.load();
    uint64_t seen = before;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(FLock);
            if (FChanged.wait_for(lock, FGrace, [this] { return FDone; })) return;
        }
        // A rescue that has written something since the last look is given the grace again.
        const uint64_t now = QuitProgress.load();
        if (now == seen) break;
        seen = now;
    }
    const std::string& words = seen != before && !FStalledWords.empty() ? FStalledWords : FLastWords;
    if (!words.empty()) std::fprintf(stderr, "%s\n", words.c_str());
    if (!FLostFormat.empty())
        for (const std::string& name : PublishedUnsavedWork()) {
            std::string line = FLostFormat;
            if (const size_t at = line.find("%s"); at != std::string::npos) line.replace(at, 2, name);
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    if (!FFolder.empty()) {
        std::error_code error;
        std::filesystem::remove_all(FFolder, error);
    }
    EndBySignal(QuitSignalNumber());
}

} // namespace vell
