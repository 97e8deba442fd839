#pragma once
// Small helpers shared by the test suites.
#include <functional>
#include <string>

#include "raster/RowSplit.h"

// Where the address sanitiser is built in, freed memory is kept in quarantine, so measures of memory
// mean nothing.
#include "platform/Sanitizer.h"

namespace vell::test {

// A fresh folder removed with everything in it when the object goes. inMemory: in /dev/shm where there is
// one, for tests that write thousands of small files (every save syncs its file to disk).
class TempDir {
public:
    explicit TempDir(bool inMemory = false);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

// This test program's own settings, data and runtime folders ($XDG_CONFIG_HOME, $XDG_DATA_HOME and
// $XDG_RUNTIME_DIR point into it from the first call on), removed when the program ends. Test programs
// run side by side: a setting one of them writes must never reach another.
const std::string& ProcessScratch();

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string FixturePath(const std::string& fixturesDir, const std::string& name);
// Runs a shell command: its standard output, and the exit status in status.
std::string RunCommand(const std::string& command, int* status = nullptr);
// True when a program of that name is on the PATH.
bool HaveTool(const char* name);
// Whether every thread of process pid is stopped (by SIGSTOP): the signal stops a process only as each of
// its threads comes to it, which on a loaded machine can take a while after kill returns.
bool AllThreadsStopped(int64_t pid);
// Runs work on a thread and waits for it a few seconds. When it has not ended by then, fifo is opened
// for reading and writing, which releases an open or a read stuck on it, and the answer is false: a
// test of a FIFO fails instead of hanging.
bool EndsWithoutFifoPeer(const std::string& fifo, const std::function<void()>& work);

// Threads and split threshold of the whole-image work, restored afterwards.
class TThreadSettings {
public:
    TThreadSettings(int32_t threads, int64_t threshold)
        : FThreads(RasterThreads()), FThreshold(RasterSplitThreshold()) {
        SetRasterThreads(threads);
        SetRasterSplitThreshold(threshold);
    }
    ~TThreadSettings() {
        SetRasterThreads(FThreads);
        SetRasterSplitThreshold(FThreshold);
    }
    TThreadSettings(const TThreadSettings&) = delete;
    TThreadSettings& operator=(const TThreadSettings&) = delete;

private:
    int32_t FThreads;
    int64_t FThreshold;
};

} // namespace vell::test
