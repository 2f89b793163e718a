/*
 * Builds and tears down the program under test: a scratch working directory, an address table
 * written through a separate store::Table, and the one set of program windows held in theWindows.
 * createWindows and startProgram fill that pointer and stopProgram empties it. Every window
 * accessor goes through windows(), which aborts when the pointer is empty, so a test must start
 * the program before it touches any window. storedNames and fieldOfCurrent read stored data back
 * for checks.
 */
#include "support/FormsFixture.h"

#include "find/Finder.h"
#include "forms/AboutDialog.h"
#include "forms/EditRecordDialog.h"
#include "forms/ExportDialog.h"
#include "forms/FieldSizeDialog.h"
#include "forms/MainWindow.h"
#include "forms/NewRecordDialog.h"
#include "forms/Windows.h"
#include "platform/Application.h"
#include "table/NewAddressTable.h"
#include "table/Table.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdio>
#include <cstdlib>

#include <memory>

namespace {

// The windows of the program that runs in the test.
std::unique_ptr<Windows> theWindows;

} // namespace

ScratchDirectory::ScratchDirectory() : m_previous(QDir::currentPath())
{
    // m_dir is created before the body runs, so its folder already exists when it becomes current.
    // m_previous was taken before the change.
    QDir::setCurrent(m_dir.path());
}

ScratchDirectory::~ScratchDirectory()
{
    QDir::setCurrent(m_previous);
}

void createAddressTable(const std::vector<TestRecord> &records, const store::address::Sizes &sizes)
{
    store::Table table;
    table.setTableName(store::address::kTableName);
    store::address::createAddressTable(table, sizes);
    table.open();
    // Each record is appended, its eleven text fields are set, and then it is posted. An empty
    // vector leaves an empty table.
    for (const TestRecord &r : records) {
        table.append();
        const std::pair<const char *, const std::string *> values[] = {
            { "Name", &r.name },
            { "Firstname", &r.firstname },
            { "Postalcode", &r.postalcode },
            { "City", &r.city },
            { "Address", &r.address },
            { "Housenumber", &r.housenumber },
            { "Telephone", &r.telephone },
            { "Mobile", &r.mobile },
            { "Fax", &r.fax },
            { "E-Mail", &r.email },
            { "Website", &r.website },
        };
        for (const auto &[field, value] : values)
            table.fieldByName(field).setAsString(*value);
        table.post();
    }
    // As the earlier run left it: the find text up to date, so that the start writes nothing.
    store::Finder(table.dataFile(), std::string()).refresh();
}

void createForeignDataFile()
{
    QDir().mkdir(QStringLiteral("mvkdata"));
    QFile file(QString::fromUtf8(store::address::kDataFile));
    // If the open fails, nothing is written and no data file is left.
    if (file.open(QIODevice::WriteOnly))
        file.write("not a table");
}

Windows &createWindows()
{
    // The new Windows is constructed before the old one, if any, is destroyed by the assignment.
    theWindows = std::make_unique<Windows>();
    return *theWindows;
}

void startProgram()
{
    createWindows().mainWindow().show();
    // The events pending after show() are handled before the test goes on.
    QApplication::processEvents();
}

void stopProgram()
{
    theWindows.reset();
    // The reset comes after the windows are gone, so a request to end made during this run does
    // not reach the next program.
    platform::resetTerminateRequest();
}

Windows &windows()
{
    if (!theWindows) {
        std::fprintf(stderr, "no program runs: its windows were asked for\n");
        std::abort();
    }
    return *theWindows;
}

MainWindow *mainWindow()
{
    return &windows().mainWindow();
}

const QObject *mainWindowObject()
{
    return mainWindow();
}

NewRecordDialog *newRecordDialog()
{
    return &windows().newRecordDialog();
}

EditRecordDialog *editRecordDialog()
{
    return &windows().editRecordDialog();
}

FieldSizeDialog *fieldSizeDialog()
{
    return &windows().fieldSizeDialog();
}

ExportDialog *exportDialog()
{
    return &windows().exportDialog();
}

AboutDialog *aboutDialog()
{
    return &windows().aboutDialog();
}

QString fieldOfCurrent(const char *field)
{
    return QString::fromStdString(mainWindow()->table().fieldByName(field).asString());
}

std::vector<std::string> storedNames()
{
    store::Table table("Check");
    table.setTableName(store::address::kTableName);
    table.setIndexName(store::address::kIndexNameFirstname);
    table.open();
    std::vector<std::string> names;
    for (int row = 0; row < table.rowCount(); ++row) {
        const store::Record r = table.recordAt(row);
        // Columns 1 and 2 are joined by a space; for example, "Smith" and "Ann" give "Smith Ann".
        // The rows come in the order of the index set above.
        names.push_back(r[1] + " " + r[2]);
    }
    return names;
}

void addEnterKeyRows()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
    // Enter carries KeypadModifier because that is how a key press from the keypad key arrives.
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
}

ProgramSession::~ProgramSession()
{
    // The body runs before the members are destroyed, so the windows go while the scripted
    // messages are still installed and the scratch directory is still current.
    stopProgram();
}
