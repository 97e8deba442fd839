/*
 * Registers small lambdas as readers, writers and a type detector, then checks which one a file
 * name or extension reaches and what passes in and out of it. Calls go straight to the registry
 * through ReadImageFile, ReadDocumentFile and WriteFrameFile, or arrive there from
 * TFrame::SaveToFile and TFrameList::LoadFromFile. The registry is shared by the whole process, so
 * the fixture empties it around each test. The refusal text depends on a second global,
 * LangManager.
 */
#include "document/FileRegistry.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "raster/SaveOption.h"
#include "services/Lang.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vell {
namespace {

class FileRegistryTest : public ::testing::Test {
protected:
    // Clearing first drops whatever earlier tests in the same process left registered; clearing
    // afterwards keeps these lambdas from answering for real formats later.
    void SetUp() override { ClearFileRegistry(); }
    void TearDown() override { ClearFileRegistry(); }
};

TEST_F(FileRegistryTest, TypeKeysIgnoreCaseDotAndStar) {
    struct Case {
        const char* Ext;
        const char* Key;
    } cases[] = {{".png", "png"}, {"PNG", "png"}, {"*.Png", "png"}, {"tiff", "tiff"}, {"", ""}, {"*.", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(NormalizeFileTypeKey(c.Ext), c.Key) << c.Ext;

    int calls = 0;
    // The spelling used here differs from the ones looked up below, so the checks hold only if
    // registration and lookup both normalize the extension.
    RegisterFrameWriter("*.PNG", [&](TFrame&, const std::string&, const std::string&, TFrameSaveParams&) {
        ++calls;
        return true;
    });
    EXPECT_TRUE(HasFrameWriter("png"));
    EXPECT_TRUE(HasFrameWriter(".png"));
    EXPECT_FALSE(HasFrameWriter("bmp"));
    // Registering an empty function takes the type out again, so HasFrameWriter turns false.
    RegisterFrameWriter("png", nullptr);
    EXPECT_FALSE(HasFrameWriter("png"));
}

TEST_F(FileRegistryTest, DetectionFallsBackToTheLowerCasedExtension) {
    struct Case {
        const char* Name;
        const char* Type;
    } cases[] = {{"/a/b/picture.PNG", ".png"},
                 {"/a/b.dir/picture", ""},
                 {"/a/b/picture.", ""},
                 {"/a/b/archive.tar.GZ", ".gz"}};
    // Only the part after the last dot of the file name counts: "archive.tar.GZ" gives ".gz",
    // while the dot in the directory "b.dir" gives nothing. Unlike a normalized key, the result
    // keeps its leading dot.
    for (const Case& c : cases)
        EXPECT_EQ(DetectFileType(c.Name), c.Type) << c.Name;

    // A registered detector takes precedence over the extension: the name ends in .png, yet the
    // answer is .gif.
    RegisterFileTypeDetector([](const std::string&) { return std::string(".gif"); });
    EXPECT_EQ(DetectFileType("/a/b/picture.png"), ".gif");
}

TEST_F(FileRegistryTest, UnregisteredTypesAreRefusedWithTheMessage) {
    TFrameList doc;
    TFrame frame(&doc, false);
    TSaveOption options;
    TFrameSaveParams params;
    // Catches only EUnknownFormat, so an exception of another type still fails the test. The exact
    // text is the built-in one, which applies while LangManager is empty.
    auto expectRefused = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const EUnknownFormat& e) {
            EXPECT_STREQ(e.what(), "Unknown format");
        }
    };
    expectRefused([&] { ReadImageFile(".png", "/x.png", options, false); });
    expectRefused([&] { ReadDocumentFile(".vel", doc, "/x.vel", options, nullptr, false); });
    expectRefused([&] { WriteFrameFile(frame, "/x.png", "png", params); });
    // A format the frame writer knows, but whose writer has not landed, is refused too ...
    expectRefused([&] { frame.SaveToFile("/x.bmp", "BMP", params); });
    // (the save filter's second JPEG spelling included) ...
    expectRefused([&] { frame.SaveToFile("/x.jpeg", "jpeg", params); });
    // ... while an extension no single-frame format owns writes nothing.
    EXPECT_FALSE(frame.SaveToFile("/x.webp", "webp", params));
}

TEST_F(FileRegistryTest, RegisteredReadersAndWritersGetTheirArguments) {
    TFrameList doc;
    TSaveOption options;
    // The fake reader echoes its arguments: pick comes back as TransColor 7, and the length of the
    // name, 8 for "/abc.bmp", as ImageIndex.
    RegisterImageReader(".bmp", [](const std::string& fileName, TSaveOption& opt, bool pick) {
        TLayerImage image;
        image.Surface = std::make_unique<TDIBSurface>();
        image.Surface->SetSize(3, 2, 24);
        image.TransColor = pick ? 7 : -1;
        opt.ImageIndex = static_cast<int32_t>(fileName.size());
        return image;
    });
    TLayerImage image = ReadImageFile("BMP", "/abc.bmp", options, true);
    ASSERT_TRUE(image.Surface);
    EXPECT_EQ(image.Surface->Width, 3);
    EXPECT_EQ(image.TransColor, 7);
    EXPECT_EQ(options.ImageIndex, 8);

    RegisterDocumentReader(
        ".gif", [](TFrameList& d, const std::string&, TSaveOption&, const TFrameLoadedEvent& onFrame, bool) {
            d.AddFrame(false);
            d.AddFrame(false);
            // The callback may be empty, hence the test before the call. It runs once per frame
            // with a count of 2, so two frames make seen 2 + 2 = 4.
            for (int32_t i = 0; i < d.Count(); ++i)
                if (onFrame) onFrame(d, i, 2);
        });
    int32_t seen = 0;
    ReadDocumentFile(
        ".gif", doc, "/a.gif", options, [&](TFrameList&, int32_t, int32_t count) { seen += count; }, false);
    EXPECT_EQ(doc.Count(), 2);
    EXPECT_EQ(seen, 4);

    TFrame* frame = doc.GetFrameRaw(0);
    RegisterFrameWriter(
        "gif", [](TFrame& f, const std::string& fileName, const std::string& ext, TFrameSaveParams& p) {
            p.ImageIndex = 0;
            // The writer receives the extension as the caller spelled it, "GIF", although it was
            // found under "gif". Its result becomes the result of SaveToFile, so a wrong argument
            // shows up there as false.
            return f.GetIndex() == 0 && fileName == "/out.gif" && ext == "GIF";
        });
    TFrameSaveParams params;
    params.ImageIndex = 5;
    EXPECT_TRUE(frame->SaveToFile("/out.gif", "GIF", params));
    EXPECT_EQ(params.ImageIndex, 0);
}

TEST_F(FileRegistryTest, ReadersRunOutsideTheLockAndAcrossThreads) {
    // A reader may use the registry itself (a plug-in loaded on first use registers more types).
    RegisterImageReader(".spi", [](const std::string&, TSaveOption&, bool) {
        // Registers from inside a running reader. If the registry held a non-recursive lock during
        // the call, this line would deadlock.
        RegisterImageReader(".pic", [](const std::string&, TSaveOption&, bool) { return TLayerImage{}; });
        TLayerImage image;
        image.TransColor = HasImageReader(".pic") ? 1 : 0;
        return image;
    });
    TSaveOption options;
    EXPECT_EQ(ReadImageFile(".spi", "/a.spi", options, false).TransColor, 1);

    // The browser's loader thread reads while the main thread registers.
    std::atomic<bool> stop{false};
    // The thread has its own TSaveOption, so only the registry is shared. Each read also registers
    // ".pic", so both threads write to it. Nothing before the join may leave the test early,
    // because destroying a joinable std::thread terminates the process.
    std::thread loader([&] {
        TSaveOption threadOptions;
        while (!stop)
            ReadImageFile(".spi", "/a.spi", threadOptions, false);
    });
    for (int i = 0; i < 2000; ++i)
        RegisterFrameWriter(i % 2 ? "png" : "gif", [](TFrame&, const std::string&, const std::string&,
                                                      TFrameSaveParams&) { return true; });
    stop = true;
    loader.join();
    EXPECT_TRUE(HasFrameWriter("gif"));
}

TEST_F(FileRegistryTest, DocumentOpenDispatchesByType) {
    TFrameList doc;
    TSaveOption options;
    RegisterDocumentReader(
        ".gif", [](TFrameList& d, const std::string&, TSaveOption&, const TFrameLoadedEvent&, bool) {
            d.Clear();
            for (int i = 0; i < 3; ++i)
                d.AddFrame(false);
        });
    // The upper-case extension still finds the ".gif" reader.
    doc.LoadFromFile("/a/anim.GIF", options, nullptr, false);
    EXPECT_EQ(doc.Count(), 3);

    // A single image nothing can read leaves an empty document, without an exception.
    doc.LoadFromFile("/a/picture.bmp", options, nullptr, false);
    // The three frames of the previous load are gone too, so a failed image load does not keep the
    // old document.
    EXPECT_EQ(doc.Count(), 0);

    RegisterImageReader(".bmp", [](const std::string&, TSaveOption&, bool) {
        TLayerImage image;
        image.Surface = std::make_unique<TDIBSurface>();
        image.Surface->SetSize(3, 2, 24);
        return image;
    });
    doc.LoadFromFile("/a/picture.bmp", options, nullptr, false);
    ASSERT_EQ(doc.Count(), 1);
    // For a single image the document builds the frame itself: one frame, one layer, sized from
    // the 3 x 2 surface.
    EXPECT_EQ(doc.GetFrameRaw(0)->Name, "Frame1");
    EXPECT_EQ(doc.GetFrameRaw(0)->Layers->GetWidth(), 3);
    EXPECT_EQ(doc.GetFrameRaw(0)->Layers->Count(), 1);

    // A document reader's own errors reach the caller.
    RegisterDocumentReader(".gif", [](TFrameList&, const std::string&, TSaveOption&, const TFrameLoadedEvent&,
                                      bool) { throw EReadError("broken"); });
    EXPECT_THROW(doc.LoadFromFile("/a/anim.gif", options, nullptr, false), EReadError);
}

TEST_F(FileRegistryTest, RefusalTextComesFromTheLanguageFile) {
    test::TempDir dir;
    test::WriteFileBytes(dir.File("english.ini"),
                         "[Lang]\nID=0\nCaption=English\n[Message]\nUnknownFormat=Format not known\n");
    LangManager = std::make_unique<TLangManager>(dir.Path());
    EXPECT_EQ(UnknownFormatMessage(), "Format not known");
    // LangManager outlives the test, so it must be reset here; the built-in text also returns at
    // once, which shows the message is not cached.
    LangManager.reset();
    EXPECT_EQ(UnknownFormatMessage(), "Unknown format");
}

} // namespace
} // namespace vell
