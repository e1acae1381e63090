#include "panels/GmSubWindow.h"

#include "document/GmModel.h"
#include "panels/FakeDock.h"
#include "panels/GmSubWindowLayout.h"
#include "panels/KeptOnScreen.h"
#include "panels/TitleButton.h"
#include "panels/TitleWidget.h"

#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QSizeGrip>

GmSubWindow::GmSubWindow(const QString& name, const QString& title, QWidget* actionHost,
                         const QString& shortcut, QWidget* parent)
    : QWidget(parent, Qt::Tool), m_homeParent(parent)
{
    m_layout = new GmSubWindowLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_titleWidget = new TitleWidget(QStringLiteral("Title"), this);
    m_layout->addWidget(m_titleWidget, 0);

    m_toggleAction = new QAction(this);
    m_toggleAction->setCheckable(true);
    connect(m_toggleAction, &QAction::triggered, this, &GmSubWindow::toggleViewSlot);
    connect(m_titleWidget->closeButton(), &QAbstractButton::clicked, this,
            &GmSubWindow::closeViewSlot);

    setObjectName(QStringLiteral("DockWidget: ") + name);
    // The title reaches the action and the title bar through the change event.
    setWindowTitle(title);

    if (actionHost) {
        if (!shortcut.isEmpty())
            m_toggleAction->setShortcut(QKeySequence(shortcut));
        actionHost->addAction(m_toggleAction);
    }
    if (!shortcut.isEmpty()) {
        const QString tip = title + QStringLiteral(" (") + shortcut + QLatin1Char(')');
        setToolTip(tip);
        m_toggleAction->setToolTip(tip);
    }
}

GmSubWindow::~GmSubWindow() = default;

int GmSubWindow::usableViewTabs() const
{
    return AllViewTabs;
}

bool GmSubWindow::restoresVisibility() const
{
    return true;
}

void GmSubWindow::setDock(FakeDock* dock)
{
    m_dock = dock;
}

void GmSubWindow::setWidget(QWidget* content)
{
    if (m_content)
        m_layout->removeWidget(m_content);
    m_content = content;
    if (content) {
        m_layout->addWidget(content, 1);
        if (QLayout* inner = content->layout()) {
            inner->setContentsMargins(0, 0, 0, 0);
            inner->setSpacing(5);
        }
    }
    m_layout->setContentsMargins(2, 2, 2, 2);
    m_layout->setSpacing(5);
}

void GmSubWindow::setResizable(bool resizable)
{
    if (resizable == m_resizable)
        return;
    m_resizable = resizable;
    if (resizable) {
        m_layout->setSizeConstraint(QLayout::SetDefaultConstraint);
        return;
    }
    m_layout->setSizeConstraint(isWindow() ? QLayout::SetFixedSize : QLayout::SetDefaultConstraint);
    delete m_sizeGrip;
    m_sizeGrip = nullptr;
}

void GmSubWindow::updateVisibility()
{
    const bool wanted = m_userVisible && !m_suppressed && m_toggleAction->isEnabled();
    if (wanted == isVisibleTo(parentWidget()))
        return;
    if (wanted) {
        m_titleWidget->setVisible(!isWindow());
        reveal();
    } else {
        if (isWindow())
            storeGeometry();
        hide();
    }
}

void GmSubWindow::reveal()
{
    if (!isHidden())
        return;
    show();
    emit visibilityChanged();
}

void GmSubWindow::setFloating(bool floating, bool quiet)
{
    if (floating) {
        if (!quiet && isWindow()) {
            updateVisibility();
            return;
        }
        if (m_dock)
            m_dock->removeSubWindow(this);
        setParent(m_homeParent, Qt::Tool);
        // A panel taken out of a shown column gets its own window at once, where it sat in the
        // column. Under a busy window manager that first place can come back to Qt after the
        // panel has been given its floating one, and the panel's next resize then sends it
        // there, to the screen's corner. Made when the panel shows, the window starts out
        // where it floats.
        if (testAttribute(Qt::WA_WState_Created))
            destroy();
        m_titleWidget->hide();
        if (!m_resizable)
            m_layout->setSizeConstraint(QLayout::SetFixedSize);
        else if (!m_sizeGrip)
            createSizeGrip();
        if (!quiet)
            applyGeometry();
        updateVisibility();
        return;
    }

    if (m_dock) {
        if (!quiet)
            storeGeometry();
        if (!m_resizable) {
            setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            m_layout->setSizeConstraint(QLayout::SetDefaultConstraint);
        }
        delete m_sizeGrip;
        m_sizeGrip = nullptr;
        setWindowFlags(Qt::Widget);
        // Re-parenting leaves a widget shown or hidden depending on its old and new parents;
        // hidden for certain, updateVisibility below decides alone.
        hide();
        m_titleWidget->show();
        m_dock->addSubWindow(this);
    }
    // Also when quiet: otherwise a docked panel's visibility would be whatever re-parenting
    // left behind, not what the user wants.
    updateVisibility();
}

