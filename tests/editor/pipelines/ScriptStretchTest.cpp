// Smooth reductions by the script's Stretch and StretchA: each target pixel is the mean of the source
// area it covers, so a zone plate keeps close to its exact area average instead of turning to moiré.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "TestSupport.h"
#include "document/CustomLayer.h"
#include "raster/DIBSurface.h"

namespace vell {
namespace {

using test::TScriptRun;

// Draws a grey zone plate, saves it once as a bitmap, and lets a script per case load it, reduce
// it and leave the result in image t. ZonePlate supplies the source for both sides of the
// comparison: the file the scripts read and the input of AreaAverage, which works out the expected
// pixels in floating point. Psnr then turns the difference into one figure in decibels, which has
// to reach 35.
constexpr int32_t ScriptStretchSide = 1024;

// Rings whose frequency grows from the centre to half a cycle per pixel at the edges.
std::vector<double> ZonePlate() {
    std::vector<double> grey(size_t(ScriptStretchSide) * ScriptStretchSide);
    for (int32_t y = 0; y < ScriptStretchSide; ++y)
        for (int32_t x = 0; x < ScriptStretchSide; ++x) {
            // Measured from pixel centres, so the offsets run from -511.5 to 511.5 and the plate
            // is symmetric.
            const double dx = x + 0.5 - ScriptStretchSide / 2.0, dy = y + 0.5 - ScriptStretchSide / 2.0;
            // The phase changes by 2 * pi * dx / 1024 per pixel, which nears pi at dx = 512: half
            // a cycle. Rounding here keeps whole values from 0 to 255, so the later cast to a byte
            // loses nothing.
            grey[size_t(y) * ScriptStretchSide + x] =
                std::round(127.5 + 127.5 * std::cos(std::numbers::pi * (dx * dx + dy * dy) / ScriptStretchSide));
        }
    return grey;
}

// The exact mean of the source area under each pixel of a side x side target.
std::vector<double> AreaAverage(const std::vector<double>& grey, int32_t side) {
    const double k = double(ScriptStretchSide) / side;
    std::vector<double> out(size_t(side) * side);
    // Lists the source pixels target pixel t touches on one axis, each with the length covered. At
    // side 300, k is about 3.413, so t = 1 covers 3.413 to 6.827: pixels 3 to 6 with shares 0.587,
    // 1, 1 and 0.827.
    auto shares = [k](int32_t t) {
        std::vector<std::pair<int32_t, double>> list;
        const double a = t * k, b = a + k;
        // The second bound keeps the index inside the source should rounding push b just past 1024
        // at the last pixel.
        for (int32_t i = int32_t(std::floor(a)); i < int32_t(std::ceil(b)) && i < ScriptStretchSide; ++i)
            list.emplace_back(i, std::min(b, i + 1.0) - std::max(a, double(i)));
        return list;
    };
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            double sum = 0;
            for (const auto& [sy, wy] : shares(y))
                for (const auto& [sx, wx] : shares(x))
                    sum += wx * wy * grey[size_t(sy) * ScriptStretchSide + sx];
            // The shares add up to k on each axis, so the weights of one target pixel add up to k
            // * k.
            out[size_t(y) * side + x] = sum / (k * k);
        }
    return out;
}

double Psnr(const std::vector<double>& expected, const std::vector<double>& actual) {
    double error = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        error += (expected[i] - actual[i]) * (expected[i] - actual[i]);
    error /= double(expected.size());
    // Equal images would divide by zero, so they get a fixed 99.
    return error == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / error);
}

TEST(ScriptStretch, SmoothReductionAveragesTheCoveredArea) {
    const std::vector<double> plate = ZonePlate();
    test::TempDir files;
    {
        TDIBSurface image;
        image.SetSwappable(false);
        image.SetSize(ScriptStretchSide, ScriptStretchSide, 24);
        for (int32_t y = 0; y < ScriptStretchSide; ++y) {
            uint8_t* row = image.GetScanLine(y);
            for (int32_t x = 0; x < ScriptStretchSide; ++x)
                row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = uint8_t(plate[size_t(y) * ScriptStretchSide + x]);
        }
        image.SaveToFile(files.File("plate.bmp"));
    }
    struct Case {
        const char* Name;
        int32_t Target;
        const char* Lines; // %d is the target's side
        bool IntoAlpha;
    } const cases[] = {
        {"quarter", 256, "New,t,%d,%d,24\nStretch,t,0,0,%d,%d,p,0,0,1024,1024,1\n", false},
        {"not a whole ratio", 300, "New,t,%d,%d,24\nStretch,t,0,0,%d,%d,p,0,0,1024,1024,1\n", false},
        {"layers with alpha", 256,
         "New,t,%d,%d,24\nFillAlpha,t,255\nFillAlpha,p,255\nStretch,t,0,0,%d,%d,p,0,0,1024,1024,1\n", false},
        {"into the alpha plane", 256, "New,t,%d,%d,24\nStretchA,t,0,0,%d,%d,p,0,0,1024,1024,1\n", true},
    };
    for (const Case& c : cases) {
        char lines[256];
        // Every script text takes the side exactly four times: twice for New, twice for the
        // Stretch line.
        std::snprintf(lines, sizeof lines, c.Lines, c.Target, c.Target, c.Target, c.Target);
        TScriptRun run("Path,\"" + files.Path() + "\"\nLoad,p,plate.bmp\n" + lines);
        ASSERT_EQ(run.Code, 0) << c.Name << ": " << run.Log;
        TDIBSurface& target = *run.Stack("t").GetLayer(0)->GetSurface();
        TDIBSurface& read = c.IntoAlpha ? *target.AlphaPlane : target;
        ASSERT_EQ(read.Width, c.Target) << c.Name;
        std::vector<double> got(size_t(c.Target) * c.Target);
        for (int32_t y = 0; y < c.Target; ++y)
            for (int32_t x = 0; x < c.Target; ++x) {
                uint8_t r, g, b;
                read.PixelToRGB(read.GetPixel(x, y), r, g, b);
                // The plate has equal channels, so green stands for the grey; the alpha plane's
                // pixel value is itself the result.
                got[size_t(y) * c.Target + x] = c.IntoAlpha ? read.GetPixel(x, y) : g;
            }
        // 35 dB allows a mean squared error of about 20.6, or some 4.5 grey levels.
        EXPECT_GE(Psnr(AreaAverage(plate, c.Target), got), 35.0) << c.Name;
    }
}

} // namespace
} // namespace vell
