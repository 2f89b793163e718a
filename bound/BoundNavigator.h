#pragma once

#include "bound/FieldLink.h"

#include <QWidget>

#include <array>

class QToolButton;

namespace bound {

class DataSource;

// Buttons that move the table's cursor: first, prior, next, last, and refresh. None takes the
// keyboard focus.
class BoundNavigator : public QWidget
{
    Q_OBJECT
public:
    enum Button { First, Prior, Next, Last, Refresh };

    explicit BoundNavigator(QWidget *parent = nullptr);

    void setDataSource(DataSource *source);
    DataSource *dataSource() const { return m_link.dataSource(); }
    QToolButton *button(Button which) const { return m_buttons[which]; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateButtons();
    void press(Button which);

    FieldLink m_link { this };
    std::array<QToolButton *, 5> m_buttons {};
};

} // namespace bound
