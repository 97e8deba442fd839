/*
 * Checks the image plug-in host from two sides: directly through TSusiePlugIn, and through the
 * file-type registry and document loading. The fixture copies two plug-ins into a temporary
 * folder, and each test decides whether the stored user setting points there, because a mask alone
 * loads nothing from a folder that is not configured. The setting, the working folder and the
 * registries belong to the whole process, so SetUp and TearDown reset them around each test.
 * Expected pixels follow from the bytes that TestImage writes.
 */
#include "formats/SusiePlugIn.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/FileTypes.h"
#include "formats/GraphicClasses.h"
#include "raster/SaveOption.h"
#include "services/Settings.h"

namespace vell {
namespace {

using test::TempDir;
using test::WriteFileBytes;


// An empty folder removes the key instead of storing an empty text, which gives the unconfigured
// state. Other QSettings objects of this process on the same location see the change at once.
void ConfigurePlugInFolder(const std::string& folder) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Pellorin", "Susie");
    if (folder.empty())
        settings.remove("Plug-in/Path");
    else
        settings.setValue("Plug-in/Path", QString::fromStdString(folder));
}

// A file of the test format: a 3 x 2 image, or one whose plug-in header lies about its size.
std::string TestImage(bool lying = false) {
    std::string bytes = lying ? "TPXL" : "TPX1";
    // The explicit length is needed because the bytes contain zeros; as a plain C string the text
    // would end after the first byte. The bytes give width 3 and height 2, low byte first.
    bytes += std::string("\x03\x00\x02\x00", 4);
    // Pixel i is red i * 40, green 100, blue 255 - i * 40. The last one, i = 5, is 200, 100, 55,
    // so no value leaves the range of a byte.
    for (int i = 0; i < 6; ++i) {
        bytes += static_cast<char>(i * 40);
        bytes += static_cast<char>(100);
        bytes += static_cast<char>(255 - i * 40);
    }
    return bytes;
}

class SusiePlugInTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigurePlugInFolder("");
        std::filesystem::copy_file(VELL_TEST_PLUGIN, Plugins.File("test.spi"));
        std::filesystem::copy_file(VELL_TEST_ARCHIVE_PLUGIN, Plugins.File("archive.spi"));
        FOldDir = std::filesystem::current_path();
    }
    // Runs before the TempDir members are destroyed, so the process has left the plug-ins' folder
    // by then.
    void TearDown() override {
        std::filesystem::current_path(FOldDir);
        ConfigurePlugInFolder("");
        DoneFileTypes();
        DoneGraphicClasses();
        ClearFileRegistry();
        SusiePlugIns.reset();
    }
    std::string Mask() const { return Plugins.Path() + "/*.spi"; }

    TempDir Plugins;
    TempDir Files;
    std::filesystem::path FOldDir;
};

// Without a configured folder only the program's folder counts: neither the plug-ins' folder named
// directly nor the working folder is searched.
TEST_F(SusiePlugInTest, UnconfiguredFolderIsNeverSearched) {
    TSusiePlugIn host;
    EXPECT_EQ(host.LoadPlugIns(Mask()), 0);
    EXPECT_EQ(host.LoadPlugIns("*.spi"), 0);
    // From here the relative mask does match the copied files, so a result of 0 shows that the
    // working folder is refused and not that the mask found nothing.
    std::filesystem::current_path(Plugins.Path());
    EXPECT_EQ(host.LoadPlugIns("./*.spi"), 0);
    EXPECT_EQ(host.Count(), 0);

    InitGraphicClasses();
    InitFileTypes();
    EXPECT_FALSE(FileFilterList->HasFilterOfKind(true));
    EXPECT_NE(SusiePlugInMask, Plugins.Path() + "/*.spi");
}

