/*
 * Loads libtiff at run time and hands out its functions as a table of pointers, so the program can
 * start without the library. The first call that needs the table triggers Load, and its outcome,
 * good or bad, is kept for the rest of the run. Callers get either the complete table or null, and
 * TiffLibraryError puts the failure into words.
 */
#include "raster/TiffLibrary.h"

#include <dlfcn.h>

#include <atomic>

namespace vell {

namespace {

// Null until a source is set; the built-in English sentence is used then.
std::atomic<TTiffLibraryText> TextSource{nullptr};

// Table may be used only when Ok is true: after a failed load it can hold pointers into a library
// that has been closed.
struct TLoaded {
    TTiffLibrary Table{};
    bool Ok = false;
    std::string Detail; // the loader's words when not Ok
};

// Looks up one function and stores it in the table. The type comes from the table's member and
// dlsym cannot check it, so the member's declaration must match the library's function. Only the
// first missing name is kept in detail.
template <typename F> bool Bind(void* handle, const char* name, F& function, std::string& detail) {
    function = reinterpret_cast<F>(::dlsym(handle, name));
    if (function == nullptr && detail.empty()) detail = std::string(VELL_TIFF_SONAME ": no ") + name;
    return function != nullptr;
}

// RTLD_NOW makes unresolved symbols fail here rather than in the middle of a later call, and
// RTLD_LOCAL keeps the library's names from being used to resolve those of libraries loaded
// afterwards.
TLoaded Load() {
    TLoaded loaded;
    // Kept loaded for the rest of the run: handles and the codec's handlers point into it.
    void* handle = ::dlopen(VELL_TIFF_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror may return null, which a std::string cannot be built from, so the library's name
        // stands in.
        const char* why = ::dlerror();
        loaded.Detail = why != nullptr ? why : VELL_TIFF_SONAME;
        return loaded;
    }
    TTiffLibrary& t = loaded.Table;
    std::string& d = loaded.Detail;
    bool ok = true;
    // The &= does not stop at a failure: the remaining names are still looked up, and one missing
    // name is enough to refuse the library.
    ok &= Bind(handle, "TIFFClientOpenExt", t.ClientOpenExt, d);
    ok &= Bind(handle, "TIFFClose", t.Close, d);
    ok &= Bind(handle, "TIFFSetErrorHandler", t.SetErrorHandler, d);
    ok &= Bind(handle, "TIFFSetWarningHandler", t.SetWarningHandler, d);
    ok &= Bind(handle, "TIFFOpenOptionsAlloc", t.OpenOptionsAlloc, d);
    ok &= Bind(handle, "TIFFOpenOptionsFree", t.OpenOptionsFree, d);
    ok &= Bind(handle, "TIFFOpenOptionsSetErrorHandlerExtR", t.OpenOptionsSetErrorHandlerExtR, d);
    ok &= Bind(handle, "TIFFOpenOptionsSetWarningHandlerExtR", t.OpenOptionsSetWarningHandlerExtR, d);
    ok &= Bind(handle, "TIFFOpenOptionsSetMaxSingleMemAlloc", t.OpenOptionsSetMaxSingleMemAlloc, d);
    ok &= Bind(handle, "TIFFGetField", t.GetField, d);
    ok &= Bind(handle, "TIFFGetFieldDefaulted", t.GetFieldDefaulted, d);
    ok &= Bind(handle, "TIFFSetField", t.SetField, d);
    ok &= Bind(handle, "TIFFSetDirectory", t.SetDirectory, d);
    ok &= Bind(handle, "TIFFIsTiled", t.IsTiled, d);
    ok &= Bind(handle, "TIFFTileSize", t.TileSize, d);
    ok &= Bind(handle, "TIFFComputeTile", t.ComputeTile, d);
    ok &= Bind(handle, "TIFFStripSize", t.StripSize, d);
    ok &= Bind(handle, "TIFFScanlineSize", t.ScanlineSize, d);
    ok &= Bind(handle, "TIFFDefaultStripSize", t.DefaultStripSize, d);
    ok &= Bind(handle, "TIFFReadEncodedTile", t.ReadEncodedTile, d);
    ok &= Bind(handle, "TIFFReadEncodedStrip", t.ReadEncodedStrip, d);
    ok &= Bind(handle, "TIFFReadScanline", t.ReadScanline, d);
    ok &= Bind(handle, "TIFFWriteScanline", t.WriteScanline, d);
    ok &= Bind(handle, "TIFFWriteDirectory", t.WriteDirectory, d);
    ok &= Bind(handle, "TIFFIsCODECConfigured", t.IsCODECConfigured, d);
    ok &= Bind(handle, "TIFFRGBAImageOK", t.RGBAImageOK, d);
    ok &= Bind(handle, "TIFFRGBAImageBegin", t.RGBAImageBegin, d);
    ok &= Bind(handle, "TIFFRGBAImageGet", t.RGBAImageGet, d);
    ok &= Bind(handle, "TIFFRGBAImageEnd", t.RGBAImageEnd, d);
    ok &= Bind(handle, "TIFFCurrentDirOffset", t.CurrentDirOffset, d);
    ok &= Bind(handle, "TIFFNumberOfStrips", t.NumberOfStrips, d);
    ok &= Bind(handle, "TIFFNumberOfTiles", t.NumberOfTiles, d);
    ok &= Bind(handle, "TIFFGetStrileOffset", t.GetStrileOffset, d);
    ok &= Bind(handle, "TIFFGetStrileByteCount", t.GetStrileByteCount, d);
    if (!ok) {
        // Some other library under that name: nothing of it is called.
        ::dlclose(handle);
        return loaded;
    }
    // Messages without a file handle would otherwise go to standard error; each handle has its own.
    t.SetErrorHandler(nullptr);
    t.SetWarningHandler(nullptr);
    loaded.Ok = true;
    return loaded;
}

// The static is initialised once, with other threads waiting for it. A failed load is not tried
// again, so installing the library takes effect only after a restart.
const TLoaded& Loaded() {
    static const TLoaded loaded = Load();
    return loaded;
}

} // namespace

const TTiffLibrary* LoadTiffLibrary() {
    const TLoaded& loaded = Loaded();
    return loaded.Ok ? &loaded.Table : nullptr;
}

// The text is asked for anew on each call, while the detail stays that of the single load. With a
// missing function the result ends like "(<library name>: no TIFFClose)"; if the library did load,
// the sentence comes without brackets.
std::string TiffLibraryError() {
    // Read once, so the pointer tested is the one called even if another thread replaces it
    // meanwhile.
    const TTiffLibraryText source = TextSource.load();
    std::string text = source != nullptr ? source() : std::string();
    if (text.empty()) text = "TIFF images cannot be read or written: the TIFF library cannot be loaded";
    const TLoaded& loaded = Loaded();
    return loaded.Ok ? text : text + " (" + loaded.Detail + ")";
}

// May be called before or after the load, since the source is consulted only when an error text is
// built. Null brings back the built-in sentence.
void SetTiffLibraryTextSource(TTiffLibraryText source) {
    TextSource.store(source);
}

} // namespace vell
