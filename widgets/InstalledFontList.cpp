/*
 * Keeps a sorted list of font families, replaced as a whole by either Refresh, and derives from it
 * on demand a parallel name list that is cached until the list changes.
 */
#include "widgets/InstalledFontList.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>

namespace vell {

std::unique_ptr<TInstalledFontList> InstalledFontList;

void TInstalledFontList::Refresh() {
    std::vector<TInstalledFont> fonts;
    // QFontDatabase needs a QGuiApplication; with a plain core application, or none, the list is
    // simply emptied.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        for (const QString& family : QFontDatabase::families())
            fonts.push_back({family.toStdString(), QFontDatabase::isScalable(family)});
    }
    Refresh(std::move(fonts));
}

void TInstalledFontList::Refresh(std::vector<TInstalledFont> fonts) {
    Clear();
    FItems = std::move(fonts);
    std::stable_sort(FItems.begin(), FItems.end(),
                     [](const TInstalledFont& a, const TInstalledFont& b) { return a.Name < b.Name; });
}

void TInstalledFontList::Clear() {
    FItems.clear();
    // A reference GetNames returned earlier dangles after this.
    FNames.reset();
}

const std::vector<TInstalledFontName>& TInstalledFontList::GetNames() {
    if (!FNames) {
        FNames = std::make_unique<std::vector<TInstalledFontName>>();
        FNames->reserve(FItems.size());
        for (const TInstalledFont& font : FItems)
            FNames->push_back({font.Name, font.TrueType ? 0 : 1});
    }
    return *FNames;
}

} // namespace vell
