#include "forms/ExportDialog.h"

#include "datafile/AddressTable.h"
#include "exchange/DelimitedExport.h"
#include "forms/FileSink.h"
#include "forms/FormLabels.h"
#include "platform/Application.h"
#include "platform/LongJob.h"
#include "platform/Messages.h"
#include "platform/TextFile.h"
#include "table/Table.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstddef>

using platform::handler;

namespace {

// The save dialog's filter in the class library's notation, "text|patterns|text|patterns".
const char *const kFilter = "CSV-Dateien|*.csv|Alle Dateien|*.*";

// Qt's notation of the same filter, "text (patterns)"; "*.*" means every file there, which Qt
// spells "*" (on Linux "*.*" would leave out names without a dot).
QStringList nameFilters(const QString &filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(u';');
        for (QString &pattern : patterns)
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(u' '));
    }
    return filters;
}

QRadioButton *radioButton(QWidget *parent, const char *caption, int x, int width)
{
    auto *b = new QRadioButton(QString::fromUtf8(caption), parent);
    b->setGeometry(x, 40, width, 17);
    return b;
}

QCheckBox *checkBox(QWidget *parent, const char *caption, int x, int y)
{
    auto *b = new QCheckBox(QString::fromUtf8(caption), parent);
    b->setGeometry(x, y, 113, 17);
    b->setChecked(true);
    return b;
}

} // namespace

ExportDialog::ExportDialog(store::Table &table, platform::LongJob &job, QWidget *parent)
    : FixedDialog(parent, QStringLiteral("Export"), QSize(348, 273)), m_table(table), m_job(job)
{
    // Created in tab order, so that "&Export" has the focus when the dialog first shows.
    // Neither a default nor a cancel button: Enter and Escape do nothing here.
    exportButton = new QPushButton(QStringLiteral("&Export"), this);
    exportButton->setGeometry(238, 66, 75, 25);
    exportButton->setAutoDefault(false);
    exportButton->setDefault(false);

    separatorEdit = new QLineEdit(this);
    separatorEdit->setGeometry(255, 37, 50, 21);
    separatorEdit->setMaxLength(1);
    separatorEdit->setAccessibleName(QStringLiteral("Separator"));

    semicolonButton = radioButton(this, "Semicolon", 14, 84);
    commaButton = radioButton(this, "Comma", 102, 84);
    otherButton = radioButton(this, "Other:", 190, 61);
    semicolonButton->setChecked(true);

    fieldsGroup = new QGroupBox(QStringLiteral("Data fields to export"), this);
    fieldsGroup->setGeometry(8, 92, 337, 173);
    putCaptionOnFrame(fieldsGroup);
    for (size_t i = 0; i < m_fieldBoxes.size(); ++i) {
        const QPoint at = fieldplaces::kFieldPlaces[i].exportBox;
        m_fieldBoxes[i]
            = checkBox(fieldsGroup, exchange::kAddressColumns[i].header, at.x(), at.y());
        m_fieldBoxes[i]->setObjectName(
            fieldplaces::controlName(store::address::kFields[i].name, "check"));
    }

    separatorLabel = placeLabel(this, QStringLiteral("Separator:"), 11, 14);

    QWidget *previous = exportButton;
    for (QWidget *next : std::initializer_list<QWidget *> {
             separatorEdit, semicolonButton, commaButton, otherButton }) {
        setTabOrder(previous, next);
        previous = next;
    }
    for (QCheckBox *box : m_fieldBoxes) {
        setTabOrder(previous, box);
        previous = box;
    }

    separatorEdit->installEventFilter(this);
    connect(exportButton, &QPushButton::clicked, this, handler(this, &ExportDialog::exportRecords));
}

ExportDialog::~ExportDialog() = default;

QFileDialog *ExportDialog::fileDialog()
{
    if (!m_fileDialog)
        m_fileDialog = newFileDialog(this, QString(), QStringLiteral("fileDialog"),
            nameFilters(QString::fromUtf8(kFilter)), QStringLiteral("csv"));
    return m_fileDialog;
}

void ExportDialog::setFileQuestion(FileQuestion *question)
{
    m_fileQuestion = question;
}

bool ExportDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Every key pressed down in the separator edit counts, but Tab, which moves the focus on.
    if (watched == separatorEdit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Tab && key != Qt::Key_Backtab)
            platform::guarded([this] { chooseOtherSeparator(); });
    }
    return QDialog::eventFilter(watched, event);
}

void ExportDialog::showEvent(QShowEvent *event)
{
    // The first showing starts on the first control in tab order; later ones where the user
    // left off.
    if (!focusWidget())
        exportButton->setFocus();
    QDialog::showEvent(event);
}

void ExportDialog::chooseOtherSeparator()
{
    otherButton->setChecked(true);
}

void ExportDialog::exportRecords()
{
    if (m_job.isRunning())
        return;
    m_table.setIndexName(store::address::kIndexNameFirstname);
    const std::string sep = separator();
    const std::optional<QString> path = askFileName();
    if (path) {
        const std::optional<int> written = writeFile(*path, sep);
        if (!written)
            return;
        platform::information(
            QString::number(*written) + QStringLiteral(" Records have been exported."));
    }
    close();
}

// The last checked of the three wins; none checked leaves the separator empty.
std::string ExportDialog::separator() const
{
    const char *sep = "";
    if (semicolonButton->isChecked())
        sep = ";";
    if (commaButton->isChecked())
        sep = ",";
    if (otherButton->isChecked())
        return separatorEdit->text().toStdString();
    return sep;
}

std::optional<QString> ExportDialog::askFileName()
{
    const std::optional<QString> chosen
        = askForFileToWrite(*fileDialog(), m_fileQuestion, m_fileName);
    if (!chosen)
        return std::nullopt;
    const QFileInfo file(*chosen);
    m_fileName = *chosen;
    // As the class library's save dialog does unless told not to.
    QDir::setCurrent(file.absolutePath());
    return m_fileName;
}

exchange::ExportOptions ExportDialog::exportOptions(
    const QString &path, const std::string &sep) const
{
    exchange::ExportOptions options;
    options.separator = sep;
    for (size_t i = 0; i < m_fieldBoxes.size(); ++i)
        if (m_fieldBoxes[i]->isChecked())
            options.columns.push_back(exchange::kAddressColumns[i]);
    // Lines wait beside the target, on the disk that must have room for them anyway.
    options.scratchDirectory = QFile::encodeName(QFileInfo(path).absolutePath()).toStdString();
    return options;
}

// Writes the file, all of it or nothing, and returns the number of data lines; nothing when the
// job was stopped by the window's end. The table ends on its last record; after a failure, on
// the record the export had reached.
std::optional<int> ExportDialog::writeFile(const QString &path, const std::string &sep)
{
    exchange::refuseTarget(m_table, QFile::encodeName(path).toStdString());
    platform::TextFile file(path);
    file.open();
    exchange::DelimitedExport lines(m_table, exportOptions(path, sep));
    int written = 0;
    bool wroteAll = false;
    bool ended = false;
    try {
        ended = m_job.run([&](platform::LongJob::Control &control) {
            FileSink sink(file);
            written = lines.write(sink, [&](int, int) { control.checkpoint(); });
            wroteAll = true;
            file.commit();
        });
    } catch (...) {
        if (wroteAll)
            lines.followFile(m_table);
        else
            lines.stayWhereStopped(m_table);
        throw;
    }
    if (!ended)
        return std::nullopt;
    lines.followFile(m_table);
    return written;
}
