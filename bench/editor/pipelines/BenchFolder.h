#pragma once
// A scratch folder of one benchmark run, in the temporary folder and removed when the program ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vell::bench {

inline std::string RunFolder(const std::string& name) {
    // atexit handlers take no arguments: the path waits in static storage.
    static char removeAtExit[4096] = {};
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vell_bench_" + name + "_" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(path);
    path.copy(removeAtExit, sizeof removeAtExit - 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(removeAtExit, ec);
    });
    return path;
}

} // namespace vell::bench
