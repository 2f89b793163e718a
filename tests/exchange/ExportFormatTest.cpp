// The export file's value writer alone: which values are quoted, and that every file it writes
// splits back into the values it was given.

#include "exchange/ExportFormat.h"

#include <QTest>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

using exportformat::appendValue;
using exportformat::ValueWriter;

namespace {

using Row = std::vector<std::string>;

// Splits a file of CR LF lines by the RFC 4180 rules; nothing when the text is not such a file.
std::optional<std::vector<Row>> parse(std::string_view text, std::string_view sep)
{
    std::vector<Row> rows;
    Row row;
    std::string value;
    size_t i = 0;
    while (i < text.size()) {
        // A quote opens a quoted stretch that runs to the next lone quote. A doubled quote inside
        // adds one quote to the value, and text that ends before the closing quote is refused.
        if (text[i] == '"') {
            ++i;
            while (true) {
                if (i >= text.size())
                    return std::nullopt;
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        value += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i++];
            }
        }
        // CR LF ends both the value and the row. It is tested before the separator, so a line end
        // is never read as a value boundary.
        if (text.compare(i, 2, "\r\n") == 0) {
            row.push_back(std::move(value));
            rows.push_back(std::move(row));
            row.clear();
            value.clear();
            i += 2;
        } else if (text.compare(i, sep.size(), sep) == 0) {
            row.push_back(std::move(value));
            value.clear();
            i += sep.size();
        } else if (text[i] == '"' || text[i] == '\r' || text[i] == '\n') {
            return std::nullopt; // special outside quotes
        } else {
            value += text[i++];
        }
    }
    // A last line that is not ended by CR LF leaves a value or a row unfinished.
    if (!row.empty() || !value.empty())
        return std::nullopt; // no CR LF after the last line
    return rows;
}

} // namespace

class ExportFormatTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a separator, a value and the bytes expected for it. Where those bytes equal
    // the value, it must go out unquoted. For example, two quotes are doubled to four and then
    // wrapped, which makes six.
    void values_data()
    {
        QTest::addColumn<QByteArray>("separator");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("written");
        auto row = [](const char *tag, const char *sep, const char *value, const char *written) {
            QTest::newRow(tag) << QByteArray(sep) << QByteArray(value) << QByteArray(written);
        };
        row("plain", ";", "Müller", "Müller");
        row("empty", ";", "", "");
        row("separator", ";", "a;b", "\"a;b\"");
        row("separator at the end", ",", "a,", "\"a,\"");
        row("another separator", ";", "a,b", "a,b");
        row("quote", ";", "a\"b", "\"a\"\"b\"");
        row("only quotes", ";", "\"\"", "\"\"\"\"\"\"");
        row("CR LF", ";", "a\r\nb", "\"a\r\nb\"");
        row("LF", ";", "\n", "\"\n\"");
        row("CR", ";", "a\r", "\"a\r\"");
        row("apostrophe, tab, blank", ";", "a'b\tc d", "a'b\tc d");
        // Quoting follows the separator: a blank separator quotes a value that holds a blank, and
        // a digit separator quotes "10".
        row("blank separator", " ", "Am Markt", "\"Am Markt\"");
        row("digit separator", "1", "10", "\"10\"");
        // With an empty separator, or a quote as the separator, nothing is quoted, not even
        // quotes, CR or LF.
        row("empty separator", "", "a;\"b\"\r\n", "a;\"b\"\r\n");
        row("quote separator", "\"", "a\"b;c\n", "a\"b;c\n");
        row("two-byte separator", "§", "a§b", "\"a§b\"");
        // Only the separator's whole byte sequence counts: a value that shares just one of its
        // bytes stays plain.
        row("its first byte only", "§", "a¤b", "a¤b");
        row("its second byte only", "§", "\xa7", "\xa7");
    }
    void values()
    {
        QFETCH(QByteArray, separator);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, written);
        // The leading x shows that appendValue adds after the bytes already in the string.
        std::string out = "x";
        appendValue(out, value.toStdString(), separator.toStdString());
        QCOMPARE(QByteArray::fromStdString(out), "x" + written);
        // needsQuotes has to agree with appendValue: it is true exactly when the written bytes
        // differ from the value.
        QCOMPARE(ValueWriter(separator.toStdString()).needsQuotes(value.toStdString()),
            written != value);
    }

    // Lines of random values from the characters that matter, each joined by every separator:
    // they read back as the values, and the quick look at a whole line never misses a value
    // that needs quotes.
    void randomLinesReadBack()
    {
        const std::vector<std::string> pieces
            = { "a", "Zö", ";", ",", "\"", "\r", "\n", " ", "§", "¤", "\xc2", "1", "\t" };
        const std::vector<std::string> separators = { ";", ",", " ", "|", "§", "1", "\t" };
        // A fixed seed gives the same lines on every run, so a failure can be repeated.
        std::mt19937 random(20240607);
        for (const std::string &sep : separators) {
            const ValueWriter writer(sep);
            std::string file;
            std::vector<Row> expected;
            for (int line = 0; line < 400; ++line) {
                // Between one and six values per line, each made of up to five random pieces.
                Row values(1 + random() % 6);
                std::string raw;
                bool anyQuoted = false;
                for (size_t v = 0; v < values.size(); ++v) {
                    const int length = static_cast<int>(random() % 6);
                    for (int c = 0; c < length; ++c)
                        values[v] += pieces[random() % pieces.size()];
                    // The file gets the written values, while raw joins the same values unquoted
                    // for the quick look.
                    if (v > 0) {
                        file += sep;
                        raw += sep;
                    }
                    writer.append(file, values[v]);
                    raw += values[v];
                    anyQuoted = anyQuoted || writer.needsQuotes(values[v]);
                }
                file += "\r\n";
                expected.push_back(values);
                // plainLine is given the raw line and the number of separators it should hold.
                // When it says plain, no value may need quotes. It may call a plain line unplain,
                // but never the other way round.
                if (writer.plainLine(raw, values.size() - 1))
                    QVERIFY2(!anyQuoted, raw.c_str());
            }
            // Read back with the same separator, the whole file must give every row unchanged.
            const std::optional<std::vector<Row>> read = parse(file, sep);
            QVERIFY2(read.has_value(), sep.c_str());
            QCOMPARE(read->size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i)
                QVERIFY2((*read)[i] == expected[i],
                    qPrintable(QStringLiteral("separator %1, line %2")
                                   .arg(QString::fromStdString(sep))
                                   .arg(i)));
        }
    }

    // The quick look at a line counts the separator's first byte and nothing else.
    void plainLines_data()
    {
        QTest::addColumn<QByteArray>("separator");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("separators");
        QTest::addColumn<bool>("plain");
        auto row = [](const char *tag, const char *sep, const char *line, int n, bool plain) {
            QTest::newRow(tag) << QByteArray(sep) << QByteArray(line) << n << plain;
        };
        row("plain", ";", "1;Adler;Peter", 2, true);
        // The extra separator inside a value makes the count 3 instead of 2, so the line is not
        // plain.
        row("one separator too many", ";", "1;Ad;ler;Peter", 2, false);
        row("long plain line", ";", QByteArray(600, 'x').append(";y").constData(), 1, true);
        row("quote far inside", ";",
            QByteArray(300, 'x').append('"').append(300, 'y').append(";z").constData(), 1, false);
        row("many separators", ";", QByteArray(300, ';').constData(), 300, true);
        row("LF", ";", "1;a\nb", 1, false);
        row("CR", ";", "1;a\rb", 1, false);
        // With no separator to count, a quote and CR LF still leave the line plain, as they are
        // never quoted then.
        row("empty separator", "", "1\"a\r\n", 0, true);
        row("two-byte separator", "§", "1§a§b", 2, true);
        // The line holds the first byte of § twice, once more than the 1 expected, so it is not
        // plain.
        row("first byte in a value", "§", "1§a¤", 1, false);
    }
    void plainLines()
    {
        QFETCH(QByteArray, separator);
        QFETCH(QByteArray, line);
        QFETCH(int, separators);
        QFETCH(bool, plain);
        QCOMPARE(ValueWriter(separator.toStdString())
                     .plainLine(line.toStdString(), static_cast<size_t>(separators)),
            plain);
    }
};

// Creates main, which runs each private slot, feeding every test slot the rows of its _data slot.
QTEST_MAIN(ExportFormatTest)
#include "ExportFormatTest.moc"
