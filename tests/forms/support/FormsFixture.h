#pragma once

#include "datafile/AddressTable.h"
#include "forms/Windows.h"
#include "support/FieldControls.h"
#include "tests/support/ScriptedMessages.h"

#include <QString>
#include <QTemporaryDir>

#include <string>
#include <vector>

// One address record as the tests write it; fields left empty stay empty.
struct TestRecord
{
    std::string name, firstname, postalcode = "10115", city = "Berlin";
    std::string address, housenumber, telephone, mobile, fax, email, website;
};

// Runs a test in a fresh, empty current directory and puts the old one back afterwards.
class ScratchDirectory
{
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// Creates the address table in the current directory and stores the records, through an engine
// of its own, as an earlier run of the program would have left them.
void createAddressTable(const std::vector<TestRecord> &records = {},
    const store::address::Sizes &sizes = store::address::kDefaultSizes);

// Puts a data file in place that is no table at all, so that the start-up fails to open it.
void createForeignDataFile();

// Creates the six windows as the program does at its start, showing none; stopProgram()
// destroys them. One program at a time.
Windows &createWindows();
// Creates the six windows and shows the main window as the program does at its start; the
// message boxes of the start-up go to whatever responder is installed. stopProgram() destroys
// the windows and forgets a request to end the program.
void startProgram();
void stopProgram();

// The windows of the program that runs, and each of them.
Windows &windows();
MainWindow *mainWindow();
NewRecordDialog *newRecordDialog();
EditRecordDialog *editRecordDialog();
FieldSizeDialog *fieldSizeDialog();
ExportDialog *exportDialog();
AboutDialog *aboutDialog();

// The main window as a QObject, for what needs no more of it.
const QObject *mainWindowObject();
// A part of the main window by its type and object name, as part() finds it.
template<class Part> Part *inMainWindow(const char *name)
{
    return part<Part>(mainWindowObject(), name);
}

// Starts the program for one test and ends it, whatever the test does.
struct Program
{
    Program() { startProgram(); }
    ~Program() { stopProgram(); }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
};

// The field of the main window's current record.
QString fieldOfCurrent(const char *field);

// The records in the file, in the order "NameFirstname", as "Name Firstname" each; read with an
// engine of its own, so it shows what was really stored.
std::vector<std::string> storedNames();

// The rows "Enter" and "keypad Enter" of a data-driven test, in the columns "key" and
// "modifiers" (both int).
void addEnterKeyRows();

// What a window test runs in: a fresh current directory and scripted message boxes. Ending it
// destroys the program's windows first.
struct ProgramSession
{
    ScratchDirectory dir;
    ScriptedMessages messages;
    ScriptedMessages::Installer installer { messages };
    ~ProgramSession();
};
