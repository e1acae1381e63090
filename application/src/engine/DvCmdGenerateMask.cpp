/*
 * Builds the cut-out from the engine session, the status image, the forced edges and every patch
 * with a mask. It works over the whole image, over one area (a test render), or for one patch.
 * prepare gathers on the GUI thread copies of everything the engine reads (point lists, masks,
 * patch records), so execute on the worker touches only those. finish clears the status marks,
 * checks the result, refreshes the preview and reports the patches the engine could not solve. A
 * successful whole-image cut-out records the change stamp and recipe it was made from, and
 * isCurrent compares them with the model as it is now.
 */
#include "engine/DvCmdGenerateMask.h"

#include "document/BlendingStuff.h"
#include "document/EDOs.h"
#include "document/ForcedEdge.h"
#include "document/GmColor.h"
#include "document/GmModel.h"
#include "document/GmRegion.h"
#include "document/GmStatusArray.h"
#include "document/KsSourceImage.h"
#include "document/PixelState.h"
#include "document/Prompt.h"
#include "document/SegmentationStuff.h"
#include "document/Shape.h"
#include "document/Texts.h"
#include "engine/CommandHooks.h"
#include "engine/DravikThread.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QPoint>
#include <QTimer>

namespace {

constexpr unsigned char kDecided = 64;
constexpr quint8 kKeepOrDelete = 2 | 4;

// Writes black for an override that is off or has no colour; otherwise the colour's red, green and
// blue.
void putColour(unsigned char (&to)[3], const GmColor* colour, bool on)
{
    const QColor c = on && colour ? colour->color() : QColor(0, 0, 0);
    to[0] = static_cast<unsigned char>(c.red());
    to[1] = static_cast<unsigned char>(c.green());
    to[2] = static_cast<unsigned char>(c.blue());
}

} // namespace

// Shared by every cut-out command: the stamp and recipe of the last successful whole-image
// cut-out. The stamp is atomic because execute writes it on the worker while isCurrent may read it
// on the GUI thread.
std::atomic<int> DvCmdGenerateMask::s_cutoutStamp{0};
QVariantList DvCmdGenerateMask::s_madeWith;

// Band width and level are taken from the image's blending options when the command is built, not
// at prepare; an empty area means the whole image.
DvCmdGenerateMask::DvCmdGenerateMask(GmModel* model, const QRect& area)
    : DravikCommand(model, QCoreApplication::translate("DravikCommand", "Creating Cut-out...")),
      m_area(area)
{
    if (model) {
        const BlendingOptions& options = model->blending()->options();
        m_bandFactor = options.autoBlendWidth;
        m_level = options.blendRatio;
    }
}

// A patch cut-out has an empty area and marks this patch exclusive in the engine's records;
// prepare refuses it when m_patch is null or its mask is empty.
DvCmdGenerateMask::DvCmdGenerateMask(GmModel* model, GmRegion* patch)
    : DvCmdGenerateMask(model, QRect())
{
    m_patch = patch;
    m_forPatch = true;
}

GmRegion* DvCmdGenerateMask::patch() const
{
    return m_patch;
}

// True only when the analysis session has been analysed or has an analysis pending, and the status
// array holds at least one status in kKeepOrDelete; a null model or record gives false.
bool DvCmdGenerateMask::canMake(const GmModel* model)
{
    const SegmentationStuff* record = model ? model->segmentation() : nullptr;
    const DvSession* analysis = record ? record->analysisSession() : nullptr;
    const bool analysed = analysis && (analysis->analysed || record->hasPendingAnalysis());
    return analysed && model->statusArray() && (model->statusArray()->statusesPresent() & kKeepOrDelete);
}

