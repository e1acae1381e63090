// A filter run's pixels: what the host is asked for, what the application finds in the
// mappings, what reaches the host's output by the exit code, and the failures that must keep
// the host from committing an output buffer the plug-in never filled.
#include "session_fixture.h"

#include <cstring>

namespace {

// Lets GoogleTest print a failing parameter by its name instead of dumping the struct's bytes.
struct LayerCase {
    const char* name;
    int16_t mode;
    int16_t planes;
    bool big;
};

void PrintTo(const LayerCase& layer, std::ostream* out)
{
    *out << layer.name;
}

// Gives each instantiated case a readable suffix such as Cmyk64Big. GoogleTest needs these names
// to be unique and alphanumeric.
std::string caseName(const ::testing::TestParamInfo<LayerCase>& info)
{
    return info.param.name;
}

class LayerTransferTest : public SessionTest, public ::testing::WithParamInterface<LayerCase> {};

} // namespace

TEST_P(LayerTransferTest, ApplyWritesTheTransformedLayerBack)
{
    const LayerCase& layer = GetParam();
    FakeHost host;
    // Width 37 and height 23 reappear below as argv[4] and argv[5] and in the expected result
    // size.
    host.setLayer(layer.mode, layer.planes, 37, 23, layer.big);
    const Rect filterRect = host.record.filterRect;
    // The fake application picks its behaviour from this variable. apply is the mode whose
    // written-back result the checks below expect.
    setenv("FAKE_APP_MODE", "apply", 1);

    WinPhotoshopShim shim;
    ASSERT_EQ(run(shim, host), 0) << logText();

    // The host was asked for the whole filter rectangle in the mode's interleaving.
    const FakeHost::TransferSeen& seen = host.transfer;
    // A single advance covers the whole rectangle, so the layer is not requested in strips.
    EXPECT_EQ(seen.calls, 1);
    // Column bytes equal to the host's pixel stride and plane bytes of one sample mean the planes
    // arrive interleaved, pixel after pixel.
    EXPECT_EQ(seen.inColumnBytes, host.columnBytes);
    EXPECT_EQ(seen.outColumnBytes, host.columnBytes);
    EXPECT_EQ(seen.inPlaneBytes, host.bytesPerSample);
    EXPECT_EQ(seen.outPlaneBytes, host.bytesPerSample);
    EXPECT_EQ(seen.inLoPlane, 0);
    EXPECT_EQ(seen.outLoPlane, 0);
    // Planes 0 to 3 for RGB and 0 to 4 for CMYK, so four and five planes are requested, in and out
    // alike.
    EXPECT_EQ(seen.inHiPlane, host.cmyk ? 4 : 3);
    EXPECT_EQ(seen.outHiPlane, host.cmyk ? 4 : 3);
    // With 32-bit coordinates the plug-in must announce them and fill the 32-bit rectangles. The
    // 16-bit rectangles are checked only in the other case.
    if (layer.big) {
        EXPECT_EQ(host.big.PluginUsing32BitCoordinates, 1);
        EXPECT_TRUE(seen.inRect32 == host.big.filterRect32);
        EXPECT_TRUE(seen.outRect32 == host.big.filterRect32);
    } else {
        EXPECT_TRUE(seen.inRect == filterRect);
        EXPECT_TRUE(seen.outRect == filterRect);
    }

    const std::map<std::string, std::string> r = report();
    EXPECT_EQ(r.at("argv[4]"), "37");
    EXPECT_EQ(r.at("argv[5]"), "23");
    // The bit depth handed to the application follows the sample size: two-byte samples give 16,
    // one-byte samples give 8.
    EXPECT_EQ(r.at("argv[6]"), host.bytesPerSample == 2 ? "16" : "8");
    // The result is expected to hold four channels: 37 * 23 * 4 * 1 = 3404 bytes for one-byte
    // samples, 6808 for two-byte samples.
    EXPECT_EQ(r.at("result.size"), std::to_string(37 * 23 * 4 * host.bytesPerSample));
    EXPECT_EQ(r.at("same"), "1");

    // The application transformed exactly the hand-over; padding kept its sentinel.
    EXPECT_EQ(firstDifference(host.output, host.expectedOutput(applied(host.expectedHandOver()))), -1);

    // CMYK goes through the colour-space suite, which is acquired twice: 37 * 23 = 851 colours are
    // converted to RGB for the hand-over and 851 back, 1702 in all, with no malformed call.
    if (host.cmyk) {
        EXPECT_EQ(host.suites.acquired.size(), 2u);
        EXPECT_EQ(host.conversions.malformed, 0);
        EXPECT_EQ(host.conversions.colours, 2LL * 37 * 23);
    } else {
        EXPECT_TRUE(host.suites.acquired.empty());
    }
    // Vector equality demands the same names and versions in the same order, so every acquisition
    // has a matching release.
    EXPECT_EQ(host.suites.acquired, host.suites.released);
    for (const auto& [name, version] : host.suites.acquired) {
        EXPECT_EQ(name, kColorSpaceSuiteName);
        EXPECT_EQ(version, 1);
    }

    // The host's request rectangles must be left cleared, and both shared-memory mappings must be
    // gone once the run returns.
    expectRectanglesCleared(host);
    EXPECT_EQ(shim.sourceHandle(), platform::kNoSharedMemory);
    EXPECT_EQ(shim.resultHandle(), platform::kNoSharedMemory);
}

