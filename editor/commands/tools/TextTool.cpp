// The text tool. A click starts a text there and opens the text window; a drag on the text moves it;
// while the window is open a click beside the text picks the text's colour.
#include "document/FastLayerList.h"
#include "editor/commands/tools/ToolSupport.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"

#include <memory>

namespace vell {

namespace {

// Whether p (paint-box point) is on the text being edited.
bool OnText(const TFormEdit& window, QPoint p) {
    TFastLayerList* stack = window.CurrentLayers();
    if (stack == nullptr || !stack->HasTextLayer() || !stack->SelectionActive) return false;
    const TRect visible = window.ScrollBox()->VisibleRect();
    return stack->Selection->HitTest(p.x() + visible.Left, p.y() + visible.Top, window.Zoom()) != 0;
}

class TTextTool : public TTool {
public:
    bool PicksWithModifier() const override { return true; }
    TBesideImage BesideImage() const override { return TBesideImage::Ignore; }

    // While a text is edited; a window left open after its text went down (a save puts it into the layer)
    // starts the next text instead.
    bool PicksOnPress(const TFormEdit& window, QPoint p) const override {
        TFastLayerList* stack = window.CurrentLayers();
        return window.TextDialog() != nullptr && stack != nullptr && stack->HasTextLayer() &&
               !OnText(window, p);
    }

    bool LeftDown(TFormEdit& window, TDragSession& session, Qt::KeyboardModifiers, QPoint p) const override {
        if (window.ToolGuardsRefuse()) return false;
        if (OnText(window, p)) {
            window.GrabSelection(shInside);
            return true;
        }
        session.State = TFormEdit::dsNone;
        // Beside another selection a click does nothing: that selection is dealt with first.
        if (!window.CurrentLayers()->SelectionActive)
            window.StartText(session.LastPoint.X, session.LastPoint.Y);
        return true;
    }

    // Over the text it moves; beside it, while the text is edited, a click picks a colour.
    bool HoverCursor(const TFormEdit& window, QPoint p, QCursor& cursor) const override {
        if (OnText(window, p))
            cursor = QCursor(Qt::SizeAllCursor);
        else if (PicksOnPress(window, p))
            cursor = ScreenCursor(crPick);
        else
            cursor = window.Main()->Tools().ToolCursorShape();
        return true;
    }

    // The text stays and its window closes, as with the selection tools.
    void RightDown(TFormEdit& window, TDragSession&, Qt::KeyboardModifiers, QPoint) const override {
        window.EndTextEdit(true, true);
        window.DropSelectionByRightClick();
    }
};

} // namespace

void RegisterTextTool(TToolRegistry& tools) {
    tools.Register(dtText, std::make_shared<TTextTool>());
}

} // namespace vell
