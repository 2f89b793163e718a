/*
 * Checks the real QMessageBox behind the message functions against the scripted seam that other
 * tests use. A ModalDriver fires a callback once a modal dialog is up, from inside its event loop;
 * whenBoxShown narrows that to message boxes. The callback either copies what the box shows into a
 * Seen or presses a key or button, after which the blocking show call returns its answer. The
 * data-driven tests pass the kind of box as an int to show, one row per case.
 */
#include "MessageBoxTest.h"
#include "ShowBox.h"

#include "platform/Application.h"
#include "platform/Messages.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/ScriptedMessages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace platform;

namespace {

// What a real box showed.
struct Seen
{
    // found stays false unless inspect ran, so a box that never appeared fails the test instead of
    // comparing empty defaults.
    bool found = false;
    ShownMessage shown;
    Qt::TextFormat format = Qt::AutoText;
    QWidget *parent = nullptr;
};

Seen inspect(QMessageBox *box)
{
    Seen seen;
    seen.found = true;
    seen.shown.caption = box->windowTitle();
    seen.shown.icon = box->icon();
    seen.shown.text = box->text();
    // Buttons are taken in the order the box lays them out, which depends on the platform; callers
    // sort them before comparing.
    for (const QAbstractButton *button : box->buttons()) {
        seen.shown.buttons.append(button->text());
    }
    // A box without a default button gives an empty string.
    seen.shown.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
    seen.format = box->textFormat();
    // Kept so a test can check which window the box belongs to.
    seen.parent = box->parentWidget();
    return seen;
}

// Runs act on the message box once it is on screen, from inside the box's own event loop; a
// modal window that is no message box is closed, so the test cannot hang.
void whenBoxShown(ModalDriver &driver, std::function<void(QMessageBox *)> act)
{
    driver.whenShown([act = std::move(act)](QDialog *shown) {
        if (auto *box = qobject_cast<QMessageBox *>(shown))
            act(box);
    });
}

QAbstractButton *buttonWithText(QMessageBox *box, const QString &text)
{
    // Compares the exact text, accelerator ampersand included, so "&Ja" does not match "Ja";
    // returns null when no button matches.
    const QList<QAbstractButton *> buttons = box->buttons();
    const auto it = std::find_if(buttons.begin(), buttons.end(),
        [&](const QAbstractButton *button) { return button->text() == text; });
    return it == buttons.end() ? nullptr : *it;
}

QStringList sorted(QStringList list)
{
    // The list is taken by value, so the caller's copy is left unsorted.
    list.sort();
    return list;
}

} // namespace

void MessageBoxTest::showsWhatTheSeamRecords_data()
{
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("text");
    QTest::newRow("information") << int(Information) << "Gespeichert";
    QTest::newRow("warningQuestion") << int(WarningQuestion) << "Wirklich?";
    QTest::newRow("errorBox") << int(ErrorBox) << "Datei fehlt";
    QTest::newRow("confirmDelete") << int(ConfirmDelete) << QString();
    // Markup in the text must reach the screen as literal characters, which the plain-text check
    // below confirms.
    QTest::newRow("markup stays text") << int(Information) << "<b>Meier</b> & Co";
}

// The same call once through the seam and once for real: whatever a scripted test sees is
// what the user gets.
void MessageBoxTest::showsWhatTheSeamRecords()
{
    QFETCH(int, box);
    QFETCH(QString, text);

    ShownMessage recorded;
    {
        // The block ends the installer's scope, so the second call below goes to a real box.
        ScriptedMessages script;
        ScriptedMessages::Installer installed(script);
        show(box, text);
        QCOMPARE(script.shown().size(), 1);
        recorded = script.shown().constFirst();
    }

    Seen seen;
    ModalDriver driver;
    whenBoxShown(driver, [&](QMessageBox *shown) {
        seen = inspect(shown);
        // Escape closes the box, so show returns and the test can go on.
        QTest::keyClick(shown, Qt::Key_Escape);
    });
    show(box, text);

    QVERIFY(seen.found);
    QCOMPARE(seen.shown.caption, recorded.caption);
    QCOMPARE(seen.shown.icon, recorded.icon);
    QCOMPARE(seen.shown.text, recorded.text);
    // The order on screen is the platform's button layout.
    QCOMPARE(sorted(seen.shown.buttons), sorted(recorded.buttons));
    QCOMPARE(seen.shown.defaultButton, recorded.defaultButton);
    // Every row needs plain text, so markup such as that of the last row is never rendered.
    QCOMPARE(seen.format, Qt::PlainText);
}

