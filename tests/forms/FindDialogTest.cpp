// "Find…": opened with Ctrl+F from the main window, it finds at every keystroke, shows the first
// matches in name order with their count, and makes the chosen record the main window's current
// one by Enter or a double click; Escape closes it without a move.
#include "forms/FindDialog.h"
#include "forms/MainWindow.h"
#include "support/FormsFixture.h"
#include "tests/support/ModalDriver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <sqlite3.h>

#include <memory>

namespace {

const std::vector<TestRecord> kPeople = {
    { "Müller", "Hans", "80331", "München" },
    { "Adler", "Anna", "10115", "Berlin", "", "", "+49 711 123456" },
    { "Ødegård", "Ola", "10117", "Oslo" },
    { "Bauer", "Zoe", "53111", "Bonn", "Hauptstraße" },
    { "Strasser", "Emil", "16321", "Bernau" },
    { "Bauer", "Anna", "50667", "Köln", "", "", "", "", "", "anna@bauer.example" },
};

// Types as a user does, one key at a time; an umlaut arrives as a key with its text.
void type(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 128)
            QTest::keyClick(widget, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// The list's rows as "Name Firstname".
QStringList rows(const FindDialog *dialog)
{
    QStringList shown;
    const QAbstractItemModel *list = part<QTreeView>(dialog, "resultList")->model();
    for (int i = 0; i < list->rowCount(); ++i)
        shown << list->index(i, 1).data().toString() + " " + list->index(i, 2).data().toString();
    return shown;
}

// Types text into the edit and waits for its list: on a loaded machine a list may take longer
// than the keystroke waits for it, and then follows through the event loop.
void typeAndWait(FindDialog *dialog, const QString &text)
{
    type(part<QLineEdit>(dialog, "findEdit"), text);
    QTRY_VERIFY(!dialog->searching());
}

QString current()
{
    return fieldOfCurrent("Name") + " " + fieldOfCurrent("Firstname");
}

} // namespace

class FindDialogTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ProgramSession> m_session;

    void start(const std::vector<TestRecord> &records = kPeople)
    {
        createAddressTable(records);
        startProgram();
    }