void GmSubWindow::storeGeometry()
{
    // Where the program moved the panel in or put it away from its own place, and the user has
    // left it there, the record of its own place stays: back on the screen that record was made
    // on, or with room at its place again, the panel is where the user had put it.
    if (isAwayFromOwnPlace()) {
        m_geometry = m_fittedRecord;
        return;
    }
    m_fittedRecord.clear();
    m_geometry = saveGeometry();
}

void GmSubWindow::applyGeometry()
{
    // Read from the record itself: Qt's restoreGeometry restores nothing from a record made on a
    // screen more than a quarter wider or narrower than this one, which left every such panel
    // at the place and size it was built with, piled on the others in the screen's corner.
    const QRect stored = storedGeometry(m_geometry);
    if (!stored.isValid()) {
        // A panel without a default size keeps its own rather than shrinking to nothing.
        if (m_defaultSize.isValid())
            resize(m_defaultSize);
        move(m_defaultPosition);
    } else {
        // By its inside, as saveGeometry keeps it: a move before the manager frames the panel
        // would put its inside where its frame was, a title bar lower at every start.
        const QRect place = isWindow() ? keptOnScreen(this, stored) : stored;
        setGeometry(place);
        m_fittedRecord = place != stored ? m_geometry : QByteArray();
        m_fittedPlace = place;
    }
    if (m_keepWidth)
        m_layout->setMinimumWidthHint(width());
    if (m_userVisible)
        reveal();
}

bool GmSubWindow::isAwayFromOwnPlace() const
{
    if (m_fittedRecord.isEmpty())
        return false;
    // The size of a panel the user cannot resize follows its content (the navigator's, the
    // photograph's shape), not the user.
    return m_resizable ? geometry() == m_fittedPlace : geometry().topLeft() == m_fittedPlace.topLeft();
}

void GmSubWindow::placeAway(const QRect& inside)
{
    // Standing at its own place until now: that place is the one to keep.
    if (!isAwayFromOwnPlace())
        m_fittedRecord = saveGeometry();
    setGeometry(inside);
    m_fittedPlace = inside;
}

QRect GmSubWindow::ownPlace(bool* fits) const
{
    if (!isAwayFromOwnPlace()) {
        if (fits)
            *fits = true;
        return geometry();
    }
    const QRect own = storedGeometry(m_fittedRecord);
    const QRect onScreen = keptOnScreen(this, own);
    if (fits)
        *fits = onScreen == own;
    return onScreen;
}

QByteArray GmSubWindow::saveState()
{
    // Only a panel on the screen is where Qt says: a hidden one was stored as it went, and once
    // the window manager has let it go Qt may take its frame's corner for its inside, a title
    // bar higher at every start. A floating panel never shown has no place of its own to keep:
    // the next run gives it the default place of its screen mode.
    if (isWindow() && isVisible())
        storeGeometry();
    QByteArray blob(1, m_userVisible ? '\1' : '\0');
    blob.append(m_geometry);
    return blob;
}

void GmSubWindow::restoreState(const QByteArray& blob)
{
    if (blob.isEmpty())
        return;
    m_userVisible = false;
    // A record that holds no place the panel can be put at counts as none: the panel goes where
    // one without a place goes.
    m_geometry = blob.mid(1);
    if (!storedGeometry(m_geometry).isValid())
        m_geometry.clear();
    applyGeometry();
    m_userVisible = blob.at(0) != 0 && restoresVisibility();
}

void GmSubWindow::userShow()
{
    m_userVisible = true;
    updateVisibility();
    reveal();
}

