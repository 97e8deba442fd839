// Export of frames: one sheet with padding and its CSV table, one file per frame named by number or by
// frame name, names that stay inside the chosen folder and never overwrite each other, trimming, and
// writers that fail being reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <QSize>

#include "FramesTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/pipelines/ExportFrames.h"
#include "editor/pipelines/SaveDocument.h"

namespace vell {
namespace {

using test::TempDir;

// The expected CSV texts and sheet sizes below spell the 16 out as literals, so they have to
// change along with this value.
constexpr int32_t Side = 16;

// count frames of 16 x 16, each of its own colour, with the default name.
std::unique_ptr<TFrameList> MakeFrames(int32_t count) {
    // Frame 0 gets 0x102030, frame 1 gets 0x204060 and so on. The multiples stay distinct and
    // within 24 bits up to fifteen frames; a sixteenth would run over.
    auto doc = test::MakeFilledFrames(count, Side, [](int32_t f) { return 0x102030 * (f + 1); });
    // The export replaces this placeholder by the frame's number counted from 1, so tests
    // overwrite Name only where they need something else.
    for (int32_t f = 0; f < count; ++f)
        doc->GetFrameRaw(f)->Name = "%framenumber%";
    return doc;
}

// A set makes the comparison independent of the order in which the directory is read. Subfolders
// are listed by name too, but not entered.
std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Reads the picture back through the program's own loader. If no frame was loaded the result is a
// default QSize, which is -1 by -1 and so can't match an expected size.
QSize ImageSize(const std::string& path) {
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(path, options, {}, false, true);
    if (doc.Count() == 0) return {};
    return {doc.GetFrameRaw(0)->Layers->GetWidth(), doc.GetFrameRaw(0)->Layers->GetHeight()};
}

// Each column enumerator is a bit position, so it has to lie in 0 to 31. The order of the list is
// lost in the mask: the exporter alone decides the order of the columns.
uint32_t Items(std::initializer_list<int32_t> items) {
    uint32_t bits = 0;
    for (int32_t item : items)
        bits |= 1u << item;
    return bits;
}

TEST(ExportFrames, SheetLaysFramesOutWithPaddingAndDescribesThemInTheCsv) {
    TempDir dir;
    auto doc = MakeFrames(5);
    // A quote inside a name has to come out doubled within its quoted CSV field.
    doc->GetFrameRaw(1)->Name = "say \"hi\"";
    TExportOptions options;
    options.Kind = 1;
    options.Columns = 3;
    options.Padding = 2;
    options.Extension = ".png";
    options.Csv = true;
    options.CsvItems = Items({ecName, ecFileName, ecX, ecY, ecWidth, ecHeight, ecColumn, ecRow});
    ExportFrameSheet(*doc, dir.File("sheet.png"), options);

    // Padding goes on both sides of each frame, so a cell is 16 + 2 * 2 = 20 wide and high. Three
    // columns make 60, and five frames need two rows, which make 40.
    EXPECT_EQ(ImageSize(dir.File("sheet.png")), QSize(60, 40));
    // X and Y point at the picture inside its padding, not at the cell: the fifth frame, in column
    // 1 and row 1, starts at 1 * 20 + 2 = 22 both ways. Bytes are compared, so the CRLF line ends
    // count as well.
    EXPECT_EQ(test::ReadFileBytes(dir.File("sheet.csv")),
              "\"Name\",\"File name\",\"X\",\"Y\",\"Width\",\"Height\",\"Column\",\"Row\"\r\n"
              "\"1\",\"sheet.png\",\"2\",\"2\",\"16\",\"16\",\"0\",\"0\"\r\n"
              "\"say \"\"hi\"\"\",\"sheet.png\",\"22\",\"2\",\"16\",\"16\",\"1\",\"0\"\r\n"
              "\"3\",\"sheet.png\",\"42\",\"2\",\"16\",\"16\",\"2\",\"0\"\r\n"
              "\"4\",\"sheet.png\",\"2\",\"22\",\"16\",\"16\",\"0\",\"1\"\r\n"
              "\"5\",\"sheet.png\",\"22\",\"22\",\"16\",\"16\",\"1\",\"1\"\r\n");
}

// A sheet through the real writers: frames that each have their own palette (as a GIF's often do) keep
// their own colours in every type, and a sheet of frames with alpha keeps it when asked.
TEST(ExportFrames, SheetKeepsEveryFramesColoursAndAlpha) {
    TempDir dir;
    // Red, green, blue and orange ($00BBGGRR), each at index 1 of its frame's own palette.
    constexpr int32_t Colours[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0x0080FF};
    TFrameList doc;
    // The frames must keep different palettes for this test to mean anything, so syncing is off
    // before the first one is added.
    doc.SyncPal = false;
    for (int32_t f = 0; f < 4; ++f) {
        TFastLayerList& stack = *doc.AddFrame(false)->Layers;
        if (f == 0) stack.SetSize(8, 8, 8);
        // Every frame is filled with the same index 1 and differs only in what its palette says
        // there. A sheet that copied indices without mapping them would show one colour in all
        // four cells.
        stack.SetPaletteEntry(1, Colours[f]);
        TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
        s.FillRect(s.GetBounds(), 1);
        stack.Refresh();
    }
    // As a user meets it: the frames come from a GIF whose frames differ in palette.
    TSaveOption gifOptions;
    ASSERT_TRUE(SaveDocument(doc, dir.File("walk.gif"), "gif", gifOptions));
    TFrameList gif;
    TSaveOption read;
    gif.LoadFromFile(dir.File("walk.gif"), read, {}, false, true);
    ASSERT_EQ(gif.Count(), 4);
    // Guards the premise: if the GIF came back with equal palettes, the sheets below would pass
    // without testing the mapping.
    ASSERT_FALSE(gif.PalettesEqual());
    TExportOptions options;
    options.Kind = 1;
    options.Columns = 2;
    for (const char* type : {".png", ".gif", ".bmp"}) {
        SCOPED_TRACE(type);
        options.Extension = type;
        const std::string path = dir.File(std::string("sheet") + type);
        ExportFrameSheet(gif, path, options);
        TFrameList sheet;
        TSaveOption loaded;
        sheet.LoadFromFile(path, loaded, {}, false, true);
        ASSERT_EQ(sheet.Count(), 1);
        TDIBSurface& image = *sheet.GetFrameRaw(0)->Layers->Composite->Surface;
        ASSERT_EQ(QSize(image.Width, image.Height), QSize(16, 16));
        for (int32_t f = 0; f < 4; ++f) {
            uint8_t r, g, b;
            // Samples the middle of each 8 x 8 cell, there being no padding. Frame 3 is in column
            // 1 and row 1, so its pixel is (12, 12).
            image.PixelToRGB(image.GetPixel((f % 2) * 8 + 4, (f / 2) * 8 + 4), r, g, b);
            // Red goes into the lowest byte to match the order of Colours: orange has r = 255, g =
            // 128, b = 0 and packs to 0x0080FF.
            EXPECT_EQ(r | g << 8 | b << 16, Colours[f]) << "frame " << f;
        }
    }

    // Frames with alpha: transparent on the left half, opaque on the right.
    auto rgba = test::MakeFilledFrames(2, 8, [](int32_t f) { return f == 0 ? 0x0000FF : 0x00FF00; });
    for (int32_t f = 0; f < 2; ++f) {
        TFastLayerList& stack = *rgba->GetFrameRaw(f)->Layers;
        TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
        s.CreateAlpha();
        s.AlphaPlane->FillRect(s.GetBounds(), 255);
        s.AlphaPlane->FillRect(Rect(0, 0, 4, 8), 0);
        stack.GetLayer(0)->SetAlphaOn(true);
        stack.Refresh();
    }
    // Kind and Columns still hold from above, so the two frames lie side by side in a sheet 16
    // wide.
    options.Extension = ".png";
    for (bool alpha : {true, false}) {
        SCOPED_TRACE(alpha);
        options.Format.Alpha = alpha;
        ExportFrameSheet(*rgba, dir.File("alpha.png"), options);
        TFrameList sheet;
        TSaveOption loaded;
        sheet.LoadFromFile(dir.File("alpha.png"), loaded, {}, false, true);
        ASSERT_EQ(sheet.Count(), 1);
        TDIBSurface& layer = *sheet.GetFrameRaw(0)->Layers->GetLayer(0)->GetSurface();
        // The plane must exist exactly when alpha was asked for. Being an assertion, it also keeps
        // the pixel reads below from going through a null plane.
        ASSERT_EQ(layer.AlphaPlane != nullptr, alpha);
        if (!alpha) continue;
        // Columns 1 and 6 fall in the clear and opaque halves of the first frame; 9 and 14 are the
        // same places in the second, shifted by its 8 pixels.
        EXPECT_EQ(layer.AlphaPlane->GetPixel(1, 1), 0u);
        EXPECT_EQ(layer.AlphaPlane->GetPixel(6, 1), 255u);
        EXPECT_EQ(layer.AlphaPlane->GetPixel(9, 1), 0u);
        EXPECT_EQ(layer.AlphaPlane->GetPixel(14, 1), 255u);
    }
}

// A picture as a file of one frame shows it, read as the program reads it: -1 transparent, else
// $00BBGGRR.
std::vector<int32_t> ExportedPictureShown(const std::string& path, int32_t& width) {
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(path, options, {}, false, true);
    // Anything but one frame gives an empty list and leaves width untouched, so callers set width
    // beforehand.
    if (doc.Count() != 1) return {};
    TDIBSurface s;
    doc.GetFrameRaw(0)->RenderTo(s);
    width = s.Width;
    std::vector<int32_t> shown;
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x) {
            uint8_t r, g, b;
            s.PixelToRGB(s.GetPixel(x, y), r, g, b);
            // Only an alpha of exactly 0 counts as transparent. A partly clear pixel would be
            // compared by its colour, and without a plane everything is opaque.
            shown.push_back(s.AlphaPlane && s.AlphaPlane->GetPixel(x, y) == 0 ? -1 : r | g << 8 | b << 16);
        }
    return shown;
}

TEST(ExportFrames, GifFilesAndSheetsOfDeepFramesKeepTheirColoursAndTransparency) {
    // Two 24-bit frames of nine colours: frame 0 clear on its left half by its layer's alpha, frame 1 by
    // its transparent colour. As Save writes them: every colour exact, transparent where they show nothing.
    static const int32_t Nine[9] = {0x281EC8, 0x000000, 0xFFFFFF, 0x00FF00, 0x123456,
                                    0x654321, 0x0080FF, 0x808080, 0xFF00FF};
    auto doc = test::MakeFilledFrames(2, 8, [](int32_t) { return 0; });
    std::vector<std::vector<int32_t>> expected(2);
    for (int32_t f = 0; f < 2; ++f) {
        TFrame& frame = *doc->GetFrameRaw(f);
        TCustomLayer& layer = *frame.Layers->GetLayer(0);
        TDIBSurface& s = *layer.GetSurface();
        // Each row starts two colours further on than the last, and frame 1 starts one colour
        // later than frame 0. In frame 1 the pixel (3, 2) gives 3 + 4 + 1 = 8, the colour made
        // transparent below.
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                s.SetPixel(x, y, s.ColorToPixel(Nine[(x + 2 * y + f) % 9]));
        if (f == 0) {
            s.CreateAlpha();
            s.AlphaPlane->FillRect(s.GetBounds(), 255);
            s.AlphaPlane->FillRect(Rect(0, 0, 4, 8), 0);
            layer.SetAlphaOn(true);
        } else {
            // TransColor is compared with pixel values of the surface, so the colour is converted
            // first, as it was when drawing.
            frame.TransColor = int32_t(s.ColorToPixel(Nine[8]));
        }
        frame.Layers->Invalidate();
        frame.Layers->Refresh();
        // The expected picture comes from the formula, not from the surface, and runs row by row
        // in the order ExportedPictureShown uses, so the lists can be compared directly.
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                expected[size_t(f)].push_back(f == 0 && x < 4 ? -1
                                              : f == 1 && (x + 2 * y + f) % 9 == 8
                                                  ? -1
                                                  : Nine[(x + 2 * y + f) % 9]);
    }
    TempDir dir;
    TExportOptions options;
    options.Extension = ".gif";
    options.Backup = false;
    ExportFrameFiles(*doc, dir.Path(), options);
    for (int32_t f = 0; f < 2; ++f) {
        int32_t width = 0;
        EXPECT_EQ(ExportedPictureShown(dir.File(std::to_string(f + 1) + ".gif"), width), expected[size_t(f)])
            << "file of frame " << f;
    }
    options.Kind = 1;
    options.Columns = 2;
    options.Padding = 1;
    ExportFrameSheet(*doc, dir.File("sheet.gif"), options);
    int32_t width = 0;
    const std::vector<int32_t> sheet = ExportedPictureShown(dir.File("sheet.gif"), width);
    // Each cell is 8 + 2 * 1 = 10 wide, so two make 20. Stopping here also keeps the loops below
    // from indexing an empty list when the sheet could not be read.
    ASSERT_EQ(width, 20);
    for (int32_t f = 0; f < 2; ++f) {
        std::vector<int32_t> cell;
        // Starting at 1 skips the margin of the cell. The first pixel of frame 1 is at 1 * 20 + 1
        // * 10 + 1 = 31.
        for (int32_t y = 1; y < 9; ++y)
            for (int32_t x = 1; x < 9; ++x)
                cell.push_back(sheet[size_t(y * width + f * 10 + x)]);
        EXPECT_EQ(cell, expected[size_t(f)]) << "sheet cell of frame " << f;
    }
    // The padding also runs along the outer edge, so pixel (0, 0) belongs to a margin and must not
    // read as -1.
    EXPECT_EQ(sheet[0], doc->BGColor) << "margins are opaque background";
}

// Digits is a least width, not a fixed one: 100 with two digits is not cut, and 7 comes out the
// same for none and for one.
TEST(ExportFrames, NumberedNamesArePaddedOnlyBelowTheirDigits) {
    const struct {
        int64_t N;
        int32_t Digits;
        const char* Name;
    } cases[] = {{1, 3, "001"}, {100, 2, "100"}, {7, 0, "7"},
                 {7, 1, "7"},   {0, 2, "00"},    {123456789, 9, "123456789"}};
    for (const auto& c : cases)
        EXPECT_EQ(ExportNumberName(c.N, c.Digits), c.Name) << c.N << " " << c.Digits;
}

TEST(ExportFrames, FilesByNameStayInTheFolderAndNeverOverwriteEachOther) {
    TempDir dir;
    const std::string out = dir.File("out");
    std::filesystem::create_directory(out);
    auto doc = MakeFrames(6);
    // Default names give the frame numbers; the others come from files and may be anything.
    doc->GetFrameRaw(1)->Name = "../x";
    // On its own this would name the parent folder; it has to end up as a harmless "_".
    doc->GetFrameRaw(2)->Name = "..";
    doc->GetFrameRaw(3)->Name = "walk";
    doc->GetFrameRaw(4)->Name = "walk";
    // The zero byte is added separately because a plain literal would end at it. Both slashes and
    // the zero byte each become one underscore.
    doc->GetFrameRaw(5)->Name = std::string("a/b\\c") + '\0' + "d";
    TExportOptions options;
    options.NameByFrameName = true;
    options.Extension = ".bmp";
    options.Csv = true;
    options.CsvItems = Items({ecFileName});
    const TExportResult result = ExportFrameFiles(*doc, out, options);

    // The second "walk" gets "_2" instead of replacing the first. With no Prefix set, the table is
    // called just ".csv".
    const std::set<std::string> expected = {"1.bmp",      ".._x.bmp",    "_.bmp", "walk.bmp",
                                            "walk_2.bmp", "a_b_c_d.bmp", ".csv"};
    EXPECT_EQ(FilesIn(out), expected);
    // "../x" taken literally would have landed here, beside the output folder.
    EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{"out"});
    EXPECT_EQ(ImageSize(out + "/walk_2.bmp"), QSize(Side, Side));
    // The table lists the names really used, after replacing and numbering, not the names the
    // frames carry.
    EXPECT_EQ(test::ReadFileBytes(out + "/.csv"),
              "\"File name\"\r\n\"1.bmp\"\r\n\".._x.bmp\"\r\n\"_.bmp\"\r\n"
              "\"walk.bmp\"\r\n\"walk_2.bmp\"\r\n\"a_b_c_d.bmp\"\r\n");
}

