/*
 * Runs undo steps against real files: a test builds a document, performs a command that registers
 * a step, then undoes and redoes it while comparing snapshots of the document and counting the
 * files in WorkFolder. The fixture installs the native record functions in the global UndoRecordIO
 * and moves the user data folder to a temporary place, then puts the globals back. A step has to
 * be added before the document changes, because it holds the state that undo returns to. The tests
 * run once for 8-bit and once for 32-bit documents.
 */
#include "formats/UndoRecords.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

// The snapshot and document helpers of the document layer's undo tests; their stand-in records are
// not used here.
#include "../document/UndoTestSupport.h"
#include "../services/helpers/ScopedEnv.h"
#include "document/UndoHistory.h"
#include "document/UndoSteps.h"
#include "document/UndoStepsFrames.h"
#include "document/LayerOwnKey.h"
#include "formats/NativeFormat.h"
#include "services/MessageSeam.h"

namespace vell::test {
namespace {

// The native records and a real work folder of this process under a data folder of the test's own.
class UndoRecordsTest : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        FSavedIO = UndoRecordIO;
        // Emptied first, so that the functions in use are those that RegisterUndoRecordIO sets and
        // none left over from before.
        UndoRecordIO = TUndoRecordIO{};
        RegisterUndoRecordIO();
        InitUserFolders(true, FProgram.Path());
        ASSERT_FALSE(WorkFolder.empty());
        FSavedHandler = MessageBoxHandler;
        // Counts the messages and answers OK, so a test can tell that a step reported nothing to
        // the user.
        MessageBoxHandler = [this](const std::string&, const std::string&, TMessageIcon, TMessageButtons) {
            ++Messages;
            return int32_t(mrOk);
        };
    }
    // The document goes first, while the folder of its undo files and the record functions are
    // still in place. Doc is declared before the temporary folders, so without the reset it would
    // outlive them.
    void TearDown() override {
        Doc.reset();
        CleanupWorkFolders(false);
        UserDataFolder.clear();
        UndoRecordIO = FSavedIO;
        MessageBoxHandler = FSavedHandler;
    }

    // 5 frames x 2 layers, each frame with its own palette and transparent colour, every layer with
    // its own transparent colour and opacity, and an alpha plane on the upper layer.
    void MakeDocument() {
        const int32_t depth = GetParam();
        Doc = MakeUndoDocument(5, 2, 7, 5, depth);
        for (int32_t f = 0; f < Doc->Count(); ++f) {
            TFrame& frame = *Doc->GetFrameRaw(f);
            TFastLayerList& stack = *frame.Layers;
            frame.TransColor = 3 + f;
            if (depth <= 8) {
                TColorTable& table = stack.Composite->Surface->ColorTable;
                // The casts wrap at 256 and f shifts two of the three values, so the frames'
                // palettes differ: entry 100 of frame 2 gets 302 - 256 = 46, then 180 and 155.
                for (size_t i = 0; i < table.size(); ++i)
                    table[i] = TRGBQuad{static_cast<uint8_t>(i * 3 + f), static_cast<uint8_t>(i + 40 * f),
                                        static_cast<uint8_t>(255 - i), 0};
                stack.Composite->Surface->UpdatePalette();
                stack.SpreadPalette();
            }
            for (int32_t l = 0; l < stack.Count(); ++l) {
                TCustomLayer& layer = *stack.GetLayer(l);
                // The lower layer gets -1 and the upper one 5 + f, which differs from the frame's
                // 3 + f, so a record that mixed up the two would show in the snapshot.
                TLayerOwnKey::Set(layer, l == 0 ? -1 : 5 + f);
                // The ten opacities are all different: 255 down to 251 on the lower layers, 235
                // down to 231 on the upper ones.
                layer.SetAlpha(255 - 20 * l - f);
            }
            TDIBSurface& upper = *stack.GetLayer(1)->GetSurface();
            upper.CreateAlpha();
            // Gives each frame its own alpha pattern; at x = 3, y = 2 in frame 4 the sum 111 + 22
            // + 212 = 345 wraps to 89.
            for (int32_t y = 0; y < upper.Height; ++y)
                for (int32_t x = 0; x < upper.Width; ++x)
                    upper.AlphaPlane->SetPixel(x, y, static_cast<uint32_t>((x * 37 + y * 11 + f * 53) % 256));
            stack.Refresh();
        }
    }

    // Needs at least one step in the history, and one that keeps its data in a file.
    std::string LastFile() { return Doc->LastUndo()->GetTempFileName(); }

    std::unique_ptr<TFrameList> Doc;
    int Messages = 0;

private:
    TempDir FData;
    // Declared after FData, whose path it takes. The variable is set while the fixture is
    // constructed, and so before SetUp calls InitUserFolders.
    ScopedEnv FDataHome{"XDG_DATA_HOME", FData.Path()};
    TempDir FProgram;
    TUndoRecordIO FSavedIO;
    TMessageBoxHandler FSavedHandler;
};

INSTANTIATE_TEST_SUITE_P(Depths, UndoRecordsTest, ::testing::Values(8, 32));

std::string FrameNames(TFrameList& doc) {
    std::string names;
    for (int32_t i = 0; i < doc.Count(); ++i)
        names += doc.GetFrameRaw(i)->Name;
    return names;
}

