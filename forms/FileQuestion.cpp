#include "forms/FileQuestion.h"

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
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    return QFileInfo(*chosen).absoluteFilePath();
}
