/*
 * Runs five QTest suites one after another under a single QApplication, which must exist before
 * any widget, and exits with 1 if any of them failed.
 */
#include "ApplicationTest.h"
#include "BackgroundJobTest.h"
#include "LongJobTest.h"
#include "MessageBoxTest.h"
#include "MessagesTest.h"

#include <QApplication>
#include <QTest>

int main(int argc, char **argv)
{
    // The windows need no screen; ctest sets this too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

    int status = 0;
    {
        ApplicationTest test;
        // qExec returns nonzero on failure, so OR-ing keeps any failure; each block destroys its
        // test object before the next suite runs.
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        BackgroundJobTest test;
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        LongJobTest test;
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        MessagesTest test;
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        MessageBoxTest test;
        status |= QTest::qExec(&test, argc, argv);
    }
    return status == 0 ? 0 : 1;
}
