// The floating selection of a layer stack: lifting, pasting and importing pixels as temporary layers,
// moving, stretching and rotating them, and ending them by committing, cancelling or dropping back.
#include <algorithm>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerKeys.h"
#include "document/LayerOwnKey.h"
#include "document/TextLayer.h"
#include "document/UndoSteps.h"
#include "raster/PixelAccess.h"
#include "services/ActionKeys.h"
#include "services/Geometry.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"

namespace vell {

namespace {

// A selection surface never grows beyond the largest image side the documents allow.
constexpr int64_t MaxSelectionSide = 65535;

bool IsFloat(const TCustomLayer* layer) {
    return layer->Temporary && !layer->IsTextLayer() && layer->IsPixelLayer();
}

bool IsMoveEntry(TCustomUndo* entry) {
    return dynamic_cast<TMoveUndo*>(entry) != nullptr || dynamic_cast<TMoveAllUndo*>(entry) != nullptr;
}

void SetDropRect(TCustomUndo* entry, const TRect& rect) {
    if (auto* move = dynamic_cast<TMoveUndo*>(entry))
        move->SetDropRect(rect);
    else if (auto* all = dynamic_cast<TMoveAllUndo*>(entry))
        all->SetDropRect(rect);
}

std::string EditPasteCaption() {
    return LangManager ? LangManager->GetActionCaption(IndexOfActionKey("EditPaste")) : std::string();
}

void ShowRefusal(const char* key) {
    std::string text = LangManager ? LangManager->GetText("Message", key) : std::string(key);
    ShowMessageBox(text, MainCaption, miInformation);
}

// The pixels of a transparency-locked layer that are opaque now (1 bit), or nullptr when nothing is
// protected: alpha not 0 where the alpha is in effect, else pixels other than the transparent colour.
std::unique_ptr<TDIBSurface> OpaquePixels(TCustomLayer& layer) {
    TDIBSurface* s = layer.GetSurface();
    if (layer.Lock != lkTransLocked || s == nullptr || s->GetEmpty()) return nullptr;
    const bool byAlpha = layer.HasAlpha();
    const TShownKeyTest key(layer);
    if (!byAlpha && !key.Active()) return nullptr;
    auto mask = std::make_unique<TDIBSurface>();
    mask->SetSwappable(false);
    mask->SetSize(s->Width, s->Height, 1);
    mask->FillRect(mask->GetBounds(), 0);
    DispatchBits(s->BitCount, [&](auto pix) {
        using P = decltype(pix);
        for (int32_t y = 0; y < s->Height; ++y) {
            const uint8_t* row = s->GetScanLineReadOnly(y);
            const uint8_t* alpha = byAlpha ? s->AlphaPlane->GetScanLineReadOnly(y) : nullptr;
            uint8_t* m = mask->GetScanLine(y);
            for (int32_t x = 0; x < s->Width; ++x)
                if (byAlpha ? alpha[x] != 0 : !key.Match(P::Get(row, x))) TPix1::Set(m, x, 1);
        }
    });
    return mask;
}

// Every pixel outside opaque becomes transparent again.
void RestoreTransparent(TCustomLayer& layer, TDIBSurface& opaque) {
    TDIBSurface* s = layer.GetSurface();
    if (s == nullptr || s->Width != opaque.Width || s->Height != opaque.Height) return;
    const bool byAlpha = layer.HasAlpha();
    const uint32_t trans = static_cast<uint32_t>(KeyShownBy(layer));
    DispatchBits(s->BitCount, [&](auto pix) {
        using P = decltype(pix);
        for (int32_t y = 0; y < s->Height; ++y) {
            const uint8_t* m = opaque.GetScanLineReadOnly(y);
            uint8_t* row = byAlpha ? s->AlphaPlane->GetScanLine(y) : s->GetScanLine(y);
            for (int32_t x = 0; x < s->Width; ++x) {
                if (TPix1::Get(m, x)) continue;
                if (byAlpha)
                    row[x] = 0;
                else
                    P::Set(row, x, trans);
            }
        }
    });
}

} // namespace

bool TFastLayerList::HasTemporaryLayer() const {
    return std::any_of(FItems.begin(), FItems.end(), [](auto& l) { return l->Temporary; });
}

void TFastLayerList::DeleteTemporaryLayers() {
    for (int32_t i = Count() - 1; i >= 0; --i)
        if (GetLayer(i)->Temporary) Extract(i);
}

std::vector<TCustomLayer*> TFastLayerList::ShownPixelLayers() const {
    std::vector<TCustomLayer*> layers;
    for (auto& layer : FItems)
        if (layer->Temporary ? IsFloat(layer.get()) : layer->GetSurface() != nullptr)
            layers.push_back(layer.get());
    return layers;
}

void TFastLayerList::InsertTemporaryLayer(int32_t layerIndex, std::unique_ptr<TCustomLayer> layer) {
    if (!layer) return;
    DeleteTemporaryLayers();
    if (layerIndex < 0 || layerIndex >= Count()) return;
    layer->Temporary = true;
    Insert(layerIndex + 1, std::move(layer));
    Invalidate();
    SelectionActive = true;
}

TTextLayer* TFastLayerList::InsertTextLayer(int32_t layerIndex) {
    if (layerIndex < 0 || layerIndex >= Count()) return nullptr;
    auto layer = std::make_unique<TTextLayer>(this);
    TTextLayer* text = layer.get();
    InsertTemporaryLayer(layerIndex, std::move(layer));
    return text;
}

TRect TFastLayerList::GetFloatRect() const {
    for (auto& layer : FItems)
        if (IsFloat(layer.get()))
            return Bounds(layer->Left, layer->Top, layer->GetScaledWidth(), layer->GetScaledHeight());
    return {};
}

double TFastLayerList::GetFloatAngle() const {
    return Selection->Angle;
}

bool TFastLayerList::IsFloatUntransformed() const {
    for (auto& layer : FItems)
        if (IsFloat(layer.get()))
            return GetFloatRect() == LiftRect && Selection->Angle == 0 && !FloatModified;
    return true;
}

// ---- lifting, pasting, importing ----

bool TFastLayerList::LiftSelection(int32_t layerIndex, bool useFillColor, bool recordHistory, bool keepSource,
                                   uint32_t fillColor) {
    LiftedAll = layerIndex < 0;
    DeleteTemporaryLayers();
    // Only the part of the selection on the frame can be lifted.
    TRect bounds;
    if (!IntersectRect(bounds, Selection->Bounds, Rect(0, 0, GetWidth(), GetHeight())))
        return MultiLayerChange;
    FloatMoved = false;
    // The chosen layers, top first.
    std::vector<TCustomLayer*> chosen;
    if (LiftedAll) {
        const bool invisibleToo = AppSettings.LayerEditInvisibleLayer == 1;
        for (int32_t i = Count() - 1; i >= 0; --i) {
            TCustomLayer* layer = GetLayer(i);
            if (!layer->Temporary && layer->IsPixelLayer() && layer->Lock != lkLocked &&
                (layer->Visible || invisibleToo))
                chosen.push_back(layer);
        }
    } else if (TCustomLayer* layer = GetLayer(layerIndex);
               layer != nullptr && !layer->Temporary && layer->IsPixelLayer()) {
        chosen.push_back(layer);
    }
    // Nothing to lift makes no history entry either.
    if (chosen.empty()) return MultiLayerChange;
    Selection->Bounds = bounds;
    Selection->OrigBounds = bounds;
    if (recordHistory && Document != nullptr) {
        const TRect saved = keepSource ? TRect{} : bounds;
        if (LiftedAll)
            Document->AddUndo(std::make_unique<TMoveAllUndo>(Document, saved, GetFrame()));
        else
            Document->AddUndo(std::make_unique<TMoveUndo>(Document, saved, chosen.front()));
    }
    for (TCustomLayer* source : chosen) {
        auto fl = std::make_unique<TFastLayer>(this);
        fl->Surface->SetSwappable(false);
        fl->Surface->CopyRectFrom(*source->GetSurface(), bounds, true);
        fl->Left = bounds.Left;
        fl->Top = bounds.Top;
        fl->Temporary = true;
        fl->Name = source->Name;
        fl->Mask = std::make_unique<TDIBSurface>();
        fl->Mask->SetSwappable(false);
        fl->Mask->CopyRectFrom(*Selection->Surface, bounds, false);
        // The float's key pixels let what they are moved over show, as they show transparent on the layer:
        // by its own key, else its frame's (a loaded file's); where it shows both, the one it is drawn by.
        const std::vector<int32_t> keys = KeysShownBy(*source, *source);
        UniteKeys(*fl->Surface, keys);
        TLayerOwnKey::Set(*fl, keys.empty() ? -1 : keys.front());
        fl->Alpha = source->GetAlpha();
        Insert(IndexOf(source) + 1, std::move(fl));
    }
    for (int32_t i = 1; i < Count(); ++i) {
        if (!IsFloat(GetLayer(i))) continue;
        auto& fl = static_cast<TFastLayer&>(*GetLayer(i));
        TCustomLayer& source = *GetLayer(i - 1);
        if (!keepSource) {
            TDIBSurface& s = *source.GetSurface();
            TDIBSurface fill;
            fill.SetSwappable(false);
            fill.SetSize(bounds.Width(), bounds.Height(), GetDIBColorDepth(s));
            // The hole shows transparent as the layer's key pixels do: its own key, else its frame's (a
            // loaded file's). Without either, -1 becomes the depth's highest value.
            fill.FillRect(fill.GetBounds(),
                          useFillColor ? fillColor : static_cast<uint32_t>(KeyShownBy(source)));
            s.DrawMaskedWhole(bounds.Left, bounds.Top, fill, *fl.Mask);
            if (source.HasAlpha())
                s.SetAlphaMasked(bounds.Left, bounds.Top, bounds.Width(), bounds.Height(), fl.Mask.get(), 0,
                                 0, 0);
            source.SetChanged();
        }
        LiftRect = Bounds(fl.Left, fl.Top, fl.GetScaledWidth(), fl.GetScaledHeight());
    }
    Invalidate();
    MultiLayerChange = MultiLayerChange || LiftedAll;
    return MultiLayerChange;
}

namespace {

// The selection surface grows to cover a float at x, y of width x height (to the right and down).
void GrowSelectionFor(TFastLayerList& stack, int32_t x, int32_t y, int32_t width, int32_t height) {
    const int64_t w = std::min(std::max<int64_t>(stack.GetWidth(), int64_t(x) + width), MaxSelectionSide);
    const int64_t h = std::min(std::max<int64_t>(stack.GetHeight(), int64_t(y) + height), MaxSelectionSide);
    TDIBSurface& mask = *stack.Selection->Surface;
    if (mask.Width != w || mask.Height != h)
        stack.Selection->SetSize(static_cast<int32_t>(w), static_cast<int32_t>(h), 1);
}

} // namespace

void TFastLayerList::PasteAsFloat(int32_t targetIndex, int32_t x, int32_t y, int32_t colorKey,
                                  TDIBSurface* maskImage, TDIBSurface& image) {
    TCustomLayer* target = GetLayer(targetIndex);
    if (target == nullptr || target->Temporary || image.GetEmpty() || GetBpp() == 0) return;
    DeleteTemporaryLayers();
    Selection->Clear();
    auto fl = std::make_unique<TFastLayer>(this);
    TDIBSurface& s = *fl->Surface;
    s.SetSize(image.Width, image.Height, GetBpp());
    if (GetBpp() <= 8) {
        s.ColorTable = Composite->Surface->ColorTable;
        s.UpdatePalette();
    }
    // The block shows transparent where its layer does: by each key that rules the target's pixels (its
    // own and its frame's); the picture's colours equal to one of them move one step off it.
    const std::vector<int32_t> keys = KeysShownBy(*target, *target);
    const int32_t trans = keys.empty() ? -1 : keys.front();
    s.FillRect(s.GetBounds(), static_cast<uint32_t>(trans));
    s.DrawConverted(0, 0, image, trans >= 0 ? colorKey : -1);
    KeepDrawnPixelsOpaque(s, image, trans >= 0 ? colorKey : -1, keys);
    if (image.BitCount == 32) s.SetAlphaFrom32(image);
    fl->Temporary = true;
    fl->Left = x;
    fl->Top = y;
    fl->Name = target->Name;
    fl->CreateMask(true);
    fl->Mask->FillRect(fl->Mask->GetBounds(), 1);
    if (maskImage != nullptr && !maskImage->GetEmpty() && maskImage->BitCount == 1)
        fl->Mask->DrawWhole(0, 0, *maskImage);
    // Over a layer that shows no key and has no alpha the pasted picture's clear pixels (its key's, or
    // alpha 0 of a 32-bit one) leave the block's shape, so that what they land on shows through them.
    if (trans < 0 && !target->HasAlpha() && (colorKey >= 0 || image.BitCount == 32)) {
        const TKeyTest key(colorKey, image.BitCount);
        for (int32_t py = 0; py < image.Height; ++py)
            for (int32_t px = 0; px < image.Width; ++px) {
                const uint32_t pixel = image.GetPixel(px, py);
                if (image.BitCount == 32 ? pixel >> 24 == 0 : key.Match(pixel)) fl->Mask->SetPixel(px, py, 0);
            }
    }
    TLayerOwnKey::Set(*fl, trans);
    const TRect rect = Bounds(x, y, image.Width, image.Height);
    GrowSelectionFor(*this, x, y, image.Width, image.Height);
    Selection->SelectRect(rect);
    SelectionActive = true;
    FloatModified = true;
    FloatPasted = true;
    Insert(targetIndex + 1, std::move(fl));
    if (Document != nullptr) Document->AddUndo(std::make_unique<TMoveUndo>(Document, TRect{}, target));
    LiftRect = rect;
    // Should the move be refused (a locked layer), the next paint still shows the float.
    Invalidate();
    SetFloatRect(rect);
}

void TFastLayerList::ImportAsFloat(int32_t targetIndex, const std::string& fileName, int32_t x, int32_t y) {
    TCustomLayer* target = GetLayer(targetIndex);
    if (target == nullptr || target->Temporary || GetBpp() == 0) return;
    // Read first: a file that cannot be read leaves everything as it was.
    auto fl = std::make_unique<TFastLayer>(this);
    fl->Surface->SetSize(1, 1, GetBpp());
    if (GetBpp() <= 8) {
        fl->Surface->ColorTable = Composite->Surface->ColorTable;
        fl->Surface->UpdatePalette();
    }
    int32_t reported = -1;
    // The loader marks its owner changed only when it took an image; an empty one leaves the layer.
    const bool wasChanged = Changed;
    Changed = false;
    try {
        fl->LoadFromFile(fileName, reported);
    } catch (...) {
        Changed = wasChanged;
        throw;
    }
    const bool loaded = Changed;
    Changed = wasChanged;
    if (!wasChanged) MarkBuilt(TRect{});
    if (!loaded) throw EInvalidGraphic("Cannot load image");
    DeleteTemporaryLayers();
    Selection->Clear();
    fl->Temporary = true;
    fl->Left = x;
    fl->Top = y;
    fl->Name = target->Name;
    fl->CreateMask(true);
    fl->Mask->FillRect(fl->Mask->GetBounds(), 1);
    TLayerOwnKey::Set(*fl, reported >= 0 ? reported : KeyShownBy(*target));
    const int32_t w = fl->Surface->Width, h = fl->Surface->Height;
    const TRect rect = Bounds(x, y, w, h);
    GrowSelectionFor(*this, x, y, w, h);
    Selection->SelectRect(rect);
    SelectionActive = true;
    FloatModified = true;
    FloatPasted = true;
    Insert(targetIndex + 1, std::move(fl));
    if (Document != nullptr) Document->AddUndo(std::make_unique<TMoveUndo>(Document, TRect{}, target));
    LiftRect = rect;
    Invalidate();
}

// ---- moving, stretching, rotating ----

bool TFastLayerList::FloatMayMove() {
    if (FloatOverLock(lkLocked)) {
        ShowRefusal("LayerLocked");
        return false;
    }
    if (FloatOverInvisible() && AppSettings.LayerEditInvisibleLayer != 1) {
        ShowRefusal("LayerInvisible");
        return false;
    }
    return true;
}

namespace {

// The float's area on the frame: rect turned by angle, cut to the frame.
TRect AreaOnFrame(const TRect& rect, double angle, int32_t width, int32_t height) {
    TRect area = rect, cut;
    RotateRectBounds(area, angle);
    if (!IntersectRect(cut, area, Rect(0, 0, width, height))) return {};
    return cut;
}

} // namespace

void TFastLayerList::RebuildOutside(const TRect& oldArea, const TRect& newArea) {
    if (oldArea.IsEmpty()) return;
    TRect common;
    if (newArea.IsEmpty() || !IntersectRect(common, oldArea, newArea)) {
        RebuildLayers(oldArea, Count() - 1, true);
        return;
    }
    // Up to four bands of the old area around the common part.
    const TRect bands[] = {
        Rect(oldArea.Left, oldArea.Top, oldArea.Right, common.Top),
        Rect(oldArea.Left, common.Bottom, oldArea.Right, oldArea.Bottom),
        Rect(oldArea.Left, common.Top, common.Left, common.Bottom),
        Rect(common.Right, common.Top, oldArea.Right, common.Bottom),
    };
    for (const TRect& band : bands)
        if (!band.IsEmpty()) RebuildLayers(band, Count() - 1, true);
}

void TFastLayerList::SetFloatRect(const TRect& rect) {
    if (!std::any_of(FItems.begin(), FItems.end(), [](auto& l) { return IsFloat(l.get()); })) return;
    if (!FloatMayMove()) return;
    const TRect oldArea = AreaOnFrame(Selection->Bounds, Selection->Angle, GetWidth(), GetHeight());
    for (auto& layer : FItems) {
        if (!IsFloat(layer.get())) continue;
        auto& fl = static_cast<TFastLayer&>(*layer);
        fl.Left = rect.Left;
        fl.Top = rect.Top;
        fl.ScaledWidth = rect.Width();
        fl.ScaledHeight = rect.Height();
    }
    // The old place shows the layers without the floats, then the new one with them; the new area is
    // rebuilt whole, so of the old one only what lies outside it needs the first pass.
    RebuildOutside(oldArea, AreaOnFrame(rect, Selection->Angle, GetWidth(), GetHeight()));
    Selection->Bounds = rect;
    MarkBuilt(TRect{});
    const TRect newArea = AreaOnFrame(rect, Selection->Angle, GetWidth(), GetHeight());
    if (!newArea.IsEmpty()) RebuildComposite(newArea, -1);
    if (Document != nullptr) {
        Document->FloatPos = TPoint{rect.Left, rect.Top};
        Document->DirtyRect = oldArea.IsEmpty()   ? newArea
                              : newArea.IsEmpty() ? oldArea
                                                  : UnionRects(newArea, oldArea);
    }
    FloatMoved = true;
    AnnounceFloatMove(oldArea, newArea);
}

void TFastLayerList::SetFloatAngle(double degrees) {
    if (!std::any_of(FItems.begin(), FItems.end(), [](auto& l) { return IsFloat(l.get()); })) return;
    if (!FloatMayMove()) return;
    const TRect oldArea = AreaOnFrame(Selection->Bounds, Selection->Angle, GetWidth(), GetHeight());
    RebuildOutside(oldArea, AreaOnFrame(Selection->Bounds, degrees, GetWidth(), GetHeight()));
    Selection->Angle = degrees;
    MarkBuilt(TRect{});
    const TRect newArea = AreaOnFrame(Selection->Bounds, degrees, GetWidth(), GetHeight());
    if (!newArea.IsEmpty()) RebuildComposite(newArea, -1);
    if (Document != nullptr)
        Document->DirtyRect = oldArea.IsEmpty()   ? newArea
                              : newArea.IsEmpty() ? oldArea
                                                  : UnionRects(newArea, oldArea);
    FloatMoved = true;
    AnnounceFloatMove(oldArea, newArea);
}

void TFastLayerList::AnnounceFloatMove(const TRect& oldArea, const TRect& newArea) {
    // Both places were built again; nothing to tell when the float covers nothing of the frame.
    const TRect area = oldArea.IsEmpty()   ? newArea
                       : newArea.IsEmpty() ? oldArea
                                           : UnionRects(newArea, oldArea);
    if (!area.IsEmpty()) AnnouncePixels(area);
}

// ---- ending the float ----

void TFastLayerList::SetOutlineEnabled(bool value) {
    if (value == OutlineEnabled) return;
    OutlineEnabled = value;
    Selection->FireChange();
}

void TFastLayerList::SetSelectionActive(bool value) {
    if (value == SelectionActive) return;
    OutlineEnabled = true;
    SelectionActive = value;
    CommitFloat();
    if (!value) {
        Selection->Clear();
        FloatModified = false;
        FloatPasted = false;
        FloatMoved = false;
    }
    Selection->FireChange();
}

void TFastLayerList::DrawFloatInto(TFastLayer& source, TCustomLayer& target, const TRect& area) {
    TDIBSurface* t = target.GetSurface();
    if (t == nullptr || t->GetEmpty()) return;
    const bool keyOn = Document == nullptr || Document->TransparentFloat;
    const int32_t key = keyOn ? KeyShownBy(source) : -1;
    if (target.HasAlpha() && !source.Surface->AlphaPlane) source.Surface->SetAlphaFromColorKey(key);
    const bool smooth = GetSmoothTransform();
    // The float's own opacity is not applied, nor a transparency lock on the target.
    if (source.HasAlpha())
        t->DrawRotatedAlpha(area, source.GetScaledWidth(), source.GetScaledHeight(), *source.Surface,
                            source.Mask.get(), Selection->Angle, smooth, Composite->Surface.get(), true);
    else
        DrawFloatPixels(*t, area, source.GetScaledWidth(), source.GetScaledHeight(), *source.Surface,
                        source.Mask.get(), key, Selection->Angle, smooth);
    target.SetChanged();
}

void TFastLayerList::CommitFloat() {
    if (!HasTemporaryLayer()) return;
    const TRect frameRect = Rect(0, 0, GetWidth(), GetHeight());
    if (TCustomLayer* text = GetTextLayer()) {
        const int32_t ti = IndexOf(text);
        if (TCustomLayer* below = GetLayer(ti - 1)) {
            TRect hit;
            if (Document != nullptr && text->HasTextToCommit() &&
                IntersectRect(hit, Selection->Bounds, frameRect))
                Document->AddDrawUndo(Selection->Bounds, below, HistoryCaptions[hcToolText]);
            if (text->SmoothText()) RefreshUpTo(ti);
            auto opaque = OpaquePixels(*below);
            text->CommitTextTo(*below, *Composite->Surface);
            if (opaque) RestoreTransparent(*below, *opaque);
        }
    }
    const bool untransformed = IsFloatUntransformed();
    bool first = true;
    int32_t committed = 0;
    for (int32_t i = 1; i < Count(); ++i) {
        if (!IsFloat(GetLayer(i))) continue;
        auto& fl = static_cast<TFastLayer&>(*GetLayer(i));
        TCustomLayer& target = *GetLayer(i - 1);
        if (GetSmoothTransform()) RefreshUpTo(i);
        TRect area = Selection->Bounds, hit;
        RotateRectBounds(area, Selection->Angle);
        if (!IntersectRect(hit, area, frameRect)) continue;
        ++committed;
        TCustomUndo* last = Document != nullptr ? Document->LastUndo() : nullptr;
        if (untransformed) {
            // Nothing moved: the lift's entry gives the pixels back and goes.
            if (first && IsMoveEntry(last)) {
                last->Undo();
                Document->CancelLastUndo();
            }
            first = false;
            continue;
        }
        if (first && Document != nullptr) {
            if (IsMoveEntry(last))
                SetDropRect(last, area);
            else
                Document->AddDrawUndo(area, &target, EditPasteCaption());
        }
        first = false;
        DrawFloatInto(fl, target, area);
    }
    DeleteTemporaryLayers();
    Invalidate();
    MultiLayerChange = MultiLayerChange || committed > 1;
}

void TFastLayerList::CancelSelection() {
    SelectionActive = false;
    Selection->Clear();
    DeleteTemporaryLayers();
    // The next float starts afresh; a left-over flag would make an unmoved lift count as changed.
    FloatModified = false;
    FloatPasted = false;
    FloatMoved = false;
    Invalidate();
}

void TFastLayerList::DropFloat(bool merge) {
    const bool untransformed = IsFloatUntransformed();
    const TRect frameRect = Rect(0, 0, GetWidth(), GetHeight());
    bool first = true;
    for (int32_t i = Count() - 1; i >= 0; --i) {
        TCustomLayer* layer = GetLayer(i);
        if (!layer->Temporary) continue;
        Selection->Bounds = Selection->OrigBounds;
        TRect area = Selection->Bounds, hit;
        RotateRectBounds(area, Selection->Angle);
        if (merge && i > 0 && IsFloat(layer) && IntersectRect(hit, area, frameRect)) {
            TCustomUndo* last = Document != nullptr ? Document->LastUndo() : nullptr;
            // Back where it came from: as committing, the lift's entry restores an unmoved float exactly,
            // and a changed one is drawn with its alpha and keeps the entry, which then knows the area.
            if (untransformed) {
                if (first && IsMoveEntry(last)) {
                    last->Undo();
                    Document->CancelLastUndo();
                }
            } else {
                if (first && Document != nullptr) {
                    if (IsMoveEntry(last))
                        SetDropRect(last, area);
                    else
                        Document->AddDrawUndo(area, GetLayer(i - 1), EditPasteCaption());
                }
                DrawFloatInto(static_cast<TFastLayer&>(*layer), *GetLayer(i - 1), area);
            }
            first = false;
        }
        Extract(i);
    }
    Selection->Angle = 0;
    Invalidate();
}

} // namespace vell
