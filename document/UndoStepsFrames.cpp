#include "document/UndoStepsFrames.h"

#include <algorithm>

#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/UndoFiles.h"
#include "document/LayerOwnKey.h"
#include "platform/Exceptions.h"
#include "platform/MathUtil.h"
#include "platform/StrFormat.h"
#include "services/Lang.h"
#include "services/Settings.h"

namespace vell {

namespace {

const std::string& Caption(THistoryCaption which) {
    return HistoryCaptions[static_cast<size_t>(which)];
}

[[noreturn]] void RaiseIndex(const char* what) {
    throw EListError(Format("%s index out of range", what));
}

TFrame& FrameAt(TFrameList& doc, int32_t index) {
    TFrame* frame = doc.GetFrameRaw(index);
    if (!frame) RaiseIndex("Frame");
    return *frame;
}

TFastLayerList& StackAt(TFrameList& doc, int32_t index) {
    return *FrameAt(doc, index).Layers;
}

// What travels with a frame when frames change places: everything but the object itself.
struct TFrameContent {
    std::string Name;
    int32_t TransColor = -1;
    int32_t Delay = 0;
    uint8_t Disposal = 0;
    std::unique_ptr<TFastLayerList> Layers;
};

// Frame i afterwards holds what frame order[i] held; order is a permutation of the frame indices.
void Reorder(TFrameList& doc, const std::vector<int32_t>& order) {
    std::vector<TFrameContent> contents;
    contents.reserve(order.size());
    for (int32_t i = 0; i < doc.Count(); ++i) {
        TFrame& frame = *doc.GetFrameRaw(i);
        contents.push_back(
            {std::move(frame.Name), frame.TransColor, frame.Delay, frame.Disposal, std::move(frame.Layers)});
    }
    for (int32_t i = 0; i < doc.Count(); ++i) {
        TFrame& frame = *doc.GetFrameRaw(i);
        TFrameContent& content = contents[static_cast<size_t>(order[static_cast<size_t>(i)])];
        frame.Name = std::move(content.Name);
        frame.TransColor = content.TransColor;
        frame.Delay = content.Delay;
        frame.Disposal = content.Disposal;
        frame.Layers = std::move(content.Layers);
        frame.Layers->OwnerFrame = &frame;
        frame.Layers->Invalidate();
    }
    doc.OnionDirty = true;
}

std::vector<int32_t> Identity(int32_t count) {
    std::vector<int32_t> order(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        order[static_cast<size_t>(i)] = i;
    return order;
}

void CheckIncreasing(const std::vector<int32_t>& indices, int32_t count) {
    for (size_t k = 0; k < indices.size(); ++k)
        if (indices[k] < 0 || indices[k] >= count || (k > 0 && indices[k] <= indices[k - 1]))
            RaiseIndex("Frame");
}

// The values a new layer of an add step takes.
void SetUpAddedLayer(TCustomLayer& layer, int32_t fillValue, bool withAlpha, const std::string& name,
                     int32_t transColor, int32_t opacity) {
    if (fillValue >= 0)
        layer.FillRect(0, 0, layer.GetWidth(), layer.GetHeight(), static_cast<uint32_t>(fillValue));
    if (withAlpha) layer.AddClearAlpha();
    layer.Name = name;
    TLayerOwnKey::Set(layer, transColor);
    layer.SetAlpha(opacity);
}

// Deletes each entry's layer, in entry order.
void DeleteEntries(TFrameList& doc, const TDynamicFrameLayerIndex& entries) {
    for (const TFrameLayerIndex& entry : entries) {
        TFastLayerList& stack = StackAt(doc, entry.FrameIndex);
        if (!stack.GetLayer(entry.LayerIndex)) RaiseIndex("Layer");
        stack.DeleteLayer(entry.LayerIndex);
    }
}

} // namespace

// ---- Frames

TFrameAddUndo::TFrameAddUndo(TFrameList* owner, int32_t index, std::string name, int32_t transColor,
                             int32_t delay, uint8_t disposal)
    : TCustomUndo(owner), Index(index), Name(std::move(name)), TransColor(transColor), Delay(delay),
      Disposal(disposal), WithAlpha(AppSettings.LayerAlpha) {}

std::string TFrameAddUndo::GetCaption() const {
    return Caption(hcFrameAdd);
}

void TFrameAddUndo::Undo() {
    FrameAt(*Owner, Index);
    Owner->DeleteFrame(Index);
}

void TFrameAddUndo::Redo() {
    if (Index < 0 || Index > Owner->Count()) RaiseIndex("Frame");
    TFrame* frame = Owner->InsertFrame(Index, true);
    if (WithAlpha) frame->Layers->GetLayer(0)->AddClearAlpha();
    frame->Name = Name;
    frame->TransColor = TransColor;
    frame->Delay = Delay;
    frame->Disposal = Disposal;
    frame->Layers->Refresh();
}

TFrameDelUndo::TFrameDelUndo(TFrameList* owner, std::vector<int32_t> indices)
    : TCustomUndo(owner), Indices(std::move(indices)), SavedCurrent(owner->CurrentFrame),
      FFileName(GetTempFileName()) {
    CheckIncreasing(Indices, owner->Count());
    if (Indices.empty()) return;
    TFrame& first = FrameAt(*owner, 0);
    const TUndoRecordHeader header = MakeUndoRecordHeader(
        *owner, first.Layers->GetWidth(), first.Layers->GetHeight(), static_cast<int32_t>(Indices.size()));
    TMemoryStream data;
    WriteUndoRecordHeader(data, header);
    for (int32_t index : Indices)
        UndoWriteFrame(FrameAt(*owner, index), data, header);
    CreateUndoFile(FFileName, data);
}

TFrameDelUndo::~TFrameDelUndo() {
    if (!Indices.empty()) DeleteUndoFile(FFileName);
}

std::string TFrameDelUndo::GetCaption() const {
    return Caption(hcFrameDelete);
}

void TFrameDelUndo::Undo() {
    if (Indices.empty()) return;
    // Every frame is read into a scratch frame before the document changes.
    TMemoryStream data;
    const TUndoRecordHeader header =
        ReadUndoRecordFile(FFileName, static_cast<int32_t>(Indices.size()), data);
    std::vector<std::unique_ptr<TFrame>> frames;
    for (size_t k = 0; k < Indices.size(); ++k) {
        auto frame = std::make_unique<TFrame>(Owner, false);
        UndoReadFrame(*frame, data, header);
        frames.push_back(std::move(frame));
    }
    for (size_t k = 0; k < Indices.size(); ++k)
        Owner->InsertFrame(Indices[k], false)->Assign(*frames[k]);
    Owner->SetCurrentFrame(SavedCurrent);
}

void TFrameDelUndo::Redo() {
    CheckIncreasing(Indices, Owner->Count());
    for (auto it = Indices.rbegin(); it != Indices.rend(); ++it)
        Owner->DeleteFrame(*it);
    Owner->SetCurrentFrame(std::min(Owner->Count() - 1, SavedCurrent));
}

std::string TFrameMoveUndo::GetCaption() const {
    return Caption(hcFrameMove);
}

void TFrameMoveUndo::Redo() {
    const int32_t count = Owner->Count();
    CheckIncreasing(Indices, count);
    if (Indices.empty() || Target < 0 || Target >= count ||
        (Target >= Indices.front() && Target <= Indices.back()))
        RaiseIndex("Frame");
    std::vector<int32_t> order;
    for (int32_t i = 0; i < count; ++i)
        if (!std::binary_search(Indices.begin(), Indices.end(), i)) order.push_back(i);
    const auto targetPos = std::find(order.begin(), order.end(), Target) - order.begin();
    const auto insertAt = Indices.back() < Target ? targetPos + 1 : targetPos;
    order.insert(order.begin() + insertAt, Indices.begin(), Indices.end());
    NewIndex = static_cast<int32_t>(std::find(order.begin(), order.end(), Target) - order.begin());
    Reorder(*Owner, order);
}

void TFrameMoveUndo::Undo() {
    const int32_t count = Owner->Count();
    const auto n = static_cast<int32_t>(Indices.size());
    if (n == 0) return;
    const int32_t first = Target < Indices.front() ? Target : NewIndex + 1;
    if (first < 0 || first + n > count || Indices.back() >= count) RaiseIndex("Frame");
    std::vector<int32_t> order = Identity(count);
    std::vector<int32_t> moved(order.begin() + first, order.begin() + first + n);
    order.erase(order.begin() + first, order.begin() + first + n);
    for (int32_t k = 0; k < n; ++k)
        order.insert(order.begin() + Indices[static_cast<size_t>(k)], moved[static_cast<size_t>(k)]);
    Reorder(*Owner, order);
}

TFrameDupliUndo::TFrameDupliUndo(TFrameList* owner, int32_t target, int32_t source, std::string name,
                                 int32_t transColor, int32_t delay, uint8_t disposal)
    : TCustomUndo(owner), Target(target), Source(source), Name(std::move(name)), TransColor(transColor),
      Delay(delay), Disposal(disposal) {}

std::string TFrameDupliUndo::GetCaption() const {
    return Caption(hcFrameDuplicate);
}

void TFrameDupliUndo::Undo() {
    FrameAt(*Owner, Target);
    Owner->DeleteFrame(Target);
}

void TFrameDupliUndo::Redo() {
    TFrame& source = FrameAt(*Owner, Source);
    if (Target < 0 || Target > Owner->Count()) RaiseIndex("Frame");
    TFrame* frame = Owner->InsertFrame(Target, false);
    frame->Assign(source);
    frame->Name = Name;
    frame->TransColor = TransColor;
    frame->Delay = Delay;
    frame->Disposal = Disposal;
}

std::string TFrameReverseUndo::GetCaption() const {
    return Caption(hcFrameReverse);
}

void TFrameReverseUndo::Undo() {
    if (First < 0 || Last >= Owner->Count() || First > Last) RaiseIndex("Frame");
    std::vector<int32_t> order = Identity(Owner->Count());
    std::reverse(order.begin() + First, order.begin() + Last + 1);
    Reorder(*Owner, order);
}

int32_t FramePropDelay(int32_t delay, uint8_t mode, long double value) {
    long double result = value;
    if (mode == 1)
        result = RoundToIntegral(static_cast<double>(delay * value));
    else if (mode == 2)
        result = delay + value;
    // Written so that NaN lands on 0 as well.
    if (!(result > 0)) return 0;
    if (result >= 2147483647.0L) return 2147483647;
    return static_cast<int32_t>(result);
}

void TFramePropUndo::AddFrame(TFrame* frame) {
    if (!frame) return;
    Frames.push_back(Owner->IndexOf(frame));
    OldNames.push_back(frame->Name);
    OldTransColors.push_back(frame->TransColor);
    OldDelays.push_back(frame->Delay);
    OldDisposals.push_back(frame->Disposal);
}

std::string TFramePropUndo::GetCaption() const {
    return Caption(hcFrameProperties);
}

void TFramePropUndo::Redo() {
    for (int32_t index : Frames) {
        TFrame& frame = FrameAt(*Owner, index);
        if (ChangeMask & 1) frame.Name = NewName;
        if (ChangeMask & 2) frame.TransColor = NewTransColor;
        if (ChangeMask & 4) frame.Delay = FramePropDelay(frame.Delay, DelayMode, DelayValue);
        if (ChangeMask & 8) frame.Disposal = NewDisposal;
    }
    // A frame's transparent colour decides where the onion skins show through.
    if (ChangeMask & 2) Owner->MarkOnionStale();
}

void TFramePropUndo::Undo() {
    for (size_t k = 0; k < Frames.size(); ++k) {
        TFrame& frame = FrameAt(*Owner, Frames[k]);
        if (ChangeMask & 1) frame.Name = OldNames[k];
        if (ChangeMask & 2) frame.TransColor = OldTransColors[k];
        if (ChangeMask & 4) frame.Delay = OldDelays[k];
        if (ChangeMask & 8) frame.Disposal = OldDisposals[k];
    }
    if (ChangeMask & 2) Owner->MarkOnionStale();
}

// ---- Layers

TLayerAddUndo::TLayerAddUndo(TFrameList* owner, TFrame* frame, std::string name, int32_t transColor,
                             int32_t opacity, bool withAlpha)
    : TCustomUndo(owner, frame), WithAlpha(withAlpha), Name(std::move(name)), TransColor(transColor),
      Opacity(opacity) {}

std::string TLayerAddUndo::GetCaption() const {
    return Caption(hcLayerAdd);
}

void TLayerAddUndo::Undo() {
    TFastLayerList& stack = StackAt(*Owner, FrameIndex);
    stack.DeleteLayer(stack.Count() - 1);
}

void TLayerAddUndo::Redo() {
    TFastLayerList& stack = StackAt(*Owner, FrameIndex);
    SetUpAddedLayer(*stack.GetLayer(stack.AddLayer(true, true)), FillValue, WithAlpha, Name, TransColor,
                    Opacity);
}

TLayerAddMultiUndo::TLayerAddMultiUndo(TFrameList* owner, TDynamicFrameLayerIndex entries, std::string name,
                                       int32_t transColor, int32_t opacity, bool withAlpha)
    : TCustomUndo(owner), Entries(std::move(entries)), WithAlpha(withAlpha), Name(std::move(name)),
      TransColor(transColor), Opacity(opacity) {}

std::string TLayerAddMultiUndo::GetCaption() const {
    return Caption(hcLayerAdd);
}

void TLayerAddMultiUndo::Undo() {
    DeleteEntries(*Owner, Entries);
}

void TLayerAddMultiUndo::Redo() {
    for (const TFrameLayerIndex& entry : Entries) {
        TFastLayerList& stack = StackAt(*Owner, entry.FrameIndex);
        if (entry.LayerIndex < 0 || entry.LayerIndex > stack.Count()) RaiseIndex("Layer");
        const int32_t index = stack.InsertLayer(entry.LayerIndex, true, true);
        SetUpAddedLayer(*stack.GetLayer(index), FillValue, WithAlpha, Name, TransColor, Opacity);
    }
}

std::string TLayerMoveMultiUndo::GetCaption() const {
    return Caption(Direction > 0 ? hcLayerMoveUp : hcLayerMoveDown);
}

void TLayerMoveMultiUndo::Move(bool forward) {
    // Entries are walked so that a layer never lands where another entry's layer still has to leave.
    const bool firstToLast = forward ? Direction < 0 : Direction > 0;
    const auto n = static_cast<int32_t>(Entries.size());
    for (int32_t k = 0; k < n; ++k) {
        const TFrameLayerIndex& entry = Entries[static_cast<size_t>(firstToLast ? k : n - 1 - k)];
        TFastLayerList& stack = StackAt(*Owner, entry.FrameIndex);
        const int32_t from = forward ? entry.LayerIndex : entry.LayerIndex + Direction;
        const int32_t to = forward ? entry.LayerIndex + Direction : entry.LayerIndex;
        if (!stack.GetLayer(from) || !stack.GetLayer(to)) RaiseIndex("Layer");
        stack.Move(from, to);
        stack.Invalidate();
    }
}

TLayerDupliMultiUndo::TLayerDupliMultiUndo(TFrameList* owner, TDynamicFrameLayerIndex entries, int32_t source,
                                           std::string sourceName, std::string name, int32_t transColor,
                                           int32_t opacity)
    : TCustomUndo(owner), Entries(std::move(entries)), Source(source), SourceName(std::move(sourceName)),
      Name(std::move(name)), TransColor(transColor), Opacity(opacity) {}

std::string TLayerDupliMultiUndo::GetCaption() const {
    return Caption(hcLayerDuplicate);
}

void TLayerDupliMultiUndo::Undo() {
    DeleteEntries(*Owner, Entries);
}

void TLayerDupliMultiUndo::Redo() {
    for (const TFrameLayerIndex& entry : Entries) {
        TFastLayerList& stack = StackAt(*Owner, entry.FrameIndex);
        if (stack.Count() == 0 || entry.LayerIndex < 0 || entry.LayerIndex > stack.Count())
            RaiseIndex("Layer");
        // The layer of that name nearest to Source, the lower one on a tie; found before the insertion
        // moves any index.
        int32_t found = std::clamp(Source, 0, stack.Count() - 1);
        int32_t best = -1;
        for (int32_t i = 0; i < stack.Count() && best != 0; ++i)
            if (stack.GetLayer(i)->Name == SourceName && (best < 0 || std::abs(i - Source) < best)) {
                best = std::abs(i - Source);
                found = i;
            }
        TCustomLayer* source = stack.GetLayer(found);
        const int32_t index = stack.InsertLayer(entry.LayerIndex, true, false);
        TCustomLayer& layer = *stack.GetLayer(index);
        layer.Assign(*source);
        layer.Name = Name;
        TLayerOwnKey::Set(layer, TransColor);
        layer.SetAlpha(Opacity);
    }
}

TLayerDelUndo::TLayerDelUndo(TFrameList* owner, TCustomLayer* layer)
    : TCustomUndo(owner, layer), FFileName(GetTempFileName()) {
    if (!layer) RaiseIndex("Layer");
    const TUndoRecordHeader header = MakeUndoRecordHeader(*owner, layer->GetWidth(), layer->GetHeight(), 1);
    TMemoryStream data;
    WriteUndoRecordHeader(data, header);
    UndoWriteLayer(*layer, data, header);
    CreateUndoFile(FFileName, data);
}

TLayerDelUndo::~TLayerDelUndo() {
    DeleteUndoFile(FFileName);
}

std::string TLayerDelUndo::GetCaption() const {
    return Caption(hcLayerDelete);
}

void TLayerDelUndo::Undo() {
    TFastLayerList& stack = StackAt(*Owner, FrameIndex);
    if (LayerIndex < 0 || LayerIndex > stack.Count()) RaiseIndex("Layer");
    TMemoryStream data;
    const TUndoRecordHeader header = ReadUndoRecordFile(FFileName, 1, data);
    auto layer = stack.NewLayer(true, header.Width, header.Height, true);
    UndoReadLayer(*layer, data, header);
    stack.Insert(LayerIndex, std::move(layer));
    stack.Invalidate();
}

void TLayerDelUndo::Redo() {
    TFastLayerList& stack = StackAt(*Owner, FrameIndex);
    if (!stack.GetLayer(LayerIndex)) RaiseIndex("Layer");
    stack.DeleteLayer(LayerIndex);
}

TLayerDelMultiUndo::TLayerDelMultiUndo(TFrameList* owner, TDynamicFrameLayerIndex entries)
    : TCustomUndo(owner), Entries(std::move(entries)), FFileName(GetTempFileName()) {
    std::vector<TCustomLayer*> layers;
    for (const TFrameLayerIndex& entry : Entries) {
        TCustomLayer* layer = StackAt(*owner, entry.FrameIndex).GetLayer(entry.LayerIndex);
        if (!layer) RaiseIndex("Layer");
        layers.push_back(layer);
    }
    if (layers.empty()) return;
    const TUndoRecordHeader header = MakeUndoRecordHeader(
        *owner, layers.front()->GetWidth(), layers.front()->GetHeight(), static_cast<int32_t>(layers.size()));
    TMemoryStream data;
    WriteUndoRecordHeader(data, header);
    for (TCustomLayer* layer : layers)
        UndoWriteLayer(*layer, data, header);
    CreateUndoFile(FFileName, data);
}

TLayerDelMultiUndo::~TLayerDelMultiUndo() {
    if (!Entries.empty()) DeleteUndoFile(FFileName);
}

std::string TLayerDelMultiUndo::GetCaption() const {
    return Caption(hcLayerDelete);
}

void TLayerDelMultiUndo::Undo() {
    if (Entries.empty()) return;
    TMemoryStream data;
    const TUndoRecordHeader header =
        ReadUndoRecordFile(FFileName, static_cast<int32_t>(Entries.size()), data);
    std::vector<std::unique_ptr<TCustomLayer>> layers;
    for (const TFrameLayerIndex& entry : Entries) {
        TFastLayerList& stack = StackAt(*Owner, entry.FrameIndex);
        auto layer = stack.NewLayer(true, stack.GetWidth(), stack.GetHeight(), true);
        UndoReadLayer(*layer, data, header);
        layers.push_back(std::move(layer));
    }
    for (size_t k = 0; k < Entries.size(); ++k) {
        TFastLayerList& stack = StackAt(*Owner, Entries[k].FrameIndex);
        stack.Insert(std::clamp(Entries[k].LayerIndex, 0, stack.Count()), std::move(layers[k]));
        stack.Invalidate();
    }
}

void TLayerDelMultiUndo::Redo() {
    for (auto it = Entries.rbegin(); it != Entries.rend(); ++it)
        StackAt(*Owner, it->FrameIndex).DeleteLayer(it->LayerIndex);
}

std::string TLayerMoveUndo::GetCaption() const {
    return Caption(hcLayerMove);
}

void TLayerMoveUndo::Move(int32_t from, int32_t to) {
    TFastLayerList& stack = StackAt(*Owner, FrameIndex);
    if (!stack.GetLayer(from) || !stack.GetLayer(to)) RaiseIndex("Layer");
    stack.Move(from, to);
    stack.Invalidate();
}

TLayerDupliUndo::TLayerDupliUndo(TFrameList* owner, TFrame* frame, int32_t source, std::string name,
                                 int32_t transColor, int32_t opacity)
    : TCustomUndo(owner, frame), Source(source), Name(std::move(name)), TransColor(transColor),
      Opacity(opacity) {}

std::string TLayerDupliUndo::GetCaption() const {
    return Caption(hcLayerDuplicate);
}

void TLayerDupliUndo::Undo() {
    TFastLayerList& stack = StackAt(*Owner, FrameIndex);
    stack.DeleteLayer(stack.Count() - 1);
}

void TLayerDupliUndo::Redo() {
    TFastLayerList& stack = StackAt(*Owner, FrameIndex);
    TCustomLayer* source = stack.GetLayer(Source);
    if (!source) RaiseIndex("Layer");
    TCustomLayer& layer = *stack.GetLayer(stack.AddLayer(true, false));
    layer.Assign(*source);
    layer.Name = Name;
    TLayerOwnKey::Set(layer, TransColor);
    layer.SetAlpha(Opacity);
}

TLayerToFrameUndo::TLayerToFrameUndo(TFrameList* owner, TCustomLayer* source, TFrame* targetFrame)
    : TCustomUndo(owner, source), TargetFrame(owner->IndexOf(targetFrame)) {}

std::string TLayerToFrameUndo::GetCaption() const {
    return Caption(hcLayerCopy);
}

void TLayerToFrameUndo::Undo() {
    TFastLayerList& stack = StackAt(*Owner, TargetFrame);
    stack.DeleteLayer(stack.Count() - 1);
    stack.Refresh();
}

void TLayerToFrameUndo::Redo() {
    TCustomLayer* source = GetLayer();
    if (!source) RaiseIndex("Layer");
    TFastLayerList& stack = StackAt(*Owner, TargetFrame);
    stack.GetLayer(stack.AddLayer(true, false))->Assign(*source);
    stack.Refresh();
}

TCombineLayerData* TLayerCombineUndo::AddFrameData(int32_t frameIndex) {
    FrameData.push_back(std::make_unique<TCombineLayerData>());
    FrameData.back()->FrameIndex = frameIndex;
    return FrameData.back().get();
}

void TLayerCombineUndo::SaveSources() {
    TDynamicFrameLayerIndex entries;
    for (const auto& data : FrameData)
        for (int32_t index : data->Merged)
            if (index != data->Target) entries.push_back({data->FrameIndex, index});
    Sources = std::make_unique<TLayerDelMultiUndo>(Owner, entries);
}

std::string TLayerCombineUndo::GetCaption() const {
    return Caption(hcLayerCombine);
}

std::string TLayerCombineDownUndo::GetCaption() const {
    return Caption(hcLayerCombineDown);
}

void TLayerCombineUndo::Redo() {
    for (const auto& data : FrameData) {
        TFastLayerList& stack = StackAt(*Owner, data->FrameIndex);
        const int32_t target = data->Target;
        if (target >= stack.Count()) RaiseIndex("Layer");
        std::vector<TCustomLayer*> hidden;
        if (MergesDown())
            for (int32_t i = 0; i < stack.Count(); ++i) {
                TCustomLayer* layer = stack.GetLayer(i);
                if (layer->Visible && i != target && i != target - 1) {
                    layer->SetVisible(false);
                    hidden.push_back(layer);
                }
            }
        stack.Refresh();
        const int32_t index = stack.AddLayer(true, false);
        TCustomLayer& merged = *stack.GetLayer(index);
        TDIBSurface& surface = *merged.GetSurface();
        TCustomLayer* targetLayer = target >= 0 ? stack.GetLayer(target) : nullptr;
        if (WithAlpha) {
            surface.CreateAlpha();
            surface.ClearAlpha();
            surface.FillRect(surface.GetBounds(), surface.ColorToPixel(Owner->BGColor));
            for (int32_t i = 0; i < index; ++i)
                if (stack.GetLayer(i)->Visible) stack.GetLayer(i)->DrawWithAlpha(surface);
            TLayerOwnKey::Set(merged, -1);
            merged.SetAlphaOn(true);
        } else {
            surface.CopyFrom(*stack.Composite->Surface);
            TLayerOwnKey::Set(merged, targetLayer ? TLayerOwnKey::Get(*targetLayer) : -1);
        }
        merged.Name = targetLayer && Sources ? targetLayer->Name : "Combined";
        for (TCustomLayer* layer : hidden)
            layer->SetVisible(true);
        stack.Move(index, target + 1);
        stack.Invalidate();
        if (Sources) {
            // The merged layer takes the target's place; the target goes to a file of its own.
            auto save = std::make_unique<TLayerDelMultiUndo>(
                Owner, TDynamicFrameLayerIndex{{data->FrameIndex, target}});
            save->Redo();
            data->TargetSave = std::move(save);
        }
    }
    if (Sources) Sources->Redo();
}

void TLayerCombineUndo::Undo() {
    if (Sources) Sources->Undo();
    for (const auto& data : FrameData) {
        if (data->TargetSave) data->TargetSave->Undo();
        TFastLayerList& stack = StackAt(*Owner, data->FrameIndex);
        if (!stack.GetLayer(data->Target + 1)) RaiseIndex("Layer");
        stack.DeleteLayer(data->Target + 1);
    }
}

TLayerPropUndo::TLayerPropUndo(TFrameList* owner, TCustomLayer* layer, uint8_t mask)
    : TCustomUndo(owner, layer), Kind(mask) {
    AddLayer(layer);
}

std::unique_ptr<TLayerPropUndo> TLayerPropUndo::CreateEmpty(TFrameList* owner, uint8_t mask) {
    return std::unique_ptr<TLayerPropUndo>(new TLayerPropUndo(owner, mask));
}

void TLayerPropUndo::AddLayer(TCustomLayer* layer) {
    if (!layer || !layer->Owner) return;
    Targets.push_back({Owner->IndexOfLayerList(layer->Owner), layer->Owner->RealIndexOf(layer)});
    OldVisible.push_back(layer->Visible);
    OldAlphaOn.push_back(layer->HasAlpha());
    OldNames.push_back(layer->Name);
    OldTransColors.push_back(TLayerOwnKey::Get(*layer));
    OldOpacities.push_back(layer->GetAlpha());
    OldLocks.push_back(layer->Lock);
}

bool TLayerPropUndo::SameTarget(const TCustomUndo* other) const {
    auto* prop = dynamic_cast<const TLayerPropUndo*>(other);
    return prop && prop->Kind == Kind && prop->Targets == Targets;
}

std::string TLayerPropUndo::GetCaption() const {
    switch (Kind) {
    case lpVisible:
        return Caption(hcLayerVisible);
    case lpAlphaOn:
        return Caption(hcLayerAlpha);
    case lpLock:
        return Caption(hcLayerLock);
    default:
        return Caption(hcLayerProperties);
    }
}

namespace {

struct TLayerValues {
    bool Visible;
    bool AlphaOn;
    const std::string& Name;
    int32_t TransColor;
    int32_t Opacity;
    uint8_t Lock;
};

void ApplyLayerValues(TFrameList& doc, const TFrameLayerIndex& target, uint8_t kind,
                      const TLayerValues& values) {
    TFrame* frame = doc.GetFrameRaw(target.FrameIndex);
    TCustomLayer* layer = frame ? frame->Layers->GetRealLayer(target.LayerIndex) : nullptr;
    if (!layer) return;
    if (kind & TLayerPropUndo::lpVisible) layer->SetVisible(values.Visible);
    if (kind & TLayerPropUndo::lpTransColor) TLayerOwnKey::Set(*layer, values.TransColor);
    if (kind & TLayerPropUndo::lpOpacity) layer->SetAlpha(values.Opacity);
    if (kind & TLayerPropUndo::lpAlphaOn) layer->SetAlphaOn(values.AlphaOn);
    if (kind & TLayerPropUndo::lpName) layer->Name = values.Name;
    if (kind & TLayerPropUndo::lpLock) layer->Lock = static_cast<TQrLayerLock>(values.Lock);
    frame->Layers->Refresh();
    frame->Layers->AnnounceLayers();
}

} // namespace

void TLayerPropUndo::Redo() {
    for (const TFrameLayerIndex& target : Targets)
        ApplyLayerValues(*Owner, target, Kind,
                         {NewVisible, NewAlphaOn, NewName, NewTransColor, NewOpacity, NewLock});
}

void TLayerPropUndo::Undo() {
    for (size_t k = 0; k < Targets.size(); ++k)
        ApplyLayerValues(*Owner, Targets[k], Kind,
                         {OldVisible[k] != 0, OldAlphaOn[k] != 0, OldNames[k], OldTransColors[k],
                          OldOpacities[k], OldLocks[k]});
}

std::string TLayerToggleVisibleUndo::GetCaption() const {
    return Caption(hcLayerReverseVisibility);
}

void TLayerToggleVisibleUndo::Undo() {
    for (int32_t f = 0; f < Owner->Count(); ++f) {
        TFastLayerList& stack = *Owner->GetFrameRaw(f)->Layers;
        for (int32_t i = 0; i < stack.Count(); ++i)
            stack.GetLayer(i)->SetVisible(!stack.GetLayer(i)->Visible);
        stack.Refresh();
        stack.AnnounceLayers();
    }
}

std::string TLayerToggleVisibleSameNameUndo::GetCaption() const {
    return Caption(hcLayerReverseVisibilityWithSameName);
}

void TLayerToggleVisibleSameNameUndo::Undo() {
    TCustomLayer* entry = GetLayer();
    if (!entry) RaiseIndex("Layer");
    const std::string name = entry->Name;
    const bool visible = !entry->Visible;
    for (int32_t f = 0; f < Owner->Count(); ++f) {
        TFastLayerList& stack = *Owner->GetFrameRaw(f)->Layers;
        for (int32_t i = 0; i < stack.Count(); ++i)
            if (stack.GetLayer(i)->Name == name) stack.GetLayer(i)->SetVisible(visible);
        stack.Refresh();
        stack.AnnounceLayers();
    }
}

} // namespace vell
