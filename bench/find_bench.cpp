// kalvo_find_bench <dir> <import.csv>: the cost and the speed of find on the table in
// <dir>/mvkdata/Kalvo2.db (changed: run it on a copy), each figure beside its anchor measured in
// the same run, printed as "name value" lines for bench/find.sh:
//   engine_<i>_ms       Finder::find(text i, 200), the first 200 and the count, the median of
//                       $KALVO_FIND_RUNS (default 9), as every median below but the anchor's
//   first_<i>_ms        Finder::first(text i, 200), the first 200 without the count beyond them
//   dialog_<i>_ms       the last key of text i typed into "Find", until the dialog has painted
//                       the list
//   counted_<i>_ms      the same key until the label shows the count of all
//   like_<i>_ms         the anchor: SQLite LIKE '%text%' over the eleven fields, counted
//   post_with_ms        a durable post of a new record with the find triggers, the median of 21
//   post_without_ms     the same with the triggers dropped (by another connection)
//   import_with_ms      the import of <import.csv> into an empty table, with the triggers
//   import_without_ms   the same without them
//   import_catch_up_ms  bringing the find text of the imported records up to date afterwards
#include "datafile/AddressTable.h"
#include "exchange/Importer.h"
#include "exchange/Source.h"
#include "find/Finder.h"
#include "forms/FindDialog.h"
#include "table/NewAddressTable.h"
#include "table/Table.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kTexts
    = { "mül", "str", "schmidt", "711 12", "berlin", "@web.de", "xyzq", "a", "mü" };

double ms(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double medianOf(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(ms(start));
    }
    return median(times);
}

void print(const std::string &name, double value)
{
    std::printf("%s %.3f\n", name.c_str(), value);
    std::fflush(stdout);
}

// SQL on the data file as another program runs it.
void otherProgram(const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(store::address::kDataFile, &db);
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
    sqlite3_free(error);
    sqlite3_close(db);
}

const char *const kDropTriggers = "DROP TRIGGER \"Kalvo2#find+\"; DROP TRIGGER \"Kalvo2#find~\"; "
                                  "DROP TRIGGER \"Kalvo2#find-\";";

double likeAnchor(const std::string &text)
{
    sqlite3 *db = nullptr;
    sqlite3_open(store::address::kDataFile, &db);
    sqlite3_exec(db, "PRAGMA cache_size=-16384", nullptr, nullptr, nullptr);
    std::string where;
    for (const char *field : store::address::kTextFields)
        where += std::string(where.empty() ? "" : " OR ") + "\"" + field + "\" LIKE ?1";
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(
        db, ("SELECT count(*) FROM Kalvo2 WHERE " + where).c_str(), -1, &stmt, nullptr);
    const std::string pattern = "%" + text + "%";
    const double took = medianOf(3, [&] {
        sqlite3_bind_text(stmt, 1, pattern.c_str(), -1, SQLITE_STATIC);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    });
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return took;
}

// The runs of each keystroke and find.
int runs()
{
    const char *given = std::getenv("KALVO_FIND_RUNS");
    const int count = given ? std::atoi(given) : 0;
    return count > 0 ? count : 9;
}

void measureFind(store::Table &table)
{
    store::Finder finder(table.dataFile(), store::address::kIndexNameFirstname);
    finder.refresh(); // bench/find.sh has brought it up to date, and timed that
    for (size_t i = 0; i < kTexts.size(); ++i) {
        print("engine_" + std::to_string(i) + "_ms",
            medianOf(runs(), [&] { finder.find(kTexts[i], FindDialog::kShown); }));
        print("first_" + std::to_string(i) + "_ms", medianOf(runs(), [&] {
            finder.first(kTexts[i], FindDialog::kShown, [](const auto &) {});
        }));
        print("like_" + std::to_string(i) + "_ms", likeAnchor(kTexts[i]));
    }
}

