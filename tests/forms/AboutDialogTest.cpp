// The about box, opened from the main window's menu: its memo keeps what the user typed for the
// rest of the run, and no key closes the box.

#include "forms/AboutDialog.h"
#include "forms/MainWindow.h"
#include "platform/Shell.h"
#include "support/FormsFixture.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/ScriptedMessages.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>

#include <optional>

// Each slot runs in a fresh session with a fresh address table and a started program, set up by
// init and torn down by cleanup.
class AboutDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_session.emplace();
        // m_script points into the session, so it is valid only until cleanup resets m_session,
        // and init must set it again.
        m_script = &m_session->messages;
        createAddressTable();
        startProgram();
    }

    void cleanup() { m_session.reset(); }

    void frameAndMemo()
    {
        AboutDialog *form = aboutDialog();
        QCOMPARE(form->windowTitle(), QStringLiteral("About MV Kalvo"));
        QCOMPARE(form->size(), QSize(380, 239));
        // Equal minimum and maximum sizes mean the box cannot be resized.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QCOMPARE(form->pos(), QPoint(318, 225));
        QVERIFY(
            !(form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QPlainTextEdit *memo = form->memo;
        // The memo covers the whole client area and stays editable, wrapped at the widget width
        // with only a vertical scroll bar.
        QCOMPARE(memo->geometry(), form->rect());
        QVERIFY(!memo->isReadOnly());
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(memo->wordWrapMode(), QTextOption::WordWrap);
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    // The sections of the text at their lines: the English notes, the separator, the German
    // part; the product, the maker's domain and its address named where they belong.
    void memoText()
    {
        const QStringList lines = aboutDialog()->memo->toPlainText().split(u'\n');
        // 40 lines: notes up to index 12, an empty line at 13, the unsupported-language line at
        // 14, the separator at 16 between empty lines, and the other part from 18 to the end.
        QCOMPARE(lines.size(), 40);
        const auto block = [&](int from, int count) { return lines.mid(from, count).join(u' '); };
        for (int empty : { 9, 13, 15, 17 })
            QVERIFY2(lines[empty].isEmpty(), qPrintable(QString::number(empty)));
        QCOMPARE(lines[16], QString(15, u'_'));
        QCOMPARE(lines[14], QStringLiteral("The English version of MVKalvo is not supported."));
        for (int i : { 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12 })
            QVERIFY2(!lines[i].isEmpty(), qPrintable(QString::number(i)));
        for (int i = 18; i < 40; ++i)
            QVERIFY2(!lines[i].isEmpty(), qPrintable(QString::number(i)));

        const QString address = platform::makerWebAddress();
        const QString host = QUrl(address).host();
        const QString domain = host.startsWith("www.") ? host.mid(4) : host;
        QVERIFY(block(0, 9).contains("MV KalVo"));
        QVERIFY(block(0, 9).contains(domain));
        QVERIFY(block(10, 3).contains(address));
        QVERIFY(block(18, 22).contains(QStringLiteral("Fahrlässigkeit")));
    }

    // Typed text, Enter included, is kept when the box is closed and opened again; Escape and
    // Enter never close it.
    void typedTextSurvivesAReopen()
    {
        ModalDriver first;
        QWidget *focusOnShow = nullptr;
        bool openAfterKeys = false;
        // The callback runs while the box is modal. It waits until the box is the active window so
        // that the key clicks reach it.
        first.whenShown([&](QDialog *shown) {
            QVERIFY(QTest::qWaitFor([shown] { return QApplication::activeWindow() == shown; }));
            focusOnShow = QApplication::focusWidget();
            QPlainTextEdit *memo = aboutDialog()->memo;
            QTest::keyClicks(memo, "Note");
            // Return and Enter each insert a line break, giving "Note\n\n" before the original
            // text. Escape must leave the box open.
            QTest::keyClick(memo, Qt::Key_Return);
            QTest::keyClick(memo, Qt::Key_Enter);
            QTest::keyClick(memo, Qt::Key_Escape);
            QCoreApplication::processEvents();
            openAfterKeys = shown->isVisible();
            // Closing from inside the callback lets the modal run end so trigger returns.
            shown->close();
        });
        inMainWindow<QAction>("aboutAction")->trigger();

        QVERIFY(first.ran());
        QVERIFY(!first.leftOpen());
        // The memo takes the focus when the box is shown, which is why the typed text lands at its
        // start.
        QCOMPARE(focusOnShow, aboutDialog()->memo);
        QVERIFY(openAfterKeys);
        const QString typed = QStringLiteral("Note\n\n") + AboutDialog::memoText();
        QCOMPARE(aboutDialog()->memo->toPlainText(), typed);

        ModalDriver second;
        QString textOnReopen;
        second.whenShown([&](QDialog *shown) {
            textOnReopen = aboutDialog()->memo->toPlainText();
            shown->close();
        });
        // Reopening shows the same dialog object, so the memo still holds the edited text.
        inMainWindow<QAction>("aboutAction")->trigger();

        QVERIFY(second.ran());
        QCOMPARE(textOnReopen, typed);
        // No message box came up during either opening.
        QVERIFY(m_script->shown().isEmpty());
    }

    // A line wider than the box wraps between words, never inside one.
    void longLinesWrapAtWords()
    {
        aboutDialog()->show();
        QVERIFY(QTest::qWaitForWindowExposed(aboutDialog()));
        QPlainTextEdit *memo = aboutDialog()->memo;
        // Eight words of 40 characters, each with a following blank, are each wider than a
        // fraction of the box, so the text must span several layout lines.
        const QString word = QString(40, u'x') + u' ';
        memo->setPlainText(word.repeated(8).trimmed());
        QCoreApplication::processEvents();
        const QTextLayout *layout = memo->document()->firstBlock().layout();
        QVERIFY(layout->lineCount() > 1);
        for (int i = 0; i < layout->lineCount(); ++i)
            QCOMPARE(layout->lineAt(i).textStart() % word.size(), 0);
        // A maximum of zero means no line is wider than the viewport.
        QCOMPARE(memo->horizontalScrollBar()->maximum(), 0);
        aboutDialog()->close();
    }

private:
    // Built in init and destroyed in cleanup, so no state carries over between slots.
    std::optional<ProgramSession> m_session;
    ScriptedMessages *m_script = nullptr;
};

QTEST_MAIN(AboutDialogTest)
#include "AboutDialogTest.moc"
