// Keystrokes in the name search while the window's first sync runs, in-process on the offscreen
// platform, started in the directory of a table: "Sync…" filled in and "&Sync" pressed,
// then one letter every 50 ms into the name search until the sync has ended, each timed from
// the key event to the repainted window. The anchor, in the same process right after: the same
// keystrokes with no sync running, on the table the sync filled.
// Usage: sync_window_bench URL USER [KEYSTROKES], the password on standard input.
// Prints "<what> keystrokes=<n> median_ms=<m> p99_ms=<p> worst_ms=<w> over_frame=<k>" lines.
#include "forms/MainWindow.h"
#include "forms/SyncDialog.h"
#include "forms/WindowSync.h"
#include "forms/Windows.h"
#include "platform/Application.h"
#include "platform/MessageResponder.h"
#include "platform/Messages.h"
#include "tests/support/PaintCounter.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double frameMs = 1000.0 / 60.0;
constexpr auto pace = std::chrono::milliseconds(50);
constexpr auto syncBound = std::chrono::minutes(15); // a backstop for a sync that never ends

// The sync's ending message answered as a user pressing Enter.
class PressEnter : public platform::MessageResponder
{
public:
    QString respond(const platform::ShownMessage &shown) override
    {
        ++boxes;
        return shown.defaultButton;
    }
    int boxes = 0;
};

void settle()
{
    QApplication::processEvents();
}

// Lets the window run for a while, as between two keys of a typing user.
void idle(Clock::duration span)
{
    const auto until = Clock::now() + span;
    while (Clock::now() < until) {
        settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One letter typed into the name search, which holds one letter already; milliseconds to the
// repaint, or a negative figure when nothing was repainted.
double keystroke(MainWindow &window, int i)
{
    static const char letters[] = "MSBKWHAL";
    auto *edit = window.findChild<QLineEdit *>(QStringLiteral("searchNameEdit"));
    edit->setText(QString(QChar(letters[i % 8])));
    settle();
    PaintCounter counter(&window);
    const auto started = Clock::now();
    QTest::keyClick(edit, QChar(letters[(i / 8 + 3) % 8]).toLower().toLatin1());
    settle();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    return counter.paints > 0 ? ms : -1;
}

void report(const char *what, std::vector<double> times)
{
    if (times.empty()) {
        std::printf("%s keystrokes=0\n", what);
        return;
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) { return times[static_cast<size_t>(q * (times.size() - 1))]; };
    const long over
        = std::count_if(times.begin(), times.end(), [](double t) { return t > frameMs; });
    std::printf("%s keystrokes=%zu median_ms=%.2f p99_ms=%.2f worst_ms=%.2f over_frame=%ld\n", what,
        times.size(), at(0.5), at(0.99), times.back(), over);
}

// "Sync…" with the account typed in and "&Sync" pressed; returns once the sync has started.
void startSync(MainWindow &window, const QString &url, const QString &user, const QString &password)
{
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<SyncDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        dialog->serverEdit->setText(url);
        dialog->userEdit->setText(user);
        dialog->passwordEdit->setText(password);
        dialog->syncButton->click();
    });
    poll.start(10);
    window.findChild<QAction *>(QStringLiteral("syncAction"))->trigger();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: sync_window_bench URL USER [KEYSTROKES] < password\n");
        return 2;
    }
    const int anchorKeystrokes = argc > 3 ? std::stoi(argv[3]) : 200;
    std::string password;
    std::getline(std::cin, password);
    QApplication application(argc, argv);
    application.setFont(platform::applicationFont());
    PressEnter enter;
    platform::setMessageResponder(&enter);
    std::optional<Windows> windows;
    windows.emplace();
    MainWindow &window = windows->mainWindow();
    const auto *sync = window.findChild<WindowSync *>(QStringLiteral("windowSync"));
    window.show();
    idle(std::chrono::milliseconds(500));
    // The sync of its own after the first paint finds no password in this run: nothing runs.
    if (sync->isRunning()) {
        std::fprintf(stderr, "a sync runs before Sync… was used\n");
        return 1;
    }

    startSync(window, QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
        QString::fromStdString(password));
    password.assign(password.size(), '\0');
    const auto syncStarted = Clock::now();
    std::vector<double> during;
    int unpainted = 0;
    for (int i = 0; sync->isRunning() && Clock::now() - syncStarted < syncBound; ++i) {
        const double ms = keystroke(window, i);
        if (ms < 0)
            ++unpainted;
        else
            during.push_back(ms);
        idle(pace);
    }
    const double syncSeconds = std::chrono::duration<double>(Clock::now() - syncStarted).count();
    if (sync->isRunning()) {
        std::fprintf(stderr, "the sync did not end within the bound\n");
        return 1;
    }
    idle(std::chrono::milliseconds(200));

    std::vector<double> anchor;
    for (int i = 0; i < anchorKeystrokes; ++i) {
        const double ms = keystroke(window, i);
        if (ms < 0)
            ++unpainted;
        else
            anchor.push_back(ms);
        idle(pace);
    }
    std::printf("sync seconds=%.1f rows=%d boxes=%d unpainted=%d\n", syncSeconds,
        window.table().rowCount(), enter.boxes, unpainted);
    report("during_sync", during);
    report("no_sync", anchor);
    windows.reset();
    platform::setMessageResponder(nullptr);
    return unpainted == 0 && enter.boxes == 1 ? 0 : 1;
}
