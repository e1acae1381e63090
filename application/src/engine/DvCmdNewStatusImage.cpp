/*
 * Builds the engine's status image from the document's working pixels. prepare takes the library
 * and the pixels and refuses when either is missing, execute asks the engine for the image, and
 * finish gives it to the model and refreshes the statuses, or reports a lack of memory.
 */
#include "engine/DvCmdNewStatusImage.h"

#include "document/GmModel.h"

#include <QCoreApplication>

DvCmdNewStatusImage::DvCmdNewStatusImage(GmModel* model)
    : DravikCommand(model, QCoreApplication::translate("DravikCommand", "Creating New Status Image..."))
{
}

bool DvCmdNewStatusImage::prepare()
{
    if (!model())
        return false;
    m_library = model()->library();
    m_pixels = model()->workingPixels();
    return m_library && m_pixels.data;
}

void DvCmdNewStatusImage::execute()
{
    m_image = DvNewStatusImage(m_library, m_pixels);
    // Given the inputs prepare checked, the engine makes none only for want of memory.
    if (!m_image)
        m_result = DvOutOfMemory;
}

void DvCmdNewStatusImage::finish()
{
    if (!model())
        return;
    // Checked before hasExecuted, so that a lack of memory is reported even when execute did not
    // run.
    if (m_result == DvOutOfMemory) {
        qWarning("DvCmdNewStatusImage: the engine made no status image");
        model()->engineStartLackedMemory(this);
        return;
    }
    if (!hasExecuted())
        return;
    model()->setStatusImage(m_image);
    model()->statusRefresh();
}
