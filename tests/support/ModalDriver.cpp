/*
 * whenShown() queues a poll on the event loop that exec() will run; the poll retries every 10 ms,
 * up to 500 times, until a visible modal dialog is active, then runs the steps once.
 */
#include "tests/support/ModalDriver.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

void ModalDriver::whenShown(std::function<void(QDialog *)> steps)
{
    m_steps = std::move(steps);
    m_ran = false;
    m_leftOpen = false;
    QTimer::singleShot(0, &m_context, [this] { poll(500); });
}

void ModalDriver::poll(int attempts)
{
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) {
        if (attempts > 0)
            QTimer::singleShot(10, &m_context, [this, attempts] { poll(attempts - 1); });
        return;
    }
    m_ran = true;
    // The steps may close or delete the dialog; the QPointer turns null then.
    QPointer<QDialog> guard(dialog);
    m_steps(dialog);
    if (guard && guard->isVisible()) {
        m_leftOpen = true;
        guard->reject();
    }
}
