// The incremental search of the main window: three edits, each searching its own order.
#include "bound/BoundGrid.h"
#include "bound/BoundNavigator.h"
#include "bound/BoundText.h"
#include "bound/GridModel.h"
#include "forms/MainWindow.h"
#include "support/FieldControls.h"
#include "support/FormsFixture.h"
#include "tests/support/ScriptedMessages.h"

#include <QClipboard>
#include <QGroupBox>
#include <QHash>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// Seven records built so the searches meet their edge cases. Two names differ only in case (Adler,
// adler). Two share a name (Bauer Zoe is entered before Bauer Anna). Two carry umlauts (Müller,
// Köln). Zorn and aachen sit at the ends of their orders.
const std::vector<TestRecord> kPeople = {
    { "Müller", "Hans", "80331", "München" },
    { "Adler", "Anna", "10115", "Berlin" },
    { "adler", "bert", "52062", "aachen" },
    { "Bauer", "Zoe", "53111", "Bonn" },
    { "Bauer", "Anna", "50667", "Köln" },
    { "Zorn", "Ida", "89073", "Ulm" },
    { "Berger", "Emil", "16321", "Bernau" },
};

// Records the order and the search key of every search the table runs.
struct SearchLog : store::TableObserver
{
    // Must be set before the log is added as an observer, because stateChanged dereferences it
    // without a check.
    store::Table *table = nullptr;
    QStringList searches;
    // Runs on every state change of the table. Only entries into SetKey are recorded, so each
    // search adds exactly one entry: the name of the index it searched.
    void stateChanged() override
    {
        if (table->state() == store::TableState::SetKey)
            searches << QString::fromStdString(table->keyIndexName());
    }
};

// Counts the paint events each widget of the main window receives.
struct PaintLog : QObject
{
    // Installed on the application, so it sees events for every object. Its lifetime bounds what
    // is counted, and the destructor removes it before the test's widgets go away.
    PaintLog() { qApp->installEventFilter(this); }
    ~PaintLog() override { qApp->removeEventFilter(this); }
    QHash<const QObject *, int> paints;
    // Keyed by the receiving object, so a widget that got no paint reads as 0 through value().
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints[watched];
        // Returning false lets every event go on to its widget; the filter only counts.
        return false;
    }
};

} // namespace

// Each test starts the program afresh through init and cleanup. The only way in is the main
// window's widgets, found by object name, and the table it shows.
class SearchTest : public QObject
{
    Q_OBJECT

private:
    // Owns everything a test starts. Resetting it in cleanup tears the program down before the
    // next test.
    std::unique_ptr<ProgramSession> m_session;
    // Points into m_session and is valid only between init and cleanup.
    ScriptedMessages *m_messages = nullptr;
    MainWindow *f = nullptr;

    // The table is written with the records before the program starts, so the program opens it at
    // once. An empty vector gives a table without records.
    void start(const std::vector<TestRecord> &records = kPeople)
    {
        createAddressTable(records);
        startProgram();
        f = mainWindow();
    }

    // Joins the bound Name and Firstname texts of the current record with one space, so the
    // expected values read like "Bauer Zoe".
    QString found() const
    {
        return fieldText(f, "Name")->text() + " " + fieldText(f, "Firstname")->text();
    }
    // The current index of the table tells which edit searched last, since each edit searches in
    // its own order.
    QString order() const { return QString::fromStdString(f->table().indexName()); }

