#pragma once

#include <QString>

#include <optional>

class QFileDialog;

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
