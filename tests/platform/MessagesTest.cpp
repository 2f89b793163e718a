/*
 * Checks the message functions through ScriptedMessages, which records each box instead of showing
 * it and plays back queued answers, and the guarded and handler wrappers, which turn exceptions
 * into an error box. Each test installs the script for its own scope, triggers boxes, then
 * compares the recorded caption, icon, text, buttons and default button, or the script's own
 * bookkeeping. throwers feeds a data-driven test one exception kind per row, and the Base and
 * Derived targets give handler a non-const and a const member that record each call and throw on
 * one value.
 */
#include "MessagesTest.h"
#include "ShowBox.h"

#include "platform/Application.h"
#include "platform/Convert.h"
#include "platform/Errors.h"
#include "platform/Messages.h"
#include "tests/support/ScriptedMessages.h"

#include <QTest>

#include <functional>
#include <new>
#include <stdexcept>

using namespace platform;

namespace {

// One row of the exception test: name labels the row, doThrow raises the exception, shown is the
// error text the box must show.
struct Thrower
{
    const char *name;
    std::function<void()> doThrow;
    QString shown;
    bool logged; // anything but the program's own errors is a defect and logged
};

const QList<Thrower> &throwers()
{
    // A function-local static, so the data function and the test read the same list and the row
    // indices stay valid. The rows show the full stop that is added: "Datenbank gesperrt" is shown
    // as "Datenbank gesperrt.", while "Tabelle fehlt!" stays as it is. The conversion row raises
    // its error through strToInt instead of a throw.
    static const QList<Thrower> list = {
        { "base::Error", [] { throw base::Error("Datenbank gesperrt"); }, "Datenbank gesperrt.",
            false },
        { "DatabaseError", [] { throw base::DatabaseError("Tabelle fehlt!"); }, "Tabelle fehlt!",
            false },
        { "ConversionError", [] { strToInt("12a"); },
            QString::fromUtf8("'12a' ist kein gültiger Integerwert."), false },
        { "IoError",
            [] { throw IoError("Die Datei 'x' kann nicht geschrieben werden: E/A-Fehler"); },
            "Die Datei 'x' kann nicht geschrieben werden: E/A-Fehler.", false },
        { "runtime_error", [] { throw std::runtime_error("kaputt"); }, "kaputt.", true },
        { "bad_alloc", [] { throw std::bad_alloc(); }, "std::bad_alloc.", true },
        { "int", [] { throw 42; }, "Unbekannter Fehler.", true },
    };
    return list;
}

// A target for handler(): records what reaches it, throws on request.
struct Base
{
    // Both lists record names in order of arrival, so the test can see that later emissions still
    // arrived after a throw.
    QStringList seen;
    // Mutable so that the const member can record too.
    mutable QStringList looked;

    void take(const QString &name)
    {
        seen.append(name);
        // Only this name throws, as one of the program's own errors, which the test expects to be
        // shown but not logged.
        if (name == "kaputt") {
            throw base::Error("Name kaputt");
        }
    }
    void look(const QString &name) const
    {
        looked.append(name);
        // The const member throws a standard exception instead, which the test expects to be
        // logged as well as shown.
        if (name == "kaputt") {
            throw std::runtime_error("Blick kaputt");
        }
    }
};

// Adds nothing; it checks that handler accepts a derived object with a member pointer of the base.
struct Derived : Base
{
};

} // namespace

void MessagesTest::boxesShowWhatTheyAreFor_data()
{
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("defaultButton");

    // The information and error boxes take the application title as caption; the other two have
    // captions of their own.
    const QString title = applicationTitle();
    QTest::newRow("information") << int(Information) << "Gespeichert" << title
                                 << int(QMessageBox::NoIcon) << "Gespeichert"
                                 << QStringList { "OK" } << "OK";
    QTest::newRow("warningQuestion")
        << int(WarningQuestion) << "Trotzdem speichern?"
        << "Warnung" << int(QMessageBox::Warning) << "Trotzdem speichern?"
        << QStringList { "&Ja", "&Nein" } << "&Ja";
    // The error box adds a full stop to "Datei fehlt", while the next row's text ending in "!"
    // stays unchanged.
    QTest::newRow("errorBox") << int(ErrorBox) << "Datei fehlt" << title
                              << int(QMessageBox::Critical) << "Datei fehlt."
                              << QStringList { "OK" } << "OK";
    QTest::newRow("errorBox ending in a stop")
        << int(ErrorBox) << "Datei fehlt!" << title << int(QMessageBox::Critical) << "Datei fehlt!"
        << QStringList { "OK" } << "OK";
    // The delete box takes no argument; its text is fixed.
    QTest::newRow("confirmDelete")
        << int(ConfirmDelete) << QString() << QString::fromUtf8("Bestätigen")
        << int(QMessageBox::Question) << QString::fromUtf8("Datensatz löschen?")
        << QStringList { "OK", "Abbrechen" } << "OK";
}

void MessagesTest::boxesShowWhatTheyAreFor()
{
    QFETCH(int, box);
    QFETCH(QString, argument);
    QFETCH(QString, caption);
    QFETCH(int, icon);
    QFETCH(QString, text);
    QFETCH(QStringList, buttons);
    QFETCH(QString, defaultButton);

    ScriptedMessages script;
    ScriptedMessages::Installer installed(script);
    show(box, argument);

    QCOMPARE(script.shown().size(), 1);
    const ShownMessage &shown = script.shown().constFirst();
    QCOMPARE(shown.caption, caption);
    QCOMPARE(int(shown.icon), icon);
    QCOMPARE(shown.text, text);
    // Compared in order, unlike the real box, since the script records the buttons in a fixed
    // order.
    QCOMPARE(shown.buttons, buttons);
    QCOMPARE(shown.defaultButton, defaultButton);
}

