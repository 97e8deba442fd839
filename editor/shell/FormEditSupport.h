#pragma once
// Small helpers shared by the sources of the document window (not part of its interface).
#include "editor/shell/FormMain.h"
#include "services/Lang.h"

#include <cstdint>
#include <string>

namespace vell::formedit {

inline int32_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return static_cast<int32_t>(q);
}

// Sets the main window's busy flag for the scope and puts back what it was however the scope is left
// (also by an exception, and inside another such scope). While it is set the update pass, the colour
// refresh and autosave leave the documents alone: a clip's wait window lets events run mid-load.
class TBusyScope {
public:
    explicit TBusyScope(TFormMain* main) : FMain(main) {
        if (FMain) {
            FWas = FMain->Busy();
            FMain->SetBusy(true);
        }
    }
    ~TBusyScope() {
        if (!FMain) return;
        FMain->SetBusy(FWas);
        // The update pass skipped while busy runs now.
        if (!FWas) FMain->UpdateActions();
    }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    TFormMain* FMain;
    bool FWas = false;
};

} // namespace vell::formedit