TEST(ExportFrames, NumberedFilesWithPrefixAndAlphaPlanes) {
    TempDir dir;
    auto doc = MakeFrames(3);
    TExportOptions options;
    options.Prefix = "run";
    options.Digits = 2;
    // Starting at 9 with two digits crosses from a padded number to one that fills the width: 09,
    // 10, 11.
    options.StartNumber = 9;
    options.Extension = ".png";
    options.AlphaAsBmp = true;
    ExportFrameFiles(*doc, dir.Path(), options);
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"run09.png", "run09_a.bmp", "run10.png",
                                                          "run10_a.bmp", "run11.png", "run11_a.bmp"}));
    // The alpha file is a BMP of the frame's full size, although the pictures themselves are PNG.
    EXPECT_EQ(ImageSize(dir.File("run10_a.bmp")), QSize(Side, Side));
}

TEST(ExportFrames, TrimmingKeepsTheVisiblePartAndItsPlace) {
    TempDir dir;
    auto doc = MakeFrames(2);
    for (int32_t f = 0; f < 2; ++f) {
        TFrame& frame = *doc->GetFrameRaw(f);
        TDIBSurface& s = *frame.Layers->GetLayer(0)->GetSurface();
        s.FillRect(s.GetBounds(), s.ColorToPixel(0xFFFFFF));
        // The right and bottom edges are exclusive, so the visible part is 10 - 3 = 7 wide and 12
        // - 4 = 8 high. Frame 1 gets no such part and is transparent all over.
        if (f == 0) s.FillRect(Rect(3, 4, 10, 12), s.ColorToPixel(0x000000));
        frame.TransColor = static_cast<int32_t>(s.ColorToPixel(0xFFFFFF));
        frame.Layers->Refresh();
        // 35 ms is 3.5 hundredths and 2.1 sixtieths of a second; the table shows both cut down to
        // whole numbers, 3 and 2.
        frame.Delay = 35;
    }
    TExportOptions options;
    options.Trim = true;
    options.Extension = ".bmp";
    options.Csv = true;
    options.CsvItems = Items({ecTransparentColorHex, ecDelay100, ecDelay60, ecX, ecY, ecWidth, ecHeight});
    ExportFrameFiles(*doc, dir.Path(), options);
    EXPECT_EQ(ImageSize(dir.File("1.bmp")), QSize(7, 8));
    // With nothing visible there is nothing to trim to, so the frame keeps its full size and its
    // place at 0, 0.
    EXPECT_EQ(ImageSize(dir.File("2.bmp")), QSize(Side, Side));
    EXPECT_EQ(
        test::ReadFileBytes(dir.File(".csv")),
        "\"Transparent Color(Hex)\",\"Delay(1/100)\",\"Delay(1/60)\",\"X\",\"Y\",\"Width\",\"Height\"\r\n"
        "\"00FFFFFF\",\"3\",\"2\",\"3\",\"4\",\"7\",\"8\"\r\n"
        "\"00FFFFFF\",\"3\",\"2\",\"0\",\"0\",\"16\",\"16\"\r\n");
}

