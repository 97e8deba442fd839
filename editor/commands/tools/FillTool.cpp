// The flood fill: a click fills the region like the pixel under it with the tile pattern.
#include "editor/commands/tools/ToolSupport.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"

#include <memory>

namespace vell {

namespace {

class TFillTool : public TTool {
public:
    bool PicksWithModifier() const override { return true; }
    bool PaintsLayer() const override { return true; }
    TBesideImage BesideImage() const override { return TBesideImage::Ignore; }

    bool LeftDown(TFormEdit& window, Qt::KeyboardModifiers, QPoint) const override {
        window.FloodFillAt(window.LastPoint);
        return true;
    }

    void AddHints(const TFormEdit&, QStringList& parts) const override {
        parts << QStringLiteral("Shift: ") + HintText("PickUpColorFromCurrentLayer")
              << QStringLiteral("Ctrl: ") + HintText("PickUpColorAsSecondColor");
    }
};

} // namespace

void RegisterFillTool(TToolRegistry& tools) {
    tools.Register(TFormMain::dtFill, std::make_shared<TFillTool>());
}

} // namespace vell
