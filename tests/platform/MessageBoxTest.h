#pragma once

#include <QObject>

// The real QMessageBox behind the seam: what it shows and how its keys answer.
class MessageBoxTest : public QObject
{
    Q_OBJECT

private slots:
    void showsWhatTheSeamRecords_data();
    void showsWhatTheSeamRecords();
    void keysAndButtonsAnswer_data();
    void keysAndButtonsAnswer();
    void answerIsTheButtonNotItsText_data();
    void answerIsTheButtonNotItsText();
    void boxBelongsToTheActiveWindow();
};