// Lists everything that shapes the cut-out: band factor, level, the image's options and applied
// edge values. Then, for each patch with a mask, its mask key, top-left corner and settings. Then
// each forced edge's raw point bytes and width. Two recipes are equal only when every entry is, so
// any change makes isCurrent false.
QVariantList DvCmdGenerateMask::recipeOf(GmModel* model, float bandFactor, float level)
{
    const auto applied = [](const EDOs& edos) {
        return QVariantList{edos.sensitivity().applied(), edos.width().applied(), edos.texture().applied(),
                            edos.contrast().applied()};
    };
    QVariantList recipe{bandFactor, level, model->blending()->options().toMap(), applied(model->segmentation()->edos())};
    for (GmRegion* patch : model->patches()) {
        const PixelState* state = patch->filledMask();
        if (!state->hasMask())
            continue;
        // The mask's key changes with every change of its pixels.
        const DvSelection place = state->selection();
        recipe << state->mask().cacheKey() << QPoint(place.left, place.top) << patch->blending().options().toMap()
               << applied(patch->segmentation().edos());
    }
    for (ForcedEdge* edge : model->forcedEdges()) {
        const ForcedEdge::EnginePoints line = edge->enginePoints();
        recipe << QByteArray(reinterpret_cast<const char*>(line.points), int(line.count * sizeof(DvOutlinePoint)))
               << line.width;
    }
    return recipe;
}

QVariantList DvCmdGenerateMask::recipeOf(GmModel* model)
{
    if (!model || !model->blending())
        return QVariantList();
    const BlendingOptions& options = model->blending()->options();
    return recipeOf(model, options.autoBlendWidth, options.blendRatio);
}

// Current only when no counted change has been submitted since the last whole-image cut-out and
// the recipe is unchanged. Example: a cut-out stamped 6 stays current while the counter is 6; one
// more submission that counts as a change makes it 7, and the cut-out is stale.
bool DvCmdGenerateMask::isCurrent(GmModel* model)
{
    const DravikThread* thread = DravikThread::instance();
    if (!model || !thread || !model->blending() || s_cutoutStamp.load() != thread->changeCounter())
        return false;
    return s_madeWith == recipeOf(model);
}

bool DvCmdGenerateMask::prepare()
{
    if (!model() || (m_forPatch && !m_patch))
        return false;
    if (!canMake(model()))
        return false;
    const SegmentationStuff* record = model()->segmentation();
    m_session = record->session();
    m_image = model()->statusArray()->engineStatusImage();
    KsSourceImage* source = model()->source();
    KsSourceImage* output = model()->output();
    if (!m_session || !m_image || !source || !output)
        return false;
    m_source = source->fullResolutionPixels();
    m_cutout = output->fullResolutionPixels();
    // The engine maps the status image onto the cut-out by their size ratio: both full-size
    // images must agree and carry pixels.
    if (!m_source.data || !m_cutout.data || m_source.width != m_cutout.width
        || m_source.height != m_cutout.height) {
        qWarning("DvCmdGenerateMask: the source (%dx%d) and cut-out (%dx%d) do not match",
                 m_source.width, m_source.height, m_cutout.width, m_cutout.height);
        return false;
    }
    if (m_forPatch && !m_patch->filledMask()->hasMask())
        return false;
    // The engine's area is built only for a non-empty rectangle; execute passes no area otherwise.
    if (!m_area.isEmpty())
        m_engineArea = DvArea{m_area.left(), m_area.top(), m_area.width(), m_area.height()};
    buildRecords();
    m_recipe = recipeOf(model(), m_bandFactor, m_level);
    // The stamp that follows is worked out while this command is current. Example: the counter is
    // 7, this command counts as a change and one queued command counts too. finishedChangeCount
    // gives 5 and m_madeFrom becomes 6, so once the queued change finishes the stamp no longer
    // matches.
    for (GmRegion* patch : model()->patches())
        model()->statusArray()->markPatchDecided(patch);
    // Every change before this one has left the worker; those behind it are not in the cut-out.
    if (const DravikThread* thread = DravikThread::instance())
        m_madeFrom = thread->finishedChangeCount() + (countsAsChange() ? 1 : 0);
    return true;
}

