/*
 * Supports tests that touch files: a file question that records where each dialog started and
 * returns a preset answer, helpers that read, write and list files, and a guard that lowers a root
 * process's user ids for its lifetime.
 */
#include "support/FileFixture.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <unistd.h>

QString ScriptedFileQuestion::Asked::path() const
{
    return QDir(directory).filePath(fileName);
}

std::optional<QString> ScriptedFileQuestion::ask(QFileDialog &dialog)
{
    const QLineEdit *edit = fileNameEdit(&dialog);
    // The entry is taken before onAsk runs, so it shows the dialog as the program prepared it.
    // Without a name edit, the recorded name is empty.
    asked.append({ dialog.directory().absolutePath(), edit ? edit->text() : QString() });
    if (onAsk)
        onAsk(dialog);
    return answer;
}

QStringList ScriptedFileQuestion::askedPaths() const
{
    QStringList paths;
    for (const Asked &a : asked)
        paths << a.path();
    return paths;
}

QLineEdit *fileNameEdit(QDialog *fileDialog)
{
    return fileDialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // On failure, QVERIFY and QCOMPARE return from this void function and mark the running test as
    // failed.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

Unprivileged::Unprivileged() : m_wasRoot(::geteuid() == 0)
{
    // When the process is not root, neither the constructor nor the destructor changes any id.
    if (m_wasRoot && ::setresuid(65534, 65534, 0) != 0)
        qFatal("setresuid: %s", std::strerror(errno));
}

Unprivileged::~Unprivileged()
{
    if (m_wasRoot && ::setresuid(0, 0, 0) != 0)
        qFatal("setresuid back: %s", std::strerror(errno));
}
