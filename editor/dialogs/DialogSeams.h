#pragma once
// The windowed answers to the questions the lower layers ask through their windowless interfaces:
// the JPEG options, the AVI range and wait windows (formats/PipelineServices.h), the image of a
// multi-image icon to open (raster/IconChooser.h), the images an icon file keeps (formats/IcoList.h)
// and the AVI compressor (platform/AviCodecs.h). Each answers with its dialog only on the interface
// thread of a widget application; elsewhere (a loader thread, a command script) the windowless default
// answers as before.
namespace vell {

// Installs them all. Called once at start-up, after the QApplication exists.
void InstallDialogSeams();
// Restores the windowless defaults.
void UninstallDialogSeams();

} // namespace vell
