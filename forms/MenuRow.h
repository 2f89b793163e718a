#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QMenuBar;

// The window's menu row: the menu bar, and at its right in the same row the sync's status line.
// A widget of its own, because a screen reader meets a menu bar's menus only, never a widget
// placed in its corner. The bar spans the row as it would alone, so that its height and look
// stay; the line lies on the bar at the right, its text cut to the room beside the menus.
class MenuRow : public QWidget
{
public:
    explicit MenuRow(QWidget *parent = nullptr);

    QMenuBar *const bar;
    QLabel *const status;

    // The whole text is the line's tool tip and accessible description; what the line shows
    // is cut to the room beside the menus, so that a long error never pushes them aside. A
    // screen reader is told of every change.
    void setStatus(const QString &text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The width the line may take: the row's right of the last menu, less a gap.
    int statusRoom() const;
    void placeStatus();

    QString m_status;
};