// Fills the arrays execute hands to the engine: a copied point list and an edge record for each
// forced edge with at least one point, and a record for each patch with a mask. The engine gets
// raw pointers into these members, so none of them may be resized after this returns.
void DvCmdGenerateMask::buildRecords()
{
    for (ForcedEdge* edge : model()->forcedEdges()) {
        const ForcedEdge::EnginePoints line = edge->enginePoints();
        if (line.count < 1)
            continue;
        m_edgePoints.emplace_back(line.points, line.points + line.count);
        m_edges.push_back(DvForcedEdge{nullptr, line.count, line.width});
    }
    // Pointed at only once the point lists no longer move.
    for (std::size_t i = 0; i < m_edges.size(); ++i)
        m_edges[i].points = m_edgePoints[i].data();

    const BlendingOptions& image = model()->blending()->options();
    for (GmRegion* patch : model()->patches()) {
        const PixelState* state = patch->filledMask();
        if (!state->hasMask())
            continue;
        const QImage mask = state->mask();
        // The copy held here keeps the mask's pixels alive while the engine reads them through
        // record.area.image.data.
        m_patchMasks.append(mask);
        DvMaskPatch record{};
        record.area = state->selection();
        record.area.image.data = const_cast<uchar*>(mask.constBits());
        // Only the record of m_patch is exclusive.
        record.exclusive = patch == m_patch ? 1 : 0;
        const BlendingOptions& own = patch->blending().options();
        // Membrane wins over choices: a patch with both set gets 3.
        record.method = own.isMembrane ? 3 : own.isChoices ? 1 : 0;
        record.valueA = own.choices1;
        record.valueB = own.choices2;
        record.valueE = own.membrane1;
        // A patch that tracks the image's blend ratio takes the image's level instead of its own.
        record.level = own.isPatchBlendRatioTrackingImage ? image.blendRatio : own.blendRatio;
        record.valueD = own.isUniformBg ? 1.0f : 0.0f;
        putColour(record.colour1, own.fgOverride(), own.fgChecked);
        putColour(record.colour2, own.bgOverride(), own.bgChecked);
        m_patches.push_back(record);
        m_recordPatches.append(patch);
    }
    // Sized once, for the final patch count, so each record's unsolved pointer stays valid;
    // unsolvedPlaces reads a nonzero entry as a patch the engine could not solve.
    m_unsolved.assign(m_patches.size(), 0);
    for (std::size_t i = 0; i < m_patches.size(); ++i)
        m_patches[i].unsolved = &m_unsolved[i];
}

// Clips each rectangle to the image; with no source the clip rectangle is empty, so every place
// comes out empty.
QList<QRect> DvCmdGenerateMask::unsolvedPlaces() const
{
    QList<QRect> places;
    const KsSourceImage* source = model() ? model()->source() : nullptr;
    const QRect image = source ? QRect(0, 0, source->width(), source->height()) : QRect();
    for (int i = 0; i < m_recordPatches.size(); ++i) {
        const GmRegion* patch = m_recordPatches[i];
        // A null patch or shape is skipped.
        if (m_unsolved[std::size_t(i)] && patch && patch->shape())
            places.append(patch->shape()->boundingRect().toAlignedRect() & image);
    }
    return places;
}

// One place gives a single sentence and several give an HTML list; either is followed by the same
// explanation.
QString DvCmdGenerateMask::unsolvedPatchesText(const QList<QRect>& places)
{
    const auto place = [](const QRect& r) {
        return QCoreApplication::translate("DvCmdGenerateMask", "the patch at %1, %2 (%3 x %4 pixels)")
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height());
    };
    QString text;
    if (places.size() == 1) {
        text = QCoreApplication::translate("DvCmdGenerateMask",
                                           "<p>Complex Hair Blending could not be used in %1.</p>")
                   .arg(place(places.first()));
    } else {
        QString list;
        for (const QRect& r : places)
            list += QStringLiteral("<li>%1</li>").arg(place(r));
        text = QCoreApplication::translate("DvCmdGenerateMask",
                                           "<p>Complex Hair Blending could not be used in these patches:</p>"
                                           "<ul>%1</ul>")
                   .arg(list);
    }
    return text
        + QCoreApplication::translate(
            "DvCmdGenerateMask",
            "<p>A Complex Hair patch needs both Keep and Delete within it: it takes the colours of "
            "the hair from the one and those of the background from the other.</p>"
            "<p>The cut-out was made there as it would be without the patch. Mark both Keep and "
            "Delete inside the patch, or choose other blending for it in Patch Properties.</p>");
}

