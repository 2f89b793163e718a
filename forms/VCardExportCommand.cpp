/*
 * Exports the table as vCards. run() asks for a target file, checks it against the table, and
 * writes the cards on the long job with a checkpoint after each step of progress. The file is
 * committed when writing ends, and the number written is reported only when the job ended.
 */
#include "forms/VCardExportCommand.h"

#include "exchange/VCardExport.h"
#include "forms/FileQuestion.h"
#include "forms/FileSink.h"
#include "platform/LongJob.h"
#include "platform/Messages.h"
#include "platform/TextFile.h"
#include "table/Table.h"

#include <QFile>
#include <QFileDialog>

VCardExportCommand::VCardExportCommand(store::Table &table, platform::LongJob &job, QWidget *parent)
    : QObject(parent), m_table(table), m_job(job), m_parent(parent)
{ }

QFileDialog *VCardExportCommand::fileDialog()
{
    if (!m_fileDialog)
        m_fileDialog = newFileDialog(m_parent, QStringLiteral("Export vCard"),
            QStringLiteral("vCardFileDialog"),
            { QStringLiteral("vCard (*.vcf *.vcard)"), QStringLiteral("All files (*)") },
            QStringLiteral("vcf"));
    return m_fileDialog;
}

void VCardExportCommand::setFileQuestion(FileQuestion *question)
{
    m_fileQuestion = question;
}

void VCardExportCommand::run()
{
    // A second export is ignored while the job is still running.
    if (m_job.isRunning())
        return;
    const std::optional<QString> chosen
        = askForFileToWrite(*fileDialog(), m_fileQuestion, m_fileName);
    if (!chosen)
        return;
    const QString path = *chosen;
    // The chosen path becomes the starting name for the next file question.
    m_fileName = path;

    // The target is checked against the table's files before anything is opened or written.
    exchange::refuseTarget(m_table, QFile::encodeName(path).toStdString());
    platform::TextFile file(path);
    file.open();
    exchange::VCardExport cards(m_table);
    int written = 0;
    const bool ended = m_job.run([&](platform::LongJob::Control &control) {
        FileSink sink(file);
        // The progress counts are ignored; each report only gives the job a checkpoint.
        written = cards.write(sink, [&](int, int) { control.checkpoint(); });
        // The file is committed only after every card was written.
        file.commit();
    });
    // When the job did not end, for example because it was stopped, no count is shown.
    if (!ended)
        return;
    platform::information(
        QString::number(written) + QStringLiteral(" Records have been exported."));
}
