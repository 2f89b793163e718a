#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QFileDialog;
class QWidget;

// Answers a command's file question. The program's own shows the command's file dialog; tests
// hand in one that answers without a window.
class FileQuestion
{
public:
    virtual ~FileQuestion() = default;
    // dialog is the command's file dialog, already showing where to start. Returns the chosen
    // path, or nothing when the question was cancelled.
    virtual std::optional<QString> ask(QFileDialog &dialog) = 0;
};

// Asks for a file through question, or by showing dialog when question is nullptr. Returns the
// chosen file's absolute path, or nothing when the question was cancelled or named no file.
std::optional<QString> askForFile(QFileDialog &dialog, FileQuestion *question);

// Asks for a file to write through question or dialog, starting at startName, the name the
// last question chose (a name without a folder is in the current directory).
std::optional<QString> askForFileToWrite(
    QFileDialog &dialog, FileQuestion *question, const QString &startName);

// A command's file dialog, of Qt's own widgets rather than the desktop's: for a file that
// exists, or, with a saveSuffix, for one to write, that suffix added to a name without one.
QFileDialog *newFileDialog(QWidget *parent, const QString &title, const QString &objectName,
    const QStringList &nameFilters, const QString &saveSuffix = QString());
