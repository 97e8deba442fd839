#pragma once
// SANE limited to its test back-end while the object lives: SANE_CONFIG_DIR points at a folder whose
// dll.conf names only "test", so no real back-end is probed, and whose test.conf makes the test
// device's page a 157 x 196 grey image.
#include "TestSupport.h"

#include <dlfcn.h>
#include <sane/sane.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vell::test {

class SaneTestDevice {
public:
    SaneTestDevice() {
        KeepBackEndLoaded();
        if (const char* old = std::getenv("SANE_CONFIG_DIR")) FOld = old;
        WriteFileBytes(FDir.File("dll.conf"), "test\n");
        // The back-end's own settings: two devices, a grey 8-bit page of 80 x 100 mm at 50 dpi.
        WriteFileBytes(FDir.File("test.conf"),
                       "number_of_devices 2\nmode Gray\ndepth 8\nresolution_min 1.0\n"
                       "resolution_max 1200.0\nresolution_quant 1.0\nresolution 50.0\n"
                       "geometry_min 0.0\ngeometry_max 200.0\ngeometry_quant 1.0\n"
                       "tl_x 0.0\ntl_y 0.0\nbr_x 80.0\nbr_y 100.0\n");
        setenv("SANE_CONFIG_DIR", FDir.Path().c_str(), 1);
    }
    ~SaneTestDevice() {
        if (FOld)
            setenv("SANE_CONFIG_DIR", FOld->c_str(), 1);
        else
            unsetenv("SANE_CONFIG_DIR");
    }
    SaneTestDevice(const SaneTestDevice&) = delete;
    SaneTestDevice& operator=(const SaneTestDevice&) = delete;

    static constexpr int PageWidth = 157;
    static constexpr int PageHeight = 196;

private:
    // The test back-end now and then loses a read buffer of its own (tests/support/lsan.supp names it).
    // SANE unloads back-ends at sane_exit, and a leak in an unloaded library has no name to suppress it
    // by: one reference of ours keeps the back-end (in the "sane" folder beside the library) loaded.
    static void KeepBackEndLoaded() {
        static const bool kept = [] {
            Dl_info info{};
            if (dladdr(reinterpret_cast<void*>(&sane_init), &info) == 0 || info.dli_fname == nullptr) return false;
            std::string dir = info.dli_fname;
            dir.erase(dir.find_last_of('/') + 1);
            return dlopen((dir + "sane/libsane-test.so.1").c_str(), RTLD_NOW | RTLD_NODELETE) != nullptr;
        }();
        (void)kept;
    }

    TempDir FDir;
    std::optional<std::string> FOld;
};

} // namespace vell::test
