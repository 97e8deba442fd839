#pragma once
// The browser benchmarks' window application: offscreen, with the settings, data and runtime folders in a
// scratch folder of their own, made once per program.
#include "widgets/VellApplication.h"

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>

namespace vell::bench {

inline void EnsureApplication() {
    static QTemporaryDir* scratch = [] {
        auto* dir = new QTemporaryDir;
        for (const char* sub : {"config", "data", "run"})
            std::filesystem::create_directories(dir->filePath(sub).toStdString());
        std::filesystem::permissions(dir->filePath("run").toStdString(), std::filesystem::perms::owner_all);
        ::setenv("XDG_CONFIG_HOME", dir->filePath("config").toUtf8().constData(), 1);
        ::setenv("XDG_DATA_HOME", dir->filePath("data").toUtf8().constData(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir->filePath("run").toUtf8().constData(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "vell_bench";
        static char* argv[] = {name, nullptr};
        new TVellApplication(argc, argv);
        return dir;
    }();
    (void)scratch;
}

} // namespace vell::bench
