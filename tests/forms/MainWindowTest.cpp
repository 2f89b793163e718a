// The main window as the user sees it: layout, tab order, menu, grid and navigator.
#include "forms/MainWindow.h"
#include "bound/BoundGrid.h"
#include "bound/BoundNavigator.h"
#include "bound/BoundText.h"
#include "bound/GridModel.h"
#include "forms/AboutDialog.h"
#include "forms/EditRecordDialog.h"
#include "forms/ExportDialog.h"
#include "forms/NewRecordDialog.h"
#include "support/FieldControls.h"
#include "support/FormsFixture.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/ScriptedMessages.h"

#include <QAction>
#include <QBackingStore>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// Stored in the order Bauer, Adler, Conrad. The tests expect Adler in the first grid row and as
// the first record shown, so they check that the window presents records by name and not in the
// order they were written.
const std::vector<TestRecord> kThree = {
    { "Bauer", "Ben", "20095", "Hamburg" },
    { "Adler", "Anna", "10115", "Berlin" },
    { "Conrad", "Carl", "50667", "Köln" },
};

// Records enough that the grid shows only some of them, each field of a length of its own.
std::vector<TestRecord> manyRecords(int n)
{
    // Every value depends on i alone, so two calls with the same n give the same table. The three
    // digits of 100 + i come before the tail, so names stay distinct and sort in the order of i.
    // For i = 9 the tail is "xx", the name "Name109xx" and the third value "10119".
    std::vector<TestRecord> out;
    for (int i = 0; i < n; ++i) {
        // i % 7 gives tails of 0 to 6 'x' characters, so neighbouring records differ in text
        // width.
        const std::string tail(static_cast<size_t>(i % 7), 'x');
        // An odd i gets an empty value from i % 4, and an even i gets one from i % 2, so every
        // record has at least one empty field. theScreenShowsWhatTheWindowPaints relies on this
        // when it looks for empty texts.
        out.push_back({ "Name" + std::to_string(100 + i) + tail, "First" + tail,
            "1011" + std::to_string(i % 10), "City" + tail, "Street " + tail, std::to_string(i),
            "030 " + std::to_string(4000 + i), i % 3 ? "0170 " + tail : "", i % 4 ? "" : "040 1",
            "mail" + tail + "@example.org", i % 2 ? "www.example.org/" + tail : "" });
    }
    return out;
}

// The main window as the screen shows it now (its backing store) and as it paints itself
// afresh; each, as RGB.
QImage onScreen(QWidget *window)
{
    // Where the backing store does not paint into a QImage, the cast gives null and a null image
    // is returned. differences then reports a size mismatch instead of passing.
    auto *image = dynamic_cast<QImage *>(window->backingStore()->paintDevice());
    return image ? image->convertToFormat(QImage::Format_RGB32) : QImage();
}

