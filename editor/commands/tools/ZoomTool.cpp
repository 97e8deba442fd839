// The zoom: a left click zooms in about the pointer, a right click out.
#include "editor/commands/tools/ToolSupport.h"
#include "editor/shell/ToolHost.h"
#include "services/Settings.h"

#include <memory>

namespace vell {

namespace {

class TZoomTool : public TTool {
public:
    TBesideImage BesideImage() const override { return TBesideImage::Ignore; }

    bool LeftDown(TToolHost& host, TDragSession& session, Qt::KeyboardModifiers, QPoint p) const override {
        host.SetCurPoint(session.LastPoint);
        host.ZoomAtCursor(true, AppSettings.Fit, p);
        return true;
    }

    void RightDown(TToolHost& host, TDragSession& session, Qt::KeyboardModifiers, QPoint p) const override {
        host.SetCurPoint(session.LastPoint);
        host.ZoomAtCursor(false, AppSettings.Fit, p);
    }
};

} // namespace

void RegisterZoomTool(TToolRegistry& tools) {
    tools.Register(dtZoom, std::make_shared<TZoomTool>());
}

} // namespace vell
