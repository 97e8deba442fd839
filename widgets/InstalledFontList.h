#pragma once
// The installed font families, sorted by name (ordinal, case-sensitive), each with whether it is an
// outline (scalable) font. One list lives for the editor's whole run; the text dialog fills it the
// first time it finds it empty. Names are kept whole, however long.
#include <memory>
#include <string>
#include <vector>

namespace vell {

struct TInstalledFont {
    std::string Name;
    bool TrueType = false;
};

struct TInstalledFontName {
    std::string Name;
    // 1 for a font that is not an outline font, else 0.
    int Object = 0;
};

class TInstalledFontList {
public:
    // The screen's font families (none without a GUI application).
    void Refresh();
    // The given fonts instead of the screen's, sorted the same way.
    void Refresh(std::vector<TInstalledFont> fonts);
    void Clear();

    int Count() const { return static_cast<int>(FItems.size()); }
    const TInstalledFont& Item(int index) const { return FItems.at(static_cast<size_t>(index)); }
    // Built on first use, kept until the next Clear or Refresh.
    const std::vector<TInstalledFontName>& GetNames();

private:
    std::vector<TInstalledFont> FItems;
    std::unique_ptr<std::vector<TInstalledFontName>> FNames;
};

// Made at start-up and freed at the end of the run.
extern std::unique_ptr<TInstalledFontList> InstalledFontList;

} // namespace vell
