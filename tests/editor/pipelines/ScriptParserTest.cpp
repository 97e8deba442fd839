// The command-script interpreter: splitting, values, loops, the edge cases of the commands, and scripts
// whose files are compared with the pixels they must hold.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "ScriptTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/FrameListEngines.h"
#include "document/FrameListResize.h"
#include "document/LayerOwnKey.h"
#include "editor/pipelines/ScriptParser.h"
#include "formats/GraphicClasses.h"
#include "formats/IcoList.h"
#include "formats/NativeFormat.h"
#include "formats/OpenDispatcher.h"
#include "formats/PipelineServices.h"
#include "platform/Clipboard.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/GreyLevel.h"
#include "raster/RowSplit.h"

namespace vell {
namespace {

using test::LastLogLine;
using test::ReadBack;
using test::TempDir;
using test::TScriptRun;

// One environment serves the whole test program: the Qt application, the graphic classes and the
// file readers are set up once before the first test and taken down in reverse order after the
// last, so a test may load and save without any set-up of its own.
class ScriptEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so both
        // are static: locals would be gone when SetUp returns.
        static int argc = 1;
        static char name[] = "test_editor_pipelines";
        static char* argv[] = {name, nullptr};
        // An application that exists already is used as it is. App then stays null and the reset
        // in TearDown has nothing to destroy.
        if (!QGuiApplication::instance()) App = std::make_unique<QGuiApplication>(argc, argv);
        InitGraphicClasses();
        RegisterFileReaders();
    }
    void TearDown() override {
        // Readers go before the graphic classes, the reverse of SetUp.
        UnregisterFileReaders();
        DoneGraphicClasses();
        // The application is destroyed here, while the program still runs, and not among the
        // static objects at exit.
        App.reset();
    }
    // Owns the application only when SetUp created it.
    std::unique_ptr<QGuiApplication> App;
};
// The constant exists for its initialiser: the call registers the environment before main starts
// the tests. GoogleTest takes ownership of the object and deletes it, so nothing here may do so.
const auto* const Environment = ::testing::AddGlobalTestEnvironment(new ScriptEnvironment);

// Runs the splitter alone, without an interpreter, and returns its fields as they are: quotes that
// enclose a string are still in them.
std::vector<std::string> SplitLine(const std::string& line, char delimiter = ',') {
    script::TTabStrings fields;
    fields.Delimiter = delimiter;
    fields.Split(line);
    return fields.Fields;
}

// The table fixes when a sign is a token of its own. After a value it is an operator ($b-1 gives
// $b, -, 1); after another operator, a comma or the word step it belongs to the number (- -3 gives
// - and -3). Quotes keep such characters inside a name, so a-b.png without them falls into three
// fields. A word that merely begins with "to", as tomato.png does, stays whole.
TEST(ScriptSplit, FieldsAndTokens) {
    struct Case {
        std::string Line;
        std::vector<std::string> Fields;
    } cases[] = {
        {"$x=5", {"$x", "5"}},
        {"$x = 5", {"$x", "=", "5"}},
        {"New,img,64,64,24", {"New", "img", "64", "64", "24"}},
        {"Fill,img , 1  ", {"Fill", "img", "1"}},
        // A blank ends the command name, so a blank before the first comma leaves an empty field.
        {"Fill ,img", {"Fill", "", "img"}},
        {"$a = 1 - -3", {"$a", "=", "1", "-", "-3"}},
        {"$a = $b-1", {"$a", "=", "$b", "-", "1"}},
        {"Fill,img,-1", {"Fill", "img", "-1"}},
        {"For $i = 3 to 1 step -1", {"For", "$i", "=", "3", "to", "1", "step", "-1"}},
        {"Load,img,tomato.png", {"Load", "img", "tomato.png"}},
        {"Save,img,\"a-b+c.png\"", {"Save", "img", "\"a-b+c.png\""}},
        {"Load,img,a-b.png", {"Load", "img", "a", "-", "b.png"}},
        {"$s = IntToStr($n, 4)", {"$s", "=", "IntToStr($n, 4)"}},
        {"$s = a ++ b", {"$s", "=", "a", "++", "b"}},
        {"Fill,img,1,,2", {"Fill", "img", "1", "", "2"}},
        {"DrawText,img,\"say \\\"hi\\\", x\"", {"DrawText", "img", "\"say \"hi\", x\""}},
    };
    // The script line is the failure message, since the cases have no names.
    for (const Case& c : cases)
        EXPECT_EQ(SplitLine(c.Line), c.Fields) << c.Line;
    // The loop pre-pass splits at TABs, so the joined copy splits back into the same fields.
    EXPECT_EQ(SplitLine("ForLoop\t$i\t=\t1\tto\t3", ','),
              (std::vector<std::string>{"ForLoop", "$i", "=", "1", "to", "3"}));
}

