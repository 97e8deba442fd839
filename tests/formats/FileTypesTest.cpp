/*
 * Checks how an image file's type is found, how the filter strings for opening, saving and batch
 * work are built, and how files of each type end up in a document or a graphic object, or are
 * refused. The tests share one fixture that empties the registry and sets up the graphic classes
 * before a test and undoes both afterwards, so a test may register readers or drop the detector
 * for itself. Most write small files into a temporary directory and load them through
 * TFrameList::LoadFromFile, where content decides the type before the extension does. Tests that
 * need the full set of readers call RegisterFileReaders on top of the fixture.
 */
#include "formats/FileTypes.h"

#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/GraphicClasses.h"
#include "formats/OpenDispatcher.h"
#include "formats/PictureRegistry.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"
#include "services/MessageSeam.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <filesystem>
#include <sys/stat.h>

namespace vell {
namespace {

using test::TempDir;
using test::WriteFileBytes;

// Description and mask pairs in list order. The position of a pair is the index IndexOfExt must
// give, and AVI has to stay last because the batch filter's expected text is made by cutting it
// off the end.
const std::string BuiltInPairs =
    "Vell (*.vel)|*.vel|Bitmap (*.bmp)|*.bmp|Device Independent Bitmap (*.dib)|*.dib|ICON (*.ico)|*.ico|"
    "Cursor (*.cur)|*.cur|Animated Cursor (*.ani)|*.ani|JPEG (*.jpg; *.jpeg)|*.jpg;*.jpeg|GIF (*.gif)|*.gif|"
    "PNG (*.png)|*.png|TGA (*.tga)|*.tga|TIFF (*.tif; *.tiff)|*.tif;*.tiff|AVI (*.avi)|*.avi";
const std::string BuiltInMasks =
    "*.vel;*.bmp;*.dib;*.ico;*.cur;*.ani;*.jpg;*.jpeg;*.gif;*.png;*.tga;*.tif;*.tiff;*.avi";

// A small 8-bit image with distinct pixels, written as a BMP file.
std::string WriteBmp(const std::string& path, int32_t depth) {
    TDIBSurface s;
    s.SetSize(3, 2, depth);
    // The six pixels are 1 to 6 times 0x10203, so no two are alike. The largest, 0x60C12, still
    // carries nothing from one colour byte into the next.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            s.SetPixel(x, y, static_cast<uint32_t>(y * 3 + x + 1) * 0x10203u);
    TMemoryStream ms;
    s.SaveToStream(ms);
    std::string bytes(reinterpret_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.GetSize()));
    WriteFileBytes(path, bytes);
    return bytes;
}

// The registry and the graphic classes are global state, so each test starts from an emptied
// registry and leaves none of its own registrations to the next.
class FileTypesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearFileRegistry();
        InitGraphicClasses();
    }
    // Undoes SetUp in reverse order. Some tests have already called DoneGraphicClasses themselves,
    // so it has to bear a second call.
    void TearDown() override {
        DoneGraphicClasses();
        ClearFileRegistry();
    }
    TempDir Dir;
};

TEST_F(FileTypesTest, DetectsBySignatureThenExtension) {
    // Strings that contain zero bytes are built with an explicit length, since a plain literal
    // would end at the first zero and lose the rest of the signature.
    struct Case {
        std::string Bytes;
        const char* Name;
        const char* Type;
    } cases[] = {
        {"GIF89a", "a.PNG", ".gif"},
        {"\x89PNG\r\n", "a.gif", ".png"},
        {"\xFF\xD8\xFF\xE0", "a.bmp", ".jpg"},
        {std::string("MM\0*\0\0\0\x08", 8), "a.bin", ".tif"},
        {std::string("II*\0\x08\0\0\0", 8), "a.bin", ".tif"},
        // A BMP of 10752 + 65536 k bytes has 00 2A in bytes 2 and 3: still a BMP.
        {std::string("BM\0\x2A\0\0", 6), "a.tif", ".bmp"},
        {"Vell107", "a.bin", ".vel"},
        {"Vell", "a.bin", ".vel"},
        {"BM", "short", ".bmp"},
        {"plain text", "notes.JPG", ".jpg"},
        {"plain text", "noext", ""},
        {"", "dir.d/noext", ""},
        {"", "empty.TGA", ".tga"},
    };
    for (const Case& c : cases) {
        const std::string path = Dir.File(c.Name);
        // One name lies in the subdirectory dir.d, which must exist before the file is written.
        // Its dot belongs to the directory, so the expected extension there is empty.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFileBytes(path, c.Bytes);
        EXPECT_EQ(DetectImageType(path), c.Type) << c.Name;
        // The document layer asks the registered detector.
        EXPECT_EQ(DetectFileType(path), c.Type) << c.Name;
    }
    // A file that cannot be opened is an error. The detector must not fall back to the .bmp in its
    // name.
    EXPECT_THROW(DetectImageType(Dir.File("missing.bmp")), EFOpenError);
}

