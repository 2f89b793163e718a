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
    createWindows();
    bench::ShownProbe probe(mainWindow, bench::launchTime(argc, argv), mainAt);
    mainWindow->show();
    probe.extra = " rows=" + std::to_string(mainWindow->table.rowCount());
    const int result = application.exec();
    destroyWindows();
    return result;
}