// Names of images and variables ignore case (New,a then New,A fails), array indexes run from 0
// (Dim $a[2] has no $a[2]), and a bad line ends the run with code 1. In the Fit of a full image
// the two later fills leave only pixel 0,0 in the first colour, so there is no edge to cut and the
// command still succeeds. A Copy may reach past its source: 4 pixels from 6 end at 10 in an image
// 8 wide.
TEST(ScriptRun, EdgeCasesEndAsTheyMust) {
    struct Case {
        const char* Name;
        std::string Script;
        int Code;
        std::string LogLine;
    } cases[] = {
        {"no blanks around =", "$x=5\n", 1, "Invalid command at line 1"},
        {"unknown command", "\n; comment\nFrobnicate,1\n", 1, "Invalid command at line 3"},
        {"New too wide", "New,a,10001,10,24\n", 1, "Command Error at line 1"},
        {"New 32 bits", "New,a,10,10,32\n", 1, "Command Error at line 1"},
        {"New twice", "New,a,4,4,24\nNew,A,4,4,24\n", 1, "Command Error at line 2"},
        {"Pass of 3", "Pass,abc\n", 1, "Command Error at line 1"},
        {"Pass empty and 4", "Pass,\"\"\nPass,abcd\nPass,\"\"\n", 0, "Succeeded"},
        {"For down without step", "Dim $i\nFor $i = 3 to 1\nNext $i\n", 1, "Command Error at line 2"},
        {"a loop test has its For's line", "Dim $i\nFor $i = 1 to 1\nFor $j = 1 to 1\n", 1,
         "Command Error at line 3"},
        {"two For lines above", "Dim $i\nDim $j\nFor $i = 1 to 1\nFor $j = 1 to 1\nBogus,1\n", 1,
         "Invalid command at line 5"},
        {"no Next for a finished loop", "Dim $i\nFor $i = 1 to 2\n$i = 5\nForLoop $i\nBogus\n", 1,
         "Command Error at line 4: The loop has no Next: $i"},
        {"division by zero", "Dim $x\n$x = 1 / 0\n", 1, "Command Error at line 2"},
        {"remainder by zero", "Dim $x\n$x = 1 % 0\n", 1, "Command Error at line 2"},
        {"overflow", "Dim $x\n$x = 2147483647 + 1\n", 1, "Command Error at line 2"},
        {"INT_MIN / -1", "Dim $x\n$x = -2147483648 / -1\n", 1, "Command Error at line 2"},
        {"product overflow", "Dim $x\n$x = 65536 * 65536\n", 1, "Command Error at line 2"},
        {"not a number", "Dim $x\n$x = a + 1\n", 1, "Command Error at line 2"},
        {"huge Dim", "Dim $a[99999999]\n", 1, "Command Error at line 1"},
        {"Dim twice", "Dim $a\nDim $A\n", 1, "Command Error at line 2"},
        {"unknown variable", "Dim $x\n$x = $y\n", 1, "Error at line 2: Not found a variable"},
        {"index outside", "Dim $a[2]\n$a[2] = 1\n", 1, "Error at line 2: Invalid index"},
        {"bad array", "Dim $a[2]\n$a[1 = 1\n", 1, "Error at line 2"},
        {"unterminated string", "Dim $a\n$a = \"abc\n", 1, "Error at line 2: Invalid string value"},
        {"corner words are case-sensitive", "New,a,2,2,24\nSetBGColor,a,tl\n", 1, "Error at line 2"},
        {"corner word", "New,a,2,2,24\nSetBGColor,a,TL\n", 0, "Succeeded"},
        {"Next of another loop", "Dim $i\nDim $j\nFor $i = 1 to 2\nNext $j\n", 1, "Command Error at line 4"},
        {"Copy of no width", "New,a,8,8,24\nNew,b,8,8,24\nCopy,a,0,0,0,4,b,6,6\n", 1,
         "Command Error at line 3"},
        {"Stretch from no height", "New,a,8,8,24\nNew,b,8,8,24\nStretch,a,0,0,4,4,b,0,0,4,0,0\n", 1,
         "Command Error at line 3"},
        {"Copy from past the source", "New,a,8,8,24\nNew,b,8,8,24\nCopy,a,0,0,4,4,b,6,6\n", 0, "Succeeded"},
        {"Stretch of a huge size", "New,a,8,8,24\nNew,b,8,8,24\nStretch,a,0,0,70000,70000,b,0,0,8,8,0\n", 1,
         "Command Error at line 3"},
        {"ColorDepth of 1 colour", "New,a,8,8,24\nColorDepth,a,8,1,0\n", 1, "Command Error at line 2"},
        {"Trim outside", "New,a,8,8,24\nTrim,a,4,4,5,4\n", 1, "Command Error at line 2"},
        {"RemoveEdge all gone", "New,a,8,8,24\nRemoveEdge,a,0,4,0,4\n", 1, "Command Error at line 2"},
        {"RemoveEdge of nothing", "New,a,8,8,24\nRemoveEdge,a,0,0,0,0\n", 0, "Succeeded"},
        {"Fit of a full image", "New,a,4,4,24\nFill,a,0\nFill,a,0xFF,1,0,3,4\nFill,a,0xFF,0,1,1,3\nFit,a\n",
         0, "Succeeded"},
        {"Fit of a transparent image", "New,a,4,4,24\nFillAlpha,a,0\nFit,a\n", 1, "Command Error at line 3"},
        {"Load of a missing file", "Load,a,missing.png\n", 1, "Command Error at line 1"},
        {"Load of a broken file", "Load,a,job.txt\n", 1, "Command Error at line 1"},
        {"Save into a missing folder", "New,a,2,2,24\nSave,a,nofolder/x.png\n", 1, "Command Error at line 2"},
        {"Greyscale of no image", "Greyscale,a\n", 1, "Command Error at line 1"},
        {"Greyscale to a bad depth", "New,a,2,2,24\nGreyscale,a,7\n", 1, "Command Error at line 2"},
        {"PasteNew without a name", "PasteNew,\n", 1, "Command Error at line 1"},
        {"Path to a missing folder", "Path,\"/no/such/folder\"\n", 1, "Command Error at line 1"},
        {"current layer out of range", "New,a,2,2,24\nSetLayer,a,3\nFill,a,0\n", 1,
         "Command Error at line 3"},
    };
    for (const Case& c : cases) {
        // A new run for each case, so variables and images of one script are unknown to the next.
        TScriptRun run(c.Script);
        EXPECT_EQ(run.Code, c.Code) << c.Name;
        EXPECT_NE(run.Log.find(c.LogLine), std::string::npos) << c.Name << ": " << run.Log;
    }
}

// One script fills a variable for each rule, and the checks below read them after the run. A
// failing line would end the script early and leave the later variables undeclared, which is why
// the exit code is asserted first.
TEST(ScriptRun, ValuesVariablesAndLoops) {
    TScriptRun run("Dim $a[] = 1, 2, 3\n"
                   "Dim $b[2] = x, y, z\n"
                   "Dim $q\n$q = 7 / 2\n"
                   "Dim $r\n$r = -7 % 2\n"
                   "Dim $k\n$k = \"1-2\" ++ 3\n"
                   "Dim $n\n$n = 42\n"
                   "Dim $s\n$s = IntToStr($n, 4)\n"
                   "Dim $w\n$w = IntToStr($n, 100000)\n"
                   "Dim $len\n$len = Length($a)\n"
                   "Dim $hi\n$hi = High($b)\n"
                   "Dim $bs\n$bs = \"a\\\\\\\\b\"\n"
                   "Dim $hex\n$hex = 0x1F\n$hex = $hex + 0\n"
                   "New,img,12,34,8\nDim $wd\n$wd = img.width\nDim $bpp\n$bpp = IMG.BPP\n"
                   "Dim $down\n$down = \"\"\n"
                   "Dim $i\nFor $i = 3 to 1 step -1\n$down = $down ++ $i\nNext $i\n"
                   "Dim $once\n$once = 0\n"
                   "For $i = 5 to 5 step 0\n$once = $once + 1\nNext $i\n"
                   "Dim $sum\n$sum = 0\nDim $x\nDim $y\n"
                   "For $x = 1 to 3\nFor $y = 1 to 2\n$sum = $sum + $y\nNext $y\nNext $x\n");
    ASSERT_EQ(run.Code, 0) << run.Log;
    // Empty brackets take the length from the values given.
    EXPECT_EQ(run.Parser.Vars.Find("$a")->Length(), 3);
    EXPECT_EQ(run.Var("$a", 2), "3");
    // A stated length wins over the number of values: $b[2] takes x and y, and z is dropped.
    EXPECT_EQ(run.Parser.Vars.Find("$b")->Length(), 2);
    EXPECT_EQ(run.Var("$b", 1), "y");
    // Division is of whole numbers and cuts the fraction: 7 / 2 is 3.
    EXPECT_EQ(run.Var("$q"), "3");
    // The remainder has the sign of the dividend: -7 = 2 * -3 - 1.
    EXPECT_EQ(run.Var("$r"), "-1");
    // "++" joins the texts without converting them.
    EXPECT_EQ(run.Var("$k"), "1-23");
    // The second argument of IntToStr is a least width, filled with zeros on the left.
    EXPECT_EQ(run.Var("$s"), "0042");
    // The width is capped: 100000 digits are asked for and 64 come back.
    EXPECT_EQ(run.Var("$w").size(), 64u);
    EXPECT_EQ(run.Var("$len"), "3");
    // High is the last index, one less than the length: 1 for the two entries of $b.
    EXPECT_EQ(run.Var("$hi"), "1");
    // The C++ literal puts four backslashes into the script. The splitter makes two of them and
    // the string reader one.
    EXPECT_EQ(run.Var("$bs"), "a\\b");
    // Arithmetic writes its result in decimal, so adding 0 turns 0x1F into 31.
    EXPECT_EQ(run.Var("$hex"), "31");
    EXPECT_EQ(run.Var("$wd"), "12");
    // The script asks for IMG.BPP although the image was made as img: image and property names
    // ignore case too.
    EXPECT_EQ(run.Var("$bpp"), "8");
    // Both ends of a loop are included, also when it counts down: 3, 2, 1 joined as text.
    EXPECT_EQ(run.Var("$down"), "321");
    // A step of 0 is accepted when the two ends are equal, and the body then runs once instead of
    // for ever.
    EXPECT_EQ(run.Var("$once"), "1");
    // The inner loop starts afresh in each pass of the outer one: 3 * (1 + 2) = 9.
    EXPECT_EQ(run.Var("$sum"), "9");
}