void MessageBoxTest::keysAndButtonsAnswer_data()
{
    QTest::addColumn<int>("box");
    // "Escape", "Close", "Return", or the text of the button to click.
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("result");

    QTest::newRow("warning: Escape") << int(WarningQuestion) << "Escape" << false;
    QTest::newRow("warning: close box") << int(WarningQuestion) << "Close" << false;
    QTest::newRow("warning: Return") << int(WarningQuestion) << "Return" << true;
    QTest::newRow("warning: Ja") << int(WarningQuestion) << "&Ja" << true;
    QTest::newRow("warning: Nein") << int(WarningQuestion) << "&Nein" << false;
    QTest::newRow("delete: Escape") << int(ConfirmDelete) << "Escape" << false;
    QTest::newRow("delete: close box") << int(ConfirmDelete) << "Close" << false;
    QTest::newRow("delete: Return") << int(ConfirmDelete) << "Return" << true;
    QTest::newRow("delete: OK") << int(ConfirmDelete) << "OK" << true;
    QTest::newRow("delete: Abbrechen") << int(ConfirmDelete) << "Abbrechen" << false;
    // A notice and the error box just have to go away.
    QTest::newRow("information: Escape") << int(Information) << "Escape" << false;
    QTest::newRow("information: close box") << int(Information) << "Close" << false;
    // The error box answers false even when confirmed with Return.
    QTest::newRow("error: Return") << int(ErrorBox) << "Return" << false;
    QTest::newRow("error: Escape") << int(ErrorBox) << "Escape" << false;
}

void MessageBoxTest::keysAndButtonsAnswer()
{
    QFETCH(int, box);
    QFETCH(QString, action);
    QFETCH(bool, result);

    bool acted = false;
    ModalDriver driver;
    whenBoxShown(driver, [&](QMessageBox *shown) {
        // Escape and Return go through the keyboard so that the box's own key handling decides the
        // answer.
        if (action == "Escape") {
            QTest::keyClick(shown, Qt::Key_Escape);
        } else if (action == "Close") {
            shown->close();
        } else if (action == "Return") {
            QTest::keyClick(shown, Qt::Key_Return);
        } else if (QAbstractButton *button = buttonWithText(shown, action)) {
            button->click();
        } else {
            shown->close(); // no such button
            // Returns without setting acted, so a button text that matches nothing fails the test
            // instead of passing through the close.
            return;
        }
        acted = true;
    });
    const bool answer = show(box, "Frage");

    QVERIFY(acted);
    QCOMPARE(answer, result);
    // No modal widget may be left open once show has returned.
    QVERIFY(!QApplication::activeModalWidget());
}

void MessageBoxTest::answerIsTheButtonNotItsText_data()
{
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("button");
    // What the button says by the time it is clicked, as when a desktop adds accelerators.
    QTest::addColumn<QString>("relabelled");
    QTest::addColumn<bool>("result");

    // Each row moves or adds the accelerator, so a lookup by the old text after the click would
    // miss; the answer has to come from which button was clicked.
    QTest::newRow("warning: Ja") << int(WarningQuestion) << "&Ja"
                                 << "J&a" << true;
    QTest::newRow("warning: Nein") << int(WarningQuestion) << "&Nein"
                                   << "N&ein" << false;
    QTest::newRow("delete: OK") << int(ConfirmDelete) << "OK"
                                << "&OK" << true;
    QTest::newRow("delete: Abbrechen") << int(ConfirmDelete) << "Abbrechen"
                                       << "&Abbrechen" << false;
}

void MessageBoxTest::answerIsTheButtonNotItsText()
{
    QFETCH(int, box);
    QFETCH(QString, button);
    QFETCH(QString, relabelled);
    QFETCH(bool, result);

    bool clicked = false;
    ModalDriver driver;
    whenBoxShown(driver, [&](QMessageBox *shown) {
        // Found by the original text, before it is changed.
        QAbstractButton *pressed = buttonWithText(shown, button);
        if (!pressed) {
            shown->close();
            return;
        }
        pressed->setText(relabelled);
        pressed->click();
        clicked = true;
    });
    const bool answer = show(box, "Frage");

    QVERIFY(clicked);
    QCOMPARE(answer, result);
}

void MessageBoxTest::boxBelongsToTheActiveWindow()
{
    QWidget window;
    window.show();
    window.activateWindow();
    // The window must be active before the box shows, since the test expects it as the box's
    // parent.
    QVERIFY(QTest::qWaitForWindowActive(&window));

    Seen seen;
    ModalDriver driver;
    whenBoxShown(driver, [&](QMessageBox *shown) {
        seen = inspect(shown);
        shown->close();
    });
    // Called with no parent argument; the box has to find its parent from the active window.
    information("Hallo");

    QVERIFY(seen.found);
    QCOMPARE(seen.parent, &window);
}
