#include "editor/pipelines/ScriptImages.h"

#include <algorithm>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "services/SysUtils.h"

namespace vell {

TScriptImage::TScriptImage(TScriptImageManager* owner, std::string name)
    : Owner(owner), Document(std::make_unique<TFrameList>()), Name(std::move(name)) {
    Document->AddFrame(true);
}

namespace {
int64_t FrameBytes(int64_t layers, int64_t width, int64_t height) {
    return (layers + 1) * std::max<int64_t>(width, 0) * 4 * std::max<int64_t>(height, 0);
}
} // namespace

int64_t TScriptImageManager::NewImageBytes(int32_t width, int32_t height) {
    return FrameBytes(1, width, height);
}

int64_t TScriptImageManager::PixelBytes() const {
    int64_t total = 0;
    for (const auto& image : FItems) {
        const TFrameList& doc = *image->Document;
        for (int32_t i = 0; i < doc.Count(); ++i)
            if (const TFrame* frame = doc.GetFrameRaw(i); frame != nullptr && frame->Layers)
                total +=
                    FrameBytes(frame->Layers->Count(), frame->Layers->GetWidth(), frame->Layers->GetHeight());
    }
    return total;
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