// Every image mode runs with both 16-bit and 32-bit coordinates.
INSTANTIATE_TEST_SUITE_P(Modes, LayerTransferTest,
                         ::testing::Values(LayerCase{"Rgb", kImageModeRGB, 4, false},
                                           LayerCase{"RgbBig", kImageModeRGB, 4, true},
                                           LayerCase{"Rgb48", kImageModeRGB48, 4, false},
                                           LayerCase{"Rgb48Big", kImageModeRGB48, 5, true},
                                           LayerCase{"Cmyk", kImageModeCMYK, 5, false},
                                           LayerCase{"CmykBig", kImageModeCMYK, 5, true},
                                           LayerCase{"Cmyk64", kImageModeCMYK64, 5, false},
                                           LayerCase{"Cmyk64Big", kImageModeCMYK64, 6, true}),
                         caseName);

TEST_F(SessionTest, WideCmykRowsGoThroughTheSuiteInChunks)
{
    FakeHost host;
    // A row of 40000 pixels is wider than a 16-bit signed coordinate allows, hence the 32-bit
    // coordinates.
    host.setLayer(kImageModeCMYK, 5, 40000, 2, true);
    setenv("FAKE_APP_MODE", "apply", 1);
    WinPhotoshopShim shim;
    ASSERT_EQ(run(shim, host), 0) << logText();

    // Each conversion call is capped at 32767 colours, so every 40000-pixel row splits into 32767
    // + 7233.
    EXPECT_EQ(host.conversions.largestChunk, 32767);
    // Two rows, two chunks each, once towards RGB and once back.
    EXPECT_EQ(host.conversions.calls, 8);
    // 2 rows * 40000 pixels * 2 directions = 160000 colours.
    EXPECT_EQ(host.conversions.colours, 4LL * 40000);
    EXPECT_EQ(host.conversions.malformed, 0);
    EXPECT_EQ(host.suites.acquired, host.suites.released);
    EXPECT_EQ(firstDifference(host.output, host.expectedOutput(applied(host.expectedHandOver()))), -1);
}

