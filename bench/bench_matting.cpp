// The matting solver: a 1-megapixel Blend band on a 4-megapixel photo-like image, the
// pyramids of a 20-megapixel whole-image cut-out (time and memory), and the alpha quality on
// composites with a known alpha (SAD and MSE over the unknown band of their trimaps).
//
// The composites are read from $KESTRINE_MATTING_DATA, else from ../shared/testdata/matting
// beside the source tree; without them those runs are skipped.
#include "matting/palettes.h"
#include "matting/solver.h"
#include "platform/clock.h"
#include "testimage.h"

#include <benchmark/benchmark.h>
#include <boost/gil.hpp>
#include <boost/gil/extension/io/png.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

using namespace corvath::matting;
using classification::MaskPatch;
using classification::StatusByteArray;

namespace {

namespace gil = boost::gil;

template <typename T>
using Image = blitz::Array<Colour<T>, 2>;

// The same synthetic photograph each call (seed 7); each 8-bit sample is scaled to V in integer
// arithmetic, so 128 becomes 128 * 65535 / 255 = 32896 at 16 bits and stays 128 at 8 bits, and
// alpha is V, fully opaque.
template <typename T, int V>
Image<T> photoLike(int rows, int cols)
{
    const testsupport::RgbaImage8 photo = testsupport::syntheticPhoto(cols, rows, 7);
    Image<T> image(rows, cols);
    for (int i = 0; i < rows; ++i) {
        const std::uint8_t* p = photo.row(i);
        for (int j = 0; j < cols; ++j, p += 4)
            image(i, j) = Colour<T>(T(p[0] * V / 255), T(p[1] * V / 255), T(p[2] * V / 255), T(V));
    }
    return image;
}

// Keep left of a wavy line, Drop right of a second one `band` columns further, Blend between.
StatusByteArray wavyTrimap(int rows, int cols, int from, int band, long long& blendPixels)
{
    StatusByteArray status(rows, cols);
    blendPixels = 0;
    for (int i = 0; i < rows; ++i) {
        // The boundary swings up to 100 columns either side of from as sin(i / 150), repeating
        // about every 942 rows; row 0 has its edge exactly at from.
        const int edge = from + int(std::lround(std::sin(i / 150.0) * 100.0));
        for (int j = 0; j < cols; ++j) {
            const unsigned char c = j < edge ? 2 : j >= edge + band ? 4 : 8;
            // Counts the Blend pixels for the caller's blend_Mpx counter.
            blendPixels += c == 8;
            status(i, j) = 128 | c;
        }
    }
    return status;
}

template <typename T, int V>
void bandOfOneMegapixel(benchmark::State& state)
{
    // With the edge between 600 and 800 and a 500-column band, the Blend band stays inside the
    // 2048 columns and holds 2048 * 500 = 1,024,000 pixels, one megapixel.
    const int rows = 2048, cols = 2048;
    const Image<T> source = photoLike<T, V>(rows, cols);
    long long blend = 0;
    const StatusByteArray trimap = wavyTrimap(rows, cols, 700, 500, blend);
    Image<T> output(rows, cols);
    MaskPatch patch;
    // The first argument is palette detail in percent: 50 gives 0.5 for both values.
    patch.valueA = patch.valueB = float(state.range(0)) / 100.f;
    platform::setProcessorCountOverride(unsigned(state.range(1)));
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration solves from a fresh copy of the trimap, made with the timing paused.
        StatusByteArray status = trimap.copy();
        state.ResumeTiming();
        // The rectangle covers the whole image, given by its last row and column.
        const int result = detail::solveMatteOnScale<T, V>(source, status, output, Rect{0, 0, rows - 1, cols - 1},
                                                           FloatPair{1.f, 1.f}, patch, ProgressRange(),
                                                           detail::SolveOptions());
        benchmark::DoNotOptimize(result);
    }
    platform::setProcessorCountOverride(0);
    state.counters["blend_Mpx"] = double(blend) / 1e6;
    // A digest of the output, to see that a change to the solver's speed left its results alone.
    std::uint32_t digest = 2166136261u;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            for (int c = 0; c < 4; ++c)
                digest = (digest ^ std::uint32_t(output(i, j)[c])) * 16777619u;
    // The digest goes in the label as exact decimal text.
    state.SetLabel("digest " + std::to_string(digest));
}

template <typename T, int V>
void pyramidsOfTwentyMegapixels(benchmark::State& state)
{
    const int rows = 3648, cols = 5472;
    const Image<T> source = photoLike<T, V>(rows, cols);
    long long blend = 0;
    MattingSampler sampler{wavyTrimap(rows, cols, 2000, 60, blend), 1.f, 1.f, 2};
    // unit is 1 for 8 bits and 65535 / 255 = 257 for 16 bits; the parameters below scale with it
    // so both depths get them relative to their own sample range.
    const double unit = V / 255.0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        MattingPyramid<T> foreground, background;
        // The foreground pyramid is solved with class bits 2 and the background one with 4, the
        // values wavyTrimap writes for Keep and Drop.
        sampler.classBits = 2;
        solvePyramid(foreground, source, sampler, 11.7 * unit, 1e-5 * std::pow(unit, 6), ProgressRange());
        sampler.classBits = 4;
        solvePyramid(background, source, sampler, 31.9 * unit, 1e-5 * std::pow(unit, 6), ProgressRange());
        // Only the last iteration's two pyramids are measured.
        bytes = foreground.memoryBytes() + background.memoryBytes();
    }
    state.counters["pyramids_MB"] = double(bytes) / 1e6;
}

