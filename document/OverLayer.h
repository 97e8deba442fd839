#pragma once
// TOverLayer: the preview overlay tools draw into; the view shows it instead of the composite while it
// exists, and rebuilding the composite copies the rebuilt part into it too. Never written to a file.
#include "document/FastLayer.h"

namespace vell {

class TOverLayer : public TFastLayer {
public:
    using TFastLayer::TFastLayer;
    // Area tools drew previews into, restored from the composite before the next use.
    TRect RestoreRect{};
};

} // namespace vell
