/*
 * Turns a command's file dialog, or a FileQuestion that answers for it, into one absolute path or
 * nothing. newFileDialog builds the dialog, askForFileToWrite first points it at the last chosen
 * name, and every question ends in askForFile.
 */
#include "forms/FileQuestion.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

std::optional<QString> askForFile(QFileDialog &dialog, FileQuestion *question)
{
    std::optional<QString> chosen;
    if (question) {
        chosen = question->ask(dialog);
    } else if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        chosen = dialog.selectedFiles().constFirst();
    }
    // A question or dialog that gives an empty name counts as cancelled, so callers never get an
    // empty path.
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    return QFileInfo(*chosen).absoluteFilePath();
}

std::optional<QString> askForFileToWrite(
    QFileDialog &dialog, FileQuestion *question, const QString &startName)
{
    // Resolving against the current directory puts a bare name such as "out.csv" in that
    // directory, while a name with a folder keeps its own folder.
    const QFileInfo start(QDir::current(), startName);
    dialog.setDirectory(start.absolutePath());
    dialog.selectFile(start.fileName());
    return askForFile(dialog, question);
}

QFileDialog *newFileDialog(QWidget *parent, const QString &title, const QString &objectName,
    const QStringList &nameFilters, const QString &saveSuffix)
{
    auto *dialog = new QFileDialog(parent, title);
    dialog->setObjectName(objectName);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    if (saveSuffix.isEmpty()) {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setDefaultSuffix(saveSuffix);
    }
    dialog->setNameFilters(nameFilters);
    return dialog;
}