TEST(ExportFrames, FailuresAreReportedWithThePath) {
    TempDir dir;
    auto doc = MakeFrames(2);
    TExportOptions options;
    // A video holds no single frame: it is not offered, and nothing is written.
    options.Extension = ".avi";
    EXPECT_THROW(ExportFrameFiles(*doc, dir.Path(), options), EUnknownFormat);
    // The type has to be refused before the first file is opened.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));

    options.Extension = ".png";
    // Caught by hand rather than with EXPECT_THROW, because the message has to be checked for the
    // path.
    try {
        ExportFrameFiles(*doc, dir.File("missing"), options);
        FAIL() << "a missing folder was written into";
    } catch (const EExportError& e) {
        EXPECT_NE(std::string(e.what()).find(dir.File("missing")), std::string::npos) << e.what();
    }
    // A folder in the way of the second of three files: the first stays, the error names the second,
    // and the CSV is written for every frame, the ones not written without a file name.
    doc = MakeFrames(3);
    options.Csv = true;
    options.CsvItems = Items({ecFileName, ecWidth});
    // A folder with the file's name makes the write fail whatever rights the test runs with, which
    // a read-only file would not.
    std::filesystem::create_directory(dir.File("2.png"));
    try {
        ExportFrameFiles(*doc, dir.Path(), options);
        FAIL() << "a failed write passed silently";
    } catch (const EExportError& e) {
        EXPECT_NE(std::string(e.what()).find(dir.File("2.png")), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("1.png")));
    // The export stops at the first failure and does not go on to the third frame.
    EXPECT_FALSE(std::filesystem::exists(dir.File("3.png")));
    EXPECT_EQ(test::ReadFileBytes(dir.File(".csv")),
              "\"File name\",\"Width\"\r\n\"1.png\",\"16\"\r\n\"\",\"16\"\r\n\"\",\"16\"\r\n");
}

