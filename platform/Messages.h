#pragma once

#include "platform/MessageResponder.h"

#include <QString>

namespace platform {

// Modal message boxes over the active window. Button texts carry their mnemonics ("&Ja").

// A notice: no icon, "OK"; the caption is the program's title.
void information(const QString &text);

// A notice that offers more: no icon, the program's title, offerButton and "OK" (the default,
// also pressed by Escape and the close box). True only for offerButton.
bool offer(const QString &text, const QString &offerButton);

// "Warnung" with "&Ja" (default) and "&Nein"; Escape and the close box answer "&Nein".
// True only for "&Ja".
bool warningQuestion(const QString &text);

// The error box: stop icon, the program's title, errorBoxText(message), "OK".
void errorBox(const QString &message);

// "Datensatz löschen?" with "OK" (default) and "Abbrechen"; Escape and the close box answer
// "Abbrechen". True only for "OK".
bool confirmDelete();

// nullptr restores the real QMessageBox. The responder is not owned.
void setMessageResponder(MessageResponder *responder);

} // namespace platform
