// The anchor of the start-up: an empty main window of the same size, started and timed the same
// way as startup_probe. Usage: bare_window [$EPOCHREALTIME]
#include "bench/ShownProbe.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    const double mainAt = bench::epochSeconds();
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.resize(688, 476);
    bench::ShownProbe probe(&window, bench::launchTime(argc, argv), mainAt);
    window.show();
    return application.exec();
}
