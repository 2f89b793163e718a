#pragma once

#include <QDialog>
#include <QString>

#include <vector>

class QKeyEvent;
class QPushButton;
class QTableView;

// The records an import left out, each with its place in the file and the reason. The list is
// virtual, so that an import that skipped very many still opens at once.
class SkippedRecordsDialog : public QDialog
{
    Q_OBJECT
public:
    struct Entry
    {
        QString place;
        QString reason;
    };

    SkippedRecordsDialog(std::vector<Entry> entries, QWidget *parent);
    ~SkippedRecordsDialog() override;

    QTableView *list = nullptr;
    QPushButton *closeButton = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
