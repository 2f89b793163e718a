#pragma once

#include <QObject>

// Work that runs while the user goes on: started without waiting, its end handed back to the
// window's thread, one job at a time, stopped and waited for when its window closes.
class BackgroundJobTest : public QObject
{
    Q_OBJECT

private slots:
    void startReturnsWhileTheWorkRunsAndItsEndComesBackToTheWindowThread();
    void aSecondStartWhileAJobRunsDoesNothing();
    void whatTheWorkThrowsIsHandedToItsEnd();
    void theNextJobCanStartFromTheEndOfTheLast();
    void closingTheWindowStopsTheWorkAndWaitsForIt();
    void destroyingTheWindowDuringTheJobStopsItToo();
};
