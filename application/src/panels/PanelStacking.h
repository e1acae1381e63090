#pragma once
// The floating panels and the floating palette in the order they last came to the front: shown,
// activated (a click on one raises it) or raised by the program. A window manager keeps that
// order on the screen, which Qt does not report.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

class PanelStacking : public QObject {
    Q_OBJECT
public:
    explicit PanelStacking(QObject* parent = nullptr);

    // Follows the window from now on; a window already shown counts as the front one.
    void add(QWidget* window);
    // Whether a window that came to the front after this one, shown and floating as it is,
    // lies over part of it.
    bool isCovered(const QWidget* window) const;
    // A panel's key on a window that is covered: raises it above the others and says so; false,
    // doing nothing, when no other lies over it.
    bool raiseIfCovered(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void toFront(QWidget* window);

    // The back one first.
    QList<QPointer<QWidget>> m_order;
};