    // Focuses the edit first so the keys reach it as they would from the user. One key per
    // character gives one text change per character, which typingSearchesEveryCharacter counts.
    void type(QLineEdit *edit, const QString &text)
    {
        edit->setFocus();
        for (const QChar c : text) {
            // QTest knows keys for ASCII only; an umlaut arrives as a key with its text.
            if (c.unicode() < 128)
                QTest::keyClick(edit, c.toLatin1());
            else
                QTest::sendKeyEvent(
                    QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }

private slots:
    // A fresh session per test, so the scripted message list starts empty.
    void init()
    {
        m_session = std::make_unique<ProgramSession>();
        m_messages = &m_session->messages;
    }

    // The session is reset first; f would dangle once the window is gone.
    void cleanup()
    {
        m_session.reset();
        f = nullptr;
    }

    // The column "edit" picks an entry of the edits array, "index" is the order expected
    // afterwards, and "found" is the record it should land on. For example, "Bb" matches no name,
    // so the search stops on the next key in order, Berger. "zz" passes every key and ends on the
    // last one, Zorn.
    void typingSearchesEveryCharacter_data()
    {
        QTest::addColumn<int>("edit"); // 0 name, 1 first name, 2 city
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("found");
        QTest::newRow("prefix") << 0 << "Ba"
                                << "Name"
                                << "Bauer Zoe";
        QTest::newRow("no key begins with it") << 0 << "Bb"
                                               << "Name"
                                               << "Berger Emil";
        QTest::newRow("beyond the last key") << 0 << "zz"
                                             << "Name"
                                             << "Zorn Ida";
        QTest::newRow("capital") << 0 << "Adler"
                                 << "Name"
                                 << "Adler Anna";
        QTest::newRow("small letters") << 0 << "adler"
                                       << "Name"
                                       << "adler bert";
        QTest::newRow("umlaut") << 0 << "Mül"
                                << "Name"
                                << "Müller Hans";
        // Two keys are exactly "Bauer"; Zoe (record 3) beats Anna (record 4), so ties go by record
        // number, not by first name.
        QTest::newRow("equal keys: first by number") << 0 << "Bauer"
                                                     << "Name"
                                                     << "Bauer Zoe";
        QTest::newRow("first name") << 1 << "Anna"
                                    << "Firstname"
                                    << "Adler Anna";
        QTest::newRow("first name small") << 1 << "b"
                                          << "Firstname"
                                          << "adler bert";
        // "Ber" fits both Berlin and Bernau; Berlin sorts first, and that is Adler Anna.
        QTest::newRow("city") << 2 << "Ber"
                              << "City"
                              << "Adler Anna";
        QTest::newRow("city umlaut") << 2 << "Kö"
                                     << "City"
                                     << "Bauer Anna";
    }

    // The observer is attached only around the typing, so searches run while the program starts
    // are not counted.
    void typingSearchesEveryCharacter()
    {
        QFETCH(int, edit);
        QFETCH(QString, text);
        QFETCH(QString, index);
        QFETCH(QString, found);
        const QString expected = found;
        start();
        QLineEdit *edits[] = { part<QLineEdit>(f, "searchNameEdit"),
            part<QLineEdit>(f, "searchFirstnameEdit"), part<QLineEdit>(f, "searchCityEdit") };
        SearchLog log;
        log.table = &f->table();
        f->table().addObserver(&log);
        type(edits[edit], text);
        f->table().removeObserver(&log);
        // "Mül" is three QChars, so three searches; the umlaut counts as one character.
        QCOMPARE(log.searches.size(), text.size()); // one search per character
        QCOMPARE(order(), index);
        QCOMPARE(this->found(), expected);
        QCOMPARE(f->table().state(), store::TableState::Browse);
        // The grid lists every record, in the edit's order, and marks the found one.
        QCOMPARE(
            part<bound::BoundGrid>(f, "grid")->gridModel()->recordCount(), int(kPeople.size()));
        // The grid's first shown record plus the current grid row must equal the table's current
        // row, so the marked row is the found record.
        QCOMPARE(part<bound::BoundGrid>(f, "grid")->gridModel()->top()
                + part<bound::BoundGrid>(f, "grid")->currentIndex().row(),
            f->table().currentRow());
        QVERIFY(m_messages->shown().isEmpty());
    }

    // Backspacing "Ul" to nothing still searches, in City order, with the empty text. That lands
    // on the first city key, aachen, not on the record that was found before.
    void emptyingTheEditFindsTheFirstRecordOfItsOrder()
    {
        start();
        type(part<QLineEdit>(f, "searchCityEdit"), "Ul");
        QCOMPARE(found(), QStringLiteral("Zorn Ida"));
        QTest::keyClick(part<QLineEdit>(f, "searchCityEdit"), Qt::Key_Backspace);
        QTest::keyClick(part<QLineEdit>(f, "searchCityEdit"), Qt::Key_Backspace);
        QCOMPARE(part<QLineEdit>(f, "searchCityEdit")->text(), QString());
        QCOMPARE(order(), QStringLiteral("City"));
        QCOMPARE(found(), QStringLiteral("adler bert")); // aachen
    }

    // Both names fit the default Name size of 30. Compared in full, "30 x + zzz" would sort past
    // the long name onto "y Short". Finding Long shows the key is cut to the field's 30
    // characters.
    void textLongerThanTheFieldSearchesWithItsFirstCharacters()
    {
        const std::string thirty(30, 'x');
        start({ { thirty, "Long" }, { "y", "Short" } });
        type(part<QLineEdit>(f, "searchNameEdit"), QString::fromStdString(thirty) + "zzz");
        QCOMPARE(fieldText(f, "Firstname")->text(), QStringLiteral("Long"));
        QCOMPARE(part<QLineEdit>(f, "searchNameEdit")->text().size(),
            33); // the edit itself has no limit
    }

    // setText without a key still searches (order becomes City). The first-name edit, already
    // empty, adds no entry to the log, so an edit left empty does not search again.
    void keyInOneEditEmptiesTheOthersFirst()
    {
        start();
        part<QLineEdit>(f, "searchCityEdit")->setText(QStringLiteral("Ber"));
        QCOMPARE(order(), QStringLiteral("City"));
        SearchLog log;
        log.table = &f->table();
        f->table().addObserver(&log);
        type(part<QLineEdit>(f, "searchNameEdit"), "B");
        f->table().removeObserver(&log);
        // The emptied city edit searched first, with the empty text; the name edit last.
        QCOMPARE(log.searches, QStringList({ "City", "Name" }));
        QCOMPARE(part<QLineEdit>(f, "searchCityEdit")->text(), QString());
        QCOMPARE(part<QLineEdit>(f, "searchFirstnameEdit")->text(), QString());
        QCOMPARE(order(), QStringLiteral("Name"));
        QCOMPARE(found(), QStringLiteral("Bauer Zoe"));
    }

    // Any key in one edit empties the others, even one that changes no text. Here Right in the
    // city edit empties the name edit, and that emptied edit searches, leaving Name order on its
    // first record.
    void keyThatChangesNothingStillEmptiesTheOthers()
    {
        start();
        type(part<QLineEdit>(f, "searchNameEdit"), "Zo");
        type(part<QLineEdit>(f, "searchFirstnameEdit"), "I");
        QCOMPARE(part<QLineEdit>(f, "searchNameEdit")->text(), QString());
        part<QLineEdit>(f, "searchFirstnameEdit")->clear();
        part<QLineEdit>(f, "searchNameEdit")->setText(QStringLiteral("Zo"));
        QCOMPARE(found(), QStringLiteral("Zorn Ida"));
        part<QLineEdit>(f, "searchCityEdit")->setFocus();
        QTest::keyClick(part<QLineEdit>(f, "searchCityEdit"), Qt::Key_Right);
        QCOMPARE(part<QLineEdit>(f, "searchNameEdit")->text(), QString());
        QCOMPARE(part<QLineEdit>(f, "searchCityEdit")->text(), QString());
        // Left in the order of the emptied name edit, on its first record.
        QCOMPARE(order(), QStringLiteral("Name"));
        QCOMPARE(found(), QStringLiteral("adler bert"));
        // Shift alone is a key of its own; a plain Tab only moves the focus.
        part<QLineEdit>(f, "searchNameEdit")->setText(QStringLiteral("Zo"));
        part<QLineEdit>(f, "searchCityEdit")->setFocus();
        QTest::keyClick(part<QLineEdit>(f, "searchCityEdit"), Qt::Key_Tab);
        QCOMPARE(part<QLineEdit>(f, "searchNameEdit")->text(), QStringLiteral("Zo"));
        part<QLineEdit>(f, "searchCityEdit")->setFocus();
        QTest::keyClick(part<QLineEdit>(f, "searchCityEdit"), Qt::Key_Shift);
        QCOMPARE(part<QLineEdit>(f, "searchNameEdit")->text(), QString());
    }

    // paste() sends no key event, so the name edit keeps "Zo"; only the first-name edit's own
    // change searches.
    void pasteWithoutAKeyEmptiesNothing()
    {
        start();
        part<QLineEdit>(f, "searchNameEdit")->setText(QStringLiteral("Zo"));
        QApplication::clipboard()->setText(QStringLiteral("Emil"));
        part<QLineEdit>(f, "searchFirstnameEdit")->paste(); // as the context menu does it
        QCOMPARE(part<QLineEdit>(f, "searchNameEdit")->text(), QStringLiteral("Zo"));
        QCOMPARE(order(), QStringLiteral("Firstname"));
        QCOMPARE(found(), QStringLiteral("Berger Emil"));
        // Ctrl+V is a key press: it empties the name edit first.
        part<QLineEdit>(f, "searchFirstnameEdit")->clear();
        part<QLineEdit>(f, "searchNameEdit")->setText(QStringLiteral("Zo"));
        part<QLineEdit>(f, "searchFirstnameEdit")->setFocus();
        QTest::keyClick(part<QLineEdit>(f, "searchFirstnameEdit"), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(part<QLineEdit>(f, "searchNameEdit")->text(), QString());
        QCOMPARE(part<QLineEdit>(f, "searchFirstnameEdit")->text(), QStringLiteral("Emil"));
        QCOMPARE(found(), QStringLiteral("Berger Emil"));
    }

    // The Last button moves to Zorn. Setting "Bauer" a second time leaves the record there, so
    // identical text triggers no search.
    void settingTheSameTextSearchesNothing()
    {
        start();
        part<QLineEdit>(f, "searchNameEdit")->setText(QStringLiteral("Bauer"));
        part<bound::BoundNavigator>(f, "navigator")->button(bound::BoundNavigator::Last)->click();
        QCOMPARE(found(), QStringLiteral("Zorn Ida"));
        part<QLineEdit>(f, "searchNameEdit")->setText(QStringLiteral("Bauer"));
        QCOMPARE(found(), QStringLiteral("Zorn Ida"));
        part<QLineEdit>(f, "searchFirstnameEdit")->setText(QString()); // empty already
        QCOMPARE(order(), QStringLiteral("Name"));
    }

    // 120 records N1000 to N1119, so N1060 is record 60. The window is sized and shown, and events
    // are processed before visualRect is asked, so the geometry is real.
    void foundRecordIsShownInTheMiddleOfTheGrid()
    {
        std::vector<TestRecord> many;
        for (int i = 0; i < 120; ++i)
            many.push_back({ std::to_string(1000 + i).insert(0, 1, 'N'), "F" });
        start(many);
        f->resize(688, 700);
        f->show();
        QApplication::processEvents();
        type(part<QLineEdit>(f, "searchNameEdit"), "N1060");
        QCOMPARE(fieldText(f, "Name")->text(), QStringLiteral("N1060"));
        bound::BoundGrid *grid = part<bound::BoundGrid>(f, "grid");
        const QRect row
            = grid->visualRect(grid->model()->index(grid->gridModel()->rowOfRecord(60), 0));
        const int middle = grid->viewport()->height() / 2;
        // One row height of slack, since the middle of the viewport can fall between two rows.
        QVERIFY2(std::abs(row.center().y() - middle) <= row.height(),
            qPrintable(QString("row at %1, middle %2").arg(row.center().y()).arg(middle)));
        // Near the start there are not enough records to fill the rows above it.
        type(part<QLineEdit>(f, "searchFirstnameEdit"), "F");
        // Every first name is "F", so "F" finds record 0 by record number; centring it would need
        // rows above it, and the scroll bar stays at 0.
        QCOMPARE(grid->recordScrollBar()->value(), 0);
    }

    // A keystroke repaints what it changes: the edits, the texts of the found record, the rows
    // and markers of the grid, its record scroll bar. The group boxes under the texts and the
    // grid's horizontal scroll bar stay as they are (painted again at every keystroke, they
    // cost more than the search itself).
    void aKeystrokeRepaintsOnlyWhatItChanges()
    {
        // Sixty records with nine first names (F0 to F8) and seven cities (C0 to C6), so "F7" and
        // "C3" each have matches.
        std::vector<TestRecord> many;
        for (int i = 0; i < 60; ++i)
            many.push_back({ std::to_string(1000 + i).insert(0, 1, 'N'),
                std::to_string(i % 9).insert(0, 1, 'F'), "10115",
                std::to_string(i % 7).insert(0, 1, 'C'), std::to_string(i).insert(0, "Street ") });
        start(many);
        QVERIFY(QTest::qWaitForWindowExposed(f));
        bound::BoundGrid *grid = part<bound::BoundGrid>(f, "grid");
        // The scroll bar must be visible; otherwise zero paints on it would prove nothing.
        QVERIFY(grid->horizontalScrollBar()->isVisible());
        // Lets the paints of the first show finish before any log exists.
        QTest::qWait(20);
        const QString typed[] = { "N1030", "F7", "C3" };
        QLineEdit *edits[] = { part<QLineEdit>(f, "searchNameEdit"),
            part<QLineEdit>(f, "searchFirstnameEdit"), part<QLineEdit>(f, "searchCityEdit") };
        for (int i = 0; i < 3; ++i) {
            // A new log per edit, so each edit's counts start at zero and its destructor removes
            // the filter.
            PaintLog log;
            type(edits[i], typed[i]);
            // Repaints are queued; waiting lets them arrive before the counts are read.
            QTest::qWait(20);
            QVERIFY(log.paints.value(fieldText(f, "Name")) > 0);
            QVERIFY(log.paints.value(grid->viewport()) > 0);
            for (const QWidget *unchanged : std::initializer_list<const QWidget *> {
                     part<QGroupBox>(f, "addressGroup"), part<QGroupBox>(f, "phoneGroup"),
                     part<QGroupBox>(f, "internetGroup"), grid->horizontalScrollBar() })
                QVERIFY2(log.paints.value(unchanged) == 0,
                    qPrintable(unchanged->metaObject()->className()));
        }
    }

    // With no records the search still switches to City order, but there is no current row (-1)
    // and no message is shown.
    void emptyTableMovesNothingAndSaysNothing()
    {
        start({});
        type(part<QLineEdit>(f, "searchCityEdit"), "B");
        QCOMPARE(order(), QStringLiteral("City"));
        QCOMPARE(f->table().currentRow(), -1);
        QVERIFY(m_messages->shown().isEmpty());
    }

    // The table fails to open, which shows one message. Each later search on the closed table
    // shows one more: the two setText calls make 3. Typing "x" then empties first name and city,
    // each searching, and runs its own search, making 6.
    void closedTableShowsTheErrorOncePerSearch()
    {
        createForeignDataFile();
        startProgram();
        f = mainWindow();
        QVERIFY(!f->table().active());
        QCOMPARE(m_messages->shown().size(), 1); // the opening's error
        part<QLineEdit>(f, "searchFirstnameEdit")->setText(QStringLiteral("a")); // one search
        part<QLineEdit>(f, "searchCityEdit")->setText(QStringLiteral("b")); // another
        QCOMPARE(m_messages->shown().size(), 3);
        // One key: two emptied edits search, then the edit's own change.
        type(part<QLineEdit>(f, "searchNameEdit"), "x");
        QCOMPARE(m_messages->shown().size(), 6);
        // Index 0 is the opening's error; entries 1 to 5 are the searches' errors.
        for (int i = 1; i < 6; ++i) {
            const platform::ShownMessage &box = m_messages->shown()[i];
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.text,
                QStringLiteral("Operation bei geschlossener Datenmenge nicht ausführbar."));
        }
        // The failed searches leave the typed text and the emptying of the other edits in place.
        QCOMPARE(part<QLineEdit>(f, "searchNameEdit")->text(), QStringLiteral("x"));
        QVERIFY(part<QLineEdit>(f, "searchFirstnameEdit")->text().isEmpty());
    }
};

// QTEST_MAIN supplies main and the application object. The moc include is needed because a class
// with Q_OBJECT is declared in this .cpp.
QTEST_MAIN(SearchTest)
#include "SearchTest.moc"
