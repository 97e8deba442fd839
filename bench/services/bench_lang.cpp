// Language-file parsing (whole, and sections on demand) and look-ups, and one load plus save of the whole settings record.
#include "services/Lang.h"
#include "services/Settings.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace vell;

constexpr int KeyCount = 5000;
constexpr int SectionCount = 50;

// Names shaped like the real keys: the action identifiers with a suffix.
std::string KeyName(int i) {
    return std::string(ActionKeys[static_cast<size_t>(i % ActionKeyCount)]) +
           static_cast<char>('A' + i / ActionKeyCount);
}
std::string SectionName(int i) {
    return "Section" + std::to_string(i % SectionCount);
}

struct TBenchFolder {
    std::string Path;
    TBenchFolder() {
        std::string tmpl = std::filesystem::temp_directory_path().string() + "/vellbench.XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        Path = tmpl;
    }
    ~TBenchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
};

// 5,000 keys in 50 sections, values with an escape now and then, as real language files have.
const TBenchFolder& LangFolder() {
    static TBenchFolder folder;
    static bool written = [] {
        std::ofstream f(folder.Path + "/english.ini", std::ios::binary);
        f << "[Lang]\r\nID=0\r\nCaption=English\r\n";
        for (int s = 0; s < SectionCount; ++s) {
            f << "[" << SectionName(s) << "]\r\n";
            for (int i = s; i < KeyCount; i += SectionCount)
                f << KeyName(i) << "=The caption text of item " << i << (i % 7 == 0 ? "\\nsecond line" : "")
                  << "\r\n";
        }
        return true;
    }();
    (void)written;
    return folder;
}

void BM_ParseLanguageFile(benchmark::State& state) {
    const std::string path = LangFolder().Path;
    for (auto _ : state) {
        TLangManager manager(path);
        benchmark::DoNotOptimize(manager.GetLanguageID());
    }
    state.SetItemsProcessed(state.iterations() * KeyCount);
}
BENCHMARK(BM_ParseLanguageFile)->Unit(benchmark::kMillisecond);

// What a script run pays for its texts: the file read with its sections on demand and texts asked from
// three of its sections (beside BM_ParseLanguageFile, the whole file).
void BM_LanguageSectionsOnDemand(benchmark::State& state) {
    const std::string path = LangFolder().Path;
    for (auto _ : state) {
        TLangManager manager(path, true);
        for (int s = 0; s < 3; ++s)
            benchmark::DoNotOptimize(manager.GetText(SectionName(s), KeyName(s)));
    }
}
BENCHMARK(BM_LanguageSectionsOnDemand)->Unit(benchmark::kMillisecond);

void BM_GetText100k(benchmark::State& state) {
    TLangManager manager(LangFolder().Path);
    std::vector<std::pair<std::string, std::string>> keys;
    for (int i = 0; i < KeyCount; ++i)
        keys.emplace_back(SectionName(i), KeyName(i));
    for (auto _ : state) {
        size_t total = 0;
        for (int n = 0; n < 100000; ++n) {
            const auto& k = keys[static_cast<size_t>(n * 7919) % keys.size()];
            total += manager.GetText(k.first, k.second).size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_GetText100k)->Unit(benchmark::kMillisecond);

void BM_LoadAndSaveSettings(benchmark::State& state) {
    static TBenchFolder config;
    ::setenv("XDG_CONFIG_HOME", config.Path.c_str(), 1);
    SaveSettings();
    for (auto _ : state) {
        LoadSettings();
        SaveSettings();
    }
}
BENCHMARK(BM_LoadAndSaveSettings)->Unit(benchmark::kMillisecond);

} // namespace