TEST_F(SusiePlugInTest, LoadsImagePlugInsOnceWithTheirFormats) {
    ConfigurePlugInFolder(Plugins.Path());
    EXPECT_EQ(PlugInFolder(), Plugins.Path() + "/");
    TSusiePlugIn host;
    // The archive plug-in is of another kind and is not kept.
    EXPECT_EQ(host.LoadPlugIns(Mask()), 1);
    // The result counts newly kept plug-ins, so loading the same mask again gives 0 and adds no
    // second record.
    EXPECT_EQ(host.LoadPlugIns(Mask()), 0);
    ASSERT_EQ(host.Count(), 1);
    const TSusiePlugInRecord record = host.GetPlugIn(0);
    EXPECT_EQ(record.Path, Plugins.File("test.spi"));
    EXPECT_EQ(record.Version, "00IN");
    EXPECT_EQ(record.Description, "Test pixels plug-in");
    // The plug-in reports "*.tpx" and "*.Tpy"; the record holds them in upper case, in the
    // plug-in's order.
    EXPECT_EQ(record.Masks, "*.TPX;*.TPY");
    EXPECT_EQ(record.Names, "Test pixels;Test pixels too");
    EXPECT_TRUE(record.GetPictureInfo && record.GetPreview);
    EXPECT_EQ(host.GetFilter(), "Test pixels (*.TPX)|*.TPX|Test pixels too (*.TPY)|*.TPY");

    // A short file reaches IsSupported padded with zeros; the bitmap arrives top row first.
    WriteFileBytes(Files.File("a.tpx"), TestImage());
    int32_t progressCalls = 0;
    host.OnProgress = [&](TSusiePlugIn* sender, int32_t num, int32_t denom) {
        EXPECT_EQ(sender, &host);
        EXPECT_EQ(num, denom);
        ++progressCalls;
    };
    TDIB bitmap;
    ASSERT_TRUE(host.LoadFromFile(Files.File("a.tpx"), &bitmap));
    EXPECT_EQ(progressCalls, 1);
    EXPECT_EQ(bitmap.Width, 3);
    EXPECT_EQ(bitmap.Height, 2);
    EXPECT_EQ(bitmap.BitCount, 24);
    // Pixel 0 is red 0, green 100, blue 255, which makes 0x0064FF. The pixel at (2, 1) is number 1
    // * 3 + 2 = 5, so 200, 100, 55 makes 0xC86437.
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0x0064FFu);
    EXPECT_EQ(bitmap.GetPixel(2, 1), 0xC86437u);
    EXPECT_FALSE(host.LoadFromFile(Files.File("a.tpx"), nullptr));

    // Files the plug-in does not accept, or whose header claims more than the block holds.
    WriteFileBytes(Files.File("b.tpx"), "other");
    EXPECT_FALSE(host.LoadFromFile(Files.File("b.tpx"), &bitmap));
    // This header claims 5000 x 5000 pixels at 24 bits, 75,000,000 bytes, while the block for a 3
    // x 2 image has only 25.
    WriteFileBytes(Files.File("c.tpx"), TestImage(true));
    EXPECT_FALSE(host.LoadFromFile(Files.File("c.tpx"), &bitmap));
    // A file that cannot be opened throws, unlike one that no plug-in reads, which returns false.
    EXPECT_ANY_THROW(host.LoadFromFile(Files.File("missing.tpx"), &bitmap));

    host.UnloadPlugIns();
    EXPECT_EQ(host.Count(), 0);
    EXPECT_EQ(host.GetFilter(), "");
}

TEST_F(SusiePlugInTest, OpensThroughTheDispatcher) {
    ConfigurePlugInFolder(Plugins.Path());
    // Must be set before InitFileTypes, which adds the plug-in formats only while the switch is
    // on.
    AppSettings.Susie = true;
    InitGraphicClasses();
    InitFileTypes();
    ASSERT_TRUE(FileFilterList->HasFilterOfKind(true));
    EXPECT_GE(FileFilterList->IndexOfExt(".tpy"), 0);
    EXPECT_NE(FileFilterList->GetOpenFilter().find("Test pixels (*.TPX)|*.TPX"), std::string::npos);

    WriteFileBytes(Files.File("a.tpx"), TestImage());
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(Files.File("a.tpx"), options, {}, false);
    ASSERT_EQ(doc.Count(), 1);
    TDIBSurface& s = *doc.GetFrameRaw(0)->Layers->GetLayer(0)->GetSurface();
    EXPECT_EQ(s.Width, 3);
    EXPECT_EQ(s.Height, 2);
    // Pixel 1 is red 40, green 100, blue 215, which makes 0x2864D7.
    EXPECT_EQ(s.GetPixel(1, 0), 0x2864D7u);

    // A file no plug-in reads opens as nothing.
    WriteFileBytes(Files.File("b.tpx"), "other");
    doc.LoadFromFile(Files.File("b.tpx"), options, {}, false);
    EXPECT_EQ(doc.Count(), 0);

    // Switched off, no plug-in formats are added.
    DoneFileTypes();
    AppSettings.Susie = false;
    InitFileTypes();
    EXPECT_FALSE(FileFilterList->HasFilterOfKind(true));
    AppSettings.Susie = true;
}

} // namespace
} // namespace vell
