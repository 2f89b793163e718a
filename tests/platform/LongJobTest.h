#pragma once

#include <QObject>

// Long work on a thread of its own: the windows' events go on meanwhile, one job at a time,
// errors and the end come back to the window's thread, Cancel and the window's close stop it.
class LongJobTest : public QObject
{
    Q_OBJECT

private slots:
    void workRunsOffTheWindowThread();
    void windowsPaintAndTimersFireWhileTheJobRuns();
    void aSecondStartWhileAJobRunsDoesNothing();
    void whatTheWorkThrowsIsThrownByRun();
    void progressShowsTheDialogWhoseCancelStopsTheWork();
    void closingTheWindowStopsTheJob();
    void destroyingTheWindowDuringTheJobStopsItToo();
};