TEST(ScriptRun, CrLfAndCrAloneEachEndALine) {
    for (const std::string end : {"\n", "\r\n", "\r"}) {
        TScriptRun run("Dim $n" + end + "$n = 1" + end + "$n = $n + 1" + end + end + "Bogus" + end);
        // The message is the code of the last character: 10 stands for both LF and CR LF, 13 for
        // CR alone.
        EXPECT_EQ(run.Code, 1) << int(end.back());
        EXPECT_EQ(run.Log, "Invalid command at line 5") << int(end.back());
        EXPECT_EQ(run.Var("$n"), "2") << int(end.back());
    }
    // Three kinds of line end in one script, a byte order mark before the first word and no line
    // end after the last. The literal is in two pieces because D is a hexadecimal digit and would
    // otherwise be read as part of the escape \xBF.
    TScriptRun mixed("\xEF\xBB\xBF" "Dim $n\r\n$n = 1\r$n = $n + 1\nBogus");
    EXPECT_EQ(mixed.Log, "Invalid command at line 4");
    EXPECT_EQ(mixed.Var("$n"), "2");
}

// The step past the last value would leave the 32-bit range, so a loop has to find out that it is
// done without storing that step. From 2147483640 by 5 the body sees 2147483640 and 2147483645;
// the next value, 2147483650, does not fit. A counter that wrapped round would be below the end
// again and the loop would go on.
TEST(ScriptRun, LoopsThatReachTheEndsOf32BitsFinish) {
    // Runs and Last are text because variables are compared as text.
    const struct {
        const char* Loop;
        const char* Runs;
        const char* Last;
    } cases[] = {
        {"For $i = 2147483645 to 2147483647", "3", "2147483647"},
        {"For $i = -2147483646 to -2147483648 step -1", "3", "-2147483648"},
        {"For $i = 2147483640 to 2147483647 step 5", "2", "2147483645"},
        {"For $i = -2147483648 to 2147483647 step 2147483647", "3", "2147483646"},
        {"For $i = 2147483647 to 2147483647", "1", "2147483647"},
    };
    for (const auto& c : cases) {
        // $n counts the passes of the body. The Dim after Next gives the finished loop a line to
        // go on to.
        TScriptRun run(std::string("Dim $i\nDim $n\n$n = 0\n") + c.Loop + "\n$n = $n + 1\nNext $i\nDim $after\n");
        EXPECT_EQ(run.Code, 0) << c.Loop << ": " << run.Log;
        EXPECT_EQ(run.Var("$n"), c.Runs) << c.Loop;
        // The variable keeps the last value the body saw: one step more does not exist.
        EXPECT_EQ(run.Var("$i"), c.Last) << c.Loop;
    }
}

// Two scripts of extreme size: 15000 loops open at the same time, and one line of about one and a
// half million characters. Code that recurses for each loop or copies the rest of the line for
// each character would show here.
TEST(ScriptRun, DeeplyNestedLoopsAndLongLinesRun) {
    constexpr int Depth = 15000;
    std::string nested;
    for (int i = 0; i < Depth; ++i)
        nested += "Dim $v" + std::to_string(i) + "\n";
    // The counter is declared after the loop variables and before the first For, so it is set to 0
    // only once.
    nested += "Dim $n\n$n = 0\n";
    // From 1 to 2 by 5 is a single pass, and only the two innermost loops step by 1 and run twice.
    // The body thus runs 2 * 2 = 4 times; two passes at each level would never end.
    for (int i = 0; i < Depth; ++i)
        nested += "For $v" + std::to_string(i) + " = 1 to 2 step " + (i < Depth - 2 ? "5" : "1") + "\n";
    nested += "$n = $n + 1\n";
    // Loops close from the inside out, as a Next must name the loop that is open last. The comma
    // after Next and the capital V are accepted forms of the same command and variable.
    for (int i = Depth - 1; i >= 0; --i)
        nested += "Next,$V" + std::to_string(i) + "\n";
    // Stands behind the outermost Next and must run exactly once: 4 + 100 = 104. Any other total
    // means that a Next went to the wrong line.
    nested += "$n = $n + 100\n";
    TScriptRun loops(nested);
    EXPECT_EQ(loops.Code, 0) << loops.Log;
    EXPECT_EQ(loops.Var("$n"), "104");

    // Escaped quotes are halved by the splitter, backslashes by the splitter and the string reader.
    constexpr size_t Half = 250000;
    std::string text;
    // Each round adds a backslash and a quote, two characters that become one quote.
    for (size_t i = 0; i < Half; ++i)
        text += "\\\"";
    // Each round adds four backslashes, which become one in the variable, so the value ends up
    // with 250000 quotes and then 250000 backslashes.
    for (size_t i = 0; i < Half; ++i)
        text += "\\\\\\\\";
    TScriptRun line("Dim $s\n$s = \"" + text + "\"\n");
    ASSERT_EQ(line.Code, 0) << line.Log;
    EXPECT_EQ(line.Var("$s"), std::string(Half, '"') + std::string(Half, '\\'));
}

// The line splits into $j, =, 1, -, 2, ++ and 3. An assignment takes a single value or two values
// with one operator between them; a second operator is an error and is not worked out from left to
// right.
TEST(ScriptRun, SevenFieldAssignmentIsACommandError) {
    TScriptRun run("Dim $j\n$j = 1 - 2 ++ 3\n");
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Log.find("Command Error at line 2"), std::string::npos);
}

