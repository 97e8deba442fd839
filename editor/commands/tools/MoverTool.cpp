// The mover: a drag scrolls the view.
#include "editor/commands/tools/ToolSupport.h"
#include "editor/shell/FormMain.h"

#include <memory>

namespace vell {

namespace {

class TMoverTool : public TTool {
public:
    bool ScrollsOnDrag() const override { return true; }
    TBesideImage BesideImage() const override { return TBesideImage::Ignore; }
};

} // namespace

void RegisterMoverTool(TToolRegistry& tools) {
    tools.Register(dtMove, std::make_shared<TMoverTool>());
}

} // namespace vell
