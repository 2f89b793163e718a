/*
 * Builds the German error texts that the engine raises: each function joins fixed wording with a
 * path, field or index name set in single quotes, and sqliteCause turns an SQLite result code into
 * a short reason. The notOurs variants append a parenthesised detail to the same base sentence, so
 * every refusal starts alike while still saying why the file was refused.
 */
#include "datafile/Messages.h"

#include <sqlite3.h>

namespace store::messages {

namespace {
std::string quote(const std::string &name)
{
    // The name is wrapped as it stands; a quote inside it is not escaped.
    return "'" + name + "'";
}
} // namespace

std::string fieldNotFound(const std::string &table, const std::string &field)
{
    return table + ": Feld " + quote(field) + " nicht gefunden";
}

std::string indexNotFound(const std::string &table, const std::string &index)
{
    return table + ": Index " + quote(index) + " nicht gefunden";
}

std::string fieldReadOnly(const std::string &field)
{
    return "Feld " + quote(field) + " kann nicht geändert werden";
}

std::string fieldRequired(const std::string &field)
{
    return "Feld " + quote(field) + " muss einen Wert haben";
}

std::string valueTooLong(const std::string &field, int size)
{
    // size is printed as given; callers pass the field's limit in characters.
    return "Der Wert für Feld " + quote(field) + " ist länger als " + std::to_string(size)
        + " Zeichen";
}

std::string invalidKey(const std::string &text)
{
    return quote(text) + " ist kein gültiger Schlüssel";
}

std::string fileReplaced(const std::string &path)
{
    return "Die Datei " + quote(path)
        + " wurde entfernt oder ersetzt; die Änderung wurde nicht gespeichert";
}

std::string cannotCreate(const std::string &path, const std::string &why)
{
    return "Die Tabelle " + quote(path) + " kann nicht angelegt werden: " + why;
}

std::string duplicateField(const std::string &field)
{
    return "das Feld " + quote(field) + " ist doppelt definiert";
}

std::string fieldOfSizeZero(const std::string &field)
{
    return "das Feld " + quote(field) + " hat die Größe 0";
}

std::string fieldWithoutType(const std::string &field)
{
    return "das Feld " + quote(field) + " hat keinen Typ";
}

std::string unknownField(const std::string &field)
{
    return "Feld " + quote(field) + " nicht gefunden";
}

std::string primaryIndexNotOnCounter(const std::string &index)
{
    return "der Primärindex " + quote(index) + " muss auf dem Zählerfeld liegen";
}

std::string indexOnNonText(const std::string &index)
{
    return "der Index " + quote(index) + " kann nur Textfelder ordnen";
}

std::string folderNotSynced(const std::string &reason)
{
    return "das Verzeichnis kann nicht auf den Datenträger geschrieben werden (" + reason + ")";
}

std::string tableMissing(const std::string &path)
{
    return "Die Tabelle " + quote(path) + " existiert nicht";
}

std::string isDirectory(const std::string &path)
{
    return quote(path) + " ist keine Datei, sondern ein Verzeichnis";
}

std::string notOurs(const std::string &path)
{
    return "Die Datei " + quote(path) + " ist keine Tabelle von MV KalVo";
}

std::string notOursBecause(const std::string &path, const std::string &reason)
{
    // For example, reason "x" gives the notOurs sentence followed by " (x)".
    return notOurs(path) + " (" + reason + ")";
}

std::string notOursField(const std::string &path, const std::string &field)
{
    return notOurs(path) + " (Feld " + quote(field) + ")";
}

std::string notOursNoFields(const std::string &path)
{
    return notOurs(path) + " (keine Felder)";
}

std::string notOursIndex(const std::string &path, const std::string &index)
{
    return notOurs(path) + " (Index " + quote(index) + ")";
}

std::string cannotMigrate(const std::string &path, int from, int to, const std::string &reason)
{
    // from and to are quoted like names, for example '3' and '4'.
    return "Die Tabelle " + quote(path) + " kann nicht vom Format " + quote(std::to_string(from))
        + " auf das Format " + quote(std::to_string(to)) + " umgestellt werden: " + reason;
}

std::string unknownFormat(const std::string &path, const std::string &version)
{
    // version is the text read from the file and is shown as stored, so an empty or unexpected
    // value appears quoted as it is.
    return "Die Tabelle " + quote(path) + " hat das unbekannte Format " + quote(version)
        + "; sie stammt von einer anderen Programmversion";
}

std::string damaged(const std::string &path)
{
    return "Die Tabelle " + quote(path) + " ist beschädigt";
}

std::string cannotOpen(const std::string &path, const std::string &reason)
{
    return "Die Tabelle " + quote(path) + " kann nicht geöffnet werden: " + reason;
}

std::string errorInTable(const std::string &path)
{
    return "Fehler in der Tabelle " + quote(path);
}

std::string sqliteCause(int resultCode)
{
    // Masking with 0xFF reduces an extended result code to its primary code, for example
    // SQLITE_BUSY_RECOVERY (261) to SQLITE_BUSY (5), so every extended variant gets its primary
    // code's text.
    switch (resultCode & 0xFF) {
    // Busy and locked both mean that another connection holds a lock, so they share one text.
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "die Datei ist von einem anderen Programm gesperrt";
    case SQLITE_FULL:
        return "der Datenträger ist voll";
    case SQLITE_READONLY:
        return "die Datei ist schreibgeschützt";
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return "Zugriff verweigert";
    case SQLITE_CANTOPEN:
        return "die Datei kann nicht geöffnet werden";
    case SQLITE_NOTADB:
        return "die Datei ist keine Datenbank";
    case SQLITE_CORRUPT:
        return "die Datei ist beschädigt";
    case SQLITE_IOERR:
        return "Ein-/Ausgabefehler";
    case SQLITE_CONSTRAINT:
        return "ein Wert verletzt eine Regel der Tabelle";
    case SQLITE_NOMEM:
        return "nicht genug Arbeitsspeicher";
    default:
        // Codes not listed show the full code as passed in, not the masked one, so an extended
        // code stays visible.
        return "Datenbankfehler " + std::to_string(resultCode);
    }
}

std::string rollbackFailed(const std::string &reason)
{
    return "Eine abgebrochene Änderung konnte nicht zurückgenommen werden: " + reason;
}

std::string closeFailed(const std::string &path, const std::string &reason)
{
    return "Die Tabelle " + quote(path) + " kann nicht geschlossen werden: " + reason;
}

std::string collatorUnavailable(const std::string &detail)
{
    return "Die Sortierfolge kann nicht geladen werden: " + detail;
}

std::string cannotSort(const std::string &detail)
{
    return "Text kann nicht sortiert werden: " + detail;
}

} // namespace store::messages
