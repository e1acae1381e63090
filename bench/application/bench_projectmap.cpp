// Saving and loading a 20-megapixel document as a project holds it: the document map built by
// the model and written with a data stream into a file, and read back from the file and
// installed by the model (until the model has replaced the open document; the engine's
// session on it follows on its worker and is counted separately). The same through the file
// handler, with its container, its checks and its safe replacement of the file, and the
// handler's cut-out saves as PNG and TIFF: of a cut-out that is current, and of one that a
// change has made stale, which the save makes first. And the file handler's Save Project of a
// camera photograph (a JPEG, which the document keeps as it was decoded) at 6 and 24 megapixels.

#include "document/BrushRegion.h"
#include "document/Brushing.h"
#include "document/ForcedEdge.h"
#include "document/GmModel.h"
#include "document/KsAppPreferences.h"
#include "document/KsSourceImage.h"
#include "document/PolyRegion.h"
#include "document/Prompt.h"
#include "document/RectRegion.h"
#include "document/SegmentationStuff.h"
#include "document/GmStatusArray.h"
#include "engine/DravikThread.h"
#include "engine/DvCmdSelect.h"
#include "qtbench.h"
#include "quickrun.h"
#include "shell/FileHandler.h"

#include <QApplication>
#include <QDataStream>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "dravik.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

