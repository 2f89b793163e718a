#pragma once

#include <QObject>
#include <QString>

class FileQuestion;
class QFileDialog;
class QWidget;

namespace platform {
class LongJob;
}

namespace store {
class Table;
}

// "Export vCard…": asks for a file and writes every record of the table to it as vCards, in
// name order, with all fields. The file is written whole or not at all, and never onto the
// table's own files; errors reach the error box through the caller's handler. The cards are
// written by job, off the window's thread.
class VCardExportCommand : public QObject
{
    Q_OBJECT
public:
    VCardExportCommand(store::Table &table, platform::LongJob &job, QWidget *parent);

    // The file question's dialog, built when it is first needed (dear to build).
    QFileDialog *fileDialog();

    // The name the next file question starts with: "Kalvo", later the path chosen last.
    const QString &fileName() const { return m_fileName; }

    // question answers the file question from now on (not owned); nullptr: fileDialog().
    void setFileQuestion(FileQuestion *question);

    void run();

private:
    store::Table &m_table;
    platform::LongJob &m_job;
    QWidget *m_parent;
    QFileDialog *m_fileDialog = nullptr;
    QString m_fileName = QStringLiteral("Kalvo");
    FileQuestion *m_fileQuestion = nullptr;
};