void MessagesTest::answersMapToTheResult_data()
{
    QTest::addColumn<int>("box");
    QTest::addColumn<bool>("scripted");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("result");

    QTest::newRow("warning: Ja") << int(WarningQuestion) << true << "&Ja" << true;
    QTest::newRow("warning: Nein") << int(WarningQuestion) << true << "&Nein" << false;
    // With scripted true, the empty answer stands for Escape and gives false; with scripted false
    // no answer is queued, and the rows expect true, the answer of the default button.
    QTest::newRow("warning: Escape") << int(WarningQuestion) << true << QString() << false;
    QTest::newRow("warning: default") << int(WarningQuestion) << false << QString() << true;
    QTest::newRow("delete: OK") << int(ConfirmDelete) << true << "OK" << true;
    QTest::newRow("delete: Abbrechen") << int(ConfirmDelete) << true << "Abbrechen" << false;
    QTest::newRow("delete: Escape") << int(ConfirmDelete) << true << QString() << false;
    QTest::newRow("delete: default") << int(ConfirmDelete) << false << QString() << true;
}

void MessagesTest::answersMapToTheResult()
{
    QFETCH(int, box);
    QFETCH(bool, scripted);
    QFETCH(QString, answer);
    QFETCH(bool, result);

    ScriptedMessages script;
    ScriptedMessages::Installer installed(script);
    if (scripted) {
        script.answer(answer);
    }
    QCOMPARE(show(box, "Frage"), result);
    QCOMPARE(script.shown().size(), 1);
    // The report is printed if an answer was queued but not used.
    QVERIFY2(script.allAnswersUsed(), qPrintable(script.report()));
}

// The script is what other tests lean on, so it must notice a script that does not fit.
void MessagesTest::scriptReportsUnusedAndWrongAnswers()
{
    ScriptedMessages script;
    ScriptedMessages::Installer installed(script);
    script.answer("&Ja");
    script.answer("&Nein");
    // Two answers are queued and none is used yet.
    QVERIFY(!script.allAnswersUsed());
    QVERIFY(warningQuestion("eins"));
    // One answer is used; "&Nein" is still pending and appears in the report.
    QVERIFY(!script.allAnswersUsed());
    QVERIFY(script.report().contains("&Nein"));
    QVERIFY(!warningQuestion("zwei"));
    QVERIFY2(script.allAnswersUsed(), qPrintable(script.report()));

    script.answer("&Ja"); // not a button of the delete box
    // An answer that fits none of the box's buttons still gives false, and the script marks the
    // mismatch, naming the box's text in its report.
    QVERIFY(!confirmDelete());
    QVERIFY(!script.allAnswersUsed());
    QVERIFY(script.report().contains(QString::fromUtf8("Datensatz löschen?")));
    // texts lists each box text in the order shown, including the box that got the wrong answer.
    QCOMPARE(
        script.texts(), (QStringList { "eins", "zwei", QString::fromUtf8("Datensatz löschen?") }));
}

void MessagesTest::guardedShowsEveryException_data()
{
    QTest::addColumn<int>("index");
    // One row per thrower, named after it, carrying only its index into the list.
    for (int i = 0; i < throwers().size(); ++i) {
        QTest::newRow(throwers().at(i).name) << i;
    }
}

void MessagesTest::guardedShowsEveryException()
{
    QFETCH(int, index);
    const Thrower &thrower = throwers().at(index);

    ScriptedMessages script;
    ScriptedMessages::Installer installed(script);
    // Foreign exceptions are also logged as critical messages; declaring the message keeps it from
    // failing the test, and makes the test fail if it never appears.
    if (thrower.logged) {
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("exception in an event handler"));
    }
    guarded(thrower.doThrow);

    QCOMPARE(script.shown().size(), 1);
    const ShownMessage &shown = script.shown().constFirst();
    // Whatever was thrown, the box is a critical one with the application title.
    QCOMPARE(shown.icon, QMessageBox::Critical);
    QCOMPARE(shown.caption, applicationTitle());
    QCOMPARE(shown.text, thrower.shown);
}

void MessagesTest::guardedWithoutExceptionShowsNothing()
{
    ScriptedMessages script;
    ScriptedMessages::Installer installed(script);
    int calls = 0;
    guarded([&] { ++calls; });
    QCOMPARE(calls, 1);
    QVERIFY(script.shown().isEmpty());
}

void MessagesTest::handlerRunsTheMemberThroughGuarded()
{
    ScriptedMessages script;
    ScriptedMessages::Installer installed(script);
    Derived target;
    QObject sender;
    QObject::connect(&sender, &QObject::objectNameChanged, handler(&target, &Base::take));
    // The second connection uses a const pointer to Derived with a const member of Base, so
    // handler must work with both kinds of member.
    QObject::connect(&sender, &QObject::objectNameChanged,
        handler(static_cast<const Derived *>(&target), &Base::look));

    // Only the standard exception from look is expected in the log; the program error from take is
    // not.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Blick kaputt"));
    sender.setObjectName("eins");
    sender.setObjectName("kaputt");
    sender.setObjectName("zwei");

    // Each emission reached both slots, in spite of the throws in between.
    QCOMPARE(target.seen, (QStringList { "eins", "kaputt", "zwei" }));
    QCOMPARE(target.looked, (QStringList { "eins", "kaputt", "zwei" }));
    // Each throw gives one box, in the order of the connections, and each text gains its full
    // stop.
    QCOMPARE(script.texts(), (QStringList { "Name kaputt.", "Blick kaputt." }));
}
