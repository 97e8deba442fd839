// The tools' defaults and their registry.
#include "editor/shell/Tool.h"

#include "editor/shell/Cursors.h"
#include "editor/shell/ToolHost.h"

namespace vell {

int TTool::SelectionCursor(bool add) const {
    return add ? crSelAdd : crSelRemove;
}

bool TTool::LeftDown(TToolHost&, TDragSession&, Qt::KeyboardModifiers, QPoint) const {
    return true;
}

// With the state no longer dsNone, ToolKeyDown starts no pick or selection mode during the press.
void TTool::RightDown(TToolHost& host, TDragSession& session, Qt::KeyboardModifiers, QPoint) const {
    session.State = TToolHost::dsRightButton;
    host.RemoveBrushPreview();
}

bool TTool::DragMove(TToolHost&, TDragSession&, TRect&) const {
    return false;
}

void TTool::Release(TToolHost&, TDragSession&, Qt::KeyboardModifiers, QPoint) const {}

bool TTool::RightRelease(TToolHost&, TDragSession&) const {
    return false;
}

void TTool::AbortDrag(TToolHost&, TDragSession&) const {}

void TTool::AddHints(const TToolHost&, QStringList&) const {}

// The points stay empty, so UpdatePolylineFeedback hands the view an empty polyline.
void TTool::DragFeedback(const TToolHost&, std::vector<TPoint>&) const {}

bool TTool::HoverCursor(const TToolHost&, QPoint, QCursor&) const {
    return false;
}

// One test bounds the unsigned number: 16 fills the last slot, 17 is dropped. A null tool empties
// its slot.
void TToolRegistry::Register(uint8_t number, std::shared_ptr<const TTool> tool) {
    if (number < Count) FTools[number] = std::move(tool);
}

// The range test must precede the indexing. Empty slots share the same plain TTool, so callers
// need no null check.
const TTool& TToolRegistry::Find(uint8_t number) const {
    static const TTool none;
    return number < Count && FTools[number] ? *FTools[number] : none;
}

// Built on the first call, so it exists whenever a caller registers.
TToolRegistry& Tools() {
    static TToolRegistry tools;
    return tools;
}

} // namespace vell