TEST_F(FileTypesTest, BuiltInListAndItsFilters) {
    TVellFileFilterList list;
    ASSERT_EQ(list.Count(), 12);
    const TVellFileFilter* jpeg = list.GetFilter(6);
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->Description, "JPEG (*.jpg; *.jpeg)");
    EXPECT_EQ(jpeg->GetMasks(), "*.jpg;*.jpeg");
    EXPECT_TRUE(jpeg->BuiltIn && jpeg->Openable && !jpeg->PlugIn);
    EXPECT_EQ(list.GetFilter(12), nullptr);
    EXPECT_EQ(list.GetFilter(-1), nullptr);

    // A leading dot or star-dot is required and case is ignored: "png" gives -1 although *.png is
    // in the list. A second mask finds the same entry as the first, as .jpeg does for entry 6.
    struct Case {
        const char* Text;
        int32_t Index;
    } cases[] = {{".jpeg", 6}, {"*.jpeg", 6}, {"*.JPEG", 6}, {".JPEG", 6},
                 {"png", -1},  {".tiff", 10}, {".vel", 0},   {".xyz", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(list.IndexOfExt(c.Text), c.Index) << c.Text;

    // The first entry joins the masks of all types and shows them in its description too. The save
    // filter has no such entry.
    EXPECT_EQ(list.GetOpenFilter(), "All (" + BuiltInMasks + ")|" + BuiltInMasks + "|" + BuiltInPairs);
    EXPECT_EQ(list.GetSaveFilter(), BuiltInPairs);
    // The batch filter leaves AVI out. The 6 characters cut here are ";*.avi" and the 18 below are
    // "|AVI (*.avi)|*.avi".
    const std::string noAviMasks = BuiltInMasks.substr(0, BuiltInMasks.size() - 6);
    const std::string noAviPairs = BuiltInPairs.substr(0, BuiltInPairs.size() - 18);
    EXPECT_EQ(list.GetBatchFilter(), "All|" + noAviMasks + "|" + noAviPairs);
    EXPECT_FALSE(list.HasFilterOfKind(true));
    EXPECT_TRUE(list.HasFilterOfKind(false));
}

TEST_F(FileTypesTest, AddFilterKeepsOnlyNewStarDotMasks) {
    TVellFileFilterList list;
    // Of the five parts, *.bmp is taken by a built-in type, pic lacks the star and dot, and *.PI
    // repeats *.pi in another case. The two left are trimmed, and the description is made from
    // them alone.
    list.AddFilter("Pi", " *.bmp ; *.pi;pic; *.PI ;*.mag", true, true, false);
    ASSERT_EQ(list.Count(), 13);
    const TVellFileFilter* pi = list.GetFilter(12);
    EXPECT_EQ(pi->Description, "Pi (*.pi; *.mag)");
    EXPECT_EQ(pi->GetMasks(), "*.pi;*.mag");
    EXPECT_TRUE(pi->PlugIn && !pi->BuiltIn);
    EXPECT_TRUE(list.HasFilterOfKind(true));
    // Every mask taken or malformed: nothing is added.
    list.AddFilter("Again", "*.png;*.MAG;x.q", true, true, false);
    EXPECT_EQ(list.Count(), 13);

    // Of the three pairs only the first is added: *.* is no usable mask and *.jpg is already
    // taken. The bar at the end must not produce an entry of its own.
    AddPlugInFilters(list, "Q0 format (*.q0;*.q1)|*.q0;*.q1|Everything (*.*)|*.*|Jpeg too (*.jpg)|*.jpg|");
    ASSERT_EQ(list.Count(), 14);
    EXPECT_EQ(list.GetFilter(13)->Description, "Q0 format (*.q0; *.q1)");
    EXPECT_EQ(list.IndexOfExt(".q1"), 13);
}

TEST_F(FileTypesTest, LongMaskListBecomesAllFiles) {
    TVellFileFilterList list;
    // The built-in masks take 85 characters and these add 350 with their semicolons, so the joined
    // list of 435 is too long for the open filter.
    for (int i = 0; i < 60; ++i)
        list.AddFilter("T" + std::to_string(i), "*.t" + std::to_string(i), true, true, false);
    const std::string filter = list.GetOpenFilter();
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix.
    EXPECT_EQ(filter.rfind("All (*.*)|*.*|Vell (*.vel)|*.vel|", 0), 0u) << filter;
    // The batch list is never shortened.
    EXPECT_NE(list.GetBatchFilter().find(";*.t59|"), std::string::npos);
}

TEST_F(FileTypesTest, InitMakesHatchPatternAndList) {
    InitFileTypes();
    ASSERT_NE(FileFilterList, nullptr);
    EXPECT_EQ(FileFilterList->Count(), 12);
    ASSERT_NE(HatchPattern, nullptr);
    TDIBSurface& h = *HatchPattern;
    EXPECT_EQ(h.Width, 32);
    EXPECT_EQ(h.Height, 32);
    EXPECT_EQ(h.BitCount, 1);
    EXPECT_FALSE(h.GetSwappable());
    EXPECT_EQ(h.ColorTable[1].rgbRed, 0xFF);
    EXPECT_EQ(h.ColorTable[0].rgbRed, 0);
    // Set pixels form diagonals four apart, running down to the right. Left of the main diagonal x
    // - y is negative, but the remainder of a multiple of 4 is still 0, so the lines go on
    // unbroken there.
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x)
            ASSERT_EQ(h.GetPixel(x, y), (x - y) % 4 == 0 ? 1u : 0u) << x << "," << y;
    DoneFileTypes();
    EXPECT_EQ(FileFilterList, nullptr);
    EXPECT_EQ(HatchPattern, nullptr);
}