// The first script builds an 8 x 4 picture in which each command leaves its own mark. Draw puts
// src on columns 0 to 3, Copy takes the 2 x 2 corner at 2,2 of src to columns 4 and 5 of the upper
// rows, and Stretch blows a 1 x 2 piece up to columns 6 and 7 over the full height. What remains,
// columns 4 and 5 of the lower rows, keeps the first fill of dst.
TEST(ScriptFiles, WrittenPixelsAreTheExpectedOnes) {
    TScriptRun run(
        "New,src,4,4,24\n"
        "Fill,src,0x000000\n"
        "Fill,src,0x0000FF,0,0,2,2\n"
        "Fill,src,0x00FF00,2,2,2,2\n"
        "New,dst,8,4,24\n"
        "Fill,dst,0xFF0000\n"
        "Draw,dst,0,0,src\n"
        "Copy,dst,4,0,2,2,src,2,2\n"
        "Stretch,dst,6,0,2,4,src,0,0,1,2,0\n"
        "Save,dst,out.bmp\nSave,dst,out.png\nSave,dst,out.tga\nSave,dst,out.tif\nSave,dst,out.vel\n"
        "Load,back,out.vel\nSave,back,back.bmp\n"
        "New,cut,8,8,24\nFill,cut,0xFFFFFF\nFill,cut,0x000000,2,3,3,2\nFit,cut\nSave,cut,cut.bmp\n"
        "New,edge,8,8,24\nRemoveEdge,edge,1,2,3,4\nSave,edge,edge.bmp\n"
        "New,five,2,2,24\nFill,five,0x123456,1,1\n");
    ASSERT_EQ(run.Code, 0) << run.Log;
    // Five fields: x and y alone fill the whole layer.
    TDIBSurface& five = *run.Stack("five").GetLayer(0)->GetSurface();
    EXPECT_EQ(five.GetPixel(0, 0), 0x123456u);
    EXPECT_EQ(five.GetPixel(1, 1), 0x123456u);
    // Pixels as colour values $00BBGGRR: blue raw 0x0000FF reads back with blue 255.
    auto at = [](TDIBSurface& s, int x, int y) {
        uint8_t r, g, b;
        s.PixelToRGB(s.GetPixel(x, y), r, g, b);
        return (b << 16) | (g << 8) | r;
    };
    // These are colour values and not the script's raw pixels: 0xFF0000 means blue here, while the
    // same number in a Fill of the script gives red.
    const int blue = 0xFF0000, green = 0x00FF00, black = 0, red = 0x0000FF;
    const int expected[4][8] = {
        {blue, blue, black, black, green, green, blue, blue},
        {blue, blue, black, black, green, green, blue, blue},
        {black, black, green, green, red, red, blue, blue},
        {black, black, green, green, red, red, blue, blue},
    };
    // out.vel is missing from the list because it is checked through back.bmp, which the script
    // saved after loading it.
    for (const char* name : {"out.bmp", "out.png", "out.tga", "out.tif", "back.bmp"}) {
        auto image = ReadBack(run.Dir.File(name));
        // The sizes are asserted, so the pixel loops do not run over a picture of the wrong size.
        ASSERT_EQ(image->Width, 8) << name;
        ASSERT_EQ(image->Height, 4) << name;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(at(*image, x, y), expected[y][x]) << name << " " << x << "," << y;
    }
    // Fit cuts the white border away down to the black block of 3 x 2 that was filled at 2,3.
    auto cut = ReadBack(run.Dir.File("cut.bmp"));
    EXPECT_EQ(cut->Width, 3);
    EXPECT_EQ(cut->Height, 2);
    // The first and third numbers come off the height, the second and fourth off the width: 8 - (1
    // + 3) = 4 rows and 8 - (2 + 4) = 2 columns.
    auto edge = ReadBack(run.Dir.File("edge.bmp"));
    EXPECT_EQ(edge->Width, 2);
    EXPECT_EQ(edge->Height, 4);
}

// The loop draws 16 columns in the colours 0 to 15, as many as 4 bits can index. The ColorDepth
// line asks for 300 colours, more than that depth holds, and must still succeed.
TEST(ScriptFiles, DepthConversionAlphaAndPalette) {
    TScriptRun run("New,img,16,16,24\nDim $x\n"
                   "For $x = 0 to 15\nFill,img,$x,$x,0,1,16\nNext $x\n"
                   "ColorDepth,img,4,300,1\nSave,img,four.bmp\n"
                   "New,a,4,4,24\nFillAlpha,a,128\nNew,m,4,4,24\nFill,m,0xFFFFFF\nCopyA,a,0,0,2,2,m,0,0\n"
                   "New,p,4,4,8\n");
    ASSERT_EQ(run.Code, 0) << run.Log;
    TFastLayerList& img = run.Stack("img");
    EXPECT_EQ(img.GetBpp(), 4);
    TDIBSurface& alpha = *run.Stack("a").GetLayer(0)->GetSurface()->AlphaPlane;
    // CopyA takes the white 2 x 2 corner of m into the alpha plane, so 0,0 becomes 255 and 3,3,
    // outside the copied part, keeps the 128 of FillAlpha.
    EXPECT_EQ(alpha.GetPixel(0, 0), 255u);
    EXPECT_EQ(alpha.GetPixel(3, 3), 128u);
    EXPECT_TRUE(run.Stack("a").GetLayer(0)->HasAlpha());
    std::ifstream bmp(run.Dir.File("four.bmp"), std::ios::binary);
    // The bit depth of a BMP is at offset 28: 14 bytes of file header and 14 into the info header.
    // The buffer starts as zeros, so a file that could not be read fails the check below.
    char header[30] = {};
    bmp.read(header, sizeof header);
    EXPECT_EQ(header[28], 4);
}

