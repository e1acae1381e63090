// The source image of a 20-megapixel 16-bit photograph: loading the PNG (with the 8-bit
// display form and its pixmap), the 16 -> 8 bit conversion alone, saving a 16-bit TIFF and
// building the project map.

#include "document/KsSourceImage.h"
#include "document/SourceImageFiles.h"

#include "benchsupport.h"
#include "qtbench.h"
#include "quickrun.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

// Both benchmark files live in this one temporary folder, made on the first call and kept for the
// whole process; QTemporaryDir removes it with its contents when destroyed at exit.
QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// A photograph enlarged to 20 megapixels, written once as a 16-bit RGBA PNG whose low bytes
// carry noise, as a camera's 16-bit output does.
QString photo16()
{
    // The PNG is written once per process: an empty path means not yet written, and later calls
    // return the same path.
    static QString path;
    if (!path.isEmpty())
        return path;
    const testsupport::RgbaImage8 photo = benchsupport::enlargedPhoto("chelsea.png", 20.0, 1.5);
    // Four 16-bit samples per pixel, rows packed with no padding, so row y starts at sample y *
    // width * 4.
    std::vector<std::uint16_t> samples(std::size_t(photo.width) * photo.height * 4);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> low(0, 255);
    for (int y = 0; y < photo.height; ++y) {
        const std::uint8_t* s = photo.row(y);
        std::uint16_t* d = samples.data() + std::size_t(y) * photo.width * 4;
        for (int x = 0; x < photo.width; ++x, s += 4, d += 4) {
            // Memory order B, G, R, A; opaque alpha stays exact.
            d[0] = std::uint16_t(s[2] * 256 + low(rng));
            // The 8-bit value becomes the high byte and the noise the low byte: 200 with noise 37
            // gives 200 * 256 + 37 = 51237, and the largest, 255 * 256 + 255, is exactly 65535.
            d[1] = std::uint16_t(s[1] * 256 + low(rng));
            d[2] = std::uint16_t(s[0] * 256 + low(rng));
            d[3] = 65535;
        }
    }
    path = scratch().filePath(QStringLiteral("photo16.png"));
    sourceimagefiles::writePng(QFile::encodeName(path).toStdString(),
                               sourceimagefiles::Pixels16{photo.width, photo.height, samples.data(), qint64(photo.width) * 8});
    return path;
}

KsSourceImage& loaded()
{
    // One image shared by the conversion, save and map benchmarks and the load benchmark's
    // counters; its first use loads it outside any timed loop.
    static std::unique_ptr<KsSourceImage> image(new KsSourceImage(photo16()));
    return *image;
}

void BM_LoadPng16(benchmark::State& state)
{
    const QString path = photo16();
    for (auto _ : state) {
        // Each iteration loads the file into a fresh image, so the timing covers the whole load.
        KsSourceImage image(path);
        if (!image.isValid())
            state.SkipWithError("not loaded");
        benchmark::DoNotOptimize(image.pixmap().cacheKey());
    }
    state.counters["megapixels"] = double(loaded().width()) * loaded().height() / 1e6;
    state.counters["file_MB"] = double(QFile(path).size()) / 1e6;
}
BENCHMARK(BM_LoadPng16)->Unit(benchmark::kMillisecond)->Iterations(quickrun::iterations(3));

void BM_Convert16To8(benchmark::State& state)
{
    KsSourceImage& image = loaded();
    for (auto _ : state) {
        // Rewrites the same image's 8-bit view from its 16-bit view each iteration; ClobberMemory
        // keeps those writes from being dropped.
        KsSourceImage::convertTo8(image.view16(), image.view8(), KsSourceImage::Samples16);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Convert16To8)->Unit(benchmark::kMillisecond);

void BM_SaveTiff16(benchmark::State& state)
{
    KsSourceImage& image = loaded();
    const QString path = scratch().filePath(QStringLiteral("out16.tif"));
    // This changes the shared image, so later users of loaded() see the TIFF name and kind; each
    // iteration overwrites the same file, and file_MB reads the last one.
    image.setFileName(path);
    image.setFileKind(KsSourceImage::FileTiff);
    for (auto _ : state) {
        if (!image.save())
            state.SkipWithError("not saved");
    }
    state.counters["file_MB"] = double(QFile(path).size()) / 1e6;
}
BENCHMARK(BM_SaveTiff16)->Unit(benchmark::kMillisecond)->Iterations(quickrun::iterations(3));

void BM_ToVariant(benchmark::State& state)
{
    KsSourceImage& image = loaded();
    qint64 bytes = 0;
    for (auto _ : state) {
        const QVariant map = image.toVariant();
        bytes = map.toMap().value(QStringLiteral("imageImage_")).toByteArray().size();
    }
    state.counters["png_MB"] = double(bytes) / 1e6;
    state.counters["zlib_level"] = sourceimagefiles::pngCompressionLevel();
}
BENCHMARK(BM_ToVariant)->Unit(benchmark::kMillisecond)->Iterations(quickrun::iterations(3));

} // namespace

int main(int argc, char** argv)
{
    // The last argument 0 keeps a platform already set in the environment; offscreen runs without
    // a display, and QGuiApplication exists before any pixmap is made.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    qInstallMessageHandler(qtbench::quiet);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
