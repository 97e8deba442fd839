/*
 * The file forms open a stream and hand it to the virtual stream forms, which throw here until a
 * derived class overrides them.
 */
#include "platform/Graphic.h"

#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace vell {

void TGraphic::Assign(TGraphic* /*source*/) {
    throw EConvertError("Cannot assign this graphic");
}

void TGraphic::LoadFromStream(TStream& /*stream*/) {
    throw EInvalidGraphicOperation("This graphic cannot be read from a stream");
}

void TGraphic::SaveToStream(TStream& /*stream*/) {
    throw EInvalidGraphicOperation("This graphic cannot be written to a stream");
}

void TGraphic::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
    TSafeFileStream stream(fileName);
    SaveToStream(stream);
    // Not reached when SaveToStream throws, so a half-written stream is never committed.
    stream.Commit();
}

void TGraphic::Changed() {
    // Set before the callback, so OnChange already sees it.
    Modified = true;
    if (OnChange) OnChange(*this);
}

} // namespace vell
