// The program's own start-up, timed: the six windows created and the main window shown with the
// table open, as app/main.cpp does it, until the window's first paint is on the screen.
// Usage: startup_probe [$EPOCHREALTIME], started in the directory that holds mvkdata/.
#include "bench/ShownProbe.h"

#include "forms/MainWindow.h"
#include "forms/Windows.h"
#include "platform/Application.h"

#include <QApplication>

#include <string>

int main(int argc, char **argv)
{
    const double mainAt = bench::epochSeconds();
    QApplication application(argc, argv);
    application.setFont(platform::applicationFont());
    const Windows windows;
    MainWindow &window = windows.mainWindow();
    bench::ShownProbe probe(&window, bench::launchTime(argc, argv), mainAt);
    window.show();
    probe.extra = " rows=" + std::to_string(window.table().rowCount());
    return application.exec();
}
