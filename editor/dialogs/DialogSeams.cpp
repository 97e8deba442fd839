/*
 * Puts Qt dialogs behind the form and chooser interfaces of the lower layers. InstallDialogSeams
 * swaps in three form factories and three choosers, and a lower layer that then asks reaches one
 * of the subclasses below. They test CanShowDialog first and do without a window when it says no.
 * The modal ones run an Execute function over DialogOwner and turn its result into the interface's
 * answer. The wait form does not block: its user drives it through Show, SetProgress and
 * ProcessEvents.
 */
#include "editor/dialogs/DialogSeams.h"

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QThread>

#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormAVI.h"
#include "editor/dialogs/FormAviCompressor.h"
#include "editor/dialogs/FormIco.h"
#include "editor/dialogs/FormIconSelect.h"
#include "editor/dialogs/FormJpeg.h"
#include "editor/dialogs/FormWait.h"
#include "formats/IcoList.h"
#include "formats/PipelineServices.h"
#include "platform/AviCodecs.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/IconChooser.h"

namespace vell {

namespace {

// A window may open only on the interface thread of a widget application.
bool CanShowDialog() {
    // The cast gives null both when no application object exists and when it is a plain
    // QCoreApplication, which cannot carry widgets.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app != nullptr && QThread::currentThread() == app->thread();
}

// The getters answer with the dialog's values only after an OK; before ShowModal and after a
// cancel they give the windowless form's values.
class TQtFormJpeg : public TFormJpeg {
public:
    void SetSourceImage(TDIBSurface* surface) override { FSource = surface; }
    int32_t GetQuality() override { return FChosen ? FParams.Quality : TFormJpeg::GetQuality(); }
    bool GetProgressive() override { return FChosen ? FParams.Progressive : TFormJpeg::GetProgressive(); }
    int32_t ShowModal() override {
        if (!CanShowDialog()) return TFormJpeg::ShowModal();
        // The dialog opens on what the windowless form would answer: OK unchanged writes the same file.
        FParams = TJpegParams{TFormJpeg::GetQuality(), TFormJpeg::GetProgressive()};
        // A cancel clears FChosen again, so the values of an earlier OK are not reported.
        FChosen = ExecuteFormJpeg(DialogOwner(), FParams, FSource);
        return FChosen ? ModalResultOk : 0;
    }

private:
    TDIBSurface* FSource = nullptr;
    TJpegParams FParams;
    bool FChosen = false;
};

class TQtFormAVI : public TFormAVI {
public:
    int32_t ShowModal() override {
        if (!CanShowDialog()) return TFormAVI::ShowModal();
        TAviRangeParams params;
        params.FirstFrame = FFirst;
        params.LastFrame = FLast;
        params.SingleFrame = FSingle;
        params.Decoder = FDecoder;
        // The range goes in through params, and FStart, FEnd and FRatePercent are written only on
        // OK, so a cancel leaves them as they were.
        if (!ExecuteFormAVI(DialogOwner(), params)) return 0;
        FStart = params.StartFrame;
        FEnd = params.EndFrame;
        FRatePercent = params.RatePercent;
        return ModalResultOk;
    }
};

class TQtFormWait : public TFormWait {
public:
    void Show() override {
        if (!CanShowDialog()) return;
        // The window is made at the first Show that may have one. Until then FForm stays null,
        // which turns ProcessEvents into a no-op and leaves SetProgress to the base class.
        if (!FForm) FForm = std::make_unique<TFormWaitDialog>(DialogOwner());
        // Progress reported before the window existed is caught up here.
        FForm->SetProgress(FProgress);
        FForm->ShowWaiting();
    }
    void SetProgress(int32_t value) override {
        TFormWait::SetProgress(value);
        if (FForm) FForm->SetProgress(value);
    }
    void ProcessEvents() override {
        if (!FForm) return;
        QCoreApplication::processEvents();
        // The flag is only ever raised here, so an abort seen once stays seen on later calls.
        if (FForm->Aborted()) Aborted = true;
    }

private:
    std::unique_ptr<TFormWaitDialog> FForm;
};

class TQtIconChooser : public TIconChooser {
public:
    int32_t ChooseIcon(TStream& stream, const std::vector<std::string>& items) override {
        if (!CanShowDialog()) return -1;
        // The previews read the file again and again: keep its bytes.
        auto data = std::make_shared<std::vector<uint8_t>>();
        // Only the bytes from the current position on are copied, so an icon embedded further into
        // a stream starts at offset 0 of the copy.
        const int64_t size = stream.GetSize() - stream.GetPosition();
        if (size > 0) {
            data->resize(static_cast<size_t>(size));
            stream.ReadBuffer(data->data(), size);
        }
        TIconSelectParams params;
        params.Items = items;
        // The function shares ownership of the bytes, so they live as long as any copy of it. Each
        // call opens its own stream at the start, whatever entry was read before.
        params.LoadImage = [data](int32_t index, TDIBSurface& image) {
            TReadOnlyMemoryStream file(data->data(), static_cast<int64_t>(data->size()));
            TPoint hotSpot{0, 0};
            bool wasAlpha32 = false;
            int32_t key = -1;
            image.LoadIconEntry(file, index, hotSpot, wasAlpha32, true, key);
            return true;
        };
        return ExecuteFormIconSelect(DialogOwner(), params);
    }
};

class TQtIcoImagesChooser : public TIcoImagesChooser {
public:
    bool ChooseImages(const TIcoList& list, const std::string& caption, const std::vector<std::string>& items,
                      std::vector<int32_t>& keep) override {
        // Without a window every image stays, as the default does.
        if (!CanShowDialog()) return true;
        TIcoImagesParams params;
        params.Caption = caption;
        params.Items = items;
        // The surfaces are borrowed, not copied: list must keep them alive until the dialog has
        // returned.
        for (int32_t i = 0; i < list.Count(); ++i)
            params.Images.push_back(list.GetItem(i)->Surface.get());
        // On a cancel keep is left untouched.
        if (!ExecuteFormIco(DialogOwner(), params)) return false;
        keep = params.Keep;
        return true;
    }
};

class TQtAviCompressorChooser : public TAviCompressorChooser {
public:
    bool ChooseCompressor(const std::vector<uint8_t>&, TAviCompressOptions& options) override {
        if (!CanShowDialog()) return true;
        return ExecuteFormAviCompressor(DialogOwner(), options);
    }
};

} // namespace

void InstallDialogSeams() {
    // A form is made anew for each request, as it holds the state of one dialog; the choosers have
    // no fields and are installed as one shared object each.
    FormJpegFactory = [] { return std::make_unique<TQtFormJpeg>(); };
    FormAVIFactory = [] { return std::make_unique<TQtFormAVI>(); };
    FormWaitFactory = [] { return std::make_unique<TQtFormWait>(); };
    SetIconChooser(std::make_shared<TQtIconChooser>());
    SetIcoImagesChooser(std::make_shared<TQtIcoImagesChooser>());
    SetAviCompressorChooser(std::make_shared<TQtAviCompressorChooser>());
}

void UninstallDialogSeams() {
    FormJpegFactory = nullptr;
    FormAVIFactory = nullptr;
    FormWaitFactory = nullptr;
    SetIconChooser(nullptr);
    SetIcoImagesChooser(nullptr);
    SetAviCompressorChooser(nullptr);
}

} // namespace vell
