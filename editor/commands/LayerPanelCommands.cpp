// The layer panel's handlers: the show, alpha, lock and properties buttons of a row, reordering rows and
// changing the current one, a row dropped on a frame cell or on the trash, and the layer menu button.
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/UndoStepsFrames.h"
#include "document/LayerOwnKey.h"
#include "editor/commands/LayerCommandSupport.h"
#include "editor/dialogs/FormLayerProp.h"
#include "editor/docks/FrameStrip.h"
#include "editor/docks/LayerPanel.h"
#include "editor/shell/DockManager.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ShellMessages.h"
#include "editor/shell/TextSession.h"
#include "editor/shell/ToolDriver.h"
#include "editor/shell/ViewChange.h"
#include "raster/DIBSurface.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"

#include <QAction>
#include <QCoreApplication>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QToolBar>
#include <QToolButton>

#include <cstdlib>

namespace vell {

namespace layercmd {

// Turns clicks, drags and menu choices on the layer list into undo steps on the current layer
// stack. A row handler resolves its row number to a layer, refuses what a floating selection or a
// lock forbids, then builds a step and hands it to MergeOrPush or PushAndPerform. The show, alpha,
// lock and order handlers set accept to false, so the rows change only through the document.
// Changing the current layer has two halves, a check that may refuse and a follow-up that settles
// floating pixels or text; ChooseLayer runs both around setting the index. The properties dialog
// previews on the live layer, so the old values are put back before anything is recorded.
void LayerListBoxConfigClick(TFormMain& main, int32_t n, bool sameName) {
    TDocumentWindow* window = main.ActiveImageWindow();
    TFastLayerList* stack = window != nullptr ? window->CurrentLayers() : nullptr;
    if (stack == nullptr || stack->FloatIndex(0) != -1) return;
    TCustomLayer* layer = stack->GetRealLayer(n);
    if (layer == nullptr) return;
    TFrameList& doc = *window->Document();
    // Both values are read before the dialog opens, because OnChange writes its preview into the
    // live layer. They serve to restore the layer and to tell what the user really changed.
    const int32_t savedTrans = TLayerOwnKey::Get(*layer);
    const int32_t savedOpacity = layer->GetAlpha();
    // A switched-off opacity (negative) stays switched off whatever value the dialog shows.
    auto signedOpacity = [savedOpacity](int32_t shown) { return savedOpacity < 0 ? -shown : shown; };
    TLayerPropParams params;
    params.BitCount = stack->GetBpp();
    params.Palette = stack->Composite->Surface->ColorTable;
    params.AlphaEnabled = !layer->HasAlpha();
    params.PickSource = layer->GetSurface();
    params.Name = layer->Name;
    // The dialog sees only the size of the opacity. A layer saved at -128 is shown as 128, and
    // signedOpacity turns the answer back into -128.
    params.AlphaBlend = std::abs(savedOpacity);
    params.TransparentColor = savedTrans;
    params.PickZoom = AppSettings.BGColorZoom;
    // The callback holds references to locals of this function, so it must not be called after the
    // function returns.
    params.OnChange = [&](const TLayerPropParams& shown) {
        // The layer tells its stack; shown while the dialog stays open, whose event loop runs the
        // window's update.
        TLayerOwnKey::Set(*layer, shown.TransparentColor);
        layer->SetAlpha(signedOpacity(shown.AlphaBlend));
    };
    const bool ok = ExecuteFormLayerProp(&main, params);
    // The zoom of the colour picker is kept even when the dialog is cancelled.
    AppSettings.BGColorZoom = params.PickZoom;
    // The preview is taken back after OK as well as after Cancel. The steps built below must find
    // the old values in the layer, or undo would return to the previewed ones.
    TLayerOwnKey::Set(*layer, savedTrans);
    layer->SetAlpha(savedOpacity);
    if (ok) {
        const int32_t opacity =
            params.AlphaBlend == std::abs(savedOpacity) ? savedOpacity : signedOpacity(params.AlphaBlend);
        std::unique_ptr<TLayerPropUndo> step;
        if (sameName) {
            // All three properties go into the step, because a layer of the same name may differ
            // from the clicked one even where the clicked one was left unchanged.
            step = TLayerPropUndo::CreateEmpty(&doc, TLayerPropUndo::lpName | TLayerPropUndo::lpTransColor |
                                                         TLayerPropUndo::lpOpacity);
            AddSameNameLayers(doc, layer->Name, *step);
            // Each target is compared with the new values. If the clicked layer stays at 255 but a
            // namesake has 128, there is a change to record; if all of them match already, the
            // step is dropped and the history stays as it was.
            bool changes = false;
            for (size_t k = 0; k < step->Targets.size(); ++k)
                changes = changes || step->OldNames[k] != params.Name ||
                          step->OldTransColors[k] != params.TransparentColor ||
                          step->OldOpacities[k] != opacity;
            if (!changes) step.reset();
        } else {
            // For a single layer the mask names just the properties that differ, and a mask of 0
            // leaves step null, so pressing OK without a change records nothing.
            uint8_t kind = 0;
            if (params.Name != layer->Name) kind |= TLayerPropUndo::lpName;
            if (params.TransparentColor != savedTrans) kind |= TLayerPropUndo::lpTransColor;
            if (opacity != savedOpacity) kind |= TLayerPropUndo::lpOpacity;
            if (kind != 0) step = std::make_unique<TLayerPropUndo>(&doc, layer, kind);
        }
        if (step) {
            step->NewName = params.Name;
            step->NewTransColor = params.TransparentColor;
            step->NewOpacity = opacity;
            MergeOrPush(doc, std::move(step));
        }
    }
}

} // namespace layercmd

namespace {

using namespace layercmd;

// What a row number resolves to; none of the pointers is owned. Each one is looked up through the
// one before, so a non-null Layer also proves Window and Stack, and the handlers test Layer alone.
struct TPanelTarget {
    TDocumentWindow* Window = nullptr;
    TFastLayerList* Stack = nullptr;
    TCustomLayer* Layer = nullptr;
};

TPanelTarget PanelTarget(TFormMain& main, int32_t n) {
    TPanelTarget t;
    t.Window = main.ActiveImageWindow();
    t.Stack = t.Window != nullptr ? t.Window->CurrentLayers() : nullptr;
    t.Layer = t.Stack != nullptr ? t.Stack->GetRealLayer(n) : nullptr;
    return t;
}

// One property step for layer, or with Ctrl for every layer of every frame named like it.
std::unique_ptr<TLayerPropUndo> PropStep(TFrameList& doc, TCustomLayer& layer, uint8_t kind, bool sameName) {
    // With a null step list out of the question, both paths return a step whose new values are
    // still unset; the caller must fill in the New field matching kind before pushing it.
    if (!sameName) return std::make_unique<TLayerPropUndo>(&doc, &layer, kind);
    auto step = TLayerPropUndo::CreateEmpty(&doc, kind);
    AddSameNameLayers(doc, layer.Name, *step);
    return step;
}

// Flips the visibility of the clicked layer. With Ctrl its namesakes take the same new value
// instead of each being flipped: if the clicked layer is visible, all of them end up hidden.
void LayerListBoxShowClick(TFormMain& main, int32_t n, bool& accept) {
    const TPanelTarget t = PanelTarget(main, n);
    TQrLayerBtn* row = main.LayerListBox()->GetButton(n);
    // The rows show the document as the step leaves it: the panel must not flip the clicked mark itself.
    accept = false;
    if (t.Layer == nullptr || row == nullptr || t.Stack->FloatIndex(1) != -1) return;
    // While something floats, the current layer keeps its visibility; the other rows can still be
    // switched.
    if (t.Stack->FloatIndex(0) != -1 && n == t.Window->LayerIndex()) return;
    auto step = PropStep(*t.Window->Document(), *t.Layer, TLayerPropUndo::lpVisible, CtrlHeld());
    step->NewVisible = !t.Layer->Visible;
    MergeOrPush(*t.Window->Document(), std::move(step));
}

// Switches a layer's transparency on or off without losing it. A layer with an alpha plane has the
// plane switched; one without has the sign of its opacity turned.
void LayerListBoxAlphaClick(TFormMain& main, int32_t n, bool& accept) {
    const TPanelTarget t = PanelTarget(main, n);
    TQrLayerBtn* row = main.LayerListBox()->GetButton(n);
    accept = false;
    if (t.Layer == nullptr || row == nullptr) return;
    if (t.Layer->Lock == lkLocked) {
        ShowMessageBox(LangString("Message", "LayerLocked"), MainCaption, miInformation);
        return;
    }
    TDIBSurface* surface = t.Layer->GetSurface();
    const bool plane = surface != nullptr && surface->AlphaPlane != nullptr;
    const int32_t opacity = t.Layer->GetAlpha();
    // With the mark off, no plane and an opacity of 0 or 255 there is nothing to switch on. An
    // opacity of -128 passes, as it is a switched-off value waiting to return.
    if (!row->GetAlpha() && !plane && (opacity == 0 || opacity == 255)) return;
    TFrameList& doc = *t.Window->Document();
    std::unique_ptr<TLayerPropUndo> step;
    if (plane) {
        step = std::make_unique<TLayerPropUndo>(&doc, t.Layer, TLayerPropUndo::lpAlphaOn);
        // The row still shows the state before the click, since accept is false, so the new state
        // is the opposite of its mark.
        step->NewAlphaOn = !row->GetAlpha();
    } else {
        step = std::make_unique<TLayerPropUndo>(&doc, t.Layer, TLayerPropUndo::lpOpacity);
        // The sign is the switch and the size is kept: 128 becomes -128, and the next click makes
        // it 128 again.
        step->NewOpacity = -opacity;
    }
    MergeOrPush(doc, std::move(step));
}

// The row passes the lock state it wants, so unlike the show button nothing is flipped here. With
// Ctrl the layers of the same name get that state too.
void LayerListBoxLockClick(TFormMain& main, int32_t n, TQrLayerLock lock, bool& accept) {
    const TPanelTarget t = PanelTarget(main, n);
    accept = false;
    if (t.Layer == nullptr) return;
    auto step = PropStep(*t.Window->Document(), *t.Layer, TLayerPropUndo::lpLock, CtrlHeld());
    // The row's fourth state shows "locked" and means it.
    step->NewLock = static_cast<uint8_t>(lock == lkLockedAlt ? lkLocked : lock);
    MergeOrPush(*t.Window->Document(), std::move(step));
}

void LayerListBoxOrderChange(TFormMain& main, int32_t aOld, int32_t aNew, bool& accept) {
    const TPanelTarget t = PanelTarget(main, aOld);
    accept = false;
    // Both rows must exist, and no selection may be active while the order changes.
    if (t.Layer == nullptr || t.Stack->SelectionActive || t.Stack->GetRealLayer(aNew) == nullptr) return;
    TFrameList& doc = *t.Window->Document();
    // The current layer is remembered by pointer, because the move can shift its number. With rows
    // A, B, C and C current at 2, moving row 0 to 2 gives B, C, A, and C must be followed to row
    // 1.
    TCustomLayer* active = t.Stack->GetRealLayer(t.Window->LayerIndex());
    // Rows count real layers, while the move step works with positions in the stack, so both ends
    // are converted before the step is made.
    const int32_t from = t.Stack->RealToIndex(aOld), to = t.Stack->RealToIndex(aNew);
    PushAndPerform(
        doc, std::make_unique<TLayerMoveUndo>(&doc, doc.GetFrameRaw(t.Window->FrameIndex()), from, to));
    // The rows follow the stack, so the panel has nothing left to move.
    ShowLayer(main, *t.Window, active != nullptr ? t.Stack->RealIndexOf(active) : aNew);
}

// A change of the current layer is refused only while a floating selection could not go with it.
void LayerListBoxActiveChange(TFormMain& main, int32_t n, bool& accept) {
    const TPanelTarget t = PanelTarget(main, n);
    // An early return leaves accept as the caller set it, so these cases allow the change.
    if (t.Layer == nullptr || t.Stack->FloatIndex(1) != -1 || !t.Stack->SelectionActive) return;
    // A hidden layer counts as unusable for the float unless the setting for editing invisible
    // layers is 1.
    const bool hidden = !t.Layer->Visible && AppSettings.LayerEditInvisibleLayer != 1;
    // Refusal needs both conditions: a target that is hidden or locked, and pixels that are
    // floating or pasted. A selection with nothing lifted can go to any layer.
    if ((hidden || t.Layer->Lock == lkLocked) && (t.Stack->FloatIndex(0) != -1 || t.Stack->IsPastedFloat()))
        accept = false;
}

// After the current layer changed, a floating selection is drawn where it was lifted from, so that it
// never lies over a layer it did not come from; a text being edited starts again at its place above the
// new layer.
void LayerListBoxActiveChanged(TFormMain& main) {
    TDocumentWindow* window = main.ActiveImageWindow();
    TFastLayerList* stack = window != nullptr ? window->CurrentLayers() : nullptr;
    // Text comes first and returns, so a text being edited is restarted and does not reach
    // CommitFloat below.
    if (stack != nullptr && stack->HasTextLayer()) {
        window->Text().RestartOnLayer();
        return;
    }
    if (stack == nullptr || stack->FloatIndex(1) != -1) return;
    if (!stack->SelectionActive || (stack->FloatIndex(0) == -1 && !stack->IsPastedFloat())) return;
    stack->CommitFloat();
}

} // namespace

namespace layercmd {

// Makes row n current from code, with the same check and follow-up as a click in the panel.
// Choosing the layer that is already current does nothing, so a float is not committed needlessly.
void ChooseLayer(TFormMain& main, TDocumentWindow& window, int32_t n) {
    TFastLayerList* stack = window.CurrentLayers();
    if (stack == nullptr || n == window.LayerIndex()) return;
    bool accept = true;
    LayerListBoxActiveChange(main, n, accept);
    // A refusal counts only if there is more than one real layer.
    if (!accept && RealLayerCount(*stack) > 1) return;
    window.SetLayerIndex(n);
    main.UpdateActions();
    LayerListBoxActiveChanged(main);
}

} // namespace layercmd

namespace {

// A row dropped on a frame cell: the layer copied as that frame's new top layer.
void FrameListBoxDropLayer(TFormMain& main, int32_t target, TQrLayerBtn* source) {
    TDocumentWindow* window = main.ActiveImageWindow();
    TFastLayerList* stack = window != nullptr ? window->CurrentLayers() : nullptr;
    if (stack == nullptr || stack->SelectionActive || source == nullptr || source->Layer == nullptr) return;
    TFrameList& doc = *window->Document();
    TFrame* frame = doc.GetFrameRaw(target);
    // The row's layer must still belong to the current stack; a negative index means it does not,
    // and the drop is ignored.
    if (frame == nullptr || stack->RealIndexOf(source->Layer) < 0) return;
    PushAndPerform(doc, std::make_unique<TLayerToFrameUndo>(&doc, source->Layer, frame));
    // The rows need refreshing only if the copy landed in the frame on show; the current layer
    // number is kept.
    if (frame->Layers.get() == stack) ShowLayer(main, *window, window->LayerIndex());
}

// The trash of the layer tool bar: a row dropped there is deleted through the delete command.
void BindLayerDust(TFormMain& main, QLabel* dust) {
    TControlDrag::Instance().SetTarget(
        dust,
        [&main](QWidget*, QObject* source, int32_t, int32_t, TDragState, bool& accept) {
            auto* row = qobject_cast<TQrLayerBtn*>(source);
            TQrLayerListBox* box = main.LayerListBox();
            TFastLayerList* stack = main.ActiveLayers();
            // This runs while the row is dragged and decides whether the trash takes it. The row
            // must belong to this panel, must not be the only one, and its layer must not be
            // locked; an active selection also forbids the drop.
            accept = row != nullptr && box != nullptr && box->IndexOfButton(row) >= 0 && stack != nullptr &&
                     box->GetCount() > 1 && !stack->SelectionActive && row->Layer != nullptr &&
                     row->Layer->Lock != lkLocked;
        },
        [&main](QWidget*, QObject* source, int32_t, int32_t) {
            auto* row = qobject_cast<TQrLayerBtn*>(source);
            TDocumentWindow* window = main.ActiveImageWindow();
            if (row == nullptr || window == nullptr || main.LayerListBox() == nullptr) return;
            // The dropped row's layer becomes current, as a click on it makes it, and goes.
            ChooseLayer(main, *window, main.LayerListBox()->IndexOfButton(row));
            // Posted and not called, so the delete runs from the event loop after the drop has
            // returned, when the dragged row is no longer in use. Qt owns the posted event and
            // frees it, hence the bare new.
            QCoreApplication::postEvent(&main, new TShellMessage(WM_DELETELAYER, 0, 0));
        });
}

// The layer menu: the panel's right-click menu and the menu of the tool bar's layer button.
QMenu* MakePopupLayers(TFormMain& main) {
    auto* menu = new QMenu(&main);
    menu->setObjectName(QStringLiteral("PopupLayers"));
    // The menus take the main window's own action objects and make no copies, so their enabled
    // state and text are the same wherever the action appears.
    auto add = [&main](QMenu* to, std::initializer_list<TActionId> ids) {
        for (TActionId id : ids)
            to->addAction(main.Action(id));
    };
    add(menu, {TActionId::actLayerAdd, TActionId::actLayerDupli, TActionId::actLayerDel});
    menu->addSeparator();
    add(menu, {TActionId::actLayerMoveUp, TActionId::actLayerMoveDown, TActionId::actLayerNext,
               TActionId::actLayerPrev});
    menu->addSeparator();
    add(menu, {TActionId::actLayerCombine, TActionId::actLayerCombineDown});
    menu->addSeparator();
    add(menu, {TActionId::actLayerShowName, TActionId::actLayerReverseVisible});
    menu->addSeparator();
    auto sub = [&](const char* key, std::initializer_list<TActionId> ids) {
        QMenu* to = menu->addMenu(QString::fromStdString(LangString("ActionName", key)));
        add(to, ids);
    };
    sub("LayerLockCurrentFrame", {TActionId::actLayerAllFrameLockNot, TActionId::actLayerAllFrameLockAll,
                                  TActionId::actLayerAllFrameLockTrans});
    sub("LayerLockAllLayers", {TActionId::actLayerAllLayerLockNot, TActionId::actLayerAllLayerLockAll,
                               TActionId::actLayerAllLayerLockTrans});
    sub("LayerLockLayersWithSameName",
        {TActionId::actLayerSameLockNot, TActionId::actLayerSameLock, TActionId::actLayerSameLockTrans});
    menu->addSeparator();
    add(menu, {TActionId::actLayerProp, TActionId::actLayerPropAll});
    // The canvas's drag feedback would stay behind the menu.
    QObject::connect(menu, &QMenu::aboutToShow, &main, [&main] {
        if (TDocumentWindow* window = main.ActiveImageWindow()) window->Tools().CanvasLeave();
    });
    return menu;
}

// The menu is built first, because the row list, the dock and the tool bar button all share this
// one object. Without a tool bar neither the menu nor the trash is made.
void AddLayerBarControls(TFormMain& main) {
    QToolBar* bar = main.ToolBarLayer();
    if (bar == nullptr) return;
    QMenu* popup = MakePopupLayers(main);
    if (TQrLayerListBox* box = main.LayerListBox()) box->RClickMenu = popup;
    // The layer window's own docking items end the menu.
    if (QDockWidget* dock = main.LayerDock()) main.Docks().AttachBarItems(dock, popup);
    BindLayerDust(main, AddMenuAndTrash(*bar, "Layer", popup));
}

} // namespace

namespace layercmd {

// Adds a menu button and a trash label to a tool bar. The object names come from category: "Layer"
// gives BtnLayerEdit and LayerDust. The label is returned without any drop behaviour, which the
// caller has to bind.
QLabel* AddMenuAndTrash(QToolBar& bar, const char* category, QMenu* menu) {
    const QString name = QString::fromLatin1(category);
    auto* edit = new QToolButton(&bar);
    edit->setObjectName(QStringLiteral("Btn") + name + QStringLiteral("Edit"));
    edit->setText(QString::fromStdString(LangString("ActionCategory", category)));
    edit->setMenu(menu);
    edit->setPopupMode(QToolButton::InstantPopup);
    bar.addWidget(edit);
    auto* dust = new QLabel(&bar);
    dust->setObjectName(name + QStringLiteral("Dust"));
    dust->setPixmap(QPixmap(QStringLiteral(":/btn/16/Trash.png")));
    dust->setToolTip(QString::fromStdString(LangString("Common", "TrashBox")));
    bar.addWidget(dust);
    return dust;
}

} // namespace layercmd

// Connects the handlers to the row list and the frame strip, either of which may be absent, and
// then fills the layer tool bar. The callbacks keep a reference to main, so main must outlive the
// widgets' use of them.
void RegisterLayerPanelHandlers(TFormMain& main, TCommandRegistry&) {
    if (TQrLayerListBox* box = main.LayerListBox()) {
        box->OnShowClick = [&main](QWidget*, int32_t n, bool& accept) {
            RunGuarded([&] { LayerListBoxShowClick(main, n, accept); });
        };
        box->OnAlphaClick = [&main](QWidget*, int32_t n, bool& accept) {
            RunGuarded([&] { LayerListBoxAlphaClick(main, n, accept); });
        };
        box->OnLockClick = [&main](QWidget*, int32_t n, TQrLayerLock lock, bool& accept) {
            RunGuarded([&] { LayerListBoxLockClick(main, n, lock, accept); });
        };
        box->OnConfigClick = [&main](QWidget*, int32_t n) {
            // The button on a row edits that one layer, hence false for sameName.
            RunGuarded([&] { LayerListBoxConfigClick(main, n, false); });
        };
        box->OnOrderChange = [&main](QWidget*, int32_t aOld, int32_t aNew, bool& accept) {
            RunGuarded([&] { LayerListBoxOrderChange(main, aOld, aNew, accept); });
        };
        box->OnActiveChange = [&main](QWidget*, int32_t n, bool& accept) {
            LayerListBoxActiveChange(main, n, accept);
        };
        // The shell's own handler (the window's current layer) runs first.
        box->OnActiveChanged = [&main, shell = box->OnActiveChanged](QWidget* sender, int32_t from,
                                                                     int32_t to) {
            if (shell) shell(sender, from, to);
            RunGuarded([&] { LayerListBoxActiveChanged(main); });
        };
    }
    if (TQrFrameListBox* strip = main.FrameListBox())
        strip->OnDropLayer = [&main](QWidget*, int32_t target, TQrLayerBtn* source) {
            RunGuarded([&] { FrameListBoxDropLayer(main, target, source); });
        };
    AddLayerBarControls(main);
}

} // namespace vell
