#include "editor/pipelines/ScriptImages.h"

#include <algorithm>
#include <unordered_set>

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/OverLayer.h"
#include "document/SelectLayer.h"
#include "raster/DIBSharedImage.h"
#include "services/SysUtils.h"

namespace vell {

TScriptImage::TScriptImage(TScriptImageManager* owner, std::string name)
    : Owner(owner), Document(std::make_unique<TFrameList>()), Name(std::move(name)) {
    Document->AddFrame(true);
    // As a new document window: a file that says nothing of looping (native, ANI, AVI, a new image) is
    // saved as a GIF that loops endlessly; a GIF read in brings its own loop.
    Options.FileCode = -1;
    Options.GifLoop = true;
}

namespace {

// The pixel memory of a document: every pixel image its frames hold (layers, alpha planes, masks, the
// composite, the selection, an overlay), each at its own depth and counted once however many surfaces
// share it (a composite showing its one layer, frames showing the same pixels).
class TImageBytes {
public:
    void Add(TDIB* dib) {
        if (dib == nullptr || dib->GetEmpty()) return;
        TDIBSharedImage& image = dib->Image();
        if (FSeen.insert(&image).second) Bytes += std::max<int64_t>(image.Size, 0);
    }
    void Add(TDIBSurface* surface) {
        if (surface == nullptr) return;
        Add(static_cast<TDIB*>(surface));
        Add(static_cast<TDIB*>(surface->AlphaPlane.get()));
    }
    void Add(TCustomLayer* layer) {
        if (layer == nullptr) return;
        // A layer without pixels of its own draws on the composite, counted with the frame.
        if (layer->IsPixelLayer()) Add(layer->GetSurface());
        Add(layer->Mask.get());
    }
    int64_t Bytes = 0;

private:
    std::unordered_set<const TDIBSharedImage*> FSeen;
};

} // namespace

int64_t TScriptImageManager::NewImageBytes(int32_t width, int32_t height, int32_t depth) {
    // One layer at its depth, shown by the composite without a copy, and the 1-bit selection.
    const int64_t w = std::max(width, 0), h = std::max(height, 0);
    return (DIBWidthBytes(w, depth == 15 ? 16 : depth) + DIBWidthBytes(w, 1)) * h;
}

int64_t TScriptImageManager::PixelBytes() const {
    for (TScriptImage* image : FTouched) {
        TImageBytes count;
        const TFrameList& doc = *image->Document;
        for (int32_t i = 0; i < doc.Count(); ++i) {
            const TFrame* frame = doc.GetFrameRaw(i);
            if (frame == nullptr || !frame->Layers) continue;
            TFastLayerList& stack = *frame->Layers;
            for (int32_t l = 0; l < stack.Count(); ++l)
                count.Add(stack.GetLayer(l));
            count.Add(stack.Composite.get());
            count.Add(stack.Selection.get());
            count.Add(stack.Overlay.get());
        }
        const int64_t bytes = count.Bytes;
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
