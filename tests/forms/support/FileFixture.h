#pragma once

#include "forms/FileQuestion.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QDialog;
class QFileDialog;
class QLineEdit;

// Answers a window's file question without showing the file dialog, and notes where each
// question started: the folder and the text of the name edit. It answers for the window it is
// given for as long as it lives.
class ScriptedFileQuestion : public FileQuestion
{
public:
    struct Asked
    {
        QString directory;
        QString fileName; // the text of the name edit
        QString path() const;
    };

    template<class Window>
    ScriptedFileQuestion(Window *window, std::optional<QString> answer)
        : answer(std::move(answer)), m_uninstall([window] { window->setFileQuestion(nullptr); })
    {
        window->setFileQuestion(this);
    }
    ~ScriptedFileQuestion() override { m_uninstall(); }
    ScriptedFileQuestion(const ScriptedFileQuestion &) = delete;
    ScriptedFileQuestion &operator=(const ScriptedFileQuestion &) = delete;

    std::optional<QString> ask(QFileDialog &dialog) override;

    // Where each question started, as one path.
    QStringList askedPaths() const;

    std::optional<QString> answer;
    // Runs inside each question, before the answer.
    std::function<void(QFileDialog &)> onAsk;
    QList<Asked> asked;

private:
    std::function<void()> m_uninstall;
};

// The name edit of Qt's own file dialog, as a user types into it; nullptr when there is none.
QLineEdit *fileNameEdit(QDialog *fileDialog);

// The file's bytes, or "<missing>" when it cannot be read.
QByteArray contents(const QString &path);
void writeFile(const QString &path, const QByteArray &data);
// The names of the files in the folder, hidden ones too, sorted by name.
QStringList filesIn(const QString &dir);

// Drops root's right to write anywhere for a while: permission bits do not stop root. The
// saved user id stays root, so that it can be taken back.
class Unprivileged
{
public:
    Unprivileged();
    ~Unprivileged();
    Unprivileged(const Unprivileged &) = delete;
    Unprivileged &operator=(const Unprivileged &) = delete;

private:
    bool m_wasRoot;
};
