#include "forms/VCardExportCommand.h"

#include "exchange/VCardExport.h"
#include "forms/FileQuestion.h"
#include "forms/FileSink.h"
#include "platform/LongJob.h"
#include "platform/Messages.h"
#include "platform/TextFile.h"
#include "store/Table.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

VCardExportCommand::VCardExportCommand(store::Table &table, platform::LongJob &job, QWidget *parent)
    : QObject(parent), m_table(table), m_job(job), m_parent(parent)
{ }

QFileDialog *VCardExportCommand::fileDialog()
{
    if (!m_fileDialog) {
        m_fileDialog = new QFileDialog(m_parent, QStringLiteral("Export vCard"));
        m_fileDialog->setObjectName(QStringLiteral("vCardFileDialog"));
        m_fileDialog->setOption(QFileDialog::DontUseNativeDialog);
        m_fileDialog->setAcceptMode(QFileDialog::AcceptSave);
        m_fileDialog->setFileMode(QFileDialog::AnyFile);
        m_fileDialog->setDefaultSuffix(QStringLiteral("vcf"));
        m_fileDialog->setNameFilters(
            { QStringLiteral("vCard (*.vcf *.vcard)"), QStringLiteral("All files (*)") });
    }
    return m_fileDialog;
}

void VCardExportCommand::setFileQuestion(FileQuestion *question)
{
    m_fileQuestion = question;
}

void VCardExportCommand::run()
{
    if (m_job.isRunning())
        return;
    const QFileInfo start(QDir::current(), m_fileName);
    QFileDialog *dialog = fileDialog();
    dialog->setDirectory(start.absolutePath());
    dialog->selectFile(start.fileName());
    const std::optional<QString> chosen = askForFile(*dialog, m_fileQuestion);
    if (!chosen)
        return;
    const QString path = *chosen;
    m_fileName = path;

    exchange::refuseTarget(m_table, QFile::encodeName(path).toStdString());
    platform::TextFile file(path);
    file.open();
    exchange::VCardExport cards(m_table);
    int written = 0;
    const bool ended = m_job.run([&](platform::LongJob::Control &control) {
        FileSink sink(file);
        written = cards.write(sink, [&](int, int) { control.checkpoint(); });
        file.commit();
    });
    if (!ended)
        return;
    platform::information(
        QString::number(written) + QStringLiteral(" Records have been exported."));
}
