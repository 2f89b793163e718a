#pragma once

#include <QObject>
#include <QString>

namespace exchange {
struct ImportSummary;
}

class FileQuestion;
class QFileDialog;
class QProgressDialog;
class QWidget;

namespace platform {
class LongJob;
}

namespace store {
class Table;
}

// "Import…": asks for a vCard or CSV file and adds its records to the table in one
// transaction, with a progress dialog that can cancel it (then nothing is added). The summary
// tells how many records were added and skipped and offers the list of the skipped ones.
// Afterwards the table shows the new records, on the first one added. The file is read and
// stored by job, off the window's thread.
class ImportCommand : public QObject
{
    Q_OBJECT
public:
    ImportCommand(store::Table &table, platform::LongJob &job, QWidget *parent);

    // The file question's dialog, built when it is first needed (dear to build); it starts in
    // the directory the program started in.
    QFileDialog *fileDialog();
    // Shown while an import runs; nullptr otherwise.
    QProgressDialog *progressDialog = nullptr;

    // question answers the file question from now on (not owned); nullptr: fileDialog().
    void setFileQuestion(FileQuestion *question);

    void run();

private:
    void importFile(const QString &path);
    void showSummary(const exchange::ImportSummary &result);

    store::Table &m_table;
    platform::LongJob &m_job;
    QWidget *m_parent;
    QString m_startDirectory;
    QFileDialog *m_fileDialog = nullptr;
    FileQuestion *m_fileQuestion = nullptr;
};