TEST_F(FileTypesTest, FontNamesAreSorted) {
    if (QGuiApplication::instance() == nullptr) {
        // The application keeps a reference to argc and uses argv for as long as it lives, so all
        // of these are static. The offscreen platform must be chosen before it is constructed, or
        // a display would be needed.
        static int argc = 1;
        static char arg0[] = "test_formats";
        static char* argv[] = {arg0, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static QGuiApplication app(argc, argv);
    }
    // Called again after SetUp because font names can be read only once a GUI application exists.
    InitGraphicClasses();
    ASSERT_FALSE(FontNameList.empty());
    // Neighbours may compare equal, so names differing only in case are allowed. The check above
    // keeps an empty list from passing unnoticed.
    for (size_t i = 1; i < FontNameList.size(); ++i)
        EXPECT_LE(QString::fromStdString(FontNameList[i - 1])
                      .compare(QString::fromStdString(FontNameList[i]), Qt::CaseInsensitive),
                  0);
}

TEST_F(FileTypesTest, OpensCodecImagesIntoDocumentByContent) {
    TDIBSurface image;
    image.SetSize(3, 2, 24);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            image.SetPixel(x, y, static_cast<uint32_t>(y * 3 + x + 1) * 0x10203u);
    // Each file is written in the format its first name says, then opened under the second name: a
    // BMP named .jpg is still read as a BMP.
    struct Case {
        const char* Written;
        const char* Opened;
    } cases[] = {{"a.bmp", "a.bmp"}, {"b.bmp", "b.jpg"}, {"c.bmp", "c.dib"}, {"d.tga", "d.tga"},
                 {"e.tif", "e.tif"}, {"f.tif", "f.bin"}, {"g.ico", "g.ico"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Opened);
        image.SaveToFileEx(Dir.File(c.Written), -1, nullptr, false, false, TPoint{0, 0});
        // Renaming keeps the bytes, so b.jpg still begins with BM and f.bin with a TIFF signature.
        if (std::string(c.Written) != c.Opened)
            std::filesystem::rename(Dir.File(c.Written), Dir.File(c.Opened));
        TFrameList doc;
        TSaveOption options;
        doc.LoadFromFile(Dir.File(c.Opened), options, {}, false);
        ASSERT_EQ(doc.Count(), 1);
        TFrame* frame = doc.GetFrameRaw(0);
        EXPECT_EQ(frame->Name, "Frame1");
        ASSERT_EQ(frame->Layers->Count(), 1);
        TDIBSurface* s = frame->Layers->GetLayer(0)->GetSurface();
        EXPECT_EQ(s->Width, 3);
        EXPECT_EQ(s->Height, 2);
        if (std::string(c.Written) == "g.ico") continue; // icons come back at their own depth
        EXPECT_EQ(doc.GetBpp(), 24);
        // Checking opposite corners shows a picture that came back upside down or mirrored: the
        // last pixel is 6 times the step and the first is 1 times it.
        EXPECT_EQ(s->GetPixel(2, 1), 6u * 0x10203u);
        EXPECT_EQ(s->GetPixel(0, 0), 0x10203u);
    }
}

TEST_F(FileTypesTest, UnreadableSingleImageGivesEmptyDocument) {
    const std::string bytes = WriteBmp(Dir.File("ok.bmp"), 24);
    // The two BMP headers take 54 bytes, so 40 bytes end inside the second one and no pixel is
    // left.
    WriteFileBytes(Dir.File("cut.bmp"), bytes.substr(0, 40));
    WriteFileBytes(Dir.File("x.png"), "\x89PNG\r\n\x1a\n");
    WriteFileBytes(Dir.File("x.unknown"), "nothing");
    for (const char* name : {"cut.bmp", "x.png", "x.unknown"}) {
        TFrameList doc;
        TSaveOption options;
        // In this call, with the last argument left out, a single image that fails gives no
        // exception. The caller can tell only from the frame count of 0.
        EXPECT_NO_THROW(doc.LoadFromFile(Dir.File(name), options, {}, false)) << name;
        EXPECT_EQ(doc.Count(), 0) << name;
    }
}

TEST_F(FileTypesTest, BrokenDocumentsAreRefusedOrOpenAsNothing) {
    WriteFileBytes(Dir.File("a.gif"), "GIF89a\1\0\1\0");
    WriteFileBytes(Dir.File("a.ani"), "RIFF");
    for (const char* name : {"a.ani"}) {
        TFrameList doc;
        TSaveOption options;
        EXPECT_THROW(doc.LoadFromFile(Dir.File(name), options, {}, false), EUnknownFormat) << name;
    }
    // A GIF that gives no frame is refused with the codec's reason, the document left empty.
    {
        TFrameList doc;
        TSaveOption options;
        try {
            doc.LoadFromFile(Dir.File("a.gif"), options, {}, false);
            ADD_FAILURE() << "a broken GIF was read";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Premature end of data");
        }
        EXPECT_EQ(doc.Count(), 0);
    }
    // A reader that registers later takes the type over.
    int calls = 0;
    // The counter is captured by reference, so this reader must not be called after the test has
    // ended.
    RegisterDocumentReader("ani", [&](TFrameList&, const std::string&, TSaveOption&, const TFrameLoadedEvent&,
                                      bool) { ++calls; });
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(Dir.File("a.ani"), options, {}, false);
    EXPECT_EQ(calls, 1);
}

TEST_F(FileTypesTest, AFifoIsRefusedAtOnceWhateverItsName) {
    RegisterFileReaders();
    // The pass with the detector has to come first, since the second pass drops it and nothing in
    // the test puts it back.
    for (const bool detect : {true, false}) {
        // Without the detector every reader opens the file itself.
        if (!detect) RegisterFileTypeDetector({});
        for (const char* name :
             {"p.vel", "p.png", "p.gif", "p.tif", "p.bmp", "p.jpg", "p.ani", "p.avi", "p.ico"}) {
            SCOPED_TRACE(std::string(name) + (detect ? " detected" : " by name"));
            const std::string fifo = Dir.File(name);
            // The second pass uses the same names, and mkfifo fails on a path that exists.
            if (!std::filesystem::is_fifo(fifo)) {
                ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            }
            std::string failure;
            // Opening a FIFO for reading normally waits until somebody opens it for writing. The
            // load has to end without such a partner, which means the file's kind is checked
            // before a blocking open.
            EXPECT_TRUE(test::EndsWithoutFifoPeer(fifo, [&] {
                TFrameList doc;
                TSaveOption options;
                try {
                    doc.LoadFromFile(fifo, options, {}, false, true);
                } catch (const std::exception& e) {
                    // Some readers pass the reason on in an error of their own.
                    failure = e.what();
                }
                EXPECT_EQ(doc.Count(), 0);
            }));
            EXPECT_NE(failure.find("\"" + fifo + "\": it is not a regular file"), std::string::npos) << failure;
        }
    }
    UnregisterFileReaders();
}

TEST_F(FileTypesTest, GraphicClassesReadThroughPictureRegistry) {
    TDIBSurface s;
    s.SetSize(4, 3, 24);
    // A single marked pixel off the centre, in the last row, would turn up elsewhere if a reader
    // flipped the picture.
    s.SetPixel(1, 2, 0x123456);
    s.SaveToFileEx(Dir.File("p.tga"), -1, nullptr, false, false, TPoint{0, 0});
    s.SaveToFileEx(Dir.File("p.tif"), -1, nullptr, false, false, TPoint{0, 0});
    s.SaveToFileEx(Dir.File("p.dib"), -1, nullptr, false, false, TPoint{0, 0});
    for (const char* name : {"p.tga", "p.tif", "p.dib"}) {
        std::unique_ptr<TGraphic> g;
        ASSERT_NO_THROW(g = LoadPictureFromFile(Dir.File(name))) << name;
        // The cast pointer only looks into the object, which g still owns.
        auto* dib = dynamic_cast<TDIB*>(g.get());
        ASSERT_NE(dib, nullptr) << name;
        EXPECT_FALSE(dib->GetSwappable());
        EXPECT_EQ(dib->Width, 4) << name;
        EXPECT_EQ(dib->GetPixel(1, 2), 0x123456u) << name;
    }
    // The lookup ignores case and takes the extension with or without its dot.
    EXPECT_EQ(FileFormatDescription("TIFF"), "TIFF");
    EXPECT_EQ(FileFormatDescription(".cur"), "Cursor");
    EXPECT_THROW(LoadPictureFromFile(Dir.File("p.nothing")), EUnknownFormat);
    // Its reader has not joined yet.
    WriteFileBytes(Dir.File("p.ani"), "RIFF");
    EXPECT_THROW(LoadPictureFromFile(Dir.File("p.ani")), EUnknownFormat);
    // The file p.tga is still on disk, so the error after this comes from the missing class.
    DoneGraphicClasses();
    EXPECT_FALSE(FileFormatRegistered("tga"));
    EXPECT_THROW(LoadPictureFromFile(Dir.File("p.tga")), EUnknownFormat);
}

// A single image read in part opens with what it gave, and the same box names the file and the loss.
TEST_F(FileTypesTest, SingleImagesReadInPartOpenAndSaySo) {
    RegisterFileReaders();
    std::vector<std::string> messages;
    // Stands in for the message box so that nothing waits for a click. It refers to the local list
    // and is therefore removed at the end of the test.
    MessageBoxHandler = [&messages](const std::string& text, const std::string&, TMessageIcon,
                                    TMessageButtons) {
        messages.push_back(text);
        return int32_t(mrOk);
    };
    std::string file;
    TFrameList whole, doc;
    auto open = [&](TFrameList& into, const std::string& name, const std::string& bytes) {
        file = Dir.File(name);
        WriteFileBytes(file, bytes);
        // Cleared for each load, so the counts below concern the latest file alone.
        messages.clear();
        TSaveOption options;
        into.LoadFromFile(file, options, {}, false, true);
    };
    const std::string rle =
        test::ReadFileBytes(test::FixturePath(VELL_SOURCE_DIR "/tests/raster/fixtures", "tga_rgb24_rle.tga"));
    open(whole, "whole.tga", rle);
    EXPECT_EQ(whole.Count(), 1);
    EXPECT_EQ(whole.ReadLoss, "");
    EXPECT_TRUE(messages.empty());

    // One byte less leaves the last of the 5 rows incomplete. The image opens at its full width of
    // 13, and the message counts rows from 1.
    open(doc, "cut.tga", rle.substr(0, rle.size() - 1));
    ASSERT_EQ(doc.Count(), 1);
    EXPECT_EQ(doc.GetFrameRaw(0)->Layers->GetWidth(), 13);
    EXPECT_EQ(doc.ReadLoss.rfind("row 5 of 5 could not be read", 0), 0u) << doc.ReadLoss;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind(file + " could not be read whole: row 5 of 5 could not be read", 0), 0u) << messages[0];

    // A refusal says why, and leaves no document.
    TSaveOption options;
    // A TGA header takes 18 bytes, so 10 cannot hold one and there is no picture to open even in
    // part.
    WriteFileBytes(file, rle.substr(0, 10));
    TFrameList refused;
    try {
        refused.LoadFromFile(file, options, {}, false, true);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "The file is too short to hold a TGA header");
    }
    EXPECT_EQ(refused.Count(), 0);
    MessageBoxHandler = {};
}

} // namespace
} // namespace vell