// The colour of a pixel is built as x * 524288 + y * 2048 + (255 - x), which puts 8x, 8y and 255 -
// x into three separate bytes: x = 1 and y = 2 give 0x0810FE. No two pixels share a colour. The
// script needs several assignments for it because each takes only one operator.
TEST(ScriptFiles, ColorDepthKeepsToTheColourCount) {
    // A 32 x 32 gradient of 1024 colours.
    const std::string gradient =
        "New,g,32,32,24\nDim $x\nDim $y\nDim $c\nDim $d\n"
        "For $x = 0 to 31\nFor $y = 0 to 31\n"
        "$c = $x * 524288\n$d = $y * 2048\n$c = $c + $d\n$d = 255 - $x\n$c = $c + $d\n"
        "Fill,g,$c,$x,$y,1,1\nNext $y\nNext $x\n";
    struct Case {
        const char* Line;
        int32_t Depth;
        int32_t Colors;
    };
    // Image names are given with and without quotes, and the colour count may be below what the
    // depth allows: 5 colours at 4 bits, where 16 would fit.
    for (const Case& c : {Case{"ColorDepth,\"g\",8,16,0", 8, 16}, Case{"ColorDepth,\"g\",8,16,1", 8, 16},
                          Case{"ColorDepth,g,8,2,0", 8, 2}, Case{"ColorDepth,g,4,5,1", 4, 5}}) {
        SCOPED_TRACE(c.Line);
        TScriptRun run(gradient + c.Line + "\n");
        ASSERT_EQ(run.Code, 0) << run.Log;
        EXPECT_EQ(run.Stack("g").GetBpp(), c.Depth);
        // Counts the colours that the pixels use, not the entries of the palette.
        const int32_t used = run.Stack("g").GetLayer(0)->GetSurface()->CountColors();
        EXPECT_LE(used, c.Colors);
        // The lower bound rules out a picture that was flattened to a single colour, which would
        // meet the upper one.
        EXPECT_GE(used, 2);
    }
}

// PasteNew reads the system clipboard, so the test puts its own bitmap there before the script
// starts.
TEST(ScriptFiles, GreyscaleAndPasteNew) {
    // A bitmap on the clipboard for PasteNew: 3 x 2, 24 bits.
    TDIBSurface clip;
    clip.SetSwappable(false);
    clip.SetSize(3, 2, 24);
    clip.FillRect(clip.GetBounds(), 0x102030);
    uint16_t format = 0;
    std::vector<uint8_t> block;
    clip.SaveToClipboardFormat(format, block);
    ClipboardSetData({{ClipFormatDIB, block}});
    // Image g has two columns of one colour and two of another, so one pixel from each half shows
    // both greys.
    TScriptRun run("New,g,4,4,24\nFill,g,0x0000FF\nFill,g,0x00FF00,2,0,2,4\nGreyscale,g\n"
                   "New,h,4,4,24\nFill,h,0x0000FF\nGreyscale,h,8\n"
                   "PasteNew,p\nPasteNew,p\n");
    // The second PasteNew names an image that exists: its line fails, the others ran.
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Log.find("Command Error at line 9"), std::string::npos) << run.Log;
    TDIBSurface& g = *run.Stack("g").GetLayer(0)->GetSurface();
    uint8_t r, gr, b;
    g.PixelToRGB(g.GetPixel(0, 0), r, gr, b);
    EXPECT_TRUE(r == gr && gr == b) << int(r) << " " << int(gr) << " " << int(b);
    uint8_t r2, g2, b2;
    g.PixelToRGB(g.GetPixel(3, 3), r2, g2, b2);
    EXPECT_TRUE(r2 == g2 && g2 == b2);
    // Equal channels alone would also be true of a picture painted in one grey; the two colours
    // must stay distinguishable.
    EXPECT_NE(r, r2) << "red and green give different greys";
    EXPECT_EQ(run.Stack("h").GetBpp(), 8);
    TFastLayerList& p = run.Stack("p");
    EXPECT_EQ(p.GetWidth(), 3);
    EXPECT_EQ(p.GetHeight(), 2);
    // The colour went through the clipboard block and back unchanged.
    EXPECT_EQ(p.GetLayer(0)->GetSurface()->GetPixel(1, 1), 0x102030u);
}

// Greyscale at 24 bits greys each layer where it is and gives what greying the layers and then converting
// the document to 24 bits gave: pixels, alpha planes, transparent colours and composites. A document with
// a layer of another size than its frame is left to the conversion, which brings the layer to that size.
TEST(ScriptFiles, GreyscaleAt24BitsMatchesGreyingThenConverting) {
    // The odd pass checks only that the fast path refuses such a document; the other pass compares
    // whole documents.
    for (const bool odd : {false, true}) {
        SCOPED_TRACE(odd ? "a layer of another size" : "layers of the frame's size");
        if (odd) {
            TFrameList doc;
            TFastLayerList& stack = *doc.AddFrame(false)->Layers;
            stack.SetSize(8, 6, 24);
            stack.AddLayer(true, false);
            TDIBSurface& s = *stack.GetLayer(1)->GetSurface();
            // Only the surface gets the new size, so the layer is 5 x 9 in a frame of 8 x 6.
            s.SetSize(5, 9, 24);
            s.FillRect(s.GetBounds(), 0x0000FF);
            EXPECT_FALSE(GreyscaleFrameListInPlace24(doc));
            // A refusal must come before the first pixel is changed, because the conversion then
            // starts from these same pixels.
            EXPECT_EQ(s.GetPixel(2, 2), 0x0000FFu);
            continue;
        }
        TempDir source;
        TFrameList doc;
        // The fixed seed makes the random pictures the same in each run.
        std::mt19937 rng(11);
        for (int32_t f = 0; f < 3; ++f) {
            TFrame& frame = *doc.AddFrame(false);
            TFastLayerList& stack = *frame.Layers;
            // The size is set on the first frame only; the loops below take width and height from
            // the surface they fill.
            if (f == 0) stack.SetSize(41, 23, 24);
            stack.AddLayer(true, false);
            for (int32_t k = 0; k < 2; ++k) {
                TFastLayer& layer = *static_cast<TFastLayer*>(stack.GetLayer(k));
                TDIBSurface& s = *layer.Surface;
                for (int32_t y = 0; y < s.Height; ++y)
                    for (int32_t x = 0; x < s.Width; ++x)
                        s.SetPixel(x, y, rng() & 0xFFFFFF);
                // Only the upper layer has an alpha plane and a key of its own, so layers with and
                // without them go through the same run.
                if (k == 1) {
                    s.CreateAlpha();
                    for (int32_t y = 0; y < s.Height; ++y)
                        for (int32_t x = 0; x < s.Width; ++x)
                            s.AlphaPlane->SetPixel(x, y, uint32_t((x * 5 + y * 9) & 0xFF));
                    // The key is the value of a pixel in the layer, so at least one pixel is
                    // certain to match it.
                    TLayerOwnKey::Set(layer, static_cast<int32_t>(s.GetPixel(3, 4)));
                }
            }
            // The last frame has a transparent colour taken from a real pixel. The others have -1,
            // which no 24-bit pixel value equals.
            frame.TransColor = f == 2 ? int32_t(stack.GetLayer(0)->GetSurface()->GetPixel(1, 1)) : -1;
            // The pixels were written straight into the surfaces, so the stack is marked as
            // changed by hand before Refresh.
            stack.Changed = true;
            stack.Refresh();
        }
        // Both ways start from this one file, so a difference can only come from the greying and
        // not from how the document was built.
        SaveNativeToFile(doc, source.File("deep.vel"), 0, 0, 0);
        TScriptRun run("Load,a," + source.File("deep.vel") + "\nGreyscale,a,24\n");
        ASSERT_EQ(run.Code, 0) << run.Log;
        // What the command did before: every layer greyed (the pixels of a key kept apart), then the
        // document converted to 24 bits.
        TFrameList expected;
        TSaveOption options;
        expected.LoadFromFile(source.File("deep.vel"), options, {}, false);
        GreyscaleFrameList(expected, false, true, {});
        ConvertFrameListColorDepth(expected, 2, 24, 255, false);
        // The parser keeps its images after the run, which lets the test look at the document
        // itself instead of a saved copy.
        TFrameList& got = *run.Parser.Images.Find("a")->Document;
        ASSERT_EQ(got.Count(), 3);
        for (int32_t f = 0; f < 3; ++f) {
            TFastLayerList& a = *got.GetFrameRaw(f)->Layers;
            TFastLayerList& b = *expected.GetFrameRaw(f)->Layers;
            EXPECT_EQ(got.GetFrameRaw(f)->TransColor, expected.GetFrameRaw(f)->TransColor);
            ASSERT_EQ(a.Count(), b.Count());
            // Index -1 stands for the composite, so it goes through the same size and pixel checks
            // as the layers.
            for (int32_t k = -1; k < a.Count(); ++k) {
                SCOPED_TRACE("frame " + std::to_string(f) + " layer " + std::to_string(k));
                TDIBSurface& sa = k < 0 ? *a.Composite->Surface : *a.GetLayer(k)->GetSurface();
                TDIBSurface& sb = k < 0 ? *b.Composite->Surface : *b.GetLayer(k)->GetSurface();
                // Depth and size come first because the comparison below counts three bytes for a
                // pixel and reads both surfaces with the measures of one.
                ASSERT_EQ(sa.BitCount, 24);
                ASSERT_EQ(sa.Width, sb.Width);
                ASSERT_EQ(sa.Height, sb.Height);
                ASSERT_EQ(sb.BitCount, 24);
                // Row by row: the padding of fresh rows is not a pixel.
                auto same = [](TDIBSurface& x, TDIBSurface& y, int64_t bytes) {
                    for (int32_t row = 0; row < x.Height; ++row)
                        if (std::memcmp(x.GetScanLineReadOnly(row), y.GetScanLineReadOnly(row), size_t(bytes)) != 0)
                            return false;
                    return true;
                };
                // 41 pixels are 123 bytes, while a DIB row is padded to 124; the last byte is left
                // out.
                EXPECT_TRUE(same(sa, sb, int64_t(sa.Width) * 3));
                // Keys and alpha planes are compared for the real layers only.
                if (k < 0) continue;
                EXPECT_EQ(TLayerOwnKey::Get(*a.GetLayer(k)), TLayerOwnKey::Get(*b.GetLayer(k)));
                // The negation turns each pointer into a yes or no: both have a plane or neither
                // has.
                ASSERT_EQ(!sa.AlphaPlane, !sb.AlphaPlane);
                if (sa.AlphaPlane) {
                    EXPECT_TRUE(same(*sa.AlphaPlane, *sb.AlphaPlane, sa.Width));
                }
            }
        }
    }
}