// Runs on the worker and reads only what prepare copied or pointed at, never the model.
void DvCmdGenerateMask::execute()
{
    s_cutoutStamp.store(1);
    m_result = DvGenerateMask(m_session, m_area.isEmpty() ? nullptr : &m_engineArea, m_cutout,
                              m_source, m_image, m_edges.data(), int(m_edges.size()), m_bandFactor,
                              m_level, m_patches.data(), int(m_patches.size()));
}

// Clears kDecided in every byte of the status image, row by row through its stride, and only while
// the status array still holds the image this command used.
void DvCmdGenerateMask::clearDecidedBits()
{
    // The engine clears the marks only over the area it worked on; a mark left elsewhere would
    // make a later cut-out skip pixels.
    if (!model() || !m_image || model()->statusArray()->engineStatusImage() != m_image)
        return;
    for (int y = 0; y < m_image->height; ++y) {
        unsigned char* row = m_image->data + std::size_t(y) * m_image->stride;
        for (int x = 0; x < m_image->width; ++x)
            row[x] &= static_cast<unsigned char>(~kDecided);
    }
}

void DvCmdGenerateMask::finish()
{
    // Cleared before checkResult, which may throw, so the marks go even when the library has died.
    clearDecidedBits();
    checkResult(m_result);
    if (!model())
        return;
    // A cut-out that never ran leaves the preview and the stamp as they were.
    const QList<QRect> unsolved = hasExecuted() && m_result == DvOk ? unsolvedPlaces() : QList<QRect>();
    // Only a successful whole-image cut-out that is not for a patch records its stamp and recipe;
    // an area run leaves both alone, so isCurrent still judges the last full one.
    if (hasExecuted()) {
        model()->signalDirtyOutputImageSlot();
        if (m_result == DvOk && m_forPatch) {
            if (m_patch) {
                // A patch that could not be solved has no result of its own to keep.
                if (unsolved.isEmpty())
                    model()->savePatchResult(m_patch);
                emit model()->patchPreviewAvailable(m_patch);
            }
        } else if (m_result == DvOk && m_area.isEmpty()) {
            s_cutoutStamp.store(m_madeFrom);
            s_madeWith = m_recipe;
        }
    }
    model()->statusRefresh();
    // A test render is an area cut-out that is not for a patch.
    if (!unsolved.isEmpty())
        tellUnsolved(unsolved, !m_forPatch && !m_area.isEmpty());
}

void DvCmdGenerateMask::tellUnsolved(const QList<QRect>& places, bool testRender)
{
    const QString text = unsolvedPatchesText(places);
    qWarning("DvCmdGenerateMask: Complex Hair patches that could not be solved: %d", int(places.size()));
    // A test render follows the mouse: a message for each would stop the drag.
    if (testRender) {
        CommandHooks::showTip(text, false);
        return;
    }
    // The worker is inside its command's completion: a modal box must not run its own event
    // loop from there.
    QTimer::singleShot(0, QCoreApplication::instance(), [text] {
        Prompt::warning(CommandHooks::mainWindow(), productName(), text);
    });
}

// Only marks the output image dirty; no cut-out is made.
void DvCmdGenerateMask::refreshOutputTab()
{
    if (model())
        model()->signalDirtyOutputImageSlot();
}
