#pragma once
// Helpers the benchmark programs share (header only: every bench_*.cpp is a program of its own).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "raster/DIB.h"
#include "raster/DIBSurface.h"

#include <benchmark/benchmark.h>

namespace vell::bench {

// A side x side 24-bit picture of gradients with grain under an alpha that runs from clear to opaque: it
// compresses about as a photograph does, so the memory benchmarks of the readers of alpha compare alike.
inline void FillGrainyAlphaPicture(TDIBSurface& image, int32_t side) {
    image.SetSize(side, side, 24);
    image.CreateAlpha();
    uint32_t seed = 12345;
    for (int32_t y = 0; y < side; ++y) {
        uint8_t* row = image.GetScanLine(y);
        uint8_t* alpha = image.AlphaPlane->GetScanLine(y);
        for (int32_t x = 0; x < side; ++x) {
            seed = seed * 1103515245u + 12345u;
            const auto grain = int32_t((seed >> 16) % 24);
            row[3 * x] = uint8_t(x * 255 / side + grain);
            row[3 * x + 1] = uint8_t(y * 255 / side);
            row[3 * x + 2] = uint8_t((x ^ y) + grain);
            alpha[x] = uint8_t((x + y) * 255 / (2 * side));
        }
    }
}

// The process's peak resident memory so far, in MiB.
inline double PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Frame number frame of an animation of side x side at 24 bits: gradients with grain that move from frame
// to frame, photograph-like content that neither quantises, resamples nor compresses trivially.
inline void FillGrainyFrame(TDIB& s, int32_t side, int32_t frame, std::mt19937& rng) {
    s.SetSize(side, side, 24);
    for (int32_t y = 0; y < side; ++y) {
        uint8_t* row = s.GetScanLine(y);
        for (int32_t x = 0; x < side; ++x)
            for (int32_t c = 0; c < 3; ++c)
                row[int64_t(x) * 3 + c] =
                    static_cast<uint8_t>((x * (c + 1) + y * (3 - c) + frame * 5) / 8 + (rng() & 15));
    }
}

// Whether path is a compiled program rather than a script: a script standing in for a peer (a wrapper
// that adds a shell's start to every run before it calls the real program) is not the peer.
inline bool IsCompiledProgram(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char magic[4] = {};
    const bool elf = read(fd, magic, sizeof magic) == 4 && std::memcmp(magic,
                                                                       "\x7f"
                                                                       "ELF",
                                                                       4) == 0;
    close(fd);
    return elf;
}

// The program's path on PATH (its first compiled one), empty when it is missing.
inline std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (end > start && access(candidate.c_str(), X_OK) == 0 && IsCompiledProgram(candidate))
            return candidate.string();
        start = end + 1;
    }
    return {};
}

// How a child process went: exit code 0, its wall time and its peak resident memory.
struct TChildRun {
    bool Ok = false;
    double Seconds = 0;
    double PeakMiB = 0;
};

// Runs the program with its output thrown away, in folder (when given), with the environment of this
// process where env (NAME=value; a bare NAME removes it) does not say otherwise. The peak memory is
// measured by /usr/bin/time (Debian `time`) when it is there: a child spawned from this process starts
// with this process's peak, which rusage would report as the child's. Without measurePeak the program
// runs directly, so a timed run holds none of the wrapper's own start (a few milliseconds).
inline TChildRun RunChild(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}, const std::string& folder = {},
                          bool measurePeak = true) {
    static const std::string timer = access("/usr/bin/time", X_OK) == 0 ? "/usr/bin/time" : "";
    char peakFile[] = "/tmp/vell_bench_peak_XXXXXX";
    const int peakFd = timer.empty() || !measurePeak ? -1 : mkstemp(peakFile);
    std::vector<std::string> command;
    if (peakFd >= 0) command = {timer, "-f", "%M", "-o", peakFile};
    command.push_back(program);
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string var = *e;
        const std::string name = var.substr(0, var.find('='));
        bool replaced = false;
        for (const std::string& change : env)
            replaced = replaced || change.substr(0, change.find('=')) == name;
        if (!replaced) vars.push_back(var);
    }
    for (const std::string& change : env)
        if (change.find('=') != std::string::npos) vars.push_back(change);
    std::vector<char*> envp;
    for (std::string& var : vars)
        envp.push_back(var.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    TChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid) {
        run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (peakFd >= 0) {
        char text[64] = {};
        const ssize_t got = pread(peakFd, text, sizeof text - 1, 0);
        // The last line is the figure (a failed program's exit status comes first).
        const char* last = text;
        for (ssize_t i = 0; i + 1 < got; ++i)
            if (text[i] == '\n') last = text + i + 1;
        run.PeakMiB = got > 0 ? std::atof(last) / 1024.0 : 0;
        close(peakFd);
        unlink(peakFile);
    }
    return run;
}

// The Vell beside this benchmark program, or the one VELL_BENCH_PROGRAM names (an older build, for
// before-and-after figures).
inline std::string VellProgram() {
    if (const char* other = std::getenv("VELL_BENCH_PROGRAM")) return other;
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Vell").string();
}

// Makes the configuration, data and runtime folders of script runs in work.
inline void MakeScriptFolders(const std::string& work) {
    for (const char* sub : {"/config", "/data", "/run"})
        std::filesystem::create_directories(work + sub);
    std::filesystem::permissions(work + "/run", std::filesystem::perms::owner_all);
}

// Writes text to work/name and runs it with `Vell -c` in work, with the folders MakeScriptFolders made and
// no display; the peak memory measured.
inline TChildRun RunVellScript(const std::string& work, const std::string& name, const std::string& text) {
    std::ofstream(work + "/" + name) << text;
    return RunChild(VellProgram(), {"-c", work + "/" + name},
                    {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME=" + work + "/config",
                     "XDG_DATA_HOME=" + work + "/data", "XDG_RUNTIME_DIR=" + work + "/run"},
                    work);
}

// Runs script with `Vell -c` in work once each iteration, and reports its highest peak (peak_MiB), the peak
// of a run that makes a 1 x 1 image (own_MiB: the program itself), the memory the script is about (counter
// subjectName, subjectMiB) and the rise over the program as a share of it (ratio = (peak - own) / subject).
// The state is skipped with an error when there is no /usr/bin/time or a run fails.
inline void ReportScriptPeak(benchmark::State& state, const std::string& work, const std::string& script,
                             const char* subjectName, double subjectMiB) {
    if (access("/usr/bin/time", X_OK) != 0) {
        state.SkipWithError("/usr/bin/time is missing: no peak to read");
        return;
    }
    const double own = RunVellScript(work, "own.txt", "New,a,1,1,24\n").PeakMiB;
    double peak = 0;
    for (auto _ : state) {
        const TChildRun run = RunVellScript(work, "job.txt", script);
        if (!run.Ok) {
            state.SkipWithError("the script failed");
            return;
        }
        peak = std::max(peak, run.PeakMiB);
    }
    state.counters["peak_MiB"] = peak;
    state.counters[subjectName] = subjectMiB;
    state.counters["own_MiB"] = own;
    state.counters["ratio"] = (peak - own) / subjectMiB;
}

// Runs the program with its output thrown away; true when it exits with 0.
inline bool Run(const std::string& program, const std::vector<std::string>& args) {
    return RunChild(program, args).Ok;
}

} // namespace vell::bench
