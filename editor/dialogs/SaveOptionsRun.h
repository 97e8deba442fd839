#pragma once
// The options of the type a document is about to be saved as, asked with that type's dialog: what the
// save dialog offers when the user picks a type. The dialogs themselves only take and return their
// parameters; this is where a document's TSaveOption becomes those parameters and back.
#include <string>

class QWidget;

namespace vell {

class TFrameList;
struct TSaveOption;

// Whether the type (with or without its dot, any case) has options to ask: bmp, dib, png, tif, tiff,
// tga, gif, jpg, jpeg, ico, cur, ani. The native type has none here (its compression belongs to export).
bool HasSaveOptions(const std::string& ext);

// Shows the options dialog of the type over parent, preset from options (or, for values never chosen,
// from the settings and from whether the document's current frame shows alpha), and on OK stores the
// choice back into options, which from then on count as known. Cancel leaves options as they were and
// returns false; a type without options asks nothing and returns true.
bool RunSaveOptions(QWidget* parent, const std::string& ext, TFrameList& document, TSaveOption& options);

} // namespace vell
