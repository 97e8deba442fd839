// The Frame menu's commands: add, insert and duplicate, delete, reverse, next and previous, properties;
// the frame strip's handlers (current frame, reorder by drag); and a frame cell dropped on the main
// window's background as a new image.
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/SelectLayer.h"
#include "document/UndoStepsFrames.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/LayerCommandSupport.h"
#include "editor/dialogs/FormFrameProp.h"
#include "editor/docks/FrameStrip.h"
#include "editor/shell/DockManager.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormEditSupport.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ShellMessages.h"
#include "editor/shell/TextSession.h"
#include "editor/shell/ToolDriver.h"
#include "editor/shell/ViewChange.h"
#include "platform/StrFormat.h"
#include "raster/DIBSurface.h"
#include "services/ActionKeys.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "widgets/PanelCommon.h"

#include <QCoreApplication>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QToolBar>

#include <algorithm>

namespace vell {

namespace {

using namespace layercmd;

// The real layer of frame named exactly name, else min(fallback, layers - 1); 0 beyond the document.
int32_t FindLayerByName(TFrameList& doc, int32_t frame, const std::string& name, int32_t fallback) {
    TFrame* f = doc.GetFrameRaw(frame);
    if (f == nullptr) return 0;
    const TFastLayerList& stack = *f->Layers;
    int32_t real = 0;
    for (int32_t i = 0; i < stack.Count(); ++i) {
        const TCustomLayer* layer = stack.GetLayer(i);
        if (layer->Temporary) continue;
        if (layer->Name == name) return real;
        ++real;
    }
    return std::max(0, std::min(fallback, real - 1));
}

// The name of the window's current layer in the frame it shows (frame: that frame instead).
std::string CurrentLayerName(TDocumentWindow& window, int32_t frame = -1) {
    TFrame* f = window.Document()->GetFrameRaw(frame < 0 ? window.FrameIndex() : frame);
    TCustomLayer* layer = f != nullptr ? f->Layers->GetRealLayer(window.LayerIndex()) : nullptr;
    return layer != nullptr ? layer->Name : std::string();
}

// After frames were added, removed or moved: the window shows current, the frames of selected are
// chosen with it, and the layer named layer (taken before the change) stays current.
void ShowAfterFrameStep(TDocumentWindow& window, int32_t current, const std::string& layer,
                        std::vector<int32_t> selected = {}) {
    TFrameList& doc = *window.Document();
    window.SetFrameIndex(std::clamp(current, 0, doc.Count() - 1));
    window.SetLayerIndex(FindLayerByName(doc, window.FrameIndex(), layer, window.LayerIndex()));
    window.SetSelectedFrames(std::move(selected));
}

// Add, insert and duplicate a frame at the end, before (L) or after (R) the current one.
void actFrameAddExecute(const TCommandContext& c) {
    TFormMain& main = *c.Main;
    TDocumentWindow& window = *c.Window;
    TFrameList& doc = *c.Frames;
    const TFrame* current = doc.GetFrameRaw(c.FrameIndex);
    if (current == nullptr) return;
    const bool dupli = c.Id == TActionId::actFrameDupli || c.Id == TActionId::actFrameDupliL ||
                       c.Id == TActionId::actFrameDupliR;
    std::string name = AppSettings.DefFrameName;
    int32_t delay = AppSettings.DefDelay;
    int32_t trans = -1;
    uint8_t disposal = 2;
    if (dupli) {
        name = HasFrameNamePlaceholder(current->Name) ? current->Name : "Copy_" + current->Name;
        delay = current->Delay;
        trans = current->TransColor;
        disposal = current->Disposal;
    }
    if (!AppSettings.FrameNoDialog) {
        TFramePropParams params;
        params.Document = &doc;
        params.BitCount = doc.GetBpp();
        params.Palette = c.Layers->Composite->Surface->ColorTable;
        params.DelayUnit = AppSettings.Delay;
        params.PickZoom = AppSettings.BGColorZoom;
        params.Name = name;
        params.TransColor = trans;
        params.Delay = delay;
        params.Disposal = disposal;
        const bool ok = ExecuteFormFrameProp(&main, params);
        AppSettings.Delay = params.DelayUnit;
        AppSettings.BGColorZoom = params.PickZoom;
        if (!ok) return;
        name = params.Name;
        trans = params.TransColor;
        delay = params.Delay;
        disposal = params.Disposal;
    }
    const std::string layer = CurrentLayerName(window);
    int32_t position = doc.Count();
    if (c.Id == TActionId::actFrameAddL || c.Id == TActionId::actFrameDupliL) position = c.FrameIndex;
    if (c.Id == TActionId::actFrameAddR || c.Id == TActionId::actFrameDupliR) position = c.FrameIndex + 1;
    if (dupli) {
        PushAndPerform(doc, std::make_unique<TFrameDupliUndo>(&doc, position, c.FrameIndex, name, trans,
                                                              delay, disposal));
    } else {
        auto step = std::make_unique<TFrameAddUndo>(&doc, position, name, trans, delay, disposal);
        step->WithAlpha = AppSettings.LayerAlpha;
        PushAndPerform(doc, std::move(step));
    }
    ShowAfterFrameStep(window, position, layer);
}

void actFrameDelExecute(const TCommandContext& c) {
    TFrameList& doc = *c.Frames;
    if (!AppSettings.NotAskDelFrame && ShowMessageBox(LangString("Message", "DeleteSelectedFrame"),
                                                      MainCaption, miInformation, mbOKCancel) != mrOk)
        return;
    std::vector<int32_t> frames = c.Window->SelectedFrames();
    if (frames.empty()) frames.push_back(c.FrameIndex);
    if (static_cast<int32_t>(frames.size()) >= doc.Count()) return;
    const std::string layer = CurrentLayerName(*c.Window);
    PushAndPerform(doc, std::make_unique<TFrameDelUndo>(&doc, frames));
    ShowAfterFrameStep(*c.Window, std::min(doc.Count() - 1, c.FrameIndex), layer);
}

// The selected cells as one block of at least two: its first and last index.
bool SelectedBlock(const TDocumentWindow& window, int32_t& first, int32_t& last) {
    const std::vector<int32_t>& frames = window.SelectedFrames();
    if (frames.size() < 2) return false;
    first = frames.front();
    last = frames.back();
    return last - first + 1 == static_cast<int32_t>(frames.size());
}

void actFrameReverseExecute(const TCommandContext& c) {
    int32_t first = 0;
    int32_t last = 0;
    if (!SelectedBlock(*c.Window, first, last)) return;
    TFrameList& doc = *c.Frames;
    const std::string layer = CurrentLayerName(*c.Window);
    PushAndPerform(doc, std::make_unique<TFrameReverseUndo>(&doc, first, last));
    std::vector<int32_t> selected;
    for (int32_t i = first; i <= last; ++i)
        selected.push_back(i);
    // The active cell stays with its frame.
    int32_t current = c.FrameIndex;
    if (current >= first && current <= last) current = last + first - current;
    ShowAfterFrameStep(*c.Window, current, layer, selected);
}

bool StepEnabled(const TCommandContext& c, bool forward) {
    if (c.Layers == nullptr || c.Frames == nullptr) return false;
    if (c.Layers->SelectionActive && c.Layers->HasTextLayer()) return false;
    const int32_t count = c.Frames->Count();
    if (AppSettings.FrameLoop) return count > 1;
    return forward ? c.FrameIndex < count - 1 : c.FrameIndex > 0;
}

// Frame next shown, as a click on its cell chooses it: what goes over to the new frame goes first, the
// layer named like the current one stays current, and the window shows the frame (its observers, the
// strip among them, follow).
void FrameListBoxActiveChange(TFormMain& main, int32_t n);

void ShowFrame(TFormMain& main, TDocumentWindow& window, int32_t next) {
    if (next < 0 || next >= window.Document()->Count() || next == window.FrameIndex()) return;
    FrameListBoxActiveChange(main, next);
    const std::string name = CurrentLayerName(window, window.FrameIndex());
    window.SetLayerIndex(FindLayerByName(*window.Document(), next, name, window.LayerIndex()));
    window.SetFrameIndex(next);
    window.Text().Resume();
}

void StepFrame(const TCommandContext& c, int32_t by) {
    const int32_t count = c.Frames->Count();
    if (count < 1) return;
    c.Window->Tools().CanvasLeave();
    ShowFrame(*c.Main, *c.Window, (c.FrameIndex + by + count) % count);
}

// The properties of frame n: stepping through the frames, edits of one, the selected or all frames.
void FrameListBoxConfigClick(TFormMain& main, int32_t n) {
    TDocumentWindow* window = main.ActiveImageWindow();
    if (window == nullptr || window->CurrentLayers() == nullptr) return;
    TFrameList& doc = *window->Document();
    TFramePropParams params;
    params.Document = &doc;
    params.BitCount = doc.GetBpp();
    params.Palette = window->CurrentLayers()->Composite->Surface->ColorTable;
    params.SelectedFrames = window->SelectedFrames();
    params.Floating = window->CurrentLayers()->SelectionActive;
    params.Frame = n;
    params.DelayUnit = AppSettings.Delay;
    params.PickZoom = AppSettings.BGColorZoom;
    params.OnApply = [&](const TFramePropEdit& edit) {
        // What the step changed shows while the dialog stays open (its event loop runs the window's
        // update): captions, canvas and onion skins, the preview restarted.
        ApplyFramePropEdit(doc, edit);
        main.UpdateActions();
    };
    params.OnChange = [&](int32_t frame) {
        // The dialog shows another frame: the window shows it too (that cell alone active).
        ShowFrame(main, *window, frame);
    };
    ExecuteFormFrameProp(&main, params);
    AppSettings.Delay = params.DelayUnit;
    AppSettings.BGColorZoom = params.PickZoom;
}

// Before the current frame changes: a text being edited waits for the new frame (its position is
// kept), a pending float is committed, a synchronised palette spreads and an active selection travels
// to the new frame.
void FrameListBoxActiveChange(TFormMain& main, int32_t n) {
    TDocumentWindow* window = main.ActiveImageWindow();
    if (window == nullptr) return;
    TFrameList& doc = *window->Document();
    TFastLayerList* stack = window->CurrentLayers();
    TFrame* target = doc.GetFrameRaw(n);
    if (stack == nullptr || target == nullptr || target->Layers.get() == stack) return;
    if (stack->HasTextLayer())
        window->Text().Suspend();
    else
        stack->CommitFloat();
    if (doc.SyncPal) doc.CopyPaletteToAll(doc.IndexOfLayerList(stack));
    if (stack->SelectionActive && stack->Selection && target->Layers->Selection) {
        target->Layers->Selection->Assign(*stack->Selection);
        target->Layers->SetSelectionActive(true);
        stack->SetSelectionActive(false);
    }
    // Busy: the strip and the layer rows are drawn again for the new frame anyway, so the change
    // notice must not redraw every cell and every row of the old one first.
    formedit::TBusyScope busy(&main);
    stack->Refresh();
}

// A cell was chosen, before the window shows its frame next: the layer named like the current one
// stays current.
void FollowLayerName(TFormMain& main, int32_t next) {
    TDocumentWindow* window = main.ActiveImageWindow();
    if (window == nullptr || next < 0 || next == window->FrameIndex()) return;
    // The window still has the old frame.
    const std::string name = CurrentLayerName(*window, window->FrameIndex());
    window->SetLayerIndex(FindLayerByName(*window->Document(), next, name, window->LayerIndex()));
}


// A drag of the selected cells (or one cell) onto target: refused inside the selected block and while
// a selection is active.
bool CanMoveFrames(TFormMain& main, int32_t target) {
    TDocumentWindow* window = main.ActiveImageWindow();
    if (window == nullptr || window->CurrentLayers() == nullptr || window->CurrentLayers()->SelectionActive)
        return false;
    if (target < 0 || target >= window->Document()->Count()) return false;
    const std::vector<int32_t>& selected = window->SelectedFrames();
    if (selected.size() > 1) return target < selected.front() || target > selected.back();
    return true;
}

void FrameListBoxOrderChanged(TFormMain& main, int32_t aOld, int32_t aNew) {
    TDocumentWindow* window = main.ActiveImageWindow();
    if (window == nullptr) return;
    TFrameList& doc = *window->Document();
    std::vector<int32_t> moved = window->SelectedFrames();
    if (moved.size() <= 1) moved = {aOld};
    if (aNew == aOld || std::binary_search(moved.begin(), moved.end(), aNew)) return;
    const TFastLayerList* active = doc.GetFrameRaw(window->FrameIndex())->Layers.get();
    std::vector<const TFastLayerList*> stacks;
    for (int32_t i : moved)
        stacks.push_back(doc.GetFrameRaw(i)->Layers.get());
    const std::string layer = CurrentLayerName(*window);
    auto step = std::make_unique<TFrameMoveUndo>(&doc, aNew);
    step->Indices = moved;
    PushAndPerform(doc, std::move(step));
    std::vector<int32_t> selected;
    for (const TFastLayerList* stack : stacks)
        selected.push_back(doc.IndexOfLayerList(stack));
    std::sort(selected.begin(), selected.end());
    if (selected.size() <= 1) selected.clear();
    ShowAfterFrameStep(*window, doc.IndexOfLayerList(active), layer, selected);
}

// The current frame (copied first) as a new image; move deletes it from its document.
void WMFrameToNewImage(TFormMain& main, bool move) {
    const TCommandContext c = main.CommandContext();
    if (c.Frames == nullptr) return;
    TFrame* frame = c.Frames->GetFrameRaw(c.FrameIndex);
    if (frame == nullptr) return;
    const int32_t background = c.Frames->BGColor;
    TFrame copy(nullptr, false);
    copy.Assign(*frame);
    if (move) main.ExecuteAction(TActionId::actFrameDel);
    main.OpenInNewWindow([&](TDocumentWindow* window) {
        window->Document()->SetBGColor(background);
        window->LoadFromFrame(copy);
        return true;
    });
}

// The frame menu, shared by the frame tool bar's button and a right click on the strip.
QMenu* MakePopupFrame(TFormMain& main) {
    auto* menu = new QMenu(&main);
    menu->setObjectName(QStringLiteral("PopupFrame"));
    auto add = [&](std::initializer_list<TActionId> ids) {
        for (TActionId id : ids)
            menu->addAction(main.Action(id));
        menu->addSeparator();
    };
    add({TActionId::actFrameAdd, TActionId::actFrameAddL, TActionId::actFrameAddR});
    add({TActionId::actFrameDupli, TActionId::actFrameDupliL, TActionId::actFrameDupliR});
    add({TActionId::actFrameCut, TActionId::actFrameCopy, TActionId::actFramePasteL,
         TActionId::actFramePasteR, TActionId::actFrameMerge});
    add({TActionId::actFrameDel, TActionId::actFrameReverse});
    add({TActionId::actFrameNext, TActionId::actFramePrev});
    menu->addAction(main.Action(TActionId::actFrameProp));
    // The canvas's drag feedback would stay behind the menu.
    QObject::connect(menu, &QMenu::aboutToShow, &main, [&main] {
        if (TDocumentWindow* window = main.ActiveImageWindow()) window->Tools().CanvasLeave();
    });
    return menu;
}

// The trash of the frame tool bar: cells dragged there are deleted through the delete command.
void BindFrameDust(TFormMain& main, QLabel* dust) {
    TControlDrag::Instance().SetTarget(
        dust,
        [&main](QWidget*, QObject* source, int32_t, int32_t, TDragState, bool& accept) {
            TQrFrameListBox* strip = main.FrameListBox();
            const TCommandContext c = main.CommandContext();
            accept = strip != nullptr && source == strip->Panel() && c.Frames != nullptr && c.NoSelNoSpline &&
                     strip->GetCount() > 1;
        },
        [&main](QWidget*, QObject*, int32_t, int32_t) {
            QCoreApplication::postEvent(&main, new TShellMessage(WM_DELETEFRAME, 0, 0));
        });
}

void AddFrameBarControls(TFormMain& main) {
    QMenu* popup = MakePopupFrame(main);
    if (TQrFrameListBox* strip = main.FrameListBox()) strip->RClickMenu = popup;
    // The frame window's own docking items end the menu.
    if (QDockWidget* dock = main.FrameDock()) main.Docks().AttachBarItems(dock, popup);
    if (QToolBar* bar = main.ToolBarFrame()) BindFrameDust(main, AddMenuAndTrash(*bar, "Frame", popup));
}

void BindFrameStrip(TFormMain& main) {
    TQrFrameListBox* strip = main.FrameListBox();
    if (strip == nullptr) return;
    strip->OnActiveChange = [&main](QWidget*, int32_t n, bool& accept) {
        accept = true;
        RunGuarded([&] { FrameListBoxActiveChange(main, n); });
    };
    // The shell's own handler shows the new frame and its layers.
    strip->OnActiveChanged = [&main, strip, shell = strip->OnActiveChanged](QWidget* sender) {
        RunGuarded([&] { FollowLayerName(main, strip->IndexOfButton(strip->GetActive())); });
        if (shell) shell(sender);
        if (TDocumentWindow* window = main.ActiveImageWindow()) RunGuarded([&] { window->Text().Resume(); });
    };
    strip->OnConfigClick = [&main](QWidget*, int32_t n) {
        RunGuarded([&] { FrameListBoxConfigClick(main, n); });
    };
    strip->OnOrderChange = [&main](QWidget*, int32_t, int32_t aNew, bool& accept) {
        accept = CanMoveFrames(main, aNew);
    };
    strip->OnDragOverEnabled = [&main, strip](QWidget*, QObject*, int32_t x, int32_t, TDragState,
                                              bool& accept) {
        accept = CanMoveFrames(main, strip->Panel()->CellAt(x));
    };
    strip->OnOrderChanged = [&main](QWidget*, int32_t aOld, int32_t aNew) {
        RunGuarded([&] { FrameListBoxOrderChanged(main, aOld, aNew); });
    };
}

} // namespace

void RegisterFrameCommands(TFormMain& main, TCommandRegistry& registry) {
    auto notImageSelected = [](const TCommandContext& c) { return c.NoSelNoSpline; };
    registry.Add({TActionId::actFrameAdd, TActionId::actFrameAddL, TActionId::actFrameAddR,
                  TActionId::actFrameDupli, TActionId::actFrameDupliL, TActionId::actFrameDupliR},
                 cnWindow, actFrameAddExecute, notImageSelected);
    registry.Add(TActionId::actFrameDel, cnSeveralFrames, actFrameDelExecute,
                 [](const TCommandContext& c) { return c.NoSelNoSpline; });
    registry.Add(TActionId::actFrameReverse, cnWindow, actFrameReverseExecute, [](const TCommandContext& c) {
        int32_t first = 0;
        int32_t last = 0;
        return SelectedBlock(*c.Window, first, last);
    });
    registry.Add(
        TActionId::actFrameNext, cnWindow, [](const TCommandContext& c) { StepFrame(c, 1); },
        [](const TCommandContext& c) { return StepEnabled(c, true); });
    registry.Add(
        TActionId::actFramePrev, cnWindow, [](const TCommandContext& c) { StepFrame(c, -1); },
        [](const TCommandContext& c) { return StepEnabled(c, false); });
    registry.Add(TActionId::actFrameProp, cnWindow,
                 [](const TCommandContext& c) { FrameListBoxConfigClick(*c.Main, c.FrameIndex); });
    registry.AddMessage(WM_FRAMETONEWIMAGE,
                        [](TFormMain& main, intptr_t wParam) { WMFrameToNewImage(main, wParam == 1); });
    BindFrameStrip(main);
    AddFrameBarControls(main);
}

} // namespace vell