// Greyscale to 8 bits of a deep document gives what greying at 24 bits and then converting to 8 bits
// gives: the same palette (greys in the order the frames and layers meet them), indexes, transparent
// colours and alpha planes, with the rows split into bands on any number of threads.
TEST(ScriptFiles, GreyscaleTo8BitsMatchesGreyingThenConverting) {
    // Image a is greyed to 8 bits in one command; image b is greyed at 24 bits and then reduced by
    // ColorDepth to 256 colours. Both are loaded from the same file, so they have to agree layer
    // by layer.
    TempDir source;
    TFrameList doc;
    std::mt19937 rng(7);
    for (int32_t f = 0; f < 3; ++f) {
        TFrame& frame = *doc.AddFrame(false);
        TFastLayerList& stack = *frame.Layers;
        if (f == 0) stack.SetSize(40, 30, 24);
        stack.AddLayer(true, false);
        for (int32_t k = 0; k < 2; ++k) {
            TFastLayer& layer = *static_cast<TFastLayer*>(stack.GetLayer(k));
            TDIBSurface& s = *layer.Surface;
            // Few colours at the top, so that later rows and later bands bring new greys.
            for (int32_t y = 0; y < s.Height; ++y)
                for (int32_t x = 0; x < s.Width; ++x)
                    s.SetPixel(x, y, s.ColorToPixel(int32_t(rng() % (y < 10 ? 4u : 0x1000000u))));
            if (k == 1) {
                s.CreateAlpha();
                for (int32_t y = 0; y < s.Height; ++y)
                    for (int32_t x = 0; x < s.Width; ++x)
                        s.AlphaPlane->SetPixel(x, y, uint32_t((x * 7 + y * 3) & 0xFF));
                // This key pixel is in row 20, among the many colours below the tenth row, so its
                // grey is not bound to be one of the first met.
                TLayerOwnKey::Set(layer, static_cast<int32_t>(s.GetPixel(5, 20)));
            }
        }
        stack.Changed = true;
        stack.Refresh();
    }
    SaveNativeToFile(doc, source.File("deep.vel"), 0, 0, 0);
    // The threshold is shared by the whole program. At 1 even these small pictures are split into
    // bands; the old value is put back before the first assertion, since a failed ASSERT leaves
    // the test at once and later tests would run with the changed value.
    const int64_t threshold = RasterSplitThreshold();
    SetRasterSplitThreshold(1);
    TScriptRun run("Load,a," + source.File("deep.vel") + "\nLoad,b," + source.File("deep.vel") +
                   "\nGreyscale,a,8\nGreyscale,b,24\nColorDepth,b,8,256,0\n");
    SetRasterSplitThreshold(threshold);
    ASSERT_EQ(run.Code, 0) << run.Log;
    for (int32_t f = 0; f < 3; ++f) {
        TFastLayerList& a = run.Stack("a", f);
        TFastLayerList& b = run.Stack("b", f);
        ASSERT_EQ(a.Count(), b.Count());
        for (int32_t k = 0; k < a.Count(); ++k) {
            SCOPED_TRACE("frame " + std::to_string(f) + " layer " + std::to_string(k));
            TDIBSurface& sa = *a.GetLayer(k)->GetSurface();
            TDIBSurface& sb = *b.GetLayer(k)->GetSurface();
            ASSERT_EQ(sa.BitCount, 8);
            ASSERT_EQ(sb.BitCount, 8);
            // The tables must match entry by entry and not just as sets of greys; only then does
            // comparing the raw indexes mean anything.
            EXPECT_EQ(0, std::memcmp(sa.ColorTable.data(), sb.ColorTable.data(), sizeof sa.ColorTable));
            // Whole buffers can be compared here: rows of 40 pixels fill a multiple of four bytes
            // at 8 bits, so there is no padding with chance contents.
            EXPECT_EQ(0, std::memcmp(sa.GetPBitsReadOnly(), sb.GetPBitsReadOnly(), size_t(sa.Size)));
            EXPECT_EQ(TLayerOwnKey::Get(*a.GetLayer(k)), TLayerOwnKey::Get(*b.GetLayer(k)));
            ASSERT_EQ(!sa.AlphaPlane, !sb.AlphaPlane);
            if (sa.AlphaPlane) {
                EXPECT_EQ(0, std::memcmp(sa.AlphaPlane->GetPBitsReadOnly(), sb.AlphaPlane->GetPBitsReadOnly(),
                                         size_t(sa.AlphaPlane->Size)));
            }
        }
        TDIBSurface& ca = *a.Composite->Surface;
        TDIBSurface& cb = *b.Composite->Surface;
        EXPECT_EQ(0, std::memcmp(ca.GetPBitsReadOnly(), cb.GetPBitsReadOnly(), size_t(ca.Size)));
    }
    // The greys really are many, in an order other than the grey ramp's.
    TDIBSurface& first = *run.Stack("a").GetLayer(0)->GetSurface();
    // A plain ramp would start with 0 and would hide a mistake in the order, so the test proves
    // that its pictures do not lead to one.
    EXPECT_NE(first.ColorTable[0].rgbRed, 0);
    EXPECT_GT(first.ColorTable[200].rgbRed, 0);
}