// No export writes over the file it is told to keep (the open document's own), whichever of its files
// would land there, also through a link or another spelling: it says so and writes nothing at all.
TEST(ExportFrames, TheDocumentsOwnFileIsNeverWrittenOver) {
    TempDir dir;
    auto doc = MakeFrames(3);
    std::filesystem::create_directory(dir.File("sub"));
    struct TCase {
        const char* Name;
        int32_t Kind;
        const char* Keep;
        bool Alpha, Csv;
    };
    // Keep is in each case a name that this very export would produce: "3_a.bmp" needs AlphaAsBmp,
    // and "sheet.csv" is the sheet's name with its extension changed.
    const TCase cases[] = {
        {"a frame's file", 0, "2.png", false, false},       {"a frame's alpha", 0, "3_a.bmp", true, false},
        {"the files' table", 0, ".csv", false, true},       {"the sheet", 1, "sheet.png", false, false},
        {"the sheet's table", 1, "sheet.csv", false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Clears what the last case left, since creating the link again would throw if it still
        // existed. "sub" stays because the spelling through "sub/../" needs a real folder.
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            if (entry.path().filename() != "sub") std::filesystem::remove(entry.path());
        const std::string keep = dir.File(c.Keep);
        test::WriteFileBytes(keep, "layered");
        std::filesystem::create_symlink(keep, dir.File("link"));
        // The same file given directly, through a symbolic link and by a roundabout path:
        // comparing the strings would catch only the first.
        for (const std::string& kept : {keep, dir.File("link"), dir.File("sub/../") + c.Keep}) {
            TExportOptions options;
            options.Kind = c.Kind;
            options.Extension = ".png";
            options.AlphaAsBmp = c.Alpha;
            options.Csv = c.Csv;
            options.KeepFile = kept;
            try {
                if (c.Kind == 0)
                    ExportFrameFiles(*doc, dir.Path(), options);
                else
                    ExportFrameSheet(*doc, dir.File("sheet.png"), options);
                // Does not leave the test, so the remaining spellings and cases still run.
                ADD_FAILURE() << "the kept file " << kept << " was not refused";
            } catch (const EExportError& e) {
                // The message must name the file itself, even where KeepFile gave only the link.
                EXPECT_NE(std::string(e.what()).find(c.Keep), std::string::npos) << e.what();
            }
            EXPECT_EQ(test::ReadFileBytes(keep), "layered");
            // "1.png" must be missing too, though it comes before "2.png": all targets are checked
            // before the first write.
            EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{c.Keep, "link", "sub"}));
        }
    }
    // Kept elsewhere, the export goes ahead.
    TExportOptions options;
    options.Extension = ".png";
    // Shares its name with an exported file but lies in another folder, so the whole path has to
    // decide, not the name.
    options.KeepFile = dir.File("sub/1.png");
    EXPECT_EQ(ExportFrameFiles(*doc, dir.Path(), options).Written.size(), 3u);
}

} // namespace
} // namespace vell
