// The main window at 1,000 / 100,000 / 1,000,000 records, in-process on the offscreen platform:
// each case runs from the input event to the repainted window. The program is started as it
// starts itself, in the directory of the generated table.
#include "bench/BenchData.h"

#include "bound/BoundGrid.h"
#include "bound/BoundNavigator.h"
#include "bound/GridModel.h"
#include "forms/MainWindow.h"
#include "forms/Windows.h"
#include "platform/Application.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Counts the paint events of the main window's widgets, so that a case proves it repainted.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(const QWidget *window) : m_window(window)
    {
        qApp->installEventFilter(this);
    }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    long paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window)
            ++paints;
        return QObject::eventFilter(watched, event);
    }

private:
    const QWidget *m_window;
};

// The program started on the table of n records, stopped again at the end of the scope. By
// default it returns once the orders read in the background after the first paint are all in.
class Program
{
public:
    enum Wait { UntilRead, UntilFirstPaint };

    explicit Program(int n, Wait wait = UntilRead) : m_previous(fs::current_path())
    {
        // The pristine file's directory is the one that holds mvkdata/.
        fs::current_path(fs::path(bench::pristineFile(n)).parent_path().parent_path());
        m_windows = std::make_unique<Windows>();
        PaintCounter counter(&window());
        window().show();
        while (counter.paints == 0)
            settle();
        // The reading ahead is queued by the first paint.
        settle();
        settle();
        if (wait == UntilRead)
            awaitReading();
    }

    MainWindow &window() const { return m_windows->mainWindow(); }
    store::Table &table() const { return window().table(); }
    // A part of the main window by its type and object name.
    template<class Part> Part *part(const char *name) const
    {
        return window().findChild<Part *>(QString::fromLatin1(name));
    }