// Greyscale of a palette picture greys each pixel by its colour, as Image > Greyscale does, whatever the
// order of the palette: entries in random order, so that an index read as a level gives other greys.
TEST(ScriptFiles, GreyscaleOfAPalettePictureGreysByColour) {
    // Each palette depth runs twice: without a target depth, where the picture keeps its own, and
    // with 8.
    for (const int32_t bits : {8, 4, 1}) {
        for (const char* depth : {"", ",8"}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, Greyscale" + depth);
            // The seed is the depth, so each depth has its own palette and pixels, and both
            // command forms see the same picture.
            std::mt19937 rng{uint32_t(bits)};
            TDIBSurface picture;
            picture.SetSwappable(false);
            picture.SetSize(32, 16, bits);
            for (int32_t i = 0; i < (1 << bits); ++i)
                picture.ColorTable[size_t(i)] = MakeRGBQuad(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
            picture.UpdatePalette();
            // The mask keeps an index inside the palette: at 4 bits it is 15, for the entries 0 to
            // 15.
            for (int32_t y = 0; y < picture.Height; ++y)
                for (int32_t x = 0; x < picture.Width; ++x)
                    picture.SetPixel(x, y, uint32_t(rng()) & ((1u << bits) - 1));
            // The second argument is called with the folder of the run before the script starts,
            // so p.bmp is there when Load asks for it.
            TScriptRun run("Load,a,p.bmp\nGreyscale,a" + std::string(depth) + "\n", [&](const TempDir& dir) {
                TMemoryStream bmp;
                picture.SaveToStream(bmp);
                test::WriteFileBytes(
                    dir.File("p.bmp"),
                    std::string(reinterpret_cast<const char*>(bmp.Memory()), size_t(bmp.GetSize())));
            });
            ASSERT_EQ(run.Code, 0) << run.Log;
            TFastLayerList& stack = run.Stack("a");
            // Brings the composite up to date, because it is checked with the same loop as the
            // layer.
            stack.Refresh();
            for (TDIBSurface* grey : {stack.GetLayer(0)->GetSurface(), stack.Composite->Surface.get()}) {
                ASSERT_EQ(GetDIBColorDepth(*grey), *depth != 0 ? 8 : bits);
                int32_t wrong = 0;
                for (int32_t y = 0; y < picture.Height; ++y)
                    for (int32_t x = 0; x < picture.Width; ++x) {
                        // The wanted grey comes from the original palette, and the result is read
                        // through its own palette. The indexes may differ as long as the colour
                        // that is seen is right.
                        const TRGBQuad& q = picture.ColorTable[picture.GetPixel(x, y)];
                        const uint8_t want = GreyLevel(q.rgbRed, q.rgbGreen, q.rgbBlue);
                        const TRGBQuad& got = grey->ColorTable[grey->GetPixel(x, y)];
                        // The counter moves only when a channel is wrong. Just the first three
                        // wrong pixels are reported one by one; a wholly wrong picture would
                        // otherwise print 512 messages.
                        if ((got.rgbRed != want || got.rgbGreen != want || got.rgbBlue != want) &&
                            wrong++ < 3)
                            ADD_FAILURE() << x << "," << y << ": " << int(got.rgbRed) << " for " << int(want);
                    }
                EXPECT_EQ(wrong, 0);
            }
        }
    }
}

// Load of a multi-image icon opens its first image and goes on; the log says how many images were left
// behind, on a line of its own before the run's verdict. A file of one image says nothing.
TEST(ScriptFiles, LoadOfAMultiImageIconNotesTheImagesLeftBehind) {
    TScriptRun run("Load,a,three.ico\nLoad,b,one.ico\nSave,a,out.png\n", [](const TempDir& dir) {
        TIcoList list;
        for (const int32_t side : {16, 32, 64}) {
            TIcoData& item = *list.Add();
            item.Surface->SetSize(side, side, 24);
            item.Surface->FillRect(TRect{0, 0, side, side}, item.Surface->ColorToPixel(0x204080));
        }
        list.SaveToFile(dir.File("three.ico"));
        // Deleting from the back keeps the indexes valid: after the entry at 2 is gone, 1 is still
        // the middle image. The 16 pixel one remains.
        list.Delete(2);
        list.Delete(1);
        list.SaveToFile(dir.File("one.ico"));
    });
    ASSERT_EQ(run.Code, 0) << run.Log;
    // The log text of the run is the verdict alone; the note is found only in the file read below.
    EXPECT_EQ(run.Log, "Succeeded");
    EXPECT_EQ(run.Stack("a").GetWidth(), 16);
    std::istringstream log(test::ReadFileBytes(run.Dir.File("script.log")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    // Three lines in all: one ahead of the note, the note and the verdict. A note for the second
    // icon would make it four.
    ASSERT_EQ(lines.size(), 3u) << test::ReadFileBytes(run.Dir.File("script.log"));
    EXPECT_EQ(lines[1], "Note at line 1: " + run.Dir.File("three.ico") +
                            ": 2 of its 3 images were left behind; image 1 was read");
}

// The palette file holds two colours for a picture with 256 entries. The parser is used directly
// here, with the script and the folder against which two.pal is resolved.
TEST(ScriptFiles, LoadPalReplacesTheFirstEntries) {
    TempDir dir;
    test::WriteFileBytes(dir.File("two.pal"), "JASC-PAL\r\n0100\r\n2\r\n255 0 0\r\n0 0 255\r\n");
    test::WriteFileBytes(dir.File("job.txt"), "New,p,4,4,8\nLoadPal,p,two.pal\n");
    TScriptParser parser;
    ASSERT_EQ(parser.Run(dir.File("job.txt"), dir.Path()), 0);
    // The table is read from the composite, so the new palette has to reach it as well as the
    // layer.
    TDIBSurface& composite = *parser.Images.Find("p")->Document->GetFrameRaw(0)->Layers->Composite->Surface;
    EXPECT_EQ(composite.ColorTable[0].rgbRed, 255);
    EXPECT_EQ(composite.ColorTable[1].rgbBlue, 255);
    EXPECT_EQ(composite.ColorTable[1].rgbRed, 0);
}

// Backslashes become slashes, and a leading backslash still means a path below the base folder.
// Only a leading slash makes a path absolute and leaves the base out.
TEST(ScriptRun, PathsAreResolvedAgainstTheBaseFolder) {
    TScriptParser parser;
    parser.BaseFolder = "/base/";
    EXPECT_EQ(parser.ResolvePath("a\\b.png"), "/base/a/b.png");
    EXPECT_EQ(parser.ResolvePath("\\a.png"), "/base/a.png");
    EXPECT_EQ(parser.ResolvePath("/abs/a.png"), "/abs/a.png");
}

TEST(ScriptRun, UnquotedAbsolutePathsAreOneField) {
    // A slash that begins a field is a path, not a division; further slashes stay in it.
    TempDir out;
    // Minus and plus in the folder and file name would split an unquoted relative name; in a field
    // that begins with a slash they stay.
    const std::string saved = out.File("sub-dir/x+1.bmp");
    // Save does not create folders, so this one has to exist before the script runs.
    std::filesystem::create_directories(out.File("sub-dir"));
    TScriptRun run("New,img,4,4,24\nFill,img,0x102030\nSave,img," + saved + "\nLoad,back," + saved +
                   "\nDim $n\n$n = 12 / 4\n");
    EXPECT_EQ(run.Code, 0) << run.Log;
    EXPECT_EQ(run.Stack("back").GetWidth(), 4);
    // Between two blanks and before a number, the slash is still a division.
    EXPECT_EQ(run.Var("$n"), "3");
}

// The question is answered from the text of the script, before anything is run. Command names
// count in any case and after leading blanks or a byte order mark, while a name inside a comment
// does not count.
TEST(ScriptProgram, OnlyTextAndPastingNeedTheGuiLayer) {
    const struct {
        const char* Script;
        bool Gui;
    } cases[] = {
        {"New,a,4,4,24\nLoad,b,in.png\nSave,a,out.bmp\n", false},
        {"New,a,4,4,24\n  drawtext,a,0,0,\"Sans\",9,0,0,0,0,0,0,0,0,\"x\",1\n", true},
        {"\xEF\xBB\xBFPasteNew,a\r\n", true},
        {";DrawText is only mentioned\nNew,a,4,4,24\n", false},
        {"", false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        test::WriteFileBytes(dir.File("job.txt"), c.Script);
        EXPECT_EQ(ScriptNeedsGui(dir.File("job.txt")), c.Gui) << c.Script;
    }
    // A script that cannot be read needs no GUI either: the answer is false and not an error.
    EXPECT_FALSE(ScriptNeedsGui(dir.File("missing.txt")));
}

// Starts the real program twice, once with a script that succeeds and once with one that fails,
// and checks the exit code, the error output and the log from outside.
TEST(ScriptProgram, RunsWithoutAnyDisplay) {
    // A copy of the programs in a folder of their own, so that the script.log is this test's. The text
    // needs fonts, which the runner leaves to the window program beside it.
    TempDir dir;
    namespace fs = std::filesystem;
    for (const char* program : {"Vell", "VellWindow"}) {
        fs::copy_file(fs::path(VELL_BIN_DIR) / program, dir.File(program));
        fs::permissions(dir.File(program), fs::perms::owner_all);
    }
    fs::copy(VELL_BIN_DIR "/lang", dir.File("lang"), fs::copy_options::recursive);
    test::WriteFileBytes(dir.File("job.txt"),
                         "New,img,64,64,24\nFill,img,0xFFFFFF\nFill,img,0x0000FF,8,8,16,16\n"
                         "DrawText,img,4,30,\"DejaVu Sans\",12,0,-1,0,0,0,0,0,0,\"Hi\",1\n"
                         "Dim $i\nFor $i = 0 to 3\nFill,img,0x00FF00,$i,50,1,1\nNext $i\n"
                         "ColorDepth,img,8,256,0\n"
                         "Save,img,out.vel\nSave,img,out.bmp\nSave,img,out.png\nLoad,again,out.vel\n");
    test::WriteFileBytes(dir.File("bad.txt"), "New,img,4,4,24\nFill,nothing,0\n");
    QProcess vell;
    // The child gets the environment of the test without the variables that name a display or
    // choose a Qt platform; an inherited setting could otherwise hide that the program needs one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    vell.setProcessEnvironment(env);
    // The option and the path form a single argument, with no blank between -c and the file.
    vell.start(QString::fromStdString(dir.File("Vell")),
               {QString::fromStdString("-c" + dir.File("job.txt"))});
    // Exit code and files are meaningful only once the process has ended, so a run that takes over
    // a minute stops the test here.
    ASSERT_TRUE(vell.waitForFinished(60000));
    EXPECT_EQ(vell.exitCode(), 0) << vell.readAllStandardError().toStdString();
    EXPECT_EQ(LastLogLine(dir.File("script.log")), "Succeeded");
    for (const char* name : {"out.vel", "out.bmp", "out.png"})
        EXPECT_GT(fs::file_size(dir.File(name)), 100u) << name;
    const auto written = ReadBack(dir.File("out.png"));
    EXPECT_EQ(written->Width, 64);
    // The text was drawn: dark pixels where it stands.
    int32_t dark = 0;
    // The box runs from x 4 to 29 and y 20 to 44 around the text's position 4,30, and ends above
    // the dots that the loop draws in row 50.
    for (int32_t y = 20; y < 45; ++y)
        for (int32_t x = 4; x < 30; ++x)
            dark += (written->GetPixel(x, y) & 0xFFFFFF) == 0 ? 1 : 0;
    EXPECT_GT(dark, 10);

    // The same QProcess is started again, which is allowed once it has finished; it keeps the
    // reduced environment.
    vell.start(QString::fromStdString(dir.File("Vell")),
               {QString::fromStdString("-c" + dir.File("bad.txt"))});
    ASSERT_TRUE(vell.waitForFinished(60000));
    // The program passes the failure of the script on as its exit code.
    EXPECT_EQ(vell.exitCode(), 1);
    const std::string err = vell.readAllStandardError().toStdString();
    EXPECT_NE(err.find("Command Error at line 2: No such image"), std::string::npos) << err;
    // Both runs write to the same script.log, so the last line has to be the verdict of the
    // second. It matches the text on the error output.
    EXPECT_EQ(LastLogLine(dir.File("script.log")), "Command Error at line 2: No such image");
}

} // namespace
} // namespace vell
