// The tools' defaults and their registry.
#include "editor/shell/Tool.h"

#include "editor/shell/Cursors.h"
#include "editor/shell/FormEdit.h"

namespace vell {

int TTool::SelectionCursor(bool add) const {
    return add ? crSelAdd : crSelRemove;
}

bool TTool::LeftDown(TFormEdit&, TDragSession&, Qt::KeyboardModifiers, QPoint) const {
    return true;
}

void TTool::RightDown(TFormEdit& window, TDragSession& session, Qt::KeyboardModifiers, QPoint) const {
    session.State = TFormEdit::dsRightButton;
    window.RemoveBrushPreview();
}

bool TTool::DragMove(TFormEdit&, TDragSession&, TRect&) const {
    return false;
}

void TTool::Release(TFormEdit&, TDragSession&, Qt::KeyboardModifiers, QPoint) const {}

bool TTool::RightRelease(TFormEdit&, TDragSession&) const {
    return false;
}

void TTool::AbortDrag(TFormEdit&, TDragSession&) const {}

void TTool::AddHints(const TFormEdit&, QStringList&) const {}

void TTool::DragFeedback(const TFormEdit&, std::vector<TPoint>&) const {}

bool TTool::HoverCursor(const TFormEdit&, QPoint, QCursor&) const {
    return false;
}

void TToolRegistry::Register(uint8_t number, std::shared_ptr<const TTool> tool) {
    if (number < Count) FTools[number] = std::move(tool);
}

const TTool& TToolRegistry::Find(uint8_t number) const {
    static const TTool none;
    return number < Count && FTools[number] ? *FTools[number] : none;
}

TToolRegistry& Tools() {
    static TToolRegistry tools;
    return tools;
}

} // namespace vell
