#pragma once

#include <QObject>

// The message boxes through the test seam, and the error handler that shows them.
class MessagesTest : public QObject
{
    Q_OBJECT

private slots:
    void boxesShowWhatTheyAreFor_data();
    void boxesShowWhatTheyAreFor();
    void answersMapToTheResult_data();
    void answersMapToTheResult();
    void scriptReportsUnusedAndWrongAnswers();

    void guardedShowsEveryException_data();
    void guardedShowsEveryException();
    void guardedWithoutExceptionShowsNothing();
    void handlerRunsTheMemberThroughGuarded();
};