    // Opens "Find…" by its shortcut and runs steps in it.
    void inFindDialog(const std::function<void(FindDialog *)> &steps)
    {
        ModalDriver driver;
        driver.whenShown([&](QDialog *shown) {
            QVERIFY(QTest::qWaitFor([shown] { return QApplication::activeWindow() == shown; }));
            steps(inMainWindow<FindDialog>("findDialog"));
        });
        QTest::keyClick(mainWindow(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(driver.ran());
        QVERIFY(!driver.leftOpen());
    }

private slots:
    void init() { m_session = std::make_unique<ProgramSession>(); }
    void cleanup() { m_session.reset(); }

    void findsAtEveryKeystroke_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("umlaut typed plain") << "muller" << QStringList { "Müller Hans" };
        QTest::newRow("umlaut typed") << "Mül" << QStringList { "Müller Hans" };
        QTest::newRow("slashed o") << "odegard" << QStringList { "Ødegård Ola" };
        QTest::newRow("sharp s as ss") << "strasse" << QStringList { "Bauer Zoe", "Strasser Emil" };
        QTest::newRow("digits and space") << "711 12" << QStringList { "Adler Anna" };
        QTest::newRow("e-mail part") << "@bauer" << QStringList { "Bauer Anna" };
        QTest::newRow("nothing") << "xyz" << QStringList {};
    }

    void findsAtEveryKeystroke()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, found);
        start();
        QStringList countAfterEachKey;
        QStringList shown;
        QWidget *focus = nullptr;
        inFindDialog([&](FindDialog *dialog) {
            focus = QApplication::focusWidget();
            for (int i = 1; i <= text.size(); ++i) {
                typeAndWait(dialog, text.mid(i - 1, 1));
                countAfterEachKey << part<QLabel>(dialog, "countLabel")->text();
                // Each key found anew: the list agrees with the count of what is typed so far.
                QCOMPARE(part<QLabel>(dialog, "countLabel")->text(),
                    QStringLiteral("%1 records")
                        .arg(part<QTreeView>(dialog, "resultList")->model()->rowCount()));
            }
            shown = rows(dialog);
            QTest::keyClick(part<QLineEdit>(dialog, "findEdit"), Qt::Key_Escape);
        });
        QCOMPARE(focus, part<QLineEdit>(inMainWindow<FindDialog>("findDialog"), "findEdit"));
        QCOMPARE(shown, found);
        QCOMPARE(countAfterEachKey.last(), QStringLiteral("%1 records").arg(found.size()));
    }

    // The list shows the grid's columns; the number in the first.
    void showsTheGridsColumns()
    {
        start();
        QStringList titles;
        QString number;
        inFindDialog([&](FindDialog *dialog) {
            typeAndWait(dialog, "oslo");
            const QAbstractItemModel *list = part<QTreeView>(dialog, "resultList")->model();
            for (int i = 0; i < list->columnCount(); ++i)
                titles << list->headerData(i, Qt::Horizontal).toString();
            number = list->index(0, 0).data().toString();
            dialog->reject();
        });
        QCOMPARE(titles.front(), QStringLiteral("Number"));
        QCOMPARE(titles.mid(1, 2), (QStringList { "Name", "Firstname" }));
        QCOMPARE(number, QStringLiteral("3"));
    }

    void choosingMakesTheRecordCurrent_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("Enter in the edit") << "enter"
                                           << "Bauer Anna";
        QTest::newRow("keypad Enter in the edit") << "keypad"
                                                  << "Bauer Anna";
        QTest::newRow("Down in the edit, Enter") << "down"
                                                 << "Bauer Zoe";
        QTest::newRow("Tab to the list, Down, Enter") << "tab"
                                                      << "Bauer Zoe";
        QTest::newRow("double click") << "double click"
                                      << "Bauer Zoe";
    }

    void choosingMakesTheRecordCurrent()
    {
        QFETCH(QString, how);
        QFETCH(QString, chosen);
        start();
        QCOMPARE(current(), QStringLiteral("Adler Anna"));
        bool closed = false;
        inFindDialog([&](FindDialog *dialog) {
            typeAndWait(dialog, "bauer");
            QCOMPARE(rows(dialog), (QStringList { "Bauer Anna", "Bauer Zoe" }));
            QTreeView *list = part<QTreeView>(dialog, "resultList");
            if (how == "enter") {
                QTest::keyClick(part<QLineEdit>(dialog, "findEdit"), Qt::Key_Return);
            } else if (how == "keypad") {
                QTest::keyClick(
                    part<QLineEdit>(dialog, "findEdit"), Qt::Key_Enter, Qt::KeypadModifier);
            } else if (how == "down") {
                QTest::keyClick(part<QLineEdit>(dialog, "findEdit"), Qt::Key_Down);
                QTest::keyClick(part<QLineEdit>(dialog, "findEdit"), Qt::Key_Return);
            } else if (how == "tab") {
                QTest::keyClick(part<QLineEdit>(dialog, "findEdit"), Qt::Key_Tab);
                QCOMPARE(QApplication::focusWidget(), list);
                QTest::keyClick(list, Qt::Key_Down);
                QTest::keyClick(list, Qt::Key_Return);
            } else {
                const QRect second = list->visualRect(list->model()->index(1, 0));
                // A double click as the window system sends it: a click, then the second press
                // as a double click.
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
                QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second.center());
            }
            closed = !dialog->isVisible();
        });
        QVERIFY(closed);
        QCOMPARE(current(), chosen);
        QCOMPARE(mainWindow()->table().state(), store::TableState::Browse);
    }

    void escapeClosesWithoutAMove()
    {
        start();
        bool closed = false;
        inFindDialog([&](FindDialog *dialog) {
            typeAndWait(dialog, "strasser");
            QTest::keyClick(part<QLineEdit>(dialog, "findEdit"), Qt::Key_Escape);
            closed = !dialog->isVisible();
        });
        QVERIFY(closed);
        QCOMPARE(current(), QStringLiteral("Adler Anna"));
    }

    // A screen reader names each control.
    void everyControlIsNamed()
    {
        start();
        QString edit, list, count;
        inFindDialog([&](FindDialog *dialog) {
            typeAndWait(dialog, "bau");
            edit = part<QLineEdit>(dialog, "findEdit")->accessibleName();
            list = part<QTreeView>(dialog, "resultList")->accessibleName();
            count = part<QLabel>(dialog, "countLabel")->text();
            dialog->reject();
        });
        QCOMPARE(inMainWindow<FindDialog>("findDialog")->windowTitle(), QStringLiteral("Find"));
        QVERIFY(!edit.isEmpty());
        QVERIFY(!list.isEmpty());
        QCOMPARE(count, QStringLiteral("2 records"));
    }

    // More matches than the list shows: the first of them in name order, and the count of all.
    void showsTheFirst200AndCountsAll()
    {
        std::vector<TestRecord> many;
        for (int i = 0; i < 230; ++i)
            many.push_back({ "Name" + std::to_string(1000 - i), "Eva", "10115", "Lindenau" });
        many.push_back({ "Anders", "Ulf", "10115", "Berlin" });
        start(many);
        int shown = 0;
        QString first, count;
        inFindDialog([&](FindDialog *dialog) {
            typeAndWait(dialog, "linden");
            shown = part<QTreeView>(dialog, "resultList")->model()->rowCount();
            first = part<QTreeView>(dialog, "resultList")->model()->index(0, 1).data().toString();
            // More than the list shows are counted beside the typing, and the count follows.
            QTRY_COMPARE(part<QLabel>(dialog, "countLabel")->text(), QStringLiteral("230 records"));
            count = part<QLabel>(dialog, "countLabel")->text();
            dialog->reject();
        });
        QCOMPARE(shown, FindDialog::kShown);
        QCOMPARE(first, QStringLiteral("Name1000"));
        QCOMPARE(count, QStringLiteral("230 records"));
    }

    // Keys typed while the matches of the text before are still being counted: the label ends
    // with the count of what stands in the edit, never with a count of an earlier text that
    // came late.
    void theCountIsOfTheLastText()
    {
        std::vector<TestRecord> many;
        for (int i = 0; i < 230; ++i)
            many.push_back({ "Name" + std::to_string(1000 - i), "Eva", "10115", "Lindenau" });
        for (int i = 0; i < 250; ++i)
            many.push_back({ "Other" + std::to_string(1000 - i), "Ulf", "4020", "Linz" });
        start(many);
        QStringList counts;
        inFindDialog([&](FindDialog *dialog) {
            for (const char *key : { "l", "i", "n" })
                type(part<QLineEdit>(dialog, "findEdit"), key);
            typeAndWait(dialog, "d");
            QTRY_COMPARE(part<QLabel>(dialog, "countLabel")->text(), QStringLiteral("230 records"));
            QTest::qWait(300);
            counts << part<QLabel>(dialog, "countLabel")->text();
            QTest::keyClick(part<QLineEdit>(dialog, "findEdit"), Qt::Key_Backspace);
            QTRY_COMPARE(part<QLabel>(dialog, "countLabel")->text(), QStringLiteral("480 records"));
            dialog->reject();
        });
        QCOMPARE(counts, QStringList { QStringLiteral("230 records") });
    }

    // A list that takes longer than the keystroke waits (here: another program holds the file)
    // follows when it is there; the keystroke does not wait for it, and the next key cancels
    // the search, which does not wait for the lock either.
    void aSlowListFollowsTheKeystroke()
    {
        start();
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open(store::address::kDataFile, &other), SQLITE_OK);
        QStringList whileHeld, after;
        QString labelWhileHeld, labelAfter;
        bool searchingWhileHeld = false;
        qint64 nextKeyMs = 0;
        const int lockWaitMs = mainWindow()->table().dataFile().busyTimeoutMs;
        inFindDialog([&](FindDialog *dialog) {
            typeAndWait(dialog, "ba");
            QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
            type(part<QLineEdit>(dialog, "findEdit"), "u");
            QElapsedTimer nextKey;
            nextKey.start();
            type(part<QLineEdit>(dialog, "findEdit"), "e");
            nextKeyMs = nextKey.elapsed();
            type(part<QLineEdit>(dialog, "findEdit"), "r");
            QTest::qWait(100);
            searchingWhileHeld = dialog->searching();
            whileHeld = rows(dialog);
            labelWhileHeld = part<QLabel>(dialog, "countLabel")->text();
            QSignalSpy listed(dialog, &FindDialog::listed);
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            QTRY_COMPARE(listed.count(), 1);
            QTRY_COMPARE(part<QLabel>(dialog, "countLabel")->text(), QStringLiteral("2 records"));
            after = rows(dialog);
            labelAfter = part<QLabel>(dialog, "countLabel")->text();
            QTest::keyClick(part<QLineEdit>(dialog, "findEdit"), Qt::Key_Return);
        });
        sqlite3_close(other);
        QVERIFY2(nextKeyMs < lockWaitMs / 2, qPrintable(QString::number(nextKeyMs)));
        QVERIFY(searchingWhileHeld);
        QCOMPARE(whileHeld, QStringList {});
        QCOMPARE(labelWhileHeld, QStringLiteral("Searching…"));
        QCOMPARE(after, (QStringList { "Bauer Anna", "Bauer Zoe" }));
        QCOMPARE(labelAfter, QStringLiteral("2 records"));
        QCOMPARE(current(), QStringLiteral("Bauer Anna"));
    }

    // What another program wrote while the program runs is found at the next opening.
    void findsWhatAnotherProgramChanged()
    {
        start();
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open(store::address::kDataFile, &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "UPDATE Kalvo2 SET City = 'Zürich' WHERE Name = 'Strasser'",
                     nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(other);
        QStringList shown;
        inFindDialog([&](FindDialog *dialog) {
            typeAndWait(dialog, "zurich");
            shown = rows(dialog);
            QTest::keyClick(part<QLineEdit>(dialog, "findEdit"), Qt::Key_Return);
        });
        QCOMPARE(shown, QStringList { "Strasser Emil" });
        QCOMPARE(current(), QStringLiteral("Strasser Emil"));
    }
};

QTEST_MAIN(FindDialogTest)
#include "FindDialogTest.moc"
