#include "TestSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace vell::test {

TempDir::TempDir(bool inMemory) {
    std::error_code ec;
    const bool shm =
        inMemory && std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0;
    std::string base = (shm ? std::string("/dev/shm") : std::filesystem::temp_directory_path().string()) +
                       "/velltest.XXXXXX";
    if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
    FPath = base;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

const std::string& ProcessScratch() {
    // Kept for the whole run (never destroyed), since the removal at exit reads it.
    static const std::string& root = *new std::string([] {
        // A test program a test starts (a death test, a child it kills) shares its parent's folders,
        // and leaves them to the parent to remove.
        std::error_code ec;
        if (const char* inherited = std::getenv("VELL_TEST_HOME");
            inherited != nullptr && std::filesystem::is_directory(inherited, ec))
            return std::string(inherited);
        std::string base = std::filesystem::temp_directory_path().string() + "/vell_test_home_XXXXXX";
        if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
        for (const char* sub : {"config", "data", "run"})
            std::filesystem::create_directories(base + "/" + sub);
        std::filesystem::permissions(base + "/run", std::filesystem::perms::owner_all);
        ::setenv("VELL_TEST_HOME", base.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (base + "/run").c_str(), 1);
        // Only by this process: a child forked by a test that ends with exit() runs the same handlers.
        static const pid_t creator = ::getpid();
        std::atexit([] {
            if (::getpid() != creator) return;
            std::error_code ignored;
            std::filesystem::remove_all(ProcessScratch(), ignored);
        });
        return base;
    }());
    return root;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string FixturePath(const std::string& fixturesDir, const std::string& name) {
    return fixturesDir + "/" + name;
}

std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    // The test's own input is never theirs: a tool that reads its terminal (ffmpeg does) would wait on it.
    FILE* pipe = ::popen(("exec </dev/null\n" + command).c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int rc = ::pclose(pipe);
    if (status != nullptr) *status = rc;
    return out;
}

bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool AllThreadsStopped(int64_t pid) {
    std::error_code error;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        // The state follows the command's name in parentheses, which may hold any character.
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') return false;
        any = true;
    }
    return any && !error;
}

} // namespace vell::test

namespace vell::test {

bool EndsWithoutFifoPeer(const std::string& fifo, const std::function<void()>& work) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
        done.get();
        return true;
    }
    const int peer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Closing the peer ends a read that was waiting for data.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (peer >= 0) ::close(peer);
    done.wait();
    return false;
}

} // namespace vell::test
