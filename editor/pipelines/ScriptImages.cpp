#include "editor/pipelines/ScriptImages.h"

#include <algorithm>

#include "services/SysUtils.h"

namespace vell {

TScriptImage::TScriptImage(TScriptImageManager* owner, std::string name)
    : Owner(owner), Document(std::make_unique<TFrameList>()), Name(std::move(name)) {
    Document->AddFrame(true);
}

TScriptImage* TScriptImageManager::Find(const std::string& name) const {
    for (const auto& image : FItems)
        if (SameText(image->Name, name)) return image.get();
    return nullptr;
}

TScriptImage* TScriptImageManager::Add(const std::string& name) {
    auto image = std::make_unique<TScriptImage>(this, name);
    image->Document->SetNotFillBG(false);
    FItems.push_back(std::move(image));
    return FItems.back().get();
}

void TScriptImageManager::Remove(TScriptImage* image) {
    auto it =
        std::find_if(FItems.begin(), FItems.end(), [image](const auto& item) { return item.get() == image; });
    if (it != FItems.end()) FItems.erase(it);
}

} // namespace vell