TEST_F(SessionTest, ExitCodesDecideTheCopyBack)
{
    struct Outcome {
        const char* mode;
        int16_t result;
        bool copied; // the output holds the layer again; otherwise it is untouched
    };
    // Exit codes 1 and 2 leave the output as the host supplied it, with results -128 and 2. Codes
    // 12 and 13 become the result themselves, and 255 or a crash give -1. In each copied case the
    // output is refilled with the input, so the host commits the unchanged layer instead of an
    // unfilled buffer.
    const Outcome outcomes[] = {
        {"exit:1", -128, false}, {"exit:2", 2, false}, {"exit:12", 12, true},
        // 13: the application could not hand its result back and wrote nothing.
        {"exit:13", 13, true},   {"exit:255", -1, true},  {"segv", -1, true},
    };
    for (const Outcome& outcome : outcomes) {
        // Each outcome is tried on the plain RGB path and on the CMYK path that goes through the
        // colour-space suite.
        for (int16_t mode : {kImageModeRGB, kImageModeCMYK64}) {
            SCOPED_TRACE(std::string(outcome.mode) + " in mode " + std::to_string(mode));
            // Removes the previous iteration's report so that childStarted reflects only this run.
            unlink(m_report.c_str());
            FakeHost host;
            host.setLayer(mode, 5, 19, 7, false);
            setenv("FAKE_APP_MODE", outcome.mode, 1);
            WinPhotoshopShim shim;
            EXPECT_EQ(run(shim, host), outcome.result);
            EXPECT_TRUE(childStarted());
            if (outcome.copied)
                EXPECT_EQ(firstDifference(host.output, host.outputHoldingInput()), -1);
            else
                EXPECT_EQ(firstDifference(host.output, host.initialOutput), -1);
            EXPECT_EQ(host.suites.acquired, host.suites.released);
            expectRectanglesCleared(host);
        }
    }
}

TEST_F(SessionTest, AProgramKilledWhileItWritesTheResultLeavesTheLayerAsItWas)
{
    for (int16_t mode : {kImageModeRGB, kImageModeCMYK64}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        unlink(m_report.c_str());
        FakeHost host;
        host.setLayer(mode, 5, 19, 7, false, 3);
        setenv("FAKE_APP_MODE", "killed-writing", 1);
        WinPhotoshopShim shim;
        // A child killed mid-write yields -1, and its half-written result must not reach the
        // output.
        EXPECT_EQ(run(shim, host), -1);
        EXPECT_TRUE(childStarted());
        // The input's own bytes in every row; the padding between rows as the host left it.
        EXPECT_EQ(firstDifference(host.output, host.outputHoldingInput()), -1);
        EXPECT_EQ(host.suites.acquired, host.suites.released);
    }
}

TEST_F(SessionTest, EmptyAndOversizedAreasStartNoChild)
{
    {
        FakeHost host;
        // A zero-width area: no mapping can be made for 0 x 48. This is logged, yet the call still
        // reports success.
        host.setLayer(kImageModeRGB, 4, 0, 48, false);
        WinPhotoshopShim shim;
        // Nothing to change: the call succeeds without a launch.
        EXPECT_EQ(run(shim, host), 0);
        EXPECT_FALSE(childStarted());
        EXPECT_NE(logText().find("Unable to create mapping to ks3 0 x 48"), std::string::npos) << logText();
        expectRectanglesCleared(host);
    }
    {
        FakeHost host;
        // 65536 * 16384 pixels * 4 bytes = 4294967296, one past the largest 32-bit unsigned value,
        // so the buffer is refused before any launch.
        host.setHugeLayer(kImageModeRGB, 65536, 16384);
        WinPhotoshopShim shim;
        EXPECT_EQ(run(shim, host), kResultMemoryFull);
        EXPECT_FALSE(childStarted());
        EXPECT_NE(logText().find("Required buffer too large at 4294967296 bytes"), std::string::npos) << logText();
        expectRectanglesCleared(host);
    }
}

