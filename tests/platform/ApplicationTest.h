#pragma once

#include <QObject>

// The running program: its title, its end, its font.
class ApplicationTest : public QObject
{
    Q_OBJECT

private slots:
    void titleComesFromTheProgramFile();
    void terminateRequestedBeforeTheLoopEndsItAtOnce();
    void terminateFromAHandlerLetsQueuedWorkFinish();
    void fontIsInstalledLiberationSans();
};
