#pragma once
// The guards of an edit of the context's current layer or of all frames: true when the edit must not
// happen. onRefused runs when an edit is refused (not when the user answers a question with Cancel).
#include "editor/shell/CommandRegistry.h"

#include <functional>

namespace vell {

using TRefusedEvent = std::function<void()>;

bool CheckLayerLocked(const TCommandContext& c, bool showMessage, const TRefusedEvent& onRefused = {});
bool CheckAllFramesLocked(const TCommandContext& c, bool showMessage, const TRefusedEvent& onRefused = {});
// ask: with the setting "ask", a question; otherwise the setting refuses or allows.
bool CheckLayerInvisible(const TCommandContext& c, bool showMessage, bool ask,
                         const TRefusedEvent& onRefused = {});
// Whether edits of all layers include the hidden ones; false when the user cancelled.
bool AskIncludeInvisibleLayers(const TCommandContext& c, bool& includeInvisible);

} // namespace vell
