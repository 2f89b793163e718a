/*
 * Runs the Import command: asks for a file through the dialog or a test's FileQuestion, opens it
 * as a record source and stores its records into the table on the LongJob under an
 * application-modal progress dialog. Afterwards the table is re-read and moved to the first added
 * record, and a summary reports what was added and skipped, offering the list of skipped records.
 * While a job runs, run does nothing.
 */
#include "forms/ImportCommand.h"

#include "exchange/Importer.h"
#include "exchange/Source.h"
#include "forms/FileQuestion.h"
#include "forms/SkippedRecordsDialog.h"
#include "platform/Errors.h"
#include "platform/LongJob.h"
#include "platform/Messages.h"
#include "table/RecordBatch.h"
#include "table/Table.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

namespace {

// The progress bar counts in these steps of the file, so that a file of any size fits its int.
constexpr int kProgressSteps = 1000;

// Common errno values get a fixed cause text and any other gets the system's strerror text; the
// path is shown with the platform's separators.
QString unreadable(const QString &path, int error)
{
    QString cause;
    switch (error) {
    case EACCES:
    case EPERM:
        cause = QStringLiteral("Zugriff verweigert");
        break;
    case ENOENT:
    case ENOTDIR:
        cause = QStringLiteral("Datei nicht gefunden");
        break;
    case EISDIR:
        cause = QStringLiteral("Das ist ein Ordner");
        break;
    default:
        cause = QString::fromLocal8Bit(std::strerror(error));
    }
    return QStringLiteral("Die Datei '%1' kann nicht gelesen werden: %2")
        .arg(QDir::toNativeSeparators(path), cause);
}

} // namespace

ImportCommand::ImportCommand(store::Table &table, platform::LongJob &job, QWidget *parent)
    : QObject(parent),
      m_table(table),
      m_job(job),
      m_parent(parent),
      m_startDirectory(QDir::currentPath())
{ }

QFileDialog *ImportCommand::fileDialog()
{
    // The dialog is made on first use and kept, so later imports reopen the same dialog.
    if (!m_fileDialog) {
        // "All files" is "*" here: "*.*" would leave out names without a dot.
        m_fileDialog
            = newFileDialog(m_parent, QStringLiteral("Import"), QStringLiteral("importFileDialog"),
                { QStringLiteral("vCard (*.vcf *.vcard)"),
                    QStringLiteral("Text with separators (*.csv *.txt)"),
                    QStringLiteral("All files (*)") });
        m_fileDialog->setDirectory(m_startDirectory);
    }
    return m_fileDialog;
}

void ImportCommand::setFileQuestion(FileQuestion *question)
{
    m_fileQuestion = question;
}

void ImportCommand::run()
{
    if (m_job.isRunning())
        return;
    const std::optional<QString> chosen = askForFile(*fileDialog(), m_fileQuestion);
    if (chosen)
        importFile(*chosen);
}

void ImportCommand::importFile(const QString &path)
{
    const QFileInfo info(path);
    // A folder gets its own message, checked before the stream is opened.
    if (info.isDir())
        throw platform::IoError(unreadable(path, EISDIR).toStdString());
    std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
    if (!in)
        throw platform::IoError(unreadable(path, errno).toStdString());
    // A file that is neither format throws here, before anything is stored.
    std::unique_ptr<vcard::RecordSource> source = exchange::openSource(in);

    QProgressDialog progress(QStringLiteral("Importing %1 …").arg(info.fileName()),
        QStringLiteral("Cancel"), 0, kProgressSteps, m_parent);
    progress.setWindowTitle(QStringLiteral("Import"));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    // progressDialog points at the local dialog only while it lives. Forget resets it on every way
    // out, a throw included.
    progressDialog = &progress;
    struct Forget
    {
        QProgressDialog *&dialog;
        ~Forget() { dialog = nullptr; }
    } forget { progressDialog };

    // Made here, where the table lives; the job only stores into it.
    store::RecordBatch batch(m_table);
    exchange::ImportSummary result;
    // At least 1, so an empty file divides without a zero divisor. The ratio is capped at 1: 500
    // of 2000 bytes reports step 250 of 1000.
    const double size = std::max<qint64>(info.size(), 1);
    const bool ended = m_job.run(
        [&](platform::LongJob::Control &control) {
            result = exchange::importRecords(*source, batch, [&](std::uint64_t bytesRead) {
                control.tell(static_cast<int>(std::min(1.0, bytesRead / size) * kProgressSteps));
                return !control.stopRequested();
            });
        },
        &progress);
    // When run reports no end, nothing follows. Otherwise the progress dialog is hidden before the
    // summary appears.
    if (!ended)
        return;
    progress.hide();
    showSummary(result);
}

void ImportCommand::showSummary(const exchange::ImportSummary &result)
{
    // A cancelled import leaves the table without a refresh.
    if (result.cancelled) {
        platform::information(QStringLiteral("The import was cancelled; no record was added."));
        return;
    }
    // The table shows the new records, on the first one added.
    m_table.refresh();
    if (result.added > 0) {
        // A negative row means the refreshed table lacks the record, and the current row then
        // stays.
        const int row = m_table.rowOf(result.firstAdded);
        if (row >= 0)
            m_table.moveTo(row);
    }

    QString summary = (result.added == 1 ? QStringLiteral("%1 record added, %2 skipped.")
                                         : QStringLiteral("%1 records added, %2 skipped."))
                          .arg(result.added)
                          .arg(result.skipped.size());
    for (const std::string &note : result.notes)
        summary += u'\n' + QString::fromStdString(note);
    // Without skipped records, a plain message ends the import. Otherwise the list opens only if
    // the user takes the offer.
    if (result.skipped.empty()) {
        platform::information(summary);
        return;
    }
    if (!platform::offer(summary, QStringLiteral("&Show skipped")))
        return;
    std::vector<SkippedRecordsDialog::Entry> entries;
    entries.reserve(result.skipped.size());
    // Each entry pairs the record's place in the file, as vcard::describe words it, with the
    // reason it was skipped.
    for (const exchange::SkippedRecord &skipped : result.skipped)
        entries.push_back({ QString::fromStdString(vcard::describe(skipped.place)),
            QString::fromStdString(skipped.reason) });
    SkippedRecordsDialog list(std::move(entries), m_parent);
    list.exec();
}
