/*
 * Checks two text rules through tables of input and expected output. errorBoxText adds "." only
 * when the message's last character has a higher code than "." (digits, letters, "?" and ":"
 * qualify, while "!", ")", "-", ",", a blank and "." itself do not), and an empty message stays
 * empty. titleFromProgramPath takes the name after the last "/", cuts it at its first dot, and
 * gives it an upper-case first letter and lower-case rest; the title is empty when that name is
 * empty.
 */
#include "platform/Application.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using platform::errorBoxText;
using platform::titleFromProgramPath;

TEST(ErrorBoxText, AddsTheFullStopOnlyAfterCharactersAboveIt)
{
    // Each row pairs a message with the exact text the box must show.
    const struct
    {
        QString message;
        QString shown;
    } cases[] = {
        { "Datei fehlt", "Datei fehlt." },
        { "Fehler 42", "Fehler 42." },
        { "Wirklich?", "Wirklich?." }, // "?" lies above "."
        { "Feld:", "Feld:." },
        { QString::fromUtf8("Größe"), QString::fromUtf8("Größe.") },
        { QString::fromUtf8("Smiley \xF0\x9F\x98\x80"),
            QString::fromUtf8("Smiley \xF0\x9F\x98\x80.") },
        { "Fertig.", "Fertig." },
        { "Achtung!", "Achtung!" },
        { "Wert (leer)", "Wert (leer)" },
        { "Minus-", "Minus-" },
        { "Komma,", "Komma," },
        { "Abstand ", "Abstand " },
        { "", "" },
    };
    // Streaming the input with each check names the failing row in the test output.
    for (const auto &c : cases) {
        EXPECT_EQ(errorBoxText(c.message), c.shown) << c.message.toStdString();
    }
}

// The file name is cut at its first dot, so "mv.kalvo.exe" gives "Mv"; a name that starts with a
// dot, like ".kalvo", leaves nothing.
TEST(TitleFromProgramPath, FileNameUpToTheFirstDotCapitalised)
{
    const struct
    {
        QString path;
        QString title;
    } cases[] = {
        { "kalvo", "Kalvo" },
        { "/usr/bin/kalvo", "Kalvo" },
        { "./kalvo", "Kalvo" },
        { "KALVO.EXE", "Kalvo" },
        { "/x/y/mv.kalvo", "Mv" },
        { "/x/y/mv.kalvo.exe", "Mv" },
        { "/opt/kal.vo/bin/kalvo.sh", "Kalvo" }, // dots in directories do not count
        { "/x/y/KaLvO", "Kalvo" },
        { QString::fromUtf8("/x/äDRESSEN"), QString::fromUtf8("Ädressen") },
        { "k", "K" },
        { "/x/y/", "" },
        { ".kalvo", "" },
        { "", "" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(titleFromProgramPath(c.path), c.title) << c.path.toStdString();
    }
}
