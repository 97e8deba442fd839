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
    for (TScriptImage* image : FTouched) {
        int64_t bytes = 0;
        const TFrameList& doc = *image->Document;
        for (int32_t i = 0; i < doc.Count(); ++i)
            if (const TFrame* frame = doc.GetFrameRaw(i); frame != nullptr && frame->Layers)
                bytes +=
                    FrameBytes(frame->Layers->Count(), frame->Layers->GetWidth(), frame->Layers->GetHeight());
        FPixelBytes += bytes - image->FCountedBytes;
        image->FCountedBytes = bytes;
    }
    return FPixelBytes;
}

void TScriptImageManager::EndCommand() {
    for (TScriptImage* image : FTouched)
        image->FTouched = false;
    FTouched.clear();
}

void TScriptImageManager::Touch(TScriptImage* image) const {
    if (image->FTouched) return;
    image->FTouched = true;
    FTouched.push_back(image);
}

TScriptImage* TScriptImageManager::Find(const std::string& name) const {
    const auto it = FByName.find(LowerCaseName(name));
    if (it == FByName.end()) return nullptr;
    Touch(it->second);
    return it->second;
}

TScriptImage* TScriptImageManager::Add(const std::string& name) {
    auto image = std::make_unique<TScriptImage>(this, name);
    image->Document->SetNotFillBG(false);
    FItems.push_back(std::move(image));
    TScriptImage* added = FItems.back().get();
    // A second image of a name is found after the first one, as a search in order would.
    FByName.emplace(LowerCaseName(name), added);
    Touch(added);
    return added;
}

void TScriptImageManager::Remove(TScriptImage* image) {
    auto it = std::find_if(FItems.rbegin(), FItems.rend(),
                           [image](const auto& item) { return item.get() == image; });
    if (it == FItems.rend()) return;
    if (auto named = FByName.find(LowerCaseName(image->Name));
        named != FByName.end() && named->second == image)
        FByName.erase(named);
    if (image->FTouched) FTouched.erase(std::find(FTouched.begin(), FTouched.end(), image));
    FPixelBytes -= image->FCountedBytes;
    FItems.erase(std::next(it).base());
}

void TScriptImageManager::Clear() {
    FItems.clear();
    FByName.clear();
    FTouched.clear();
    FPixelBytes = 0;
}

} // namespace vell