TEST_F(SessionTest, FailedHandOverIsReportedAndNothingIsCommitted)
{
    struct Fault {
        const char* name;
        int16_t mode;
        void (*inject)(FakeHost&);
        const char* logged;
    };
    // Each fault strikes before the child starts: no suite for the CMYK conversion, a null input
    // pointer, or input rows of 151 bytes where 19 pixels of 8 bytes need 152.
    const Fault faults[] = {
        {"no colour-space suite", kImageModeCMYK, [](FakeHost& h) { h.suiteAvailable = 0; },
         "Unable to acquire colour-space suite"},
        {"no input buffer", kImageModeRGB, [](FakeHost& h) { h.onAdvance = [](FilterRecord& r) { r.inData = nullptr; }; },
         "Host input buffer unusable"},
        {"input rows too short", kImageModeRGB48,
         [](FakeHost& h) { h.onAdvance = [](FilterRecord& r) { r.inRowBytes = 8 * 19 - 1; }; },
         "Host input buffer unusable"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        FakeHost host;
        host.setLayer(fault.mode, 5, 19, 7, false);
        // The fault is injected after setLayer so it overrides the layer's normal setup.
        fault.inject(host);
        setenv("FAKE_APP_MODE", "apply", 1);
        WinPhotoshopShim shim;
        // All three faults end as memory-full, leave the output as the host gave it and release
        // the source mapping.
        EXPECT_EQ(run(shim, host), kResultMemoryFull);
        EXPECT_FALSE(childStarted());
        EXPECT_NE(logText().find(fault.logged), std::string::npos);
        EXPECT_EQ(firstDifference(host.output, host.initialOutput), -1);
        EXPECT_EQ(host.suites.acquired, host.suites.released);
        EXPECT_EQ(shim.sourceHandle(), platform::kNoSharedMemory);
        expectRectanglesCleared(host);
    }
}

TEST_F(SessionTest, FailedCopyBackAfterApplyIsAnError)
{
    {
        SCOPED_TRACE("colour-space suite gone for the copy-back");
        FakeHost host;
        host.setLayer(kImageModeCMYK64, 5, 19, 7, true);
        // The suite can be acquired only once: the hand-over gets it and the copy-back does not,
        // hence a single acquisition.
        host.suiteAvailable = 1;
        setenv("FAKE_APP_MODE", "apply", 1);
        WinPhotoshopShim shim;
        // Even after the application ran, a failed copy-back turns the call into memory-full.
        EXPECT_EQ(run(shim, host), kResultMemoryFull);
        EXPECT_TRUE(childStarted());
        EXPECT_NE(logText().find("Unable to acquire colour-space suite"), std::string::npos);
        EXPECT_EQ(host.suites.acquired.size(), 1u);
        EXPECT_EQ(host.suites.acquired, host.suites.released);
        expectRectanglesCleared(host);
    }
    {
        SCOPED_TRACE("no output buffer");
        unlink(m_report.c_str());
        FakeHost host;
        host.setLayer(kImageModeRGB, 4, 19, 7, false);
        // The advance still supplies input, so the child runs. The missing output is found only at
        // the copy-back, and nothing is written.
        host.onAdvance = [](FilterRecord& r) { r.outData = nullptr; };
        setenv("FAKE_APP_MODE", "apply", 1);
        WinPhotoshopShim shim;
        EXPECT_EQ(run(shim, host), kResultMemoryFull);
        EXPECT_TRUE(childStarted());
        EXPECT_EQ(firstDifference(host.output, host.initialOutput), -1);
    }
}

TEST_F(SessionTest, RefusedTransferBecomesTheResult)
{
    FakeHost host;
    host.setLayer(kImageModeRGB, 4, 19, 7, false);
    // The host's refusal code from the advance is returned as is, and no child is launched.
    host.advanceResult = -30;
    setenv("FAKE_APP_MODE", "apply", 1);
    WinPhotoshopShim shim;
    EXPECT_EQ(run(shim, host), -30);
    EXPECT_EQ(host.transfer.calls, 1);
    EXPECT_FALSE(childStarted());
    EXPECT_EQ(firstDifference(host.output, host.initialOutput), -1);
}