void GmSubWindow::toggleViewSlot(bool on)
{
    // A panel the user cannot see whole is wanted in front, not away.
    if (!on && m_stacking && m_stacking->raiseIfCovered(this)) {
        m_toggleAction->setChecked(true);
        return;
    }
    m_userVisible = on;
    if (on)
        m_suppressed = false;
    updateVisibility();
}

void GmSubWindow::closeViewSlot()
{
    m_userVisible = false;
    updateVisibility();
}

void GmSubWindow::viewTabChangedSlot(int tab)
{
    m_toggleAction->setEnabled((usableViewTabs() & tab) != 0);
    updateVisibility();
}

void GmSubWindow::showEvent(QShowEvent* event)
{
    m_closed = false;
    m_placesLeft.clear();
    m_lastPlace = geometry().topLeft();
    emit visibilityChanged();
    m_toggleAction->setChecked(true);
    QWidget::showEvent(event);
}

void GmSubWindow::hideEvent(QHideEvent* event)
{
    m_placesLeft.clear();
    emit visibilityChanged();
    m_toggleAction->setChecked(false);
    QWidget::hideEvent(event);
}

void GmSubWindow::closeEvent(QCloseEvent* event)
{
    // Closed by its frame's button, a floating panel goes without updateVisibility.
    if (isWindow() && isVisible())
        storeGeometry();
    m_closed = true;
    m_userVisible = false;
    emit visibilityChanged();
    m_toggleAction->setChecked(false);
    QWidget::closeEvent(event);
}

void GmSubWindow::childEvent(QChildEvent* event)
{
    if (event->removed() && event->child() == m_content)
        m_content = nullptr;
    QWidget::childEvent(event);
}

void GmSubWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowTitleChange) {
        m_toggleAction->setText(windowTitle());
        m_titleWidget->setText(windowTitle());
    }
    QWidget::changeEvent(event);
}

void GmSubWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        event->accept();
        emit escapeKeyPressed();
        break;
    case Qt::Key_Backspace:
        event->accept();
        if (GmModel* model = GmModel::existingInstance())
            model->deleteRegion();
        break;
    default:
        event->ignore();
        break;
    }
}

void GmSubWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    const QPoint from = m_lastPlace;
    m_lastPlace = geometry().topLeft();
    if (!isWindow() || !isVisible())
        return;
    if (!event->spontaneous()) {
        // Moved by the program: until the window manager has taken the move in, it may still
        // report the places the panel stood at before (one for each move it has yet to take in,
        // and a few as it frames the panel).
        if (m_placesLeft.isEmpty())
            m_asksLeft = 8;
        if (!m_placesLeft.contains(from))
            m_placesLeft.append(from);
        m_placesLeft.removeAll(m_lastPlace);
        // A report of the place the program gave brings no move event, so the watch may go on
        // through later moves: it keeps only the latest places left, not one for every drag.
        while (m_placesLeft.size() > kPlacesWatched)
            m_placesLeft.removeFirst();
        m_placeAsked = geometry();
        return;
    }
    // A report of such a place is older than the move. Qt takes it for the panel's place and
    // would send the panel back there with its next resize (the navigator's follows the width
    // reported with it), after the move: the move is asked for again. A manager that keeps the
    // panel at such a place has the last word after a few asks.
    if (m_placesLeft.contains(m_lastPlace) && m_asksLeft > 0) {
        --m_asksLeft;
        setGeometry(m_placeAsked);
        return;
    }
    // There, or where the manager or the user put it instead: the manager has caught up.
    m_placesLeft.clear();
}

void GmSubWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A size the program gives while the manager has yet to report its place goes with it.
    if (!event->spontaneous() && !m_placesLeft.isEmpty())
        m_placeAsked.setSize(size());
    placeSizeGrip();
}

void GmSubWindow::createSizeGrip()
{
    m_sizeGrip = new QSizeGrip(this);
    m_sizeGrip->resize(m_sizeGrip->sizeHint());
    placeSizeGrip();
    m_sizeGrip->show();
}

void GmSubWindow::placeSizeGrip()
{
    if (!m_sizeGrip)
        return;
    const int y = height() - m_sizeGrip->height();
    if (QApplication::layoutDirection() == Qt::RightToLeft)
        m_sizeGrip->move(0, y);
    else
        m_sizeGrip->move(width() - m_sizeGrip->width(), y);
}
