// "Export vCard…": the cards it writes and their order, the file question, and what a refused
// or failed export leaves behind.

#include "exchange/VCardExport.h"
#include "bound/BoundText.h"
#include "forms/ExportDialog.h"
#include "forms/MainWindow.h"
#include "forms/VCardExportCommand.h"
#include "support/FieldControls.h"
#include "support/FileFixture.h"
#include "support/FormsFixture.h"
#include "table/RecordBatch.h"
#include "table/Table.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/ScriptedMessages.h"
#include "vcard/VCardReader.h"
#include "vcard/VCardWriter.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stored out of name order; two share a name, so the first name decides.
const std::vector<TestRecord> kRecords = {
    { .name = "Zander",
        .firstname = "Zoe",
        .postalcode = "20095",
        .city = "Hamburg",
        .address = "Uferstraße",
        .housenumber = "7",
        .fax = "040 12",
        .email = "zoe@zander.de" },
    { .name = "Müller",
        .firstname = "Anna",
        .postalcode = "80331",
        .city = "München",
        .address = "Hauptstraße; Hof",
        .housenumber = "5a",
        .telephone = "089 123",
        .mobile = "0151 9",
        .email = "anna@example.de",
        .website = "www.anna.de" },
    { .name = "Adler", .firstname = "Peter", .postalcode = "10115", .city = "Berlin" },
    { .name = "Müller", .firstname = "Achim", .postalcode = "50667", .city = "Köln" },
};

// Answers the file question without a window.
struct Answers : ScriptedFileQuestion
{
    explicit Answers(std::optional<QString> answer)
        : ScriptedFileQuestion(
            inMainWindow<VCardExportCommand>("vCardExportCommand"), std::move(answer))
    { }
};

// The cards of a file as "Name Firstname", in file order.
QStringList namesOnCards(const QByteArray &file)
{
    std::istringstream in(file.toStdString());
    vcard::VCardReader reader(in);
    vcard::SourceRecord record;
    QStringList names;
    while (reader.next(record))
        names << QString::fromStdString(
            record.fields[vcard::kName] + " " + record.fields[vcard::kFirstname]);
    return names;
}

} // namespace

