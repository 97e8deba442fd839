// The text tool. A click starts a text there and opens the text window; a drag on the text moves it;
// while the window is open a click beside the text picks the text's colour.
#include "document/FastLayerList.h"
#include "editor/commands/tools/ToolSupport.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/ToolHost.h"

#include <memory>

namespace vell {

namespace {

// Whether p (paint-box point) is on the text being edited.
bool OnText(const TToolHost& host, QPoint p) {
    TFastLayerList* stack = host.CurrentLayers();
    if (stack == nullptr || !stack->HasTextLayer() || !stack->SelectionActive) return false;
    const TRect visible = host.VisibleRect();
    return stack->Selection->HitTest(p.x() + visible.Left, p.y() + visible.Top, host.Zoom()) != 0;
}

class TTextTool : public TTool {
public:
    bool PicksWithModifier() const override { return true; }
    TBesideImage BesideImage() const override { return TBesideImage::Ignore; }

    // While a text is edited; a window left open after its text went down (a save puts it into the layer)
    // starts the next text instead.
    bool PicksOnPress(const TToolHost& host, QPoint p) const override {
        TFastLayerList* stack = host.CurrentLayers();
        return host.TextWindowOpen() && stack != nullptr && stack->HasTextLayer() &&
               !OnText(host, p);
    }

    bool LeftDown(TToolHost& host, TDragSession& session, Qt::KeyboardModifiers, QPoint p) const override {
        if (host.ToolGuardsRefuse()) return false;
        if (OnText(host, p)) {
            host.GrabSelection(shInside);
            return true;
        }
        session.State = TToolHost::dsNone;
        // Beside another selection a click does nothing: that selection is dealt with first.
        if (!host.CurrentLayers()->SelectionActive)
            host.StartText(session.LastPoint.X, session.LastPoint.Y);
        return true;
    }

    // Over the text it moves; beside it, while the text is edited, a click picks a colour.
    bool HoverCursor(const TToolHost& host, QPoint p, QCursor& cursor) const override {
        if (OnText(host, p))
            cursor = QCursor(Qt::SizeAllCursor);
        else if (PicksOnPress(host, p))
            cursor = ScreenCursor(crPick);
        else
            cursor = host.ToolCursorShape();
        return true;
    }

    // The text stays and its window closes, as with the selection tools.
    void RightDown(TToolHost& host, TDragSession&, Qt::KeyboardModifiers, QPoint) const override {
        host.EndTextEdit(true, true);
        host.DropSelectionByRightClick();
    }
};

} // namespace

void RegisterTextTool(TToolRegistry& tools) {
    tools.Register(dtText, std::make_shared<TTextTool>());
}

} // namespace vell
