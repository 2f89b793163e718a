#pragma once

#include <QObject>

#include <functional>

class QDialog;

// Acts on a modal dialog from inside its own event loop: schedule with whenShown() before the
// call that runs exec(). Whatever the steps leave open is rejected afterwards, so a failing
// test cannot hang; leftOpen() tells that it happened. Polling stops with the driver.
class ModalDriver
{
public:
    void whenShown(std::function<void(QDialog *)> steps);

    // The steps ran, on a dialog that exec() had shown.
    bool ran() const { return m_ran; }
    // The steps ended with the dialog still open, and the driver closed it.
    bool leftOpen() const { return m_leftOpen; }

private:
    void poll(int attempts);

    QObject m_context;
    std::function<void(QDialog *)> m_steps;
    bool m_ran = false;
    bool m_leftOpen = false;
};
