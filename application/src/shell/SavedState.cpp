/*
 * Pairs a change count with a record of uncounted settings, so holds can tell whether the document
 * still matches its save. ofCutout and ofProject capture the two kinds, and a default object
 * matches nothing.
 */
#include "shell/SavedState.h"

#include "document/GmModel.h"
#include "engine/DravikThread.h"
#include "engine/DvCmdGenerateMask.h"

#include <utility>

SavedState::SavedState(Kind kind, int stamp, QVariantList record)
    : m_kind(kind), m_stamp(stamp), m_record(std::move(record))
{
}

SavedState SavedState::ofCutout(GmModel* model)
{
    return SavedState(Cutout, DvCmdGenerateMask::cutoutStamp(), DvCmdGenerateMask::recipeOf(model));
}

SavedState SavedState::ofProject(const GmModel* model, int changeCount)
{
    return SavedState(Project, changeCount, model ? model->projectRecord() : QVariantList());
}

bool SavedState::holds(GmModel* model) const
{
    const DravikThread* worker = DravikThread::instance();
    // A missing worker or a change count other than the stamp counts as changed.
    if (m_kind == None || !model || !worker || worker->changeCounter() != m_stamp)
        return false;
    return m_record == (m_kind == Cutout ? DvCmdGenerateMask::recipeOf(model) : model->projectRecord());
}
