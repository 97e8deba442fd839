#pragma once
// Single-frame writers for the image types the raster codecs write (BMP, DIB, TGA, TIFF, JPEG) and for
// GIF, registered where no other writer has registered for the type, so that scripts and batch work
// can save them without a window.
namespace vell {

void RegisterScriptFrameWriters();

} // namespace vell
