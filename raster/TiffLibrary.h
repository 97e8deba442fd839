// libtiff, loaded the first time a TIFF is read or written, so that neither program loads it (and the
// compression libraries it brings) at start-up.
#pragma once

#include <string>

#include <tiffio.h>

namespace vell {

// The functions of libtiff the TIFF codec calls.
struct TTiffLibrary {
    decltype(&::TIFFClientOpenExt) ClientOpenExt;
    decltype(&::TIFFClose) Close;
    decltype(&::TIFFSetErrorHandler) SetErrorHandler;
    decltype(&::TIFFSetWarningHandler) SetWarningHandler;
    decltype(&::TIFFOpenOptionsAlloc) OpenOptionsAlloc;
    decltype(&::TIFFOpenOptionsFree) OpenOptionsFree;
    decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) OpenOptionsSetErrorHandlerExtR;
    decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) OpenOptionsSetWarningHandlerExtR;
    decltype(&::TIFFOpenOptionsSetMaxSingleMemAlloc) OpenOptionsSetMaxSingleMemAlloc;
    decltype(&::TIFFGetField) GetField;
    decltype(&::TIFFGetFieldDefaulted) GetFieldDefaulted;
    decltype(&::TIFFSetField) SetField;
    decltype(&::TIFFSetDirectory) SetDirectory;
    decltype(&::TIFFIsTiled) IsTiled;
    decltype(&::TIFFTileSize) TileSize;
    decltype(&::TIFFComputeTile) ComputeTile;
    decltype(&::TIFFStripSize) StripSize;
    decltype(&::TIFFScanlineSize) ScanlineSize;
    decltype(&::TIFFDefaultStripSize) DefaultStripSize;
    decltype(&::TIFFReadEncodedTile) ReadEncodedTile;
    decltype(&::TIFFReadEncodedStrip) ReadEncodedStrip;
    decltype(&::TIFFReadScanline) ReadScanline;
    decltype(&::TIFFWriteScanline) WriteScanline;
    decltype(&::TIFFWriteDirectory) WriteDirectory;
    decltype(&::TIFFIsCODECConfigured) IsCODECConfigured;
    decltype(&::TIFFRGBAImageOK) RGBAImageOK;
    decltype(&::TIFFRGBAImageBegin) RGBAImageBegin;
    decltype(&::TIFFRGBAImageGet) RGBAImageGet;
    decltype(&::TIFFRGBAImageEnd) RGBAImageEnd;
    decltype(&::TIFFCurrentDirOffset) CurrentDirOffset;
    decltype(&::TIFFNumberOfStrips) NumberOfStrips;
    decltype(&::TIFFNumberOfTiles) NumberOfTiles;
    decltype(&::TIFFGetStrileOffset) GetStrileOffset;
    decltype(&::TIFFGetStrileByteCount) GetStrileByteCount;
};

// The library, loaded on the first call (by the soname of the library the build was made against); null
// when it cannot be loaded or lacks a function, which TiffLibraryError then says.
const TTiffLibrary* LoadTiffLibrary();

// Why the library cannot be used: the text of the source below with the loader's own words.
std::string TiffLibraryError();

// Where the first words of that error come from (the file readers install Message/TiffLibraryMissing);
// English without one.
using TTiffLibraryText = std::string (*)();
void SetTiffLibraryTextSource(TTiffLibraryText source);

} // namespace vell