TEST_P(UndoRecordsTest, DeletedFramesComeBackBitExactly) {
    MakeDocument();
    const auto command = [](TFrameList& doc) {
        // The indices 1 and 3 count in the document as it is before the deletions.
        doc.AddUndo(std::make_unique<TFrameDelUndo>(&doc, std::vector<int32_t>{1, 3}));
        // The higher index goes first. Deleting frame 1 first would move F3 to index 2, and the
        // second call would then remove F4.
        doc.DeleteFrame(3);
        doc.DeleteFrame(1);
        ASSERT_EQ(FrameNames(doc), "F0F2F4");
        EXPECT_EQ(CountUndoFiles(WorkFolder), 1);
    };
    ExpectUndoRedo(*Doc, command, urSelectCurrentFrame | urDocumentView | urPaletteView);
    // ExpectUndoRedo leaves the step undone, so all five frames are present again, and the step
    // still owns its one file until ClearUndo.
    EXPECT_EQ(FrameNames(*Doc), "F0F1F2F3F4");
    EXPECT_EQ(CountUndoFiles(WorkFolder), 1);
    Doc->ClearUndo();
    EXPECT_EQ(CountUndoFiles(WorkFolder), 0);
}

TEST_P(UndoRecordsTest, WholeDocumentStepsSwapBitExactly) {
    MakeDocument();
    const auto command = [](TFrameList& doc) {
        doc.AddUndo(std::make_unique<TFrameAllUndo>(&doc, "all"));
        doc.DeleteFrame(2);
        doc.GetFrameRaw(0)->Name = "changed";
        // Removes the whole alpha plane, so undo has to create it again and not just restore its
        // values.
        doc.GetFrameRaw(1)->Layers->GetLayer(1)->GetSurface()->FreeAlpha();
        doc.BGColor = 7;
    };
    ExpectUndoRedo(*Doc, command, urDocumentView | urAllComposites);
    EXPECT_EQ(Messages, 0);
}

TEST_P(UndoRecordsTest, EachLiveFileStepKeepsOnePrivateFile) {
    MakeDocument();
    const std::string before = Seen(*Doc);
    Doc->AddDrawAllUndo("a", false);
    Doc->AddUndo(std::make_unique<TFrameDelUndo>(Doc.get(), std::vector<int32_t>{0}));
    Doc->DeleteFrame(0);
    // The step takes a pointer to the layer, so it must be built before DeleteLayer. Frame 0 is F1
    // here, since F0 has just been deleted.
    Doc->AddUndo(std::make_unique<TLayerDelUndo>(Doc.get(), Doc->GetFrameRaw(0)->Layers->GetLayer(1)));
    Doc->GetFrameRaw(0)->Layers->DeleteLayer(1);
    const std::string after = Seen(*Doc);
    EXPECT_EQ(CountUndoFiles(WorkFolder), 3);
    for (const auto& entry : std::filesystem::directory_iterator(WorkFolder)) {
        if (entry.path().extension() != ".und") continue;
        struct stat info {};
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        // The mask keeps the permission bits and drops the file type; 0600 means that only the
        // owner can read and write.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
    }
    UndoRefreshFlags flags = 0;
    // The steps come back newest first: the layer, then the frame, then the whole document. Each
    // one relies on the state that the later steps have restored.
    for (int i = 0; i < 3; ++i)
        Doc->Undo(flags);
    EXPECT_TRUE(SameSnapshot(Seen(*Doc), before));
    for (int i = 0; i < 3; ++i)
        Doc->Redo(flags);
    EXPECT_TRUE(SameSnapshot(Seen(*Doc), after));
    EXPECT_EQ(CountUndoFiles(WorkFolder), 3);
    Doc->ClearUndo();
    EXPECT_EQ(CountUndoFiles(WorkFolder), 0);
}

TEST_P(UndoRecordsTest, TruncatedFileFailsAndChangesNothing) {
    MakeDocument();
    struct Step {
        const char* name;
        std::function<void(TFrameList&)> command;
    };
    const Step steps[] = {
        {"frame records",
         [](TFrameList& d) {
             d.AddUndo(std::make_unique<TFrameDelUndo>(&d, std::vector<int32_t>{1, 3}));
             d.DeleteFrame(3);
             d.DeleteFrame(1);
         }},
        {"whole document",
         [](TFrameList& d) {
             d.AddDrawAllUndo("a", false);
             d.DeleteFrame(1);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.command(*Doc);
        const std::string current = Seen(*Doc);
        const std::string file = LastFile();
        const std::string whole = ReadFileBytes(file);
        // A failed undo must leave the cursor here, because the same step is tried again after
        // each cut.
        const int32_t cursor = Doc->HistoryCursor;
        // Inside the header, inside the first record, and the last byte missing.
        for (size_t size : {size_t(20), whole.size() / 2, whole.size() - 1}) {
            SCOPED_TRACE(size);
            // Cuts from the complete bytes each time, not from the file shortened in the round
            // before.
            WriteFileBytes(file, whole.substr(0, size));
            UndoRefreshFlags flags = 0;
            try {
                Doc->Undo(flags);
                ADD_FAILURE() << "no error";
            } catch (const EReadError& error) {
                EXPECT_FALSE(std::string(error.what()).empty());
            }
            EXPECT_EQ(Doc->HistoryCursor, cursor);
            EXPECT_TRUE(SameSnapshot(Seen(*Doc), current));
        }
        // With its full contents back, the same step works after three failures and moves the
        // cursor back by one. This also returns the deleted frames, so the next entry starts from
        // the full document.
        WriteFileBytes(file, whole);
        UndoRefreshFlags flags = 0;
        Doc->Undo(flags);
        EXPECT_EQ(Doc->HistoryCursor, cursor - 1);
        Doc->ClearUndo();
    }
}

} // namespace
} // namespace vell::test
