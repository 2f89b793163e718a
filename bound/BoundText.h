#pragma once

#include "bound/FieldLink.h"

#include <QLabel>
#include <QPixmap>

#include <utility>
#include <vector>

namespace bound {

class DataSource;

// Shows one field of the current record as plain text, in a fixed area; the whole area reacts
// to a click: a press and a release inside it, once, however fast the clicks follow each other.
//
// It paints every pixel of its area itself: what its parent shows there (the parent's
// background and frame, never the parent's other children) is kept as a picture, and the text
// is drawn over it. So a new text repaints this area only; without that, each change painted
// the parent under it again, and a group box that paints its frame from a stretched picture
// handed the fill of a whole column of changed texts to the raster engine's threads.
class BoundText : public QLabel
{
    Q_OBJECT
public:
    explicit BoundText(QWidget *parent = nullptr);

    void setDataSource(DataSource *source);
    DataSource *dataSource() const { return m_link.dataSource(); }
    void setDataField(const QString &fieldName);
    const QString &dataField() const { return m_link.fieldName(); }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void reload();
    // What the parent shows under this area, taken again when it may have changed.
    const QPixmap &backdrop();

    QPixmap m_backdrop;
    // What the picture was taken with: the ancestors' sizes and styles (from the parent up to
    // the window), the place in the window and the colour group in use.
    std::vector<std::pair<QSize, const QStyle *>> m_backdropLooks;
    QPoint m_backdropAt;
    int m_backdropGroup = -1;

    FieldLink m_link { this };
    bool m_pressed = false;
};

} // namespace bound
