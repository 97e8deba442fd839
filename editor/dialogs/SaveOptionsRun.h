#pragma once
// Between a document's remembered save options and the image save dialog's option group: what the
// group shows for a document about to be saved, and what its choice leaves in the options.
#include <functional>
#include <string>

#include "editor/dialogs/FormFileDialog.h"

namespace vell {

class TDIBSurface;
struct TSaveOption;

// Whether a save as the type (without its dot, lower case) writes alpha where nobody chose.
using TAlphaByDefault = std::function<bool(const std::string& type)>;

// The group's values for a save of a document with these options: values never chosen are what the
// save would take (the settings' GIF optimisation and JPEG quality, TGA compressed), and each type's
// alpha box is ticked while the user has not chosen and alphaByDefault says so for the type. source
// (the frame being saved, or nullptr) is the JPEG preview's picture and bounds the hot spot.
TSaveVellOptions SaveDialogOptions(const TSaveOption& options, const TAlphaByDefault& alphaByDefault,
                                   TDIBSurface* source);

// The group's values after OK for a save as type ext (with or without its dot, any case) into
// options, which from then on count as known. The alpha flags are taken, and count as the user's
// choice, only when that type shows an alpha box; the JPEG quality only for JPEG.
void StoreSaveDialogOptions(const TSaveVellOptions& chosen, const std::string& ext, TSaveOption& options);

} // namespace vell
