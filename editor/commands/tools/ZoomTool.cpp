// The zoom: a left click zooms in about the pointer, a right click out.
#include "editor/commands/tools/ToolSupport.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "services/Settings.h"

#include <memory>

namespace vell {

namespace {

class TZoomTool : public TTool {
public:
    TBesideImage BesideImage() const override { return TBesideImage::Ignore; }

    bool LeftDown(TFormEdit& window, TDragSession& session, Qt::KeyboardModifiers, QPoint p) const override {
        window.SetCurPoint(session.LastPoint);
        window.ZoomAtCursor(true, AppSettings.Fit, p);
        return true;
    }

    void RightDown(TFormEdit& window, TDragSession& session, Qt::KeyboardModifiers, QPoint p) const override {
        window.SetCurPoint(session.LastPoint);
        window.ZoomAtCursor(false, AppSettings.Fit, p);
    }
};

} // namespace

void RegisterZoomTool(TToolRegistry& tools) {
    tools.Register(dtZoom, std::make_shared<TZoomTool>());
}

} // namespace vell