    void awaitReading() const
    {
        while (table().readingAhead()) {
            settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~Program()
    {
        m_windows.reset();
        platform::resetTerminateRequest();
        fs::current_path(m_previous);
    }

    // Delivers what the input posted, the repaint included.
    static void settle() { QApplication::processEvents(); }

private:
    fs::path m_previous;
    std::unique_ptr<Windows> m_windows;
};

int n(const benchmark::State &state)
{
    return static_cast<int>(state.range(0));
}

// Search texts of two characters whose second one is a plain letter, typed with one key.
std::vector<std::string> twoLetterPrefixes(int field)
{
    std::vector<std::string> out;
    for (const std::string &p : bench::searchPrefixes(field, 4096)) {
        const size_t first = (static_cast<unsigned char>(p[0]) < 0x80) ? 1 : 2;
        if (p.size() > first && std::isalpha(static_cast<unsigned char>(p[first])))
            out.push_back(p.substr(0, first + 1));
    }
    return out;
}

// One more letter typed into the name search, which already holds a first one.
void BM_KeystrokeName(benchmark::State &state)
{
    Program program(n(state));
    // What the program holds once every order has been read (the grid and the four orders).
    state.counters["rss_after_reading_mb"] = static_cast<double>(bench::statusKb("VmRSS")) / 1024.0;
    auto *edit = program.part<QLineEdit>("searchNameEdit");
    edit->setFocus();
    const std::vector<std::string> prefixes = twoLetterPrefixes(0);
    PaintCounter counter(&program.window());
    size_t i = 0;
    for (auto _ : state) {
        const std::string &p = prefixes[i++ % prefixes.size()];
        state.PauseTiming();
        edit->setText(QString::fromStdString(p.substr(0, p.size() - 1)));
        Program::settle();
        const long before = counter.paints;
        state.ResumeTiming();
        QTest::keyClick(edit, p.back());
        Program::settle();
        if (counter.paints == before) {
            state.SkipWithError("the keystroke did not repaint the window");
            break;
        }
    }
}

QLineEdit *searchEdit(const Program &program, int which)
{
    const char *const edits[] = { "searchNameEdit", "searchFirstnameEdit", "searchCityEdit" };
    return program.part<QLineEdit>(edits[which]);
}

// A letter typed into the next search edit in turn (name, first name, city): the emptied edits
// search first and the index changes. The orders were read in the background after the start.
void BM_KeystrokeOtherEdit(benchmark::State &state)
{
    Program program(n(state));
    QLineEdit *const edits[]
        = { searchEdit(program, 0), searchEdit(program, 1), searchEdit(program, 2) };
    const std::vector<std::string> prefixes[] = { bench::searchPrefixes(0, 1024),
        bench::searchPrefixes(1, 1024), bench::searchPrefixes(5, 1024) };
    for (QLineEdit *edit : edits) { // each order in use once
        QTest::keyClick(edit, 'A');
        Program::settle();
    }
    size_t i = 0;
    for (auto _ : state) {
        const size_t which = i % 3;
        const std::string &p = prefixes[which][(i / 3) % 1024];
        ++i;
        const char letter = std::isalpha(static_cast<unsigned char>(p[0])) ? p[0] : 'M';
        QTest::keyClick(edits[which], letter);
        Program::settle();
    }
}

// The first letter typed into one search edit after a start, once the background reading has
// ended: the edit's order has never been in use, but it has been read. Each iteration is a start.
void BM_FirstKeystrokeAfterReading(benchmark::State &state)
{
    const int which = static_cast<int>(state.range(0));
    const int records = static_cast<int>(state.range(1));
    const char letters[] = { 'M', 'A', 'B' };
    for (auto _ : state) {
        state.PauseTiming();
        auto program = std::make_unique<Program>(records);
        QLineEdit *edit = searchEdit(*program, which);
        edit->setFocus();
        Program::settle();
        state.ResumeTiming();
        QTest::keyClick(edit, letters[which]);
        Program::settle();
        state.PauseTiming();
        program.reset();
        state.ResumeTiming();
    }
}

// Letters typed into the three search edits in turn from the first paint on, while the orders
// are being read in the background, until the reading has ended: the figure of a start is the
// longest keystroke (a keystroke whose order is still being read waits for it).
void BM_WorstKeystrokeDuringReading(benchmark::State &state)
{
    const int records = static_cast<int>(state.range(0));
    const char letters[] = { 'M', 'A', 'B' };
    double worstOfAll = 0;
    for (auto _ : state) {
        Program program(records, Program::UntilFirstPaint);
        double worst = 0;
        int typed = 0;
        do {
            QLineEdit *edit = searchEdit(program, typed % 3);
            const auto started = std::chrono::steady_clock::now();
            QTest::keyClick(edit, letters[typed % 3]);
            Program::settle();
            worst = std::max(worst,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            ++typed;
        } while (program.table().readingAhead() || typed < 3);
        state.SetIterationTime(worst);
        worstOfAll = std::max(worstOfAll, worst);
        state.counters["keystrokes"] = typed;
    }
    state.counters["worst_of_all_ms"] = worstOfAll * 1e3;
}

// The grid's scroll bar moved to a random other place: only the rows now on screen are read.
void BM_GridScroll(benchmark::State &state)
{
    Program program(n(state));
    QScrollBar *bar = program.part<bound::BoundGrid>("grid")->recordScrollBar();
    if (bar->maximum() == 0) {
        state.SkipWithError("every row fits on the screen");
        return;
    }
    bench::Random random(4);
    PaintCounter counter(&program.window());
    bool painted = true;
    for (auto _ : state) {
        state.PauseTiming();
        int value = bar->value();
        while (value == bar->value())
            value = static_cast<int>(random.below(static_cast<std::uint32_t>(bar->maximum() + 1)));
        const long before = counter.paints;
        state.ResumeTiming();
        bar->setValue(value);
        Program::settle();
        if (counter.paints == before) {
            painted = false;
            break;
        }
    }
    if (!painted)
        state.SkipWithError("scrolling did not repaint the grid");
}

// The navigator's last and first buttons, pressed in turn; each figure is one press.
void BM_NavigatorLastFirst(benchmark::State &state)
{
    Program program(n(state));
    auto *navigator = program.part<bound::BoundNavigator>("navigator");
    size_t i = 0;
    for (auto _ : state) {
        navigator->button(i++ % 2 == 0 ? bound::BoundNavigator::Last : bound::BoundNavigator::First)
            ->click();
        Program::settle();
    }
    if (program.table().currentRow() != 0
        && program.table().currentRow() != program.table().rowCount() - 1)
        state.SkipWithError("the navigator did not move to the ends");
}

// A letter typed into the grid, which has the focus, until everything the key posted (a repaint
// included) has been delivered. Typing changes nothing: the case fails if a letter moved the
// current record or made the grid read a row.
void BM_GridTypeLetter(benchmark::State &state)
{
    Program program(n(state));
    auto *grid = program.part<bound::BoundGrid>("grid");
    grid->setFocus();
    Program::settle();
    // From the middle of the table, where a search for a letter had the most to read either way.
    program.table().moveTo(program.table().rowCount() / 2);
    // The start's own repaints land first, so that "paints" counts only what the letters caused.
    QTest::qWait(50);
    const int row = program.table().currentRow();
    const int read = grid->gridModel()->rowsRead();
    PaintCounter counter(&program.window());
    const char letters[] = "qxzmueller";
    size_t i = 0;
    for (auto _ : state) {
        QTest::keyClick(grid, letters[i++ % (sizeof letters - 1)]);
        Program::settle();
    }
    state.counters["paints"] = static_cast<double>(counter.paints);
    if (program.table().currentRow() != row)
        state.SkipWithError("a letter typed into the grid moved the current record");
    else if (grid->gridModel()->rowsRead() != read)
        state.SkipWithError("a letter typed into the grid read rows");
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (std::int64_t size : bench::sizes())
        b->Arg(size);
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_KeystrokeName)->Apply(sizes);
BENCHMARK(BM_KeystrokeOtherEdit)->Apply(sizes);
BENCHMARK(BM_FirstKeystrokeAfterReading)
    ->ArgsProduct({ { 0, 1, 2 }, bench::sizes() })
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorstKeystrokeDuringReading)
    ->ArgsProduct({ bench::sizes() })
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridScroll)->Apply(sizes);
BENCHMARK(BM_NavigatorLastFirst)->Apply(sizes);
BENCHMARK(BM_GridTypeLetter)->Apply(sizes);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    QApplication application(argc, argv);
    application.setFont(platform::applicationFont());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
