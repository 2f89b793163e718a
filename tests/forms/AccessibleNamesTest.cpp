// What a screen reader tells of every window: each control the user can reach has a name of its
// own there.

#include "bound/BoundNavigator.h"
#include "forms/AboutDialog.h"
#include "forms/ConflictsDialog.h"
#include "forms/EditRecordDialog.h"
#include "forms/ExportDialog.h"
#include "forms/FieldSizeDialog.h"
#include "forms/FindDialog.h"
#include "forms/MainWindow.h"
#include "forms/NewRecordDialog.h"
#include "forms/SkippedRecordsDialog.h"
#include "forms/SyncDialog.h"
#include "forms/WindowSync.h"
#include "support/FormsFixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// The name a screen reader reads for w, as Qt's accessibility offers it.
QString spokenName(QWidget *w)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(w);
    return face ? face->text(QAccessible::Name) : QString();
}

// A part of a compound control (the edit inside a spin box or a combo box, an item view's
// viewport), which the screen reader meets as the control itself.
bool partOfAControl(const QWidget *w, const QWidget *window)
{
    for (const QWidget *up = w->parentWidget(); up && up != window; up = up->parentWidget())
        if (qobject_cast<const QAbstractSpinBox *>(up) || qobject_cast<const QComboBox *>(up)
            || qobject_cast<const QAbstractItemView *>(up))
            return true;
    return false;
}

// The controls of window that the user reaches by keyboard or mouse: what takes the focus, and
// every button (the navigator's take none).
QList<QWidget *> controlsOf(QWidget *window)
{
    QList<QWidget *> controls;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        const bool reached
            = (w->focusPolicy() & Qt::TabFocus) || qobject_cast<QAbstractButton *>(w);
        if (reached && w->isVisibleTo(window) && !partOfAControl(w, window))
            controls.append(w);
    }
    return controls;
}

// "window: what is wrong" for each control without a name or with another's name.
QStringList namingFaults(const QString &title, QWidget *window)
{
    QStringList faults;
    QMap<QString, QString> seen;
    for (QWidget *control : controlsOf(window)) {
        const QString name = spokenName(control);
        const QString which = QString::fromLatin1(control->metaObject()->className())
            + QStringLiteral(" \"") + control->objectName() + u'"';
        if (name.trimmed().isEmpty())
            faults.append(title + QStringLiteral(": ") + which + QStringLiteral(" has no name"));
        else if (seen.contains(name))
            faults.append(title + QStringLiteral(": ") + which + QStringLiteral(" is named \"")
                + name + QStringLiteral("\" as ") + seen[name] + QStringLiteral(" is"));
        else
            seen.insert(name, which);
    }
    return faults;
}

} // namespace

class AccessibleNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void everyControlOfEveryWindowHasANameOfItsOwn();
    void theSearchEditsAndTheNavigatorSayWhatTheyDo();
};

void AccessibleNamesTest::everyControlOfEveryWindowHasANameOfItsOwn()
{
    ProgramSession session;
    createAddressTable({ { .name = "Adler", .firstname = "Anna" } });
    Program program;
    FindDialog find(mainWindow()->table(), mainWindow());
    SyncDialog *sync = inMainWindow<WindowSync>("windowSync")->dialog();
    // The address book's choice shows only for a server with several.
    sync->offerAddressBooks({ QStringLiteral("Kontakte"), QStringLiteral("Arbeit") });
    ConflictsDialog conflicts({}, mainWindow());
    conflicts.setRows({ { 1, 5, QStringLiteral("Adler, Anna"), QStringLiteral("Köln"),
        QStringLiteral("Bonn") } });
    SkippedRecordsDialog skipped(
        { { QStringLiteral("line 2"), QStringLiteral("no name") } }, mainWindow());
    const std::pair<const char *, QWidget *> windows[] = {
        { "main window", mainWindow() },
        { "New", newRecordDialog() },
        { "Edit", editRecordDialog() },
        { "Characters per data field", fieldSizeDialog() },
        { "Export", exportDialog() },
        { "Info", aboutDialog() },
        { "Find", &find },
        { "Sync", sync },
        { "Conflicts", &conflicts },
        { "Skipped records", &skipped },
    };
    QStringList faults;
    for (const auto &[title, window] : windows) {
        QVERIFY2(!controlsOf(window).isEmpty(), title);
        faults += namingFaults(QString::fromLatin1(title), window);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

// The names the screen reader reads out for the controls that had none or shared one.
void AccessibleNamesTest::theSearchEditsAndTheNavigatorSayWhatTheyDo()
{
    ProgramSession session;
    createAddressTable();
    Program program;
    QStringList names;
    for (QWidget *edit :
        { inMainWindow<QLineEdit>("searchNameEdit"), inMainWindow<QLineEdit>("searchFirstnameEdit"),
            inMainWindow<QLineEdit>("searchCityEdit") })
        names.append(spokenName(edit));
    for (QToolButton *button :
        inMainWindow<bound::BoundNavigator>("navigator")->findChildren<QToolButton *>())
        names.append(spokenName(button));
    QCOMPARE(names,
        (QStringList { "Search Name", "Search First name", "Search City", "First record",
            "Previous record", "Next record", "Last record", "Refresh data" }));
    // The record dialogs' edits are named by their captions.
    QStringList edits;
    for (QWidget *control : controlsOf(editRecordDialog()))
        if (qobject_cast<QLineEdit *>(control))
            edits.append(spokenName(control));
    QCOMPARE(edits.size(), 11);
    QVERIFY2(
        edits.contains(QStringLiteral("House number")) && edits.contains(QStringLiteral("E-Mail")),
        qPrintable(edits.join(u',')));
}

QTEST_MAIN(AccessibleNamesTest)
#include "AccessibleNamesTest.moc"
