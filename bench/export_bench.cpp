// kalvo_export_bench [N...]: the export of N generated records with every field, run in-process on
// the offscreen platform as "&Export" runs it (only the file question is answered without a
// window), beside `sqlite3 -csv` of the same columns in the same order from the same file, and
// beside `cat` of the exported file into a new one, which is what the disk allows.
//
// The three run in turn, five rounds (KALVO_ROUNDS), so that a busy moment of the machine hits
// them alike; the table gives the median of each. The export must need at most a quarter of the
// time of sqlite3, and its peak resident memory (VmHWM, reset before each export through
// /proc/self/clear_refs) at most 32 MB above the program's resident memory before it; the
// table shows the round with the largest growth. Sizes are those of the other benchmarks
// ($KALVO_BENCH_SIZES, else 1,000, 100,000 and 1,000,000 records), and so are the tables
// ($KALVO_BENCH_DATA, generated on first use).
#include "bench/BenchData.h"
#include "forms/ExportDialog.h"
#include "forms/MainWindow.h"
#include "forms/Windows.h"
#include "platform/Messages.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// The columns the export writes with every box checked, in the order of its index.
const char *const kSqliteQuery
    = "SELECT Name, Firstname, Address, Housenumber, Postalcode, City, Telephone, Mobile, Fax, "
      "\"E-Mail\", Website FROM Kalvo2 ORDER BY \"Name#key\", \"Firstname#key\", Number";

class FixedAnswer : public FileQuestion
{
public:
    explicit FixedAnswer(QString path) : m_path(std::move(path)) { }
    std::optional<QString> ask(QFileDialog &) override { return m_path; }

private:
    QString m_path;
};

// Confirms every message box and keeps the last text, so that a failed export is noticed.
class Confirmer : public platform::MessageResponder
{
public:
    QString respond(const platform::ShownMessage &shown) override
    {
        last = shown.text;
        return shown.buttons.value(0);
    }
    QString last;
};

std::string shellQuoted(const QString &path)
{
    std::string quoted = "'";
    for (char c : path.toStdString()) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

double seconds(const std::function<void()> &run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void runShell(const std::string &command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Lets VmHWM start again from the resident memory of now.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        std::fprintf(stderr, "cannot reset the peak memory: VmHWM is the whole run's\n");
}

qint64 countLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 lines = 0;
    while (!file.atEnd())
        lines += file.read(1 << 20).count('\n');
    return lines;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // Made absolute before the export moves the current directory.
    const QString root = QDir(QString::fromStdString(bench::dataRoot())).absolutePath();
    qputenv("KALVO_BENCH_DATA", root.toLocal8Bit());
    const int rounds = qEnvironmentVariableIsSet("KALVO_ROUNDS")
        ? std::max(1, qEnvironmentVariableIntValue("KALVO_ROUNDS"))
        : 5;

    std::vector<int> sizes;
    for (std::int64_t n : bench::sizes())
        sizes.push_back(static_cast<int>(n));
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i)
            sizes.push_back(std::atoi(argv[i]));
    }

    std::printf("| records | export ms | sqlite3 -csv ms | cat ms | export / sqlite3 | file MB "
                "| RSS before MB | peak RSS during MB | peak - before MB |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (int n : sizes) {
        const QString dataFile
            = QFileInfo(QString::fromStdString(bench::pristineFile(n))).absoluteFilePath();
        const QString tableDir = QFileInfo(dataFile).absolutePath() + QStringLiteral("/..");
        QTemporaryDir out(root + QStringLiteral("/export-XXXXXX"));
        const QString ours = out.filePath(QStringLiteral("export.csv"));
        const QString theirs = out.filePath(QStringLiteral("sqlite3.csv"));
        const QString copy = out.filePath(QStringLiteral("copy.csv"));
        // Waiting for a lock as the program does: the window folds the find text of a new table
        // in the background, in write transactions.
        const std::string sqlite = "sqlite3 -cmd '.timeout 5000' -csv " + shellQuoted(dataFile)
            + " '" + kSqliteQuery + "' > " + shellQuoted(theirs);
        const std::string cat = "cat " + shellQuoted(ours) + " > " + shellQuoted(copy);

        // The program's start-up opens the table below the current directory.
        QDir::setCurrent(tableDir);
        const Windows windows;
        MainWindow &window = windows.mainWindow();
        window.show();
        QApplication::processEvents();
        // The orders read in the background after the first paint are in before the export, so
        // that their memory is part of "before" and not of the export's growth. The reading is
        // asked for once the first paint has been delivered, and a small table's may be over
        // before it is seen, hence the bound on the wait for it to start.
        QElapsedTimer sinceShown;
        sinceShown.start();
        while (!window.table().readingAhead() && sinceShown.elapsed() < 2000) {
            QApplication::processEvents();
            QThread::msleep(1);
        }
        while (window.table().readingAhead()) {
            QApplication::processEvents();
            QThread::msleep(1);
        }
        if (!window.table().active()) {
            std::fprintf(stderr, "the table for %d records did not open\n", n);
            return 1;
        }
        FixedAnswer answer(ours);
        Confirmer confirmer;
        platform::setMessageResponder(&confirmer);
        ExportDialog &exportDialog = windows.exportDialog();
        exportDialog.setFileQuestion(&answer);

        std::vector<double> exportTimes, sqliteTimes, catTimes;
        long before = 0, peak = 0, worstGrowth = -1;
        for (int round = 0; round < rounds; ++round) {
            confirmer.last.clear();
            const long rss = bench::statusKb("VmRSS");
            resetPeak();
            exportTimes.push_back(seconds([&] { exportDialog.exportRecords(); }));
            const long hwm = bench::statusKb("VmHWM");
            if (hwm - rss > worstGrowth) {
                worstGrowth = hwm - rss;
                before = rss;
                peak = hwm;
            }
            const QString expected
                = QString::number(n) + QStringLiteral(" Records have been exported.");
            if (confirmer.last != expected || countLines(ours) != n + 1) {
                std::fprintf(
                    stderr, "export of %d records went wrong: %s\n", n, qPrintable(confirmer.last));
                return 1;
            }
            sqliteTimes.push_back(seconds([&] { runShell(sqlite); }));
            if (countLines(theirs) != n) {
                std::fprintf(stderr, "sqlite3 wrote %lld lines for %d records\n",
                    static_cast<long long>(countLines(theirs)), n);
                return 1;
            }
            catTimes.push_back(seconds([&] { runShell(cat); }));
        }
        platform::setMessageResponder(nullptr);
        exportDialog.setFileQuestion(nullptr);

        const double ourMs = median(exportTimes) * 1e3;
        const double sqliteMs = median(sqliteTimes) * 1e3;
        std::printf("| %d | %.1f | %.1f | %.1f | %.3f | %.1f | %.1f | %.1f | %.1f |\n", n, ourMs,
            sqliteMs, median(catTimes) * 1e3, ourMs / sqliteMs,
            static_cast<double>(QFileInfo(ours).size()) / 1e6, before / 1024.0, peak / 1024.0,
            worstGrowth / 1024.0);
        std::fflush(stdout);
        // The export left the current directory in the folder that goes away now.
        QDir::setCurrent(tableDir);
    }
    return 0;
}
