#include "engine/DvCmdBeginSession.h"

#include "document/SegmentationStuff.h"

#include <QCoreApplication>
#include <QTextStream>

DvCmdBeginSession::DvCmdBeginSession(GmModel* model)
    : DravikCommand(model, QCoreApplication::translate("DravikCommand", "Beginning Session...")),
      m_flag(model ? model->sessionFlag() : 1)
{
}

QString DvCmdBeginSession::argumentText() const
{
    QString text;
    QTextStream(&text) << static_cast<const void*>(m_session);
    return text;
}

bool DvCmdBeginSession::prepare()
{
    if (!model())
        return false;
    m_library = model()->library();
    m_pixels = model()->workingPixels();
    m_record = model()->segmentation();
    m_recordGiven = true;
    // An image closed before its session could begin needs none.
    m_imageOpen = model()->source() != nullptr;
    return true;
}

void DvCmdBeginSession::execute()
{
    if (!m_record || !m_library || !m_imageOpen)
        return;
    if (!m_pixels.data) {
        // The working image could not be made.
        m_result = DvOutOfMemory;
        return;
    }
    m_session = DvBeginSession(m_library, m_pixels);
    if (!m_session) {
        // Given the inputs checked here, the engine makes none only when an allocation failed,
        // and that leaves its library dead.
        m_result = DvOutOfMemoryUntrusted;
        return;
    }
    m_suggestion.tolerance = m_session->sensitivity;
    m_suggestion.width = m_session->edgeWidth;
    m_suggestion.contrast = m_session->edgeContrast;
    m_suggestion.texture = m_session->texture;
}

void DvCmdBeginSession::finish()
{
    if (!model())
        return;
    // Its worker thread could not be started, or no session could be made: the image cannot be
    // worked on.
    if (m_result == DvOutOfMemory || m_result == DvOutOfMemoryUntrusted) {
        model()->engineStartLackedMemory(this);
        return;
    }
    if (!hasExecuted())
        return;
    if (m_record && m_session) {
        m_record->setSession(m_session);
        if (!m_record->analysisSession())
            m_record->setAnalysisSession(m_session);
        m_record->sessionChanged();
    }
    model()->sessionBegun(m_suggestion, m_flag);
}
