// A clip opened in the editor: the range asked through the AVI window's factory, and the wait window
// letting events run while the frames come in, with the document held busy so that no timer or update
// pass reads it half-made; Abort keeps what was read and leaves a usable editor.
#include "editor/shell/DocumentWindow.h"

#include "../../document/FrameTestSupport.h"
#include "../EditorTestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ViewChange.h"
#include "formats/AviDocument.h"
#include "formats/OpenDispatcher.h"
#include "formats/PipelineServices.h"

#include <gtest/gtest.h>

namespace vell {
namespace {

class FormEditAviTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = test::FreshScratchFolder("formedit_avi");
        test::StartFreshEditor(Dir + "/backup");
        RegisterFileReaders();
    }
    void TearDown() override {
        FormAVIFactory = nullptr;
        FormWaitFactory = nullptr;
        LangManager.reset();
    }
    std::string Dir;
    test::RecordingMessages Messages;
};

// Frames 1 to 3 of the clip at full rate.
class TRangeForm : public TFormAVI {
public:
    int32_t ShowModal() override {
        FStart = 1;
        FEnd = 3;
        FRatePercent = 100;
        return ModalResultOk;
    }
};

// What the wait window saw at each step (it goes with the read, so the test keeps the record).
struct TWaitRecord {
    int32_t Steps = 0;
    bool AlwaysBusy = true;
    // Colour refreshes a window made while the clip was loading, and after it.
    int32_t ColourRefreshesWhileBusy = 0;
    int32_t ColourRefreshes = 0;
};

class TWatchingWait : public TFormWait {
public:
    TWatchingWait(TFormMain& main, TWaitRecord& record, int32_t abortAtStep)
        : FMain(main), FRecord(record), FAbortAtStep(abortAtStep) {}
    void ProcessEvents() override {
        ++FRecord.Steps;
        FRecord.AlwaysBusy = FRecord.AlwaysBusy && FMain.Busy();
        // A colour edited in the palette window now, with the events let run as the wait window does:
        // its refresh waits for the document.
        FMain.Colors().ImageColorsEdited();
        QCoreApplication::processEvents();
        if (FRecord.Steps == FAbortAtStep) Aborted = true;
    }

private:
    TFormMain& FMain;
    TWaitRecord& FRecord;
    int32_t FAbortAtStep;
};

TEST_F(FormEditAviTest, AClipAsksItsRangeAndStaysBusyWhileItLoads) {
    auto clip = test::MakeDocument(5, 16, 16, 24);
    for (int32_t i = 0; i < 5; ++i) {
        test::FillFrame(*clip->GetFrameRaw(i), 0x202020u * uint32_t(i + 1));
        clip->GetFrameRaw(i)->Delay = 100;
    }
    const std::string file = Dir + "/clip.avi";
    ASSERT_TRUE(SaveToAvi(*clip, file));

    TFormMain form;
    form.show();
    // The window the colour edits go to, already there when a clip is opened.
    form.NewEditWindow()->NewImage(8, 8, 24);
    form.ActionListUpdate();
    TWaitRecord* watched = nullptr;
    QObject::connect(&form, &TFormMain::DocumentChanged, &form, [&](TDocumentWindow*, uint32_t what) {
        if (watched == nullptr || !(what & vcColors)) return;
        ++(form.Busy() ? watched->ColourRefreshesWhileBusy : watched->ColourRefreshes);
    });
    FormAVIFactory = [] { return std::make_unique<TRangeForm>(); };
    // 0: read to the end; 1: Abort after the first frame.
    for (int32_t abortAt : {0, 1}) {
        SCOPED_TRACE(abortAt);
        TWaitRecord record;
        watched = &record;
        FormWaitFactory = [&] { return std::make_unique<TWatchingWait>(form, record, abortAt); };
        const size_t before = form.EditWindows().size();
        ASSERT_TRUE(form.OpenImageFile(file));
        ASSERT_EQ(form.EditWindows().size(), before + 1);
        TDocumentWindow* window = form.EditWindows().back();
        EXPECT_EQ(window->Document()->Count(), abortAt == 0 ? 3 : 1);
        EXPECT_EQ(record.Steps, abortAt == 0 ? 3 : 1);
        EXPECT_TRUE(record.AlwaysBusy);
        EXPECT_EQ(record.ColourRefreshesWhileBusy, 0);
        // Afterwards the editor is free again and the refresh held back runs, once.
        EXPECT_FALSE(form.Busy());
        QCoreApplication::processEvents();
        EXPECT_EQ(record.ColourRefreshes, 1);
        watched = nullptr;
    }
    EXPECT_TRUE(Messages.Messages.empty());
}

} // namespace
} // namespace vell