std::string compositeFolder()
{
    // The environment variable wins; otherwise the folder is found relative to KESTRINE_TEST_DATA.
    if (const char* env = std::getenv("KESTRINE_MATTING_DATA"))
        return env;
    return std::string(KESTRINE_TEST_DATA) + "/../../../shared/testdata/matting";
}

void composite(benchmark::State& state, const std::string& foreground, const std::string& background)
{
    const std::string folder = compositeFolder();
    // The composite is named by both images, its truth and trimap by the foreground alone, so one
    // truth serves both backgrounds.
    const std::string image = folder + "/" + foreground + "__" + background + ".png";
    if (!std::filesystem::exists(image)) {
        state.SkipWithError(("no composite at " + image).c_str());
        return;
    }
    gil::rgb8_image_t rgb;
    gil::gray8_image_t truth, trimap;
    gil::read_and_convert_image(image, rgb, gil::png_tag());
    gil::read_and_convert_image(folder + "/" + foreground + ".gt.png", truth, gil::png_tag());
    gil::read_and_convert_image(folder + "/" + foreground + ".trimap.png", trimap, gil::png_tag());
    const int rows = int(rgb.height()), cols = int(rgb.width());
    Image<unsigned char> source(rows, cols), output(rows, cols);
    StatusByteArray classes(rows, cols);
    const auto rv = gil::const_view(rgb);
    const auto tv = gil::const_view(trimap);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            // gil views take column then row, the blitz arrays row then column.
            const auto p = rv(j, i);
            source(i, j) = Colour<unsigned char>(p[0], p[1], p[2], 255);
            const int t = tv(j, i)[0];
            // The trimap's 255 becomes 2 (Keep), 0 becomes 4 (Drop), anything else 8 (Blend), as
            // in wavyTrimap.
            classes(i, j) = 128 | (t == 255 ? 2 : t == 0 ? 4 : 8);
        }
    MaskPatch patch;
    patch.valueA = patch.valueB = float(state.range(0)) / 100.f;
    for (auto _ : state) {
        // Here the copy is inside the timing, unlike in bandOfOneMegapixel.
        StatusByteArray status = classes.copy();
        if (solveMatte<unsigned char>(source, status, output, Rect{0, 0, rows - 1, cols - 1},
                                      FloatPair{1.f, 1.f}, patch, ProgressRange()) != 0)
            state.SkipWithError("solver failed");
    }
    const auto gv = gil::const_view(truth);
    double sad = 0.0, sse = 0.0;
    long long unknown = 0;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            const int t = tv(j, i)[0];
            // Only the trimap's unknown band is scored.
            if (t == 0 || t == 255)
                continue;
            // The error is in units of full alpha: 200 against a truth of 100 gives 100 / 255 ≈
            // 0.39.
            const double e = (double(output(i, j)[3]) - double(gv(j, i)[0])) / 255.0;
            sad += std::fabs(e);
            sse += e * e;
            ++unknown;
        }
    // With KESTRINE_MATTING_DUMP set, the last alpha is written there as a grey PNG named by the
    // pair and the detail argument.
    if (const char* dump = std::getenv("KESTRINE_MATTING_DUMP")) {
        gil::gray8_image_t a(cols, rows);
        auto av = gil::view(a);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j)
                av(j, i)[0] = output(i, j)[3];
        gil::write_view(std::string(dump) + "/" + foreground + "__" + background + "_" +
                            std::to_string(state.range(0)) + ".png",
                        gil::const_view(a), gil::png_tag());
    }
    // SAD is reported in thousands; MSE is 0 when the trimap has no unknown pixels.
    state.counters["SAD"] = sad / 1000.0;
    state.counters["MSE"] = unknown ? sse / double(unknown) : 0.0;
    state.counters["unknown_px"] = double(unknown);
}

} // namespace

// Arguments: palette detail in percent, threads.
BENCHMARK_TEMPLATE(bandOfOneMegapixel, unsigned char, 255)
    ->Args({0, 8})->Args({50, 8})->Args({100, 8})->Args({50, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// The 16-bit solver runs only at 50 percent detail and 8 threads.
BENCHMARK_TEMPLATE(bandOfOneMegapixel, unsigned short, 65535)
    ->Args({50, 8})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_TEMPLATE(pyramidsOfTwentyMegapixels, unsigned char, 255)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_TEMPLATE(pyramidsOfTwentyMegapixels, unsigned short, 65535)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The composites come from outside this tree: a composite's benchmark exists only where it is.
int main(int argc, char** argv)
{
    const std::pair<const char*, const char*> composites[] = {
        {"lion", "building"},  {"lion", "baboon"},      {"crane", "building"},
        {"crane", "baboon"},   {"rambutan", "building"}, {"rambutan", "baboon"},
    };
    // Only pairs whose composite exists get a benchmark, registered before Initialize so
    // --benchmark_filter sees them, each at detail 0, 50 and 100.
    for (const auto& [foreground, background] : composites) {
        const std::string name = std::string(foreground) + "__" + background;
        if (!std::filesystem::exists(compositeFolder() + "/" + name + ".png"))
            continue;
        benchmark::RegisterBenchmark(("composite/" + std::string(foreground) + "_" + background).c_str(), composite,
                                     std::string(foreground), std::string(background))
            ->Arg(0)->Arg(50)->Arg(100)->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    // Unknown arguments end the program with 1 before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
