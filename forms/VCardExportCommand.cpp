#include "forms/VCardExportCommand.h"

#include "exchange/VCardExport.h"
#include "forms/FileQuestion.h"
#include "forms/FileSink.h"
#include "platform/Messages.h"
#include "platform/TextFile.h"
#include "store/Table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

VCardExportCommand::VCardExportCommand(store::Table &table, QWidget *parent)
    : QObject(parent), m_table(table)
{
    fileDialog = new QFileDialog(parent, QStringLiteral("Export vCard"));
    fileDialog->setObjectName(QStringLiteral("vCardFileDialog"));
    fileDialog->setOption(QFileDialog::DontUseNativeDialog);
    fileDialog->setAcceptMode(QFileDialog::AcceptSave);
    fileDialog->setFileMode(QFileDialog::AnyFile);
    fileDialog->setDefaultSuffix(QStringLiteral("vcf"));
    fileDialog->setNameFilters(
        { QStringLiteral("vCard (*.vcf *.vcard)"), QStringLiteral("All files (*)") });
}

void VCardExportCommand::setFileQuestion(FileQuestion *question)
{
    m_fileQuestion = question;
}

void VCardExportCommand::run()
{
    const QFileInfo start(QDir::current(), m_fileName);
    fileDialog->setDirectory(start.absolutePath());
    fileDialog->selectFile(start.fileName());
    const std::optional<QString> chosen = askForFile(*fileDialog, m_fileQuestion);
    if (!chosen)
        return;
    const QString path = *chosen;
    m_fileName = path;

    exchange::refuseTarget(m_table, QFile::encodeName(path).toStdString());
    platform::TextFile file(path);
    file.open();
    FileSink sink(file);
    // A long export lets the windows repaint now and then, and takes no input meanwhile.
    const int written = exchange::exportVCards(m_table, sink,
        [](int, int) { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
    file.commit();
    platform::information(QString::number(written) + QStringLiteral(" Records have been exported."));
}
