/*
 * Keeps a list of windows, back first, in the order they last came to the front. An event filter
 * moves a window to the end when it is shown, activated or its z-order changes. isCovered reads
 * the list to find whether a later window overlaps this one, and raiseIfCovered raises a covered
 * window and records it as the front one.
 */
#include "panels/PanelStacking.h"

#include <QEvent>

PanelStacking::PanelStacking(QObject* parent) : QObject(parent) {}

void PanelStacking::add(QWidget* window)
{
    if (!window)
        return;
    // From here on, Show, WindowActivate and ZOrderChange events keep the window's place in the
    // order.
    window->installEventFilter(this);
    if (window->isVisible())
        toFront(window);
}

bool PanelStacking::isCovered(const QWidget* window) const
{
    if (!window || !window->isWindow() || !window->isVisible())
        return false;
    const QRect frame = window->frameGeometry();
    bool above = false;
    // Only windows after this one in the list can lie over it. Destroyed, hidden or embedded ones
    // are skipped.
    for (const QPointer<QWidget>& other : m_order) {
        if (other == window) {
            above = true;
            continue;
        }
        if (above && other && other->isWindow() && other->isVisible() && other->frameGeometry().intersects(frame))
            return true;
    }
    return false;
}

bool PanelStacking::raiseIfCovered(QWidget* window)
{
    if (!isCovered(window))
        return false;
    window->raise();
    // The window is recorded at the front here directly, without waiting for any event that the
    // raise may cause.
    toFront(window);
    return true;
}

bool PanelStacking::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::WindowActivate:
    case QEvent::ZOrderChange: {
        auto* window = qobject_cast<QWidget*>(watched);
        if (window && window->isWindow())
            toFront(window);
        break;
    }
    default:
        break;
    }
    // The filter only watches: each event still reaches its window.
    return QObject::eventFilter(watched, event);
}

void PanelStacking::toFront(QWidget* window)
{
    // Walking backwards lets removeAt work without skipping entries. Entries for destroyed windows
    // are dropped, and so is this window's old entry, so each window appears once.
    for (int i = m_order.size() - 1; i >= 0; --i)
        if (!m_order.at(i) || m_order.at(i) == window)
            m_order.removeAt(i);
    m_order.append(window);
}
