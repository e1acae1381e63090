// Patches and forced edges in the document model without the engine: the factory and the
// project maps, the active patch and forced edge with the patch actions and the Delete
// shortcut, the repaints a new outline colour asks for, the engine points of a forced edge, and
// what deleting and resetting queue.

#include "document/BrushRegion.h"
#include "document/Brushing.h"
#include "document/ForcedEdge.h"
#include "document/GmAction.h"
#include "document/GmColor.h"
#include "document/GmModel.h"
#include "document/GmRegion.h"
#include "document/GmStatusArray.h"
#include "document/KsAppPreferences.h"
#include "document/PixelState.h"
#include "document/PolyRegion.h"
#include "document/RectRegion.h"
#include "engine/DravikThread.h"
#include "engine/DvCmdEndSession.h"
#include "engine/DvCmdProtect.h"
#include "engine/DvCmdSelect.h"

#include "HoldCommand.h"
#include "LogCapture.h"
#include "ModelImage.h"
#include "ScriptedPrompt.h"
#include "StreamRoundTrip.h"
#include "Wait.h"

#include <QPointer>
#include <QSignalSpy>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using testsupport::DirtyLog;
using testsupport::HoldCommand;
using testsupport::ModelImage;
using testsupport::ScriptedPrompt;
using testsupport::waitUntil;

namespace {

// Fixture shared by every test. SetUp builds a 400 x 300 image at divisor 1, and a test that needs
// another divisor rebuilds it. The engine worker exists only in tests that create it. m_release is
// the flag the held command waits on, so setting it lets the worker drain its queue.
class ArrowTargetTest : public ::testing::Test {
protected:
    void SetUp() override { useDivisor(1); }
    // If a worker was started, the fixture releases the held command and expects the queue to
    // empty before the thread is destroyed. The thread goes before the image, so no queued command
    // is still pending when the model's image is torn down.
    void TearDown() override
    {
        if (m_thread) {
            m_release = true;
            EXPECT_TRUE(idle());
        }
        m_thread.reset();
        m_image.reset();
    }

    // A 400 x 300 image in a fresh model at the divisor.
    void useDivisor(int divisor)
    {
        // The old image is destroyed before the new one is built, so two ModelImages never exist
        // at once.
        m_image.reset();
        m_image = std::make_unique<ModelImage>(400, 300, divisor);
        // The model pointer is read again after every rebuild, since each image comes with a fresh
        // model and a pointer kept from before would be stale.
        m_model = GmModel::instance();
    }

    // An engine worker held busy, so that what is submitted stays in its queue.
    void holdWorker()
    {
        m_thread = std::make_unique<DravikThread>();
        // The hold command keeps the worker busy until m_release is set. Later submissions
        // therefore stay in the queue, where tests can count and inspect them. The assertion
        // confirms the worker really is busy before any test relies on that.
        m_thread->submit(new HoldCommand(&m_release));
        ASSERT_TRUE(m_thread->isBusy());
    }

    bool idle()
    {
        // Returns whatever waitUntil reports. The worker counts as idle only when it is both not
        // busy and has nothing left queued.
        return waitUntil([this] { return !m_thread->isBusy() && m_thread->isQueueEmpty(); });
    }

    template <typename Command>
    int queued() const
    {
        // Counts the queued commands whose dynamic type is Command or derived from it. Each
        // comparison adds 0 or 1, so the result is exactly the number of matches.
        int n = 0;
        for (DravikCommand* command : m_thread->queue())
            n += dynamic_cast<Command*>(command) != nullptr;
        return n;
    }

    static RectRegion* rectPatch(QRectF r)
    {
        // The corner is dragged to the rectangle's bottom-right, for example {10, 10, 40, 40} ends
        // at (50, 50). No endDrag follows, unlike the factory test. The constructor already puts
        // the patch in the model's list.
        auto* patch = new RectRegion(r.topLeft());
        patch->rectangle().dragCornerTo(r.bottomRight());
        return patch;
    }

