#include "ApplicationTest.h"

#include "platform/Application.h"

#include <QApplication>
#include <QFontInfo>
#include <QTest>
#include <QTimer>

using namespace platform;

namespace {

// Ends a loop that the code under test failed to end, with a code that tells so.
constexpr int loopNotEnded = 99;

void endLoopIfStillRunning(QTimer &guard)
{
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(loopNotEnded); });
    guard.start(30'000);
}

} // namespace

void ApplicationTest::titleComesFromTheProgramFile()
{
    // The test program is .../platform_tests.
    QCOMPARE(applicationTitle(), QStringLiteral("Platform_tests"));
}

void ApplicationTest::terminateRequestedBeforeTheLoopEndsItAtOnce()
{
    resetTerminateRequest();
    QVERIFY(!terminateRequested());
    requestTerminate();
    QVERIFY(terminateRequested());

    QTimer guard;
    endLoopIfStillRunning(guard);
    QCOMPARE(QApplication::exec(), 0);
    resetTerminateRequest();
}

void ApplicationTest::terminateFromAHandlerLetsQueuedWorkFinish()
{
    resetTerminateRequest();
    bool queuedBeforeRan = false;
    bool handlerFinished = false;
    QTimer::singleShot(0, qApp, [&] {
        QMetaObject::invokeMethod(
            qApp, [&] { queuedBeforeRan = true; }, Qt::QueuedConnection);
        requestTerminate();
        handlerFinished = true;
    });

    QTimer guard;
    endLoopIfStillRunning(guard);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(handlerFinished);
    QVERIFY(queuedBeforeRan);
    QVERIFY(terminateRequested());
    resetTerminateRequest();
}

void ApplicationTest::fontIsInstalledLiberationSans()
{
    const QFont font = applicationFont();
    QCOMPARE(font.pointSize(), 8);
    // QFontInfo names the font actually found, not the one asked for.
    QCOMPARE(QFontInfo(font).family(), QStringLiteral("Liberation Sans"));
}