QImage paintedAfresh(QWidget *window)
{
    // grab() renders the widget and its children anew into a pixmap, so it shows what the current
    // state paints, whatever the backing store still holds.
    return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The first few places where the two differ, "x,y" each.
QString differences(const QImage &a, const QImage &b)
{
    // Sizes are compared first because the pixel loops index both images with the same
    // coordinates.
    if (a.size() != b.size())
        return QStringLiteral("sizes %1x%2 and %3x%4")
            .arg(a.width())
            .arg(a.height())
            .arg(b.width())
            .arg(b.height());
    QStringList places;
    // Both loops stop once five places are found. An empty result means the images are equal,
    // which is what callers compare against QString().
    for (int y = 0; y < a.height() && places.size() < 5; ++y)
        for (int x = 0; x < a.width() && places.size() < 5; ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                places << QStringLiteral("%1,%2").arg(x).arg(y);
    return places.join(QLatin1Char(' '));
}

} // namespace

// Each test function, and each data row of one, gets a fresh ProgramSession from init. It then
// builds its own address table through start before it looks at the main window.
class MainWindowTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ProgramSession> m_session;
    // Points into m_session, so it is valid only between init and the reset in cleanup.
    ScriptedMessages *m_messages = nullptr;

    // The table must be open once the program has started; every test that calls start relies on
    // it.
    void start(const std::vector<TestRecord> &records)
    {
        createAddressTable(records);
        startProgram();
        QVERIFY(mainWindow()->table().active());
    }

    // The title of the modal window that the action opens (closed again at once).
    QString modalOpenedBy(const std::function<void()> &action)
    {
        // If the action opens no modal window, the callback never runs and the empty title is
        // returned. enterPressesTheFocusedButton uses this for the search edit.
        QString title;
        ModalDriver driver;
        // Closing the modal inside the callback lets its event loop end, so action() comes back
        // instead of blocking the test.
        driver.whenShown([&title](QDialog *modal) {
            title = modal->windowTitle();
            modal->close();
        });
        action();
        return title;
    }

private slots:
    void init()
    {
        m_session = std::make_unique<ProgramSession>();
        m_messages = &m_session->messages;
    }

    void cleanup()
    {
        // Every answer a test queued with answer or answerEscape must have been taken by a message
        // box; otherwise the report lists what remained.
        QVERIFY2(m_messages->allAnswersUsed(), qPrintable(m_messages->report()));
        // Tearing the session down here leaves nothing of this test's program for the next one.
        m_session.reset();
    }

    void windowSettings()
    {
        start(kThree);
        MainWindow *f = mainWindow();
        QCOMPARE(f->windowTitle(), QStringLiteral("MV KalVo 1.1"));
        // 456 is the panel's 361 plus the grid's 95, so the two fill the central widget with no
        // gap or overlap.
        QCOMPARE(f->centralWidget()->size(), QSize(688, 456));
        QCOMPARE(part<QFrame>(f, "panel")->geometry(), QRect(0, 0, 688, 361));
        QCOMPARE(part<QFrame>(f, "panel")->frameShape(), QFrame::Panel);
        QCOMPARE(part<QFrame>(f, "panel")->frameShadow(), QFrame::Raised);
        QCOMPARE(part<bound::BoundGrid>(f, "grid")->geometry(), QRect(0, 361, 688, 95));
        QVERIFY(!f->windowIcon().isNull());
        QCOMPARE(f->windowIcon().availableSizes().value(0), QSize(32, 32));
        QCOMPARE(f->font().family(), QStringLiteral("Liberation Sans"));
        QCOMPARE(f->font().pointSize(), 8);
    }

    void detailPanelPlaces()
    {
        start(kThree);
        MainWindow *f = mainWindow();
        // Only the search box has a title; the other three are framed without one.
        const struct
        {
            QGroupBox *box;
            QString title;
            QRect place;
        } boxes[] = {
            { part<QGroupBox>(f, "addressGroup"), "", { 8, 16, 265, 225 } },
            { part<QGroupBox>(f, "phoneGroup"), "", { 280, 16, 289, 97 } },
            { part<QGroupBox>(f, "internetGroup"), "", { 280, 136, 289, 105 } },
            { part<QGroupBox>(f, "searchGroup"), "Search", { 8, 280, 561, 73 } },
        };
        for (const auto &b : boxes) {
            QCOMPARE(b.box->parentWidget(), part<QFrame>(f, "panel"));
            QCOMPARE(b.box->title(), b.title);
            QCOMPARE(b.box->geometry(), b.place);
        }
        // Places are relative to each label's and text's parent. The phone and internet rows
        // therefore start near the top again (Telephone at 16,23), even though those boxes sit
        // lower in the panel.
        const struct
        {
            const char *field;
            QString caption;
            QPoint at;
            QRect place;
        } rows[] = {
            { "Number", "No.", { 16, 15 }, { 88, 15, 65, 17 } },
            { "Name", "Name", { 16, 39 }, { 88, 40, 129, 17 } },
            { "Firstname", "First name", { 16, 71 }, { 88, 72, 129, 17 } },
            { "Address", "Address", { 16, 103 }, { 88, 104, 129, 17 } },
            { "Housenumber", "House number", { 16, 135 }, { 88, 136, 129, 17 } },
            { "Postalcode", "Postal code", { 16, 167 }, { 88, 168, 129, 17 } },
            { "City", "City", { 16, 199 }, { 88, 200, 129, 17 } },
            { "Telephone", "Telephone", { 16, 23 }, { 73, 24, 200, 17 } },
            { "Mobile", "Mobile", { 16, 47 }, { 73, 48, 200, 17 } },
            { "Fax", "Fax", { 16, 71 }, { 73, 72, 200, 17 } },
            { "E-Mail", "E-Mail", { 16, 20 }, { 73, 20, 200, 17 } },
            { "Website", "Website", { 16, 44 }, { 73, 44, 200, 17 } },
        };
        for (const auto &r : rows) {
            const QLabel *label = fieldLabel(f, r.field);
            const bound::BoundText *text = fieldText(f, r.field);
            QCOMPARE(label->text(), r.caption);
            QCOMPARE(label->pos(), r.at);
            // Label and text share a parent, so their places in the table above use the same
            // coordinates.
            QCOMPARE(label->parentWidget(), text->parentWidget());
            // A label sizes itself to its caption and shows all of it.
            QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(r.caption));
            // Each text is bound by field name to the window's one data source, so moving that
            // source's current record changes all of them together.
            QCOMPARE(text->dataField(), QString::fromUtf8(r.field));
            QCOMPARE(text->geometry(), r.place);
            QCOMPARE(text->dataSource(), &f->dataSource());
        }
        // The E-Mail and Website texts and the maker link show a hand cursor; a click on them
        // opens an address, as RecordActionsTest checks.
        QCOMPARE(fieldText(f, "E-Mail")->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(fieldText(f, "Website")->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(part<QLabel>(f, "makerLinkLabel")->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(part<QLabel>(f, "makerLinkLabel")->pos(), QPoint(416, 3));
        QVERIFY(!part<QLabel>(f, "makerLinkLabel")->text().isEmpty());

        const struct
        {
            QLabel *label;
            QString caption;
            QPoint at;
        } search[] = {
            { part<QLabel>(f, "searchNameLabel"), "Name", { 12, 24 } },
            { part<QLabel>(f, "firstOrLabel"), "or", { 144, 46 } },
            { part<QLabel>(f, "searchFirstnameLabel"), "First name", { 188, 24 } },
            { part<QLabel>(f, "secondOrLabel"), "or", { 328, 46 } },
            { part<QLabel>(f, "searchCityLabel"), "City", { 364, 24 } },
        };
        for (const auto &s : search) {
            QCOMPARE(s.label->text(), s.caption);
            QCOMPARE(s.label->pos(), s.at);
        }
        QCOMPARE(part<QLineEdit>(f, "searchNameEdit")->geometry(), QRect(12, 43, 121, 21));
        QCOMPARE(part<QLineEdit>(f, "searchFirstnameEdit")->geometry(), QRect(188, 43, 121, 21));
        QCOMPARE(part<QLineEdit>(f, "searchCityEdit")->geometry(), QRect(364, 43, 121, 21));
        // The search edits start empty, so no search text is set when the window opens.
        for (QLineEdit *e : { part<QLineEdit>(f, "searchNameEdit"),
                 part<QLineEdit>(f, "searchFirstnameEdit"), part<QLineEdit>(f, "searchCityEdit") })
            QVERIFY(e->text().isEmpty());

        QCOMPARE(part<bound::BoundNavigator>(f, "navigator")->geometry(), QRect(168, 251, 225, 24));
        // All five buttons share x 579, width 102 and height 25. Only Export is a child of the
        // central widget rather than the panel. The panel sits at 0,0, so Export's top of 122
        // lines up with the others.
        const struct
        {
            QPushButton *button;
            QString caption;
            QWidget *parent;
            int top;
        } buttons[] = {
            { part<QPushButton>(f, "newButton"), "&New", part<QFrame>(f, "panel"), 20 },
            { part<QPushButton>(f, "editButton"), "&Edit", part<QFrame>(f, "panel"), 52 },
            { part<QPushButton>(f, "deleteButton"), "&Delete", part<QFrame>(f, "panel"), 88 },
            { part<QPushButton>(f, "exportButton"), "E&xport", f->centralWidget(), 122 },
            { part<QPushButton>(f, "closeButton"), "&Close", part<QFrame>(f, "panel"), 212 },
        };
        for (const auto &b : buttons) {
            QCOMPARE(b.button->text(), b.caption);
            QCOMPARE(b.button->parentWidget(), b.parent);
            QCOMPARE(b.button->geometry(), QRect(579, b.top, 102, 25));
            // No button is default or auto-default; enterPressesTheFocusedButton checks that Enter
            // acts on whichever button has focus.
            QVERIFY(!b.button->isDefault());
            QVERIFY(!b.button->autoDefault());
        }
    }

    // Eight Tab presses from New lead back to New, so the cycle holds exactly the eight widgets
    // listed. The grid and the navigator are left out, as their focus policies below show.
    void tabOrderStartsOnNewAndSkipsGridAndNavigator()
    {
        start(kThree);
        MainWindow *f = mainWindow();
        // The focus widget is only set once the window is active, so the test waits for that
        // first.
        QVERIFY(QTest::qWaitForWindowActive(f));
        QCOMPARE(QApplication::focusWidget(), part<QPushButton>(f, "newButton"));
        const QList<QWidget *> expected
            = { part<QPushButton>(f, "editButton"), part<QPushButton>(f, "closeButton"),
                  part<QLineEdit>(f, "searchNameEdit"), part<QLineEdit>(f, "searchFirstnameEdit"),
                  part<QLineEdit>(f, "searchCityEdit"), part<QPushButton>(f, "deleteButton"),
                  part<QPushButton>(f, "exportButton"), part<QPushButton>(f, "newButton") };
        for (QWidget *next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // ClickFocus lets a mouse click give the grid focus while Tab passes over it.
        QCOMPARE(part<bound::BoundGrid>(f, "grid")->focusPolicy(), Qt::ClickFocus);
        // Only the First navigator button's policy is checked here; the Tab cycle above shows that
        // none of the navigator's buttons is reached.
        QCOMPARE(part<bound::BoundNavigator>(f, "navigator")
                     ->button(bound::BoundNavigator::First)
                     ->focusPolicy(),
            Qt::NoFocus);
    }

    // Seven columns in this order. Number, Telephone and Mobile have fixed widths. The others take
    // the larger of the field size counted in '0' widths and the title's width, each plus 4.
    void gridColumns()
    {
        start(kThree);
        bound::BoundGrid *grid = inMainWindow<bound::BoundGrid>("grid");
        const QStringList titles
            = { "Number", "Name", "Firstname", "Postalcode", "City", "Telephone", "Mobile" };
        QCOMPARE(grid->model()->columnCount(), titles.size());
        const QFontMetrics m(grid->font());
        const int zero = m.horizontalAdvance(QLatin1Char('0'));
        // Worked example: with a '0' 6 pixels wide, Name's size 30 gives 30 * 6 + 4 = 184, unless
        // the title width plus 4 is larger.
        auto byRule = [&](const QString &title, int size) {
            return std::max(size * zero + 4, m.horizontalAdvance(title) + 4);
        };
        // 30, 30, 5 and 25 are the field sizes the default address table is expected to have. 47,
        // 115 and 122 do not depend on the font.
        const int widths[] = { 47, byRule("Name", 30), byRule("Firstname", 30),
            byRule("Postalcode", 5), byRule("City", 25), 115, 122 };
        for (int c = 0; c < titles.size(); ++c) {
            QCOMPARE(grid->model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
            QCOMPARE(grid->columnWidth(c), widths[c]);
        }
        // A postal code of five characters is narrower than its title: the title wins.
        QCOMPARE(grid->columnWidth(3), m.horizontalAdvance(QStringLiteral("Postalcode")) + 4);
        // Columns can be dragged into another order and resized by hand.
        QVERIFY(grid->horizontalHeader()->sectionsMovable());
        QCOMPARE(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
        QCOMPARE(grid->model()->rowCount(), 3);
        QCOMPARE(grid->model()->index(0, 1).data().toString(), QStringLiteral("Adler"));
        // The first record by name is current when the window opens.
        QCOMPARE(grid->currentIndex().row(), 0);
    }

    // The same width rule with other field sizes given to createAddressTable. 60 reaches the Name
    // column and 40 the City column, while 2 for the first name is narrower than its title, so the
    // title width plus 4 wins.
    void columnWidthsFollowTheChosenSizes()
    {
        createAddressTable(kThree, { 60, 2, 50, 7, 5, 40, 25, 25, 25, 50, 50 });
        startProgram();
        bound::BoundGrid *grid = inMainWindow<bound::BoundGrid>("grid");
        const QFontMetrics m(grid->font());
        const int zero = m.horizontalAdvance(QLatin1Char('0'));
        QCOMPARE(grid->columnWidth(1), 60 * zero + 4);
        QCOMPARE(grid->columnWidth(2), m.horizontalAdvance(QStringLiteral("Firstname")) + 4);
        QCOMPARE(grid->columnWidth(4), 40 * zero + 4);
    }

    // Each Record, Export and Info entry must run the same handler as its button: both open a
    // modal with the same title. Afterwards the table is left in Browse with all three records.
    void menuEntriesShareTheButtonsHandlers()
    {
        start(kThree);
        MainWindow *f = mainWindow();
        QList<QAction *> menus = f->menuBar()->actions();
        QCOMPARE(menus.size(), 3);
        QCOMPARE(menus[0]->text(), QStringLiteral("Record"));
        QCOMPARE(menus[1]->text(), QStringLiteral("Export"));
        QCOMPARE(menus[2]->text(), QStringLiteral("Info"));
        QStringList record;
        for (QAction *a : part<QMenu>(f, "recordMenu")->actions())
            record << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(record,
            QStringList({ "New", "Edit", "Delete", "Import…", "Sync…", "Sync now", "Find…", "-",
                "Close" }));
        QCOMPARE(part<QMenu>(f, "exportMenu")->actions().value(0)->text(),
            QStringLiteral("Export data"));
        QCOMPARE(part<QMenu>(f, "exportMenu")->actions().value(1)->text(),
            QStringLiteral("Export vCard…"));
        QCOMPARE(part<QMenu>(f, "infoMenu")->actions().value(0)->text(), QStringLiteral("Info"));
        // Only "Find…" and "Sync now" have a shortcut.
        for (QAction *a : part<QMenu>(f, "recordMenu")->actions()
                + part<QMenu>(f, "exportMenu")->actions() + part<QMenu>(f, "infoMenu")->actions())
            if (a != part<QAction>(f, "findAction") && a != part<QAction>(f, "syncNowAction"))
                QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->text()));
        QCOMPARE(part<QAction>(f, "findAction")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
        QCOMPARE(part<QAction>(f, "syncNowAction")->shortcut(), QKeySequence(Qt::Key_F5));

        // modalOpenedBy closes each dialog at once, so none of them saves anything; the checks
        // after the last one confirm this.
        QCOMPARE(modalOpenedBy([&] { part<QAction>(f, "newAction")->trigger(); }),
            QStringLiteral("New"));
        QCOMPARE(modalOpenedBy([&] { part<QPushButton>(f, "newButton")->click(); }),
            QStringLiteral("New"));
        QCOMPARE(modalOpenedBy([&] { part<QAction>(f, "editAction")->trigger(); }),
            QStringLiteral("Edit"));
        QCOMPARE(modalOpenedBy([&] { part<QPushButton>(f, "editButton")->click(); }),
            QStringLiteral("Edit"));
        QCOMPARE(modalOpenedBy([&] { part<QAction>(f, "exportAction")->trigger(); }),
            QStringLiteral("Export"));
        QCOMPARE(modalOpenedBy([&] { part<QPushButton>(f, "exportButton")->click(); }),
            QStringLiteral("Export"));
        QCOMPARE(modalOpenedBy([&] { part<QAction>(f, "aboutAction")->trigger(); }),
            QStringLiteral("About MV Kalvo"));
        QCOMPARE(f->table().state(), store::TableState::Browse);
        QCOMPARE(storedNames().size(), size_t(3));
    }

    // enabled holds one character per navigator button, in the order first, prior, next, last,
    // refresh. With three records and the last one current, "11001" means first and prior can be
    // used, next and last cannot, and refresh always can.
    void navigatorButtons_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("move");
        QTest::addColumn<QString>("enabled"); // first, prior, next, last, refresh as 0/1
        // With zero or one record only refresh is enabled, as there is nowhere to move.
        QTest::newRow("empty table") << 0 << ""
                                     << "00001";
        QTest::newRow("one record") << 1 << ""
                                    << "00001";
        QTest::newRow("at the first") << 3 << ""
                                      << "00111";
        QTest::newRow("in the middle") << 3 << "next"
                                       << "11111";
        QTest::newRow("at the last") << 3 << "last"
                                     << "11001";
    }

    void navigatorButtons()
    {
        QFETCH(int, records);
        QFETCH(QString, move);
        QFETCH(QString, enabled);
        // Takes the first entries of kThree, as many as records says, so a value of 0 gives an
        // empty table.
        start(std::vector<TestRecord>(kThree.begin(), kThree.begin() + records));
        bound::BoundNavigator *nav = inMainWindow<bound::BoundNavigator>("navigator");
        if (move == "next")
            nav->button(bound::BoundNavigator::Next)->click();
        else if (move == "last")
            nav->button(bound::BoundNavigator::Last)->click();
        QString state;
        for (auto b : { bound::BoundNavigator::First, bound::BoundNavigator::Prior,
                 bound::BoundNavigator::Next, bound::BoundNavigator::Last,
                 bound::BoundNavigator::Refresh })
            state += nav->button(b)->isEnabled() ? '1' : '0';
        QCOMPARE(state, enabled);
        // The Next button's tooltip is the same fixed text in every row, whatever the button's
        // state.
        QCOMPARE(nav->button(bound::BoundNavigator::Next)->toolTip(),
            QStringLiteral("Nächster Datensatz"));
    }

    // The navigator, the grid's current row and the detail texts all follow one current record.
    // Last shows Conrad in row 2, and Prior then shows Bauer, whose Number text is "1".
    void navigatorMovesEveryBoundControl()
    {
        start(kThree);
        MainWindow *f = mainWindow();
        QCOMPARE(fieldText(f, "Name")->text(), QStringLiteral("Adler"));
        part<bound::BoundNavigator>(f, "navigator")->button(bound::BoundNavigator::Last)->click();
        QCOMPARE(fieldText(f, "Name")->text(), QStringLiteral("Conrad"));
        QCOMPARE(fieldText(f, "City")->text(), QStringLiteral("Köln"));
        QCOMPARE(part<bound::BoundGrid>(f, "grid")->currentIndex().row(), 2);
        part<bound::BoundNavigator>(f, "navigator")->button(bound::BoundNavigator::Prior)->click();
        QCOMPARE(fieldText(f, "Name")->text(), QStringLiteral("Bauer"));
        QCOMPARE(fieldText(f, "Number")->text(), QStringLiteral("1"));
        part<bound::BoundNavigator>(f, "navigator")->button(bound::BoundNavigator::First)->click();
        QCOMPARE(fieldText(f, "Name")->text(), QStringLiteral("Adler"));
    }

    // With no records every detail text is empty, the grid has no rows, and focus still starts on
    // New.
    void emptyTableShowsNothingAndFocusIsOnNew()
    {
        start({});
        MainWindow *f = mainWindow();
        QVERIFY(QTest::qWaitForWindowActive(f));
        for (bound::BoundText *t : { fieldText(f, "Number"), fieldText(f, "Name"),
                 fieldText(f, "City"), fieldText(f, "E-Mail") })
            QVERIFY(t->text().isEmpty());
        QCOMPARE(part<bound::BoundGrid>(f, "grid")->model()->rowCount(), 0);
        QCOMPARE(QApplication::focusWidget(), part<QPushButton>(f, "newButton"));
    }

    // Down past the last row, Insert, typing, Return and F2 would add or edit in an editable grid.
    // Here they leave the table in Browse, with three rows and the current record unchanged.
    void gridMovesTheCurrentRecordButNeverEdits()
    {
        start(kThree);
        MainWindow *f = mainWindow();
        bound::BoundGrid *grid = part<bound::BoundGrid>(f, "grid");
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(fieldText(f, "Name")->text(), QStringLiteral("Bauer"));
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(fieldText(f, "Name")->text(), QStringLiteral("Conrad"));
        // Down on the last row, Insert, typing: nothing is added or changed.
        QTest::keyClick(grid, Qt::Key_Down);
        QTest::keyClick(grid, Qt::Key_Insert);
        QTest::keyClicks(grid, "xyz");
        QTest::keyClick(grid, Qt::Key_Return);
        QTest::keyClick(grid, Qt::Key_F2);
        QCOMPARE(f->table().state(), store::TableState::Browse);
        QCOMPARE(grid->model()->rowCount(), 3);
        QCOMPARE(fieldText(f, "Name")->text(), QStringLiteral("Conrad"));
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        // Besides NoEditTriggers, the model itself reports cells as not editable.
        QVERIFY(!(grid->model()->flags(grid->model()->index(0, 1)) & Qt::ItemIsEditable));
        // A click on a row makes that record current.
        const QRect cell = grid->visualRect(grid->model()->index(1, 2));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(fieldText(f, "Name")->text(), QStringLiteral("Bauer"));
        // The stored names confirm that nothing was written, and no message box appeared.
        QCOMPARE(
            storedNames(), (std::vector<std::string> { "Adler Anna", "Bauer Ben", "Conrad Carl" }));
        QVERIFY(m_messages->shown().isEmpty());
    }

    // With seven columns, column 6 is the last of a row. Tab there goes to column 0 of the next
    // record and makes it current, and Backtab returns. On the very last cell Tab keeps focus in
    // the grid.
    void tabInTheGridMovesFromCellToCellAndNeverLeaves()
    {
        start(kThree);
        MainWindow *f = mainWindow();
        bound::BoundGrid *grid = part<bound::BoundGrid>(f, "grid");
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(0, 5));
        QTest::keyClick(grid, Qt::Key_Tab);
        QCOMPARE(grid->currentIndex().column(), 6);
        QTest::keyClick(grid, Qt::Key_Tab); // past the end of the row: the next record
        QCOMPARE(grid->currentIndex(), grid->model()->index(1, 0));
        QCOMPARE(fieldText(f, "Name")->text(), QStringLiteral("Bauer"));
        QTest::keyClick(grid, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(grid->currentIndex(), grid->model()->index(0, 6));
        QCOMPARE(fieldText(f, "Name")->text(), QStringLiteral("Adler"));
        grid->setCurrentIndex(grid->model()->index(2, 6));
        QTest::keyClick(grid, Qt::Key_Tab); // the last cell: stays in the grid
        QCOMPARE(QApplication::focusWidget(), grid);
        QCOMPARE(f->table().rowCount(), 3);
    }

    // Three Ctrl+Delete presses on Bauer are answered Abbrechen, Escape and OK in turn. Only the
    // last deletes, and Conrad, the following record, becomes current.
    void ctrlDeleteAsksAndDeletesOnOk()
    {
        start(kThree);
        MainWindow *f = mainWindow();
        bound::BoundGrid *grid = part<bound::BoundGrid>(f, "grid");
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Down); // Bauer
        // The answer is queued before the key press, so the scripted box returns it when the
        // question appears.
        m_messages->answer(QStringLiteral("Abbrechen"));
        QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(storedNames().size(), size_t(3));
        m_messages->answerEscape();
        QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(storedNames().size(), size_t(3));
        m_messages->answer(QStringLiteral("OK"));
        QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(storedNames(), (std::vector<std::string> { "Adler Anna", "Conrad Carl" }));
        QCOMPARE(fieldText(f, "Name")->text(), QStringLiteral("Conrad"));
        // All three presses ask, even those that end without deleting. Caption, text, icon,
        // buttons and default are checked on the first box.
        QCOMPARE(m_messages->shown().size(), 3);
        const platform::ShownMessage &box = m_messages->shown().first();
        QCOMPARE(box.caption, QStringLiteral("Bestätigen"));
        QCOMPARE(box.text, QStringLiteral("Datensatz löschen?"));
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.buttons, QStringList({ "OK", "Abbrechen" }));
        QCOMPARE(box.defaultButton, QStringLiteral("OK"));
    }

    // On an empty table Ctrl+Delete shows no question and leaves the table in Browse.
    void ctrlDeleteOnAnEmptyTableDoesNothing()
    {
        start({});
        inMainWindow<bound::BoundGrid>("grid")->setFocus();
        QTest::keyClick(
            inMainWindow<bound::BoundGrid>("grid"), Qt::Key_Delete, Qt::ControlModifier);
        QVERIFY(m_messages->shown().isEmpty());
        QCOMPARE(mainWindow()->table().state(), store::TableState::Browse);
    }

    // The panel keeps its height of 361 and takes the full width, the grid takes all the rest, and
    // the New button keeps its place.
    void resizing()
    {
        start(kThree);
        MainWindow *f = mainWindow();
        const QPoint newButton = part<QPushButton>(f, "newButton")->pos();
        // The window's height above the central widget, taken before resizing. At 700 pixels the
        // grid is then expected to be 700 - menu - 361 high.
        const int menu = f->height() - f->centralWidget()->height();
        f->resize(900, 700);
        QCOMPARE(part<QFrame>(f, "panel")->geometry(), QRect(0, 0, 900, 361));
        QCOMPARE(
            part<bound::BoundGrid>(f, "grid")->geometry(), QRect(0, 361, 900, 700 - menu - 361));
        QCOMPARE(part<QPushButton>(f, "newButton")->pos(), newButton);
        // At 300x200 the panel stays 361 high past the window's bottom and the grid gets 0. There
        // is no minimum size and no scroll area, so the window may be made that small and its
        // content is cut off rather than scrolled.
        f->resize(300, 200);
        QCOMPARE(part<QFrame>(f, "panel")->geometry(), QRect(0, 0, 300, 361));
        QCOMPARE(part<bound::BoundGrid>(f, "grid")->height(), 0);
        QVERIFY(f->centralWidget()->minimumSize().isNull());
        QVERIFY(!f->centralWidget()->inherits("QAbstractScrollArea"));
    }

    // Only what changes is painted again: the screen must still show what the window paints
    // afresh after each of these (the marker of the current record, the texts of the detail
    // panel over their group boxes, the rows of the grid).
    void theScreenShowsWhatTheWindowPaints_data()
    {
        // Each row names a step by number; the switch in the test below runs the matching change.
        QTest::addColumn<int>("step");
        QTest::newRow("next record") << 0;
        QTest::newRow("a record beyond the screen") << 1;
        QTest::newRow("a search by name") << 2;
        QTest::newRow("the record edited") << 3;
        QTest::newRow("the grid scrolled away") << 4;
        QTest::newRow("larger window") << 5;
        QTest::newRow("smaller window") << 6;
        QTest::newRow("another palette") << 7;
        QTest::newRow("disabled") << 8;
    }

    void theScreenShowsWhatTheWindowPaints()
    {
        QFETCH(int, step);
        // Forty records are more than the grid shows, so steps 1 and 4 reach rows off the screen.
        start(manyRecords(40));
        MainWindow *f = mainWindow();
        // Exposed rather than active, since only painting matters here.
        QVERIFY(QTest::qWaitForWindowExposed(f));
        f->table().moveTo(2);
        // The short wait lets pending paints reach the backing store. The first comparison must
        // already match, so any later difference comes from the step.
        QTest::qWait(20);
        QCOMPARE(differences(onScreen(f), paintedAfresh(f)), QString());
        switch (step) {
        case 0:
            part<bound::BoundNavigator>(f, "navigator")
                ->button(bound::BoundNavigator::Next)
                ->click();
            break;
        case 1:
            f->table().moveTo(30);
            break;
        case 2:
            part<QLineEdit>(f, "searchNameEdit")->setText(QStringLiteral("Name12"));
            break;
        case 3:
            // Step 3 puts the table into Edit state; the end of the test cancels it.
            f->table().edit();
            break;
        case 4:
            // Scrolls the grid alone, without moving the current record.
            part<bound::BoundGrid>(f, "grid")->recordScrollBar()->setValue(20);
            break;
        case 5:
            f->resize(900, 700);
            break;
        case 6:
            f->resize(400, 300);
            break;
        case 7: {
            QPalette palette = f->palette();
            palette.setColor(QPalette::Window, QColor(200, 220, 180));
            f->setPalette(palette);
            break;
        }
        case 8:
            part<QFrame>(f, "panel")->setEnabled(false);
            break;
        }
        QTest::qWait(20);
        const QImage screen = onScreen(f);
        QCOMPARE(differences(screen, paintedAfresh(f)), QString());
        // A text that is empty shows just what lies under it: the window painted without it.
        std::vector<QRect> empty;
        for (bound::BoundText *text : f->findChildren<bound::BoundText *>())
            if (text->text().isEmpty() && text->isVisible()) {
                empty.push_back(QRect(text->mapTo(f, QPoint()), text->size()) & f->rect());
                text->hide();
            }
        // manyRecords leaves at least one field empty in every record, so this list is filled as
        // long as those fields have visible texts.
        QVERIFY(!empty.empty());
        const QImage without = paintedAfresh(f);
        for (const QRect &r : empty)
            QCOMPARE(differences(screen.copy(r), without.copy(r)), QString());
        // Every text is shown again afterwards.
        for (bound::BoundText *text : f->findChildren<bound::BoundText *>())
            text->show();
        // Ends the edit begun in step 3, so the table is no longer in Edit state.
        if (step == 3)
            f->table().cancel();
    }

    // Enter and keypad Enter press the focused button; in a search edit they do nothing.
    void enterPressesTheFocusedButton_data() { addEnterKeyRows(); }

    // Each row from addEnterKeyRows gives a key and modifiers. The key on New, Edit and Export
    // opens their dialogs, on a search edit it opens nothing (empty title), and on Close it hides
    // the window. No record changes and no message is shown.
    void enterPressesTheFocusedButton()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        start(kThree);
        MainWindow *f = mainWindow();
        QVERIFY(QTest::qWaitForWindowActive(f));
        auto enterOn = [&](QWidget *target) {
            // TabFocusReason gives the widget focus as if it had been reached by Tab.
            target->setFocus(Qt::TabFocusReason);
            QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        };
        const std::pair<QPushButton *, QString> opening[]
            = { { part<QPushButton>(f, "newButton"), "New" },
                  { part<QPushButton>(f, "editButton"), "Edit" },
                  { part<QPushButton>(f, "exportButton"), "Export" } };
        for (const auto &[button, title] : opening)
            QCOMPARE(modalOpenedBy([&, button = button] { enterOn(button); }), title);
        QCOMPARE(modalOpenedBy([&] { enterOn(part<QLineEdit>(f, "searchNameEdit")); }), QString());
        QVERIFY(f->isVisible());
        enterOn(part<QPushButton>(f, "closeButton"));
        QVERIFY(!f->isVisible());
        QCOMPARE(storedNames().size(), size_t(3));
        QVERIFY(m_messages->shown().isEmpty());
    }

    // The Close button, with search text still typed, hides the window without any message box.
    // With quitOnLastWindowClosed set and no other top-level widget visible, nothing keeps the
    // event loop running. The menu entry then does the same after the window is shown again.
    void closeEndsTheProgramWithoutAQuestion()
    {
        start(kThree);
        MainWindow *f = mainWindow();
        part<QLineEdit>(f, "searchCityEdit")->setText(QStringLiteral("Ber"));
        part<QPushButton>(f, "closeButton")->click();
        // With no window left on the screen, the event loop ends and with it the program.
        QVERIFY(!f->isVisible());
        QVERIFY(QApplication::quitOnLastWindowClosed());
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY2(!w->isVisible(), qPrintable(w->windowTitle()));
        QVERIFY(m_messages->shown().isEmpty());

        f->show();
        part<QAction>(f, "closeAction")->trigger();
        QVERIFY(!f->isVisible());
        QVERIFY(m_messages->shown().isEmpty());
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
