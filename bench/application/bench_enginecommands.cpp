// The application's share of the engine commands: a brush stroke on a 4-megapixel working
// image from submit to the end of its finish (status refresh and undo counts included) less
// the engine's own time, and a whole-image cut-out of a 20-megapixel photograph at divisor 2.

#include "document/Brushing.h"
#include "document/GmModel.h"
#include "document/GmStatusArray.h"
#include "document/KsAppPreferences.h"
#include "document/KsSourceImage.h"
#include "document/SegmentationStuff.h"
#include "engine/DravikThread.h"
#include "engine/DvCmdGenerateMask.h"
#include "engine/DvCmdSelect.h"
#include "qtbench.h"
#include "quickrun.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// Checks both the busy flag and the queue, so a command that is queued but not yet picked up still
// counts as pending. Meanwhile it processes this thread's events, waiting up to 5 ms per round, so
// work posted back from the worker is handled before this returns.
void waitIdle(DravikThread& thread)
{
    while (thread.isBusy() || !thread.isQueueEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// The stroke command with its engine call timed.
class TimedSelect : public DvCmdSelect {
public:
    // The command keeps a pointer to the stroke and to engineSeconds, so both must outlive it. The
    // caller reads engineSeconds only after waitIdle returns.
    TimedSelect(GmModel* model, Brushing* stroke, quint8 kind, double* engineSeconds)
        : DvCmdSelect(model, stroke, 1 | 2 | 4, kind, 0, 1), m_engineSeconds(engineSeconds)
    {
    }
    void execute() override
    {
        const auto start = Clock::now();
        // Only the base execute is timed. Whatever runs after it until the thread is idle again
        // counts as the application's share.
        DvCmdSelect::execute();
        *m_engineSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    double* m_engineSeconds;
};

// A photograph of the test data enlarged to the size, as a file the model opens.
QString enlargedPhoto(const QTemporaryDir& dir, QSize size)
{
    // The width goes into the file name so that photographs of different sizes in one folder get
    // different files.
    const QString path = dir.filePath(QStringLiteral("photo%1.png").arg(size.width()));
    QImage(QStringLiteral(KESTRINE_TEST_DATA "/chelsea.png"))
        .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .save(path);
    return path;
}

// Members are built in declaration order, so the preferences and thread exist before the model
// opens. The destructor body closes the image and drains the thread before the thread member
// itself is destroyed.
struct Document {
    Document(const QString& path, int divisor, int flag)
    {
        qInstallMessageHandler(qtbench::quiet);
        model = GmModel::instance();
        // Divisor 1 leaves the model's resolution untouched.
        if (divisor > 1)
            model->changeResolution(divisor);
        ok = model->setImage(flag, 1, new KsSourceImage(path), nullptr);
        // The open queues work on the thread, and it must finish before any timing starts.
        waitIdle(thread);
    }
    ~Document()
    {
        model->closeImage();
        waitIdle(thread);
        GmModel::destroy();
    }
    KsAppPreferences preferences;
    DravikThread thread;
    GmModel* model = nullptr;
    bool ok = false;
};

// The stroke stays the same throughout, so every iteration repeats the same work apart from its
// kind value.
void BM_StrokeApplicationShare(benchmark::State& state)
{
    QTemporaryDir dir;
    Document document(enlargedPhoto(dir, QSize(2449, 1630)), 1, 1);
    if (!document.ok) {
        state.SkipWithError("the photograph did not open");
        return;
    }
    Brushing stroke{QColor(Qt::green)};
    stroke.startStroke(QPointF(600, 500), 40);
    stroke.addSegment(QPointF(1400, 900), 40);
    double engine = 0, engineTotal = 0;
    // Flips between 2 and 4 on each iteration, so two strokes in a row never use the same kind.
    quint8 kind = 2;
    for (auto _ : state) {
        const auto start = Clock::now();
        document.thread.submit(new TimedSelect(document.model, &stroke, kind, &engine));
        waitIdle(document.thread);
        const double total = std::chrono::duration<double>(Clock::now() - start).count();
        // The reported time excludes the engine. For example, 30 ms in all with 22 ms spent in
        // execute records 8 ms.
        state.SetIterationTime(total - engine);
        engineTotal += engine;
        kind = kind == 2 ? 4 : 2;
    }
    // kAvgIterations divides the summed milliseconds by the iteration count, giving the mean
    // engine time per stroke.
    state.counters["engine_ms"] = benchmark::Counter(engineTotal * 1000, benchmark::Counter::kAvgIterations);
}
// UseManualTime makes the value passed to SetIterationTime the reported time.
BENCHMARK(BM_StrokeApplicationShare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(quickrun::iterations(40));

void BM_WholeImageCutout20MP(benchmark::State& state)
{
    QTemporaryDir dir;
    Document document(enlargedPhoto(dir, QSize(5477, 3651)), 2, 0);
    // The run is skipped unless the model actually ended up at divisor 2.
    if (!document.ok || document.model->resolution() != 2) {
        state.SkipWithError("the photograph did not open at divisor 2");
        return;
    }
    // The analysis has to finish before the strokes below are submitted.
    document.model->segmentation()->submitAnalysis(nullptr);
    waitIdle(document.thread);
    Brushing keep{QColor(Qt::green)};
    keep.startStroke(QPointF(2400, 1800), 40);
    keep.addSegment(QPointF(3000, 2000), 40);
    document.thread.submit(new DvCmdSelect(document.model, &keep, 1, 2, 0, 1));
    Brushing remove{QColor(Qt::red)};
    remove.startStroke(QPointF(100, 100), 40);
    remove.addSegment(QPointF(800, 100), 40);
    // Both strokes are queued before one wait, so they run in submission order.
    document.thread.submit(new DvCmdSelect(document.model, &remove, 1, 4, 0, 1));
    waitIdle(document.thread);
    for (auto _ : state) {
        // Each iteration makes the cut-out again from the same marks.
        document.thread.submit(new DvCmdGenerateMask(document.model));
        waitIdle(document.thread);
    }
    // The run counts as failed unless the cut-out stamp equals the thread's change counter once
    // the loop is over.
    if (DvCmdGenerateMask::cutoutStamp() != document.thread.changeCounter())
        state.SkipWithError("the cut-out failed");
}
BENCHMARK(BM_WholeImageCutout20MP)->Unit(benchmark::kMillisecond)->Iterations(quickrun::iterations(3))->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The platform is set before QApplication is constructed, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