    static std::unique_ptr<Brushing> stroke(QPointF from, QPointF to, double size)
    {
        // One green stroke made of a single segment between the two points at a constant size,
        // used to build brush patches.
        auto brushing = std::make_unique<Brushing>(QColor(Qt::green));
        brushing->startStroke(from, size);
        brushing->addSegment(to, size);
        return brushing;
    }

    std::unique_ptr<ModelImage> m_image;
    GmModel* m_model = nullptr;
    std::atomic<bool> m_release{false};
    std::unique_ptr<DravikThread> m_thread;
};

TEST_F(ArrowTargetTest, TheFactoryRebuildsEachKindAndNothingElse)
{
    std::unique_ptr<RectRegion> rect(new RectRegion(QPointF(10, 20)));
    rect->rectangle().dragCornerTo({110, 90});
    rect->rectangle().endDrag();
    std::unique_ptr<PolyRegion> poly(new PolyRegion(QPointF(5, 5)));
    poly->polygon().appendPoint({60, 8});
    poly->polygon().appendPoint({30, 70});
    auto painted = stroke({50, 50}, {120, 80}, 9);
    std::unique_ptr<BrushRegion> brushed(new BrushRegion(*painted));
    std::unique_ptr<ForcedEdge> edge(new ForcedEdge(QPointF(1, 2), 7));
    // With one appended point the edge has two vertices and stays an open line, which the copy is
    // later checked against.
    edge->polygon().appendPoint({200, 150});
    // The constructors join the model's lists; those made from maps do not.
    EXPECT_EQ(m_model->patches().size(), 3);
    EXPECT_EQ(m_model->forcedEdges().size(), 1);
    EXPECT_EQ(m_model->arrowTargets().size(), 4);
    EXPECT_EQ(m_model->arrowTargets().last(), edge.get());

    // The same map is reused for each kind. Every map goes through testsupport::throughStream
    // before the factory sees it, so the copies come from streamed data, not from the live
    // variant.
    QVariant map;
    rect->toVariant(map);
    std::unique_ptr<ArrowTarget> copy(createArrowTargetFromVariant(testsupport::throughStream(map)));
    auto* rectCopy = dynamic_cast<RectRegion*>(copy.get());
    ASSERT_NE(rectCopy, nullptr);
    EXPECT_EQ(rectCopy->rectangle().rect(), rect->rectangle().rect());
    EXPECT_FALSE(rectCopy->isBrushRegion());
    EXPECT_EQ(rectCopy->asForcedEdge(), nullptr);

    poly->toVariant(map);
    copy.reset(createArrowTargetFromVariant(testsupport::throughStream(map)));
    auto* polyCopy = dynamic_cast<PolyRegion*>(copy.get());
    ASSERT_NE(polyCopy, nullptr);
    EXPECT_EQ(polyCopy->polygon().vertices(), poly->polygon().vertices());
    EXPECT_TRUE(polyCopy->polygon().isClosed());
    EXPECT_FALSE(polyCopy->isBrushRegion());

    brushed->toVariant(map);
    copy.reset(createArrowTargetFromVariant(testsupport::throughStream(map)));
    auto* brushedCopy = dynamic_cast<BrushRegion*>(copy.get());
    ASSERT_NE(brushedCopy, nullptr);
    EXPECT_TRUE(brushedCopy->isBrushRegion());
    // The brush copy must match the original pixel for pixel. It must also have more than 100 set
    // pixels, so an empty mask on both sides cannot pass as a match.
    EXPECT_EQ(testsupport::differingPixels(brushedCopy->filledMask()->mask(), brushed->filledMask()->mask()), 0);
    EXPECT_GT(testsupport::setPixels(brushedCopy->filledMask()->mask()), 100);

    edge->toVariant(map);
    // The forced-edge map carries type 3, and the unknown-type cases below are built by changing
    // that same entry.
    EXPECT_EQ(map.toMap().value("type").toInt(), 3);
    copy.reset(createArrowTargetFromVariant(testsupport::throughStream(map)));
    auto* edgeCopy = dynamic_cast<ForcedEdge*>(copy.get());
    ASSERT_NE(edgeCopy, nullptr);
    EXPECT_TRUE(edgeCopy->isForcedEdge());
    EXPECT_EQ(edgeCopy->asRegion(), nullptr);
    EXPECT_EQ(edgeCopy->polygon().vertices(), edge->polygon().vertices());
    EXPECT_FALSE(edgeCopy->polygon().isClosed());
    EXPECT_EQ(edgeCopy->width(), 7);
    copy.reset();
    // Destroying the edge copy leaves the model's count at four, which shows the copy never
    // entered the lists.
    EXPECT_EQ(m_model->arrowTargets().size(), 4);

    // Starting from the valid forced-edge map, only the type is altered: 4, -1, a string, or no
    // type key at all. Each must make the factory return null. The streamed message names the
    // failing case.
    for (const QVariant& type : {QVariant(4), QVariant(-1), QVariant(QStringLiteral("x")), QVariant()}) {
        QVariantMap unknown = map.toMap();
        unknown.insert("type", type);
        if (!type.isValid())
            unknown.remove("type");
        EXPECT_EQ(createArrowTargetFromVariant(unknown), nullptr) << type.toString().toStdString();
    }
}

TEST_F(ArrowTargetTest, APatchMapKeepsItsSettings)
{
    std::unique_ptr<RectRegion> rect(rectPatch({10, 10, 50, 40}));
    // Non-default blending values are set so the comparison of option maps below proves they were
    // carried over rather than defaulted.
    rect->blending().options().blendRatio = 0.625f;
    rect->blending().options().isMembrane = true;
    rect->segmentation().setChecked(true);
    rect->segmentation().edos().sensitivity().setCurrent(83);
    // applyAll turns the current sensitivity of 83 into the applied one, and the copy is checked
    // against the applied value.
    rect->segmentation().edos().applyAll();
    {
        // Protection queues an engine command; without a worker it is dropped with a line.
        testsupport::LogCapture log;
        rect->setProtected(true);
    }
    QVariant map;
    rect->toVariant(map);
    std::unique_ptr<ArrowTarget> copy(createArrowTargetFromVariant(testsupport::throughStream(map)));
    GmRegion* patch = copy->asRegion();
    ASSERT_NE(patch, nullptr);
    EXPECT_TRUE(patch->isProtected());
    EXPECT_TRUE(patch->segmentation().isChecked());
    EXPECT_EQ(patch->segmentation().edos().sensitivity().applied(), 83);
    EXPECT_EQ(patch->blending().options().toMap(), rect->blending().options().toMap());
    // The copy's segmentation must point back at the copy itself, not at the original it was read
    // from.
    EXPECT_EQ(patch->segmentation().parentRegion(), patch);
}

TEST_F(ArrowTargetTest, ActivatingTheSamePatchAgainRepaintsNothing)
{
    RectRegion* first = rectPatch({10, 10, 40, 40});
    RectRegion* second = rectPatch({100, 100, 30, 30});
    QSignalSpy changed(m_model, &GmModel::activeRegionChanged);
    DirtyLog dirty;

    // setActiveRegion returns the patch that was active before, which is null the first time.
    EXPECT_EQ(m_model->setActiveRegion(first, 1), nullptr);
    EXPECT_EQ(m_model->activeRegion(), first);
    EXPECT_TRUE(first->isActive());
    EXPECT_EQ(m_model->patches().last(), first);  // moved on top
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(dirty.isEmpty());
    EXPECT_TRUE(dirty.united().contains(QRectF(10, 10, 40, 40)));

    dirty.clear();
    // Re-activating the active patch returns that patch and still emits activeRegionChanged, but
    // it queues no repaint.
    EXPECT_EQ(m_model->setActiveRegion(first, 1), first);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(dirty.isEmpty());

    // A patch that is not the active one leaves the active one alone.
    second->deactivate();
    EXPECT_EQ(m_model->activeRegion(), first);

    // Only the deactivation that empties the active slot emits activeRegionReady, with null.
    // Clearing an already-empty slot emits nothing further.
    QSignalSpy ready(m_model, &GmModel::activeRegionReady);
    first->deactivate();
    EXPECT_EQ(m_model->activeRegion(), nullptr);
    ASSERT_EQ(ready.count(), 1);
    EXPECT_EQ(ready.first().first().value<GmRegion*>(), nullptr);
    m_model->setActiveRegion(nullptr, 0);
    EXPECT_EQ(ready.count(), 1);
}

TEST_F(ArrowTargetTest, EitherOutlineColourRepaintsTheOutlinesWhenItChangesOrReverts)
{
    KsAppPreferences preferences;
    // Rebuilding here gives a model that exists alongside these preferences, as it would in the
    // running program.
    useDivisor(1);  // a model made while the preferences exist, as in the program
    rectPatch({10, 10, 40, 40});
    rectPatch({300, 200, 30, 30});
    ScriptedPrompt prompt;
    // The two answered colours are used in turn, one for each preference the loop below changes.
    prompt.answerColor(QColor(0, 255, 0));
    prompt.answerColor(QColor(255, 0, 255));
    QList<QRectF> outlineRepaints;
    // Only repaints hinted as outline repaints are collected; other dirty rects are ignored.
    QObject::connect(m_model, &GmModel::rectDirty, m_model,
                     [&](const ImageRectF& rect, DirtyHint hint, PatchPreviewWanted) {
                         if (hint == DirtyHintOutline)
                             outlineRepaints.append(rect);
                     });
    // Unites the collected rects and clears the list, so each check sees only the step just taken.
    // Both patches, far apart, must be inside the union.
    const auto repaintsBoth = [&] {
        QRectF all;
        for (const QRectF& r : qAsConst(outlineRepaints))
            all = all.united(r);
        outlineRepaints.clear();
        return all.contains(QRectF(10, 10, 40, 40)) && all.contains(QRectF(300, 200, 30, 30));
    };

    for (auto index : {KsAppPreferences::PatchOrForcedEdgeColor, KsAppPreferences::ActivePatchOrForcedEdgeColor}) {
        GmColor* colour = preferences.color(index);
        colour->changeColorSlot();  // picked in Workspace Settings
        EXPECT_TRUE(repaintsBoth()) << index;
        colour->revertChangeSlot();  // its Cancel
        EXPECT_TRUE(repaintsBoth()) << index;
    }
}

TEST_F(ArrowTargetTest, ThePatchActionsFollowTheActivePatchAndDeleteMovesBetweenThem)
{
    GmAction* deletePatch = m_model->deletePatchAction();
    GmAction* deleteEdge = m_model->deleteForcedEdgeAction();
    // These three actions depend on the active patch being unprotected, unlike delete, protect and
    // preview.
    const QList<QAction*> patchOnly{m_model->clearMaskInPatchAction(), m_model->autoFillPatchWithKeepAction(),
                                    m_model->autoFillPatchWithDeleteAction()};
    EXPECT_EQ(deletePatch->text(), "Delete Patch");
    EXPECT_EQ(deleteEdge->text(), "Delete Forced Edge");
    EXPECT_EQ(m_model->clearMaskInPatchAction()->text(), "Erase Mask in Patch");
    EXPECT_EQ(m_model->protectPatchAction()->text(), "Protect Patch");
    EXPECT_EQ(m_model->autoFillPatchWithKeepAction()->text(), "Auto-Fill Patch with &Keep");
    EXPECT_EQ(m_model->autoFillPatchWithDeleteAction()->text(), "Auto-Fill Patch with &Delete");
    EXPECT_EQ(m_model->previewPatchAction()->text(), "Preview Cut-out in Patch");
    EXPECT_FALSE(m_model->previewPatchAction()->icon().isNull());
    EXPECT_TRUE(m_model->protectPatchAction()->isCheckable());
    // With no patch or edge active, delete, protect and preview all start disabled.
    for (QAction* action : {static_cast<QAction*>(deletePatch), static_cast<QAction*>(deleteEdge),
                            static_cast<QAction*>(m_model->protectPatchAction()),
                            static_cast<QAction*>(m_model->previewPatchAction())})
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();

    RectRegion* patch = rectPatch({10, 10, 40, 40});
    ForcedEdge* edge = new ForcedEdge(QPointF(5, 5), 3);
    edge->polygon().appendPoint({90, 90});
    // Activating the patch enables its actions and puts the Delete key on the delete-patch action
    // only.
    patch->activate();
    EXPECT_TRUE(deletePatch->isEnabled());
    for (QAction* action : patchOnly)
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    EXPECT_TRUE(m_model->protectPatchAction()->isEnabled());
    EXPECT_FALSE(m_model->protectPatchAction()->isChecked());
    EXPECT_TRUE(m_model->previewPatchAction()->isEnabled());
    EXPECT_FALSE(deleteEdge->isEnabled());
    EXPECT_EQ(deletePatch->shortcut(), QKeySequence(Qt::Key_Delete));
    EXPECT_TRUE(deleteEdge->shortcut().isEmpty());
    EXPECT_TRUE(deletePatch->toolTip().contains("Del"));

    {
        // No worker exists in this test, so the protection command is dropped with a log line,
        // which is captured here.
        testsupport::LogCapture log;
        m_model->protectActiveRegionSlot();
    }
    // Once the patch is protected, erasing and auto-filling are disabled, but deleting the patch
    // is still allowed.
    EXPECT_TRUE(patch->isProtected());
    EXPECT_TRUE(m_model->protectPatchAction()->isChecked());
    for (QAction* action : patchOnly)
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    EXPECT_TRUE(deletePatch->isEnabled());

    // Activating an edge clears the active patch and moves the Delete shortcut to the delete-edge
    // action.
    edge->activate();
    EXPECT_EQ(m_model->activeRegion(), nullptr);
    EXPECT_EQ(m_model->activeForcedEdge(), edge);
    EXPECT_TRUE(deleteEdge->isEnabled());
    EXPECT_FALSE(deletePatch->isEnabled());
    EXPECT_EQ(deleteEdge->shortcut(), QKeySequence(Qt::Key_Delete));
    EXPECT_TRUE(deletePatch->shortcut().isEmpty());

    // Another edge that is not the active one leaves it alone.
    auto* other = new ForcedEdge(QPointF(50, 5), 3);
    other->deactivate();
    EXPECT_EQ(m_model->activeForcedEdge(), edge);
    EXPECT_FALSE(other->isActive());

    // No object active: the shortcut stays where it was.
    m_model->setActiveForcedEdge(nullptr);
    EXPECT_FALSE(deleteEdge->isEnabled());
    EXPECT_EQ(deleteEdge->shortcut(), QKeySequence(Qt::Key_Delete));

    // A patch activated takes the forced edge's place.
    edge->activate();
    patch->activate();
    EXPECT_EQ(m_model->activeForcedEdge(), nullptr);
    EXPECT_EQ(deletePatch->shortcut(), QKeySequence(Qt::Key_Delete));
    EXPECT_TRUE(deleteEdge->shortcut().isEmpty());
}

TEST_F(ArrowTargetTest, APatchOrForcedEdgeMakesTheDocumentModified)
{
    // The load state is set so the model starts out unmodified. From then on, whether the document
    // counts as modified follows whether any patch or edge exists.
    GmModelTestAccess::setLoadState(2);
    EXPECT_TRUE(m_model->isUnmodified());
    std::unique_ptr<GmRegion> patch(rectPatch({10, 10, 40, 40}));
    EXPECT_FALSE(m_model->isUnmodified());
    // Deleting the only patch makes the document unmodified again.
    patch.reset();
    EXPECT_TRUE(m_model->isUnmodified());
    std::unique_ptr<ForcedEdge> edge(new ForcedEdge(QPointF(1, 1), 3));
    EXPECT_FALSE(m_model->isUnmodified());
}

TEST_F(ArrowTargetTest, AForcedEdgeReachesTheEngineDividedWithItsWidthWhole)
{
    // At divisor 4, engine points are image points divided by 4: (10, 6) becomes (2.5, 1.5) and
    // (41, 3) becomes (10.25, 0.75). The width of 8 is passed through whole rather than divided.
    useDivisor(4);
    std::unique_ptr<ForcedEdge> edge(new ForcedEdge(QPointF(10, 6), 8));
    edge->polygon().appendPoint({41, 3});
    const ForcedEdge::EnginePoints points = edge->enginePoints();
    ASSERT_EQ(points.count, 2);
    EXPECT_FLOAT_EQ(points.points[0].column, 2.5f);
    EXPECT_FLOAT_EQ(points.points[0].row, 1.5f);
    EXPECT_FLOAT_EQ(points.points[1].column, 10.25f);
    EXPECT_FLOAT_EQ(points.points[1].row, 0.75f);
    EXPECT_FLOAT_EQ(points.width, 8.0f);

    // The line's mask is one working pixel wide and is dropped by a reset.
    const PixelState* state = edge->setMaskStyle();
    // A pen 4 image pixels wide is one working pixel at divisor 4.
    EXPECT_EQ(state->pen().widthF(), 4.0);
    ASSERT_TRUE(state->hasMask());
    edge->reset();
    EXPECT_FALSE(edge->shape()->pixelState()->hasMask());

    // Marking it changed only raises the model's flag; re-sending lowers it.
    EXPECT_FALSE(m_model->forcedEdgesChanged());
    edge->shapeChanged();
    EXPECT_TRUE(m_model->forcedEdgesChanged());
}

TEST_F(ArrowTargetTest, ResendingForcedEdgesClearsThemFirstEvenWithNone)
{
    holdWorker();
    // Even with no edges, resubmitting queues one selection command that clears the engine's edges
    // before anything is sent.
    m_model->resubmitForcedEdges();
    ASSERT_EQ(m_thread->queue().size(), 1);
    EXPECT_NE(dynamic_cast<DvCmdSelect*>(m_thread->queue().first()), nullptr);
    EXPECT_EQ(m_thread->queue().first()->description(), "Making Selection...");

    new ForcedEdge(QPointF(1, 1), 3);
    new ForcedEdge(QPointF(9, 9), 3);
    m_model->setForcedEdgesChanged(true);
    // With two edges, the queue gains one clearing selection and one create command per edge: 1
    // already queued + 3 = 4. The changed flag is lowered.
    m_model->resubmitForcedEdges();
    EXPECT_FALSE(m_model->forcedEdgesChanged());
    ASSERT_EQ(m_thread->queue().size(), 4);
    EXPECT_EQ(m_thread->queue()[1]->description(), "Making Selection...");
    EXPECT_EQ(m_thread->queue()[2]->description(), "Creating Forced Edge...");
    EXPECT_EQ(m_thread->queue()[3]->description(), "Creating Forced Edge...");
}

TEST_F(ArrowTargetTest, DeletingAPatchCancelsItsCommandsAndHandsItToTheEndOfItsSessions)
{
    holdWorker();
    QPointer<GmRegion> patch = rectPatch({10, 10, 40, 40});
    // A sub-session is begun so that the patch has a session for the end-session command to close.
    patch->beginSubSession();
    patch->setProtected(true);
    EXPECT_EQ(m_model->activeRegion(), patch);
    ASSERT_EQ(queued<DvCmdProtect>(), 1);
    // A QPointer to the command lets the test see whether the command is destroyed when the patch
    // is deleted.
    QPointer<DravikCommand> protect = m_thread->queue().last();
    QSignalSpy discarded(m_thread.get(), &DravikThread::commandDiscarded);
    QSignalSpy ready(m_model, &GmModel::activeRegionReady);
    DirtyLog dirty;

    // With no argument the active patch is deleted. Its queued protect command is destroyed and
    // reported as discarded exactly once, and the model clears the active slot and repaints the
    // patch's area.
    m_model->deleteRegion();  // the active one
    EXPECT_TRUE(protect.isNull());
    EXPECT_EQ(discarded.count(), 1);
    EXPECT_TRUE(m_model->patches().isEmpty());
    EXPECT_EQ(m_model->activeRegion(), nullptr);
    EXPECT_EQ(ready.count(), 1);
    EXPECT_TRUE(dirty.united().contains(QRectF(10, 10, 40, 40)));
    // The patch lives on in the command that ends its sessions, and goes with it.
    ASSERT_FALSE(patch.isNull());
    EXPECT_EQ(queued<DvCmdEndSession>(), 1);
    // The clearing of protections comes before the end.
    EXPECT_EQ(queued<DvCmdSelect>(), 1);

    m_release = true;
    ASSERT_TRUE(idle());
    // The patch disappears only after the worker has run the end-session command and deferred
    // deletions have been processed.
    testsupport::flushDeferredDeletes();
    EXPECT_TRUE(patch.isNull());
}

TEST_F(ArrowTargetTest, APatchDeletedWhileTheWorkerIsClosedGoesAtOnce)
{
    m_thread = std::make_unique<DravikThread>();
    QPointer<GmRegion> patch = rectPatch({10, 10, 40, 40});
    // With the worker not accepting and nothing running, there is no command to carry the patch,
    // so deleting it destroys it immediately. The log must show no "Trapped" line.
    m_thread->setAccepting(false);
    testsupport::LogCapture log;
    m_model->deleteRegion(patch);
    EXPECT_TRUE(patch.isNull());
    EXPECT_TRUE(m_model->patches().isEmpty());
    EXPECT_FALSE(log.lines().join('\n').contains("Trapped"));
    // Accepting is turned back on so the teardown's wait is not affected.
    m_thread->setAccepting(true);
}

TEST_F(ArrowTargetTest, APatchDeletedWhileTheWorkerIsClosedAndBusyGoesWhenTheCommandEnds)
{
    holdWorker();
    QPointer<GmRegion> patch = rectPatch({10, 10, 40, 40});
    // With the worker closed but still running the held command, the patch leaves the model at
    // once but survives until that command ends.
    m_thread->setAccepting(false);
    m_model->deleteRegion(patch);
    EXPECT_FALSE(patch.isNull());
    EXPECT_TRUE(m_model->patches().isEmpty());
    m_release = true;
    ASSERT_TRUE(waitUntil([&] { return patch.isNull(); }));
    m_thread->setAccepting(true);
}

TEST_F(ArrowTargetTest, AResetKeepsEveryPatchAndDropsTheForcedEdgesMasks)
{
    holdWorker();
    QPointer<GmRegion> rect = rectPatch({10, 10, 40, 40});
    QPointer<GmRegion> poly = new PolyRegion(QPointF(100, 100));
    auto painted = stroke({50, 50}, {120, 80}, 9);
    QPointer<GmRegion> brushed = new BrushRegion(*painted);
    // The edge is given a mask so the reset can be seen to drop it.
    auto* edge = new ForcedEdge(QPointF(1, 1), 3);
    edge->setMaskStyle();
    ASSERT_TRUE(edge->shape()->pixelState()->hasMask());

    m_model->resetArrowTargets();
    // The reset keeps every patch in its original order, keeps the edge, and drops only the edge's
    // mask.
    EXPECT_EQ(m_model->patches(), (QList<GmRegion*>{rect, poly, brushed}));
    EXPECT_EQ(m_model->forcedEdges(), (QList<ForcedEdge*>{edge}));
    EXPECT_FALSE(edge->shape()->pixelState()->hasMask());
    // One end for each patch's sessions.
    EXPECT_EQ(queued<DvCmdEndSession>(), 3);
    m_release = true;
    ASSERT_TRUE(idle());
    // Unlike deletion, a reset leaves the patches alive after the worker drains its queue.
    EXPECT_FALSE(brushed.isNull());
    EXPECT_FALSE(rect.isNull());
}

TEST_F(ArrowTargetTest, AResetOfAProtectedPatchResendsTheOthersAndStaysProtected)
{
    holdWorker();
    RectRegion* first = rectPatch({10, 10, 40, 40});
    RectRegion* second = rectPatch({100, 100, 40, 40});
    RectRegion* third = rectPatch({200, 100, 40, 40});
    first->setProtected(true);
    second->setProtected(true);
    Q_UNUSED(third);
    // The two protections are already queued; only what the reset adds after this point is
    // inspected.
    const int before = m_thread->queue().size();

    first->reset();
    EXPECT_TRUE(first->isProtected());
    QList<DravikCommand*> added = m_thread->queue().mid(before);
    ASSERT_EQ(added.size(), 3);
    EXPECT_NE(dynamic_cast<DvCmdSelect*>(added[0]), nullptr);  // every protection cleared
    // The third patch is unprotected, so only the second patch is protected again and the reset
    // adds exactly three commands.
    EXPECT_NE(dynamic_cast<DvCmdProtect*>(added[1]), nullptr);  // the second patch again
    EXPECT_NE(dynamic_cast<DvCmdEndSession*>(added[2]), nullptr);

    // Unprotecting re-sends the remaining protections as well.
    second->setProtected(false);
    added = m_thread->queue().mid(before + 3);
    ASSERT_EQ(added.size(), 2);
    EXPECT_NE(dynamic_cast<DvCmdSelect*>(added[0]), nullptr);
    EXPECT_NE(dynamic_cast<DvCmdProtect*>(added[1]), nullptr);
}

TEST_F(ArrowTargetTest, APatchMaskIsItsFilledShapeAtTheWorkingResolution)
{
    useDivisor(2);
    // At divisor 2 the rectangle {20, 40, 100, 60} becomes columns 10 to 59 and rows 20 to 49 on a
    // 200 x 150 working image. The checks below probe each edge and one pixel just outside it.
    RectRegion* patch = rectPatch({20, 40, 100, 60});
    const PixelState* state = patch->filledMask();
    ASSERT_TRUE(state->hasMask());
    const QImage whole = testsupport::placedMask(QSize(200, 150), state->mask());
    EXPECT_EQ(whole.pixelIndex(10, 20), 1);
    EXPECT_EQ(whole.pixelIndex(59, 49), 1);
    EXPECT_EQ(whole.pixelIndex(9, 20), 0);
    EXPECT_EQ(whole.pixelIndex(10, 19), 0);
    EXPECT_EQ(whole.pixelIndex(61, 30), 0);
    // 50 columns by 30 rows gives 1500 set pixels, so nothing outside the rectangle is set.
    EXPECT_EQ(testsupport::setPixels(whole), 50 * 30);
    // Asked again, the same bytes: the engine may be reading them.
    EXPECT_EQ(patch->filledMask()->mask().constBits(), state->mask().constBits());
}

TEST_F(ArrowTargetTest, MaskBytesHandedToTheEngineOutliveARebuild)
{
    RectRegion* patch = rectPatch({20, 40, 100, 60});
    PixelState* state = patch->filledMask();
    // The mask is marked as kept for the engine before its address is taken, so a later clear and
    // rebuild must not free the bytes the engine may still read.
    state->keepForEngine();
    const uchar* bytes = state->mask().constBits();
    QImage probe = state->mask();
    // Taking a second handle on the image and then dropping it must not release the kept bytes
    // either.
    probe = QImage();
    state->clear();
    EXPECT_FALSE(state->hasMask());
    patch->filledMask();
    // The rebuild allocates new bytes rather than reusing the old buffer.
    EXPECT_NE(state->mask().constBits(), bytes);
    // Still readable: the kept copy holds them (the sanitizer build would catch a read of freed
    // memory here).
    int set = 0;
    // Reads through the old pointer: the bytes must still hold the earlier mask, with at least one
    // non-zero value.
    for (int i = 0; i < 101 * 61; ++i)
        set += bytes[i] != 0;
    EXPECT_GT(set, 0);
}

} // namespace
