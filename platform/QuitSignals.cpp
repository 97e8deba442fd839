#include "platform/QuitSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace vell {

namespace {

constexpr int QuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

int SignalPipe[2] = {-1, -1};
// Read by other threads too (the watchdog, the bands of long work): a lock-free atomic, which a signal
// handler may store to.
std::atomic<int> LastSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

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

extern "C" void OnQuitSignal(int sig) {
    LastSignal = sig;
    sem_post(&QuitSemaphore());
    if (SignalPipe[1] < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(SignalPipe[1], &byte, 1);
}

// The innermost TStopOnQuitSignal of the thread, and how many events the thread is handling.
thread_local TStopOnQuitSignal* StopScope = nullptr;
thread_local int EventDepth = 0;

std::mutex UnsavedLock;
std::vector<std::string>& UnsavedNames() {
    static std::vector<std::string> names;
    return names;
}

void ClosePipe() {
    for (int& fd : SignalPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

} // namespace

int InstallQuitSignalHandlers() {
    QuitSemaphore(); // made before any handler can post it
    ClosePipe();
    LastSignal = 0;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, SignalPipe) != 0)
        SignalPipe[0] = SignalPipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : QuitSignals)
        ::sigaction(sig, &action, nullptr);
    return SignalPipe[0];
}

void RemoveQuitSignalHandlers() {
    for (int sig : QuitSignals)
        std::signal(sig, SIG_DFL);
    ClosePipe();
}

int QuitSignalNumber() {
    return LastSignal;
}

void DrainQuitSignals() {
    if (SignalPipe[0] < 0) return;
    char buffer[16];
    while (::read(SignalPipe[0], buffer, sizeof buffer) > 0) {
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
        if (LastSignal != 0) return true;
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

void StopIfQuitSignal() {
    if (LastSignal == 0) return;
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

TQuitWatchdog::TQuitWatchdog(std::chrono::milliseconds grace, std::string folder, std::string lastWords,
                             std::string lostFormat)
    : FGrace(grace), FFolder(std::move(folder)), FLastWords(std::move(lastWords)),
      FLostFormat(std::move(lostFormat)), FThread([this] { Run(); }) {}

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
    {
        std::unique_lock<std::mutex> lock(FLock);
        if (FChanged.wait_for(lock, FGrace, [this] { return FDone; })) return;
    }
    if (!FLastWords.empty()) std::fprintf(stderr, "%s\n", FLastWords.c_str());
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