class VCardExportTest : public QObject
{
    Q_OBJECT

private slots:
    void menuEntryAndFileQuestion()
    {
        ScratchDirectory scratch;
        createAddressTable();
        Program program;
        QList<QAction *> entries = inMainWindow<QMenu>("exportMenu")->actions();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0], inMainWindow<QAction>("exportAction"));
        QCOMPARE(entries[1], inMainWindow<QAction>("exportVCardAction"));
        QCOMPARE(entries[1]->text(), QStringLiteral("Export vCard…"));
        QVERIFY(entries[1]->shortcut().isEmpty());

        QFileDialog *d = inMainWindow<VCardExportCommand>("vCardExportCommand")->fileDialog();
        QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(d->defaultSuffix(), QStringLiteral("vcf"));
        QCOMPARE(d->nameFilters(),
            QStringList(
                { QStringLiteral("vCard (*.vcf *.vcard)"), QStringLiteral("All files (*)") }));
        QVERIFY(d->testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(!d->testOption(QFileDialog::DontConfirmOverwrite));
        QCOMPARE(inMainWindow<VCardExportCommand>("vCardExportCommand")->fileName(),
            QStringLiteral("Kalvo"));
    }

    // Every record, in name order, all fields, one card each; the message counts them; the
    // main window keeps its order and its current record.
    void writesEveryRecordInNameOrder()
    {
        ProgramSession session;
        createAddressTable(kRecords);
        startProgram();
        inMainWindow<QLineEdit>("searchCityEdit")->setText(QStringLiteral("Mü"));
        QCOMPARE(fieldOfCurrent("Firstname"), QStringLiteral("Anna"));

        Answers answers(QStringLiteral("adressen.vcf"));
        inMainWindow<QAction>("exportVCardAction")->trigger();
        QCOMPARE(answers.askedPaths(),
            QStringList { QDir(session.dir.path()).filePath(QStringLiteral("Kalvo")) });
        QCOMPARE(session.messages.texts(),
            QStringList { QStringLiteral("4 Records have been exported.") });
        QCOMPARE(session.messages.shown()[0].icon, QMessageBox::NoIcon);

        const QByteArray file = contents(QStringLiteral("adressen.vcf"));
        QCOMPARE(namesOnCards(file),
            QStringList({ "Adler Peter", "Müller Achim", "Müller Anna", "Zander Zoe" }));

        // Müller Anna, stored second, with every field and a separator to escape.
        const vcard::VCardWriter writer(store::tableIdentity(mainWindow()->table()));
        const QByteArray anna
            = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + QByteArray::fromStdString(writer.uid(2))
            + "\r\nN:Müller;Anna;;;\r\nFN:Anna Müller\r\n"
              "ADR;TYPE=home:;;Hauptstraße\\; Hof 5a;München;;80331;\r\n"
              "TEL;TYPE=voice:089 123\r\nTEL;TYPE=cell:0151 9\r\n"
              "EMAIL;TYPE=internet:anna@example.de\r\nURL:www.anna.de\r\nEND:VCARD\r\n";
        QVERIFY2(file.contains(anna), file.constData());
        QVERIFY(file.startsWith("BEGIN:VCARD\r\n"));
        QVERIFY(file.endsWith("END:VCARD\r\n"));
        QCOMPARE(file.count("BEGIN:VCARD"), 4);

        QCOMPARE(QString::fromStdString(mainWindow()->table().indexName()), QStringLiteral("City"));
        QCOMPARE(fieldOfCurrent("Firstname"), QStringLiteral("Anna"));
        QCOMPARE(fieldText(mainWindow(), "Name")->text(), QStringLiteral("Müller"));
        QCOMPARE(mainWindow()->table().state(), store::TableState::Browse);

        // The same records give the same cards, UIDs included, on the next export.
        answers.answer = QStringLiteral("wieder.vcf");
        inMainWindow<QAction>("exportVCardAction")->trigger();
        QCOMPARE(answers.askedPaths().value(1),
            QDir(session.dir.path()).filePath(QStringLiteral("adressen.vcf")));
        QCOMPARE(contents(QStringLiteral("wieder.vcf")), file);
    }

    void emptyTable()
    {
        ProgramSession session;
        createAddressTable();
        startProgram();
        Answers answers(QStringLiteral("leer.vcf"));
        inMainWindow<QAction>("exportVCardAction")->trigger();
        QCOMPARE(contents(QStringLiteral("leer.vcf")), QByteArray());
        QCOMPARE(session.messages.texts(),
            QStringList { QStringLiteral("0 Records have been exported.") });
    }

    void cancelledQuestion()
    {
        ProgramSession session;
        createAddressTable(kRecords);
        startProgram();
        Answers answers(std::nullopt);
        inMainWindow<QAction>("exportVCardAction")->trigger();
        QCOMPARE(answers.askedPaths().size(), 1);
        QVERIFY(session.messages.shown().isEmpty());
        QCOMPARE(filesIn(QStringLiteral(".")), QStringList());
        QCOMPARE(inMainWindow<VCardExportCommand>("vCardExportCommand")->fileName(),
            QStringLiteral("Kalvo"));
    }

    // The table's data file and its journal, by any name, are refused before anything is
    // written; so is a folder.
    void ownFilesAreRefused()
    {
        ProgramSession session;
        createAddressTable(kRecords);
        startProgram();
        const QString dir = QDir(session.dir.path()).absolutePath();
        const QString dataFile = dir + QStringLiteral("/mvkdata/Kalvo2.db");
        QVERIFY(QFile::link(dataFile, dir + QStringLiteral("/link.vcf")));
        const QByteArray storedBefore = contents(dataFile);
        const QStringList inMvkdata = filesIn(QStringLiteral("mvkdata"));
        const QStringList inScratch = filesIn(QStringLiteral("."));
        const QString targets[]
            = { dataFile, QStringLiteral("mvkdata/Kalvo2.db"), dir + QStringLiteral("/link.vcf"),
                  dataFile + QStringLiteral("-journal"), dir + QStringLiteral("/mvkdata") };
        for (const QString &target : targets) {
            ScriptedMessages messages;
            ScriptedMessages::Installer installer(messages);
            Answers answers(target);
            inMainWindow<QAction>("exportVCardAction")->trigger();
            QCOMPARE(messages.shown().size(), 1);
            QCOMPARE(messages.shown()[0].icon, QMessageBox::Critical);
            QVERIFY2(messages.shown()[0].text.contains(QStringLiteral("kann nicht geschrieben")),
                qPrintable(messages.shown()[0].text));
            QCOMPARE(contents(dataFile), storedBefore);
            QCOMPARE(filesIn(QStringLiteral("mvkdata")), inMvkdata);
            QCOMPARE(filesIn(QStringLiteral(".")), inScratch);
        }
        QCOMPARE(storedNames().size(), kRecords.size());
        QCOMPARE(mainWindow()->table().state(), store::TableState::Browse);
    }

    // A file that cannot be written: the error box, no closing message, and the file that was
    // there before is left as it was, with nothing beside it.
    void failedWriteKeepsTheOldFile()
    {
        ProgramSession session;
        createAddressTable(kRecords);
        startProgram();
        const QString folder
            = QDir(session.dir.path()).absoluteFilePath(QStringLiteral("nur-lesen"));
        QVERIFY(QDir().mkdir(folder));
        writeFile(folder + QStringLiteral("/alt.vcf"), "earlier export\r\n");
        ::chmod(QFile::encodeName(session.dir.path()).constData(), 0755);
        ::chmod(QFile::encodeName(folder).constData(), 0555);
        {
            Answers answers(folder + QStringLiteral("/alt.vcf"));
            Unprivileged unprivileged;
            inMainWindow<QAction>("exportVCardAction")->trigger();
        }
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QCOMPARE(session.messages.shown().size(), 1);
        QCOMPARE(session.messages.shown()[0].icon, QMessageBox::Critical);
        QVERIFY2(session.messages.shown()[0].text.contains(QStringLiteral("Zugriff verweigert")),
            qPrintable(session.messages.shown()[0].text));
        QCOMPARE(filesIn(folder), QStringList { QStringLiteral("alt.vcf") });
        QCOMPARE(contents(folder + QStringLiteral("/alt.vcf")), QByteArray("earlier export\r\n"));
    }

    // The real save dialog: a name typed without an extension gets ".vcf".
    void realFileDialog()
    {
        ProgramSession session;
        createAddressTable(kRecords);
        startProgram();
        QString startName;
        ModalDriver fileDialog;
        fileDialog.whenShown([&](QDialog *d) {
            auto *edit = fileNameEdit(d);
            QVERIFY(edit);
            startName = edit->text();
            edit->setText(QStringLiteral("karten"));
            QTest::keyClick(edit, Qt::Key_Return);
        });
        inMainWindow<QAction>("exportVCardAction")->trigger();
        QVERIFY(fileDialog.ran());
        QVERIFY(!fileDialog.leftOpen());
        QCOMPARE(startName, QStringLiteral("Kalvo"));
        QCOMPARE(namesOnCards(contents(QStringLiteral("karten.vcf"))).size(), 4);
        QCOMPARE(session.messages.texts(),
            QStringList { QStringLiteral("4 Records have been exported.") });
    }
};

QTEST_MAIN(VCardExportTest)
#include "VCardExportTest.moc"