// Waits until the dialog's label shows a count ("N records") after clearCount, at most a
// minute.
void waitForCount(const QLabel &count)
{
    const auto start = Clock::now();
    while (!count.text().endsWith(QStringLiteral(" records")) && ms(start) < 60'000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// The last key of each text typed into the dialog, as QTest types it, until it has painted the
// list, and until its label shows the count.
void measureDialog(store::Table &table)
{
    FindDialog dialog(table, nullptr);
    // Found by their object names, as the tests find them.
    auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("findEdit"));
    auto *count = dialog.findChild<QLabel *>(QStringLiteral("countLabel"));
    QTimer::singleShot(0, &dialog, [&] {
        for (size_t i = 0; i < kTexts.size(); ++i) {
            const QString text = QString::fromStdString(kTexts[i]);
            std::vector<double> times;
            std::vector<double> counted;
            for (int run = 0; run < runs(); ++run) {
                count->clear();
                edit->setText(text.chopped(1));
                waitForCount(*count);
                count->clear();
                const auto start = Clock::now();
                QTest::sendKeyEvent(
                    QTest::Click, edit, Qt::Key_unknown, text.right(1), Qt::NoModifier);
                // A list that took longer than the keystroke waits comes through the event loop.
                while (dialog.searching() && ms(start) < 60'000)
                    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                dialog.repaint();
                times.push_back(ms(start));
                waitForCount(*count);
                counted.push_back(ms(start));
            }
            print("dialog_" + std::to_string(i) + "_ms", median(times));
            print("counted_" + std::to_string(i) + "_ms", median(counted));
            std::printf("dialog_%zu_says %s\n", i, qPrintable(count->text()));
        }
        dialog.reject();
    });
    dialog.exec();
}

void appendOne(store::Table &table, int i)
{
    table.append();
    table.fieldByName("Name").setAsString("Neumann" + std::to_string(i));
    table.fieldByName("Firstname").setAsString("Nora");
    table.fieldByName("Postalcode").setAsString("10115");
    table.fieldByName("City").setAsString("Berlin");
    table.fieldByName("Telephone").setAsString("030 12345");
    table.post();
}

void measurePost(store::Table &table)
{
    int i = 0;
    print("post_with_ms", medianOf(21, [&] { appendOne(table, i++); }));
    otherProgram(kDropTriggers);
    print("post_without_ms", medianOf(21, [&] { appendOne(table, i++); }));
}

// Imports the file into an empty table, with the find triggers or without; the with case then
// brings the find text up to date.
void measureImport(const std::string &csv, bool with)
{
    fs::remove_all("import");
    fs::create_directories("import");
    fs::current_path("import");
    {
        store::Table table;
        table.setTableName(store::address::kTableName);
        store::address::createAddressTable(table, store::address::kDefaultSizes);
        table.setIndexName(store::address::kIndexNameFirstname);
        table.open();
        if (!with)
            otherProgram(kDropTriggers);
        std::ifstream in(csv, std::ios::binary);
        auto source = exchange::openSource(in);
        auto start = Clock::now();
        exchange::importRecords(*source, table);
        print(with ? "import_with_ms" : "import_without_ms", ms(start));
        if (with) {
            store::Finder finder(table.dataFile(), store::address::kIndexNameFirstname);
            start = Clock::now();
            finder.refresh();
            print("import_catch_up_ms", ms(start));
        }
    }
    fs::current_path("..");
    fs::remove_all("import");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <dir> <import.csv>\n", argv[0]);
        return 2;
    }
    const std::string csv = fs::absolute(argv[2]);
    QApplication app(argc, argv);
    fs::current_path(argv[1]);
    {
        store::Table table;
        table.setTableName(store::address::kTableName);
        table.setIndexName(store::address::kIndexNameFirstname);
        table.open();
        measureFind(table);
        measureDialog(table);
        measurePost(table);
    }
    measureImport(csv, false);
    measureImport(csv, true);
    return 0;
}