void waitIdle(DravikThread& thread)
{
    while (thread.isBusy() || !thread.isQueueEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// The photograph's size; the quick run of the tests, which only shows that the benchmarks run,
// takes a sixteenth of it.
const QSize photoSize = quickrun::active() ? QSize(1369, 913) : QSize(5477, 3651);

bool makeTwentyMegapixelPhoto(const QString& path)
{
    QImage image = QImage(QStringLiteral(KESTRINE_TEST_DATA "/chelsea.png"))
                       .scaled(photoSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
    std::uint32_t seed = 12345;
    for (int y = 0; y < image.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = int(seed >> 29) - 4;
            const auto add = [n](int v) { return qBound(0, v + n, 255); };
            row[x] = qRgb(add(qRed(row[x])), add(qGreen(row[x])), add(qBlue(row[x])));
        }
    }
    return image.save(path);
}

// A photograph of the test data enlarged to 20 megapixels, with a little sensor-like noise so
// that the picture compresses as a real one does, written as a file the model opens. Made once
// for the whole run; each benchmark opens a copy in its own folder.
QString twentyMegapixelPhoto(const QTemporaryDir& dir)
{
    static QTemporaryDir madeIn;
    static const QString made = [] {
        const QString path = madeIn.filePath(QStringLiteral("photo20mp.png"));
        return makeTwentyMegapixelPhoto(path) ? path : QString();
    }();
    const QString path = dir.filePath(QStringLiteral("photo20mp.png"));
    QFile::copy(made, path);
    return path;
}

struct Document {
    explicit Document(const QString& path, int divisor = 8)
    {
        qInstallMessageHandler(qtbench::quiet);
        model = GmModel::instance();
        ok = model->setImage(1, 1, new KsSourceImage(path), nullptr);
        waitIdle(thread);
        ok = ok && (quickrun::active() || model->resolution() == divisor);
        if (!ok)
            return;
        scale = double(model->source()->width()) / 5477;
        // The edges found first, as the Edge Finding panel finds them on opening: the Keep and
        // Delete strokes below mark the regions along them.
        model->segmentation()->submitAnalysis(nullptr);
        waitIdle(thread);
        const DvSession* analysis = model->segmentation()->analysisSession();
        ok = analysis && analysis->analysed;
        if (!ok)
            return;
        // Marks, patches and a forced edge, as a document being worked on has them: placed on a
        // 20-megapixel photograph, in proportion on another.
        Brushing keep{QColor(Qt::green)};
        keep.startStroke(at(2400, 1800), 40 * scale);
        keep.addSegment(at(3000, 2000), 40 * scale);
        thread.submit(new DvCmdSelect(model, &keep, 1, 2, 0, 1));
        Brushing remove{QColor(Qt::red)};
        remove.startStroke(at(100, 100), 40 * scale);
        remove.addSegment(at(800, 100), 40 * scale);
        thread.submit(new DvCmdSelect(model, &remove, 1, 4, 0, 1));
        auto* rect = new RectRegion(at(1000, 800));
        rect->rectangle().dragCornerTo(at(2200, 1900));
        rect->beginSubSession();
        auto* poly = new PolyRegion(at(3000, 500));
        poly->polygon().appendPoint(at(4200, 700));
        poly->polygon().appendPoint(at(3600, 1600));
        poly->beginSubSession();
        auto* brushed = new BrushRegion(keep);
        brushed->beginSubSession();
        auto* edge = new ForcedEdge(at(500, 3000), 6);
        edge->polygon().appendPoint(at(2500, 3300));
        edge->submitToEngine();
        waitIdle(thread);
        const int keepAndDelete = 2 | 4;
        ok = (model->statusArray()->statusesPresent() & keepAndDelete) == keepAndDelete;
    }
    ~Document()
    {
        model->closeImage();
        waitIdle(thread);
        GmModel::destroy();
    }
    // A point of the 20-megapixel photograph, on this one.
    QPointF at(double x, double y) const { return QPointF(x * scale, y * scale); }

    // Whether the photograph opened (the 20-megapixel one at divisor 8) with its edges found and
    // marked; the benchmark is skipped when it did not.
    bool openedFor(benchmark::State& state) const
    {
        if (!ok)
            state.SkipWithError("the photograph did not open at its divisor with its edges found and marked");
        return ok;
    }

    KsAppPreferences preferences;
    DravikThread thread;
    GmModel* model = nullptr;
    double scale = 1;
    bool ok = false;
};

void save(GmModel* model, const QString& path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QDataStream out(&file);
    out << QVariant(model->saveToVariant());
}

// Times each load; the engine's session that follows is measured apart, outside the timing.
void timeLoads(benchmark::State& state, Document& document, const std::function<bool()>& load)
{
    double engineSeconds = 0;
    for (auto _ : state) {
        if (!load()) {
            state.SkipWithError("the project did not load");
            return;
        }
        state.PauseTiming();
        const auto start = Clock::now();
        waitIdle(document.thread);
        engineSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        state.ResumeTiming();
    }
    state.counters["then_engine_ms"] = benchmark::Counter(engineSeconds * 1000, benchmark::Counter::kAvgIterations);
}

void BM_SaveProject20MP(benchmark::State& state)
{
    QTemporaryDir dir;
    Document document(twentyMegapixelPhoto(dir));
    if (!document.openedFor(state))
        return;
    const QString path = dir.filePath(QStringLiteral("document.project"));
    for (auto _ : state)
        save(document.model, path);
    state.counters["file_MB"] = double(QFile(path).size()) / 1e6;
}
BENCHMARK(BM_SaveProject20MP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LoadProject20MP(benchmark::State& state)
{
    QTemporaryDir dir;
    Document document(twentyMegapixelPhoto(dir));
    if (!document.openedFor(state))
        return;
    const QString path = dir.filePath(QStringLiteral("document.project"));
    save(document.model, path);
    timeLoads(state, document, [&] {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        QDataStream in(&file);
        QVariant map;
        in >> map;
        return document.model->loadFromVariant(map);
    });
}
BENCHMARK(BM_LoadProject20MP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Answers the file dialogs with one name and filter; every message box with OK.
class AnsweringPrompt : public Prompt::Handler {
public:
    AnsweringPrompt(const QString& name, const QString& filter) : m_name(name), m_filter(filter)
    {
        Prompt::setHandler(this);
    }
    ~AnsweringPrompt() override { Prompt::setHandler(nullptr); }
    QMessageBox::StandardButton message(QWidget*, const Prompt::Message&) override
    {
        ++messages;
        return QMessageBox::Ok;
    }
    QColor color(const QColor&, QWidget*, const QString&, QColorDialog::ColorDialogOptions) override
    {
        return QColor();
    }
    QString fileName(QWidget*, const Prompt::FileRequest&, QString* selectedFilter) override
    {
        if (selectedFilter)
            *selectedFilter = m_filter;
        return m_name;
    }
    int messages = 0;

private:
    QString m_name;
    QString m_filter;
};

enum class Cutout {
    Current,  // made already: the save writes it
    Stale,    // a stroke came after it: the save makes it, then writes it
};

// Save As once (which makes the first cut-out), then Save: the cut-out written in the format of
// the filter. For a stale cut-out a Keep stroke, outside the timing, comes before each Save.
void saveCutout(benchmark::State& state, const QString& fileName, const QString& filter, Cutout cutout)
{
    QTemporaryDir dir;
    Document document(twentyMegapixelPhoto(dir));
    if (!document.openedFor(state))
        return;
    FileHandler handler(nullptr);
    AnsweringPrompt prompt(dir.filePath(fileName), filter);
    if (!handler.fileSaveAsSlot()) {
        state.SkipWithError("the cut-out was not saved");
        return;
    }
    double x = 2400;
    for (auto _ : state) {
        if (cutout == Cutout::Stale) {
            state.PauseTiming();
            Brushing keep{QColor(Qt::green)};
            keep.startStroke(document.at(x, 1900), 20 * document.scale);
            keep.addSegment(document.at(x + 100, 1900), 20 * document.scale);
            x += 100;
            document.thread.submit(new DvCmdSelect(document.model, &keep, 1, 2, 0, 0));
            waitIdle(document.thread);
            state.ResumeTiming();
        }
        if (!handler.fileSaveSlot()) {
            state.SkipWithError("the cut-out was not saved");
            return;
        }
    }
    state.counters["file_MB"] = double(QFile(handler.cutoutPath()).size()) / 1e6;
}

const QString pngFilter = QStringLiteral("Portable Network Graphics (*.png)");
const QString tiffFilter = QStringLiteral("Tagged Image File Format (*.tif)");

void BM_FileHandlerSaveCutoutPng20MP(benchmark::State& state, Cutout cutout)
{
    saveCutout(state, QStringLiteral("cutout.png"), pngFilter, cutout);
}
BENCHMARK_CAPTURE(BM_FileHandlerSaveCutoutPng20MP, current, Cutout::Current)
    ->Unit(benchmark::kMillisecond)->Iterations(quickrun::iterations(3))->UseRealTime();
BENCHMARK_CAPTURE(BM_FileHandlerSaveCutoutPng20MP, made_by_the_save, Cutout::Stale)
    ->Unit(benchmark::kMillisecond)->Iterations(quickrun::iterations(3))->UseRealTime();

void BM_FileHandlerSaveCutoutTiff20MP(benchmark::State& state, Cutout cutout)
{
    saveCutout(state, QStringLiteral("cutout.tif"), tiffFilter, cutout);
}
BENCHMARK_CAPTURE(BM_FileHandlerSaveCutoutTiff20MP, current, Cutout::Current)
    ->Unit(benchmark::kMillisecond)->Iterations(quickrun::iterations(3))->UseRealTime();
BENCHMARK_CAPTURE(BM_FileHandlerSaveCutoutTiff20MP, made_by_the_save, Cutout::Stale)
    ->Unit(benchmark::kMillisecond)->Iterations(quickrun::iterations(3))->UseRealTime();

// Save Project, as the menu runs it, once Save Project As has named the file: the time until the
// file is in place, and its size.
void timeProjectSaves(benchmark::State& state, const Document& document, const QTemporaryDir& dir)
{
    if (!document.openedFor(state))
        return;
    FileHandler handler(nullptr);
    AnsweringPrompt prompt(dir.filePath(QStringLiteral("document.okrp")), QString());
    handler.projectSaveAsSlot();
    if (prompt.messages != 0 || handler.projectPath().isEmpty()) {
        state.SkipWithError("the project was not saved");
        return;
    }
    for (auto _ : state)
        handler.projectSaveSlot();
    if (prompt.messages != 0)
        state.SkipWithError("the project was not saved");
    state.counters["file_MB"] = double(QFile(handler.projectPath()).size()) / 1e6;
}

void BM_FileHandlerSaveProject20MP(benchmark::State& state)
{
    QTemporaryDir dir;
    Document document(twentyMegapixelPhoto(dir));
    timeProjectSaves(state, document, dir);
}
BENCHMARK(BM_FileHandlerSaveProject20MP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FileHandlerLoadProject20MP(benchmark::State& state)
{
    QTemporaryDir dir;
    Document document(twentyMegapixelPhoto(dir));
    if (!document.openedFor(state))
        return;
    FileHandler handler(nullptr);
    const QString path = dir.filePath(QStringLiteral("document.okrp"));
    AnsweringPrompt prompt(path, QString());
    handler.projectSaveAsSlot();
    timeLoads(state, document, [&] { return handler.loadProject(path); });
}
BENCHMARK(BM_FileHandlerLoadProject20MP)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A photograph of the test data enlarged to the size of a camera's, with sensor-like noise, saved
// as a camera saves it: a JPEG, which the document holds as the 8-bit image it decodes to.
QString cameraPhoto(const QTemporaryDir& dir, int width, int height)
{
    const QString path = dir.filePath(QStringLiteral("camera%1x%2.jpg").arg(width).arg(height));
    QImage image = QImage(QStringLiteral(KESTRINE_TEST_DATA "/coffee.png"))
                       .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
    std::uint32_t seed = 777;
    for (int y = 0; y < image.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = int(seed >> 29) - 4;
            const auto add = [n](int v) { return qBound(0, v + n, 255); };
            row[x] = qRgb(add(qRed(row[x])), add(qGreen(row[x])), add(qBlue(row[x])));
        }
    }
    image.save(path, "JPEG", 92);
    return path;
}

// Save Project of the marked photograph.
void BM_FileHandlerSaveProjectPhoto(benchmark::State& state)
{
    const int megapixels = int(state.range(0));
    const int width = megapixels == 6 ? 3000 : 6000;
    const int height = megapixels == 6 ? 2000 : 4000;
    QTemporaryDir dir;
    Document document(cameraPhoto(dir, width, height), megapixels == 6 ? 2 : 8);
    timeProjectSaves(state, document, dir);
}
BENCHMARK(BM_FileHandlerSaveProjectPhoto)
    ->ArgName("MP")
    ->Arg(6)
    ->Arg(24)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quickrun::iterations(3))
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return qtbench::runOffscreen<QApplication>(argc, argv);
}
