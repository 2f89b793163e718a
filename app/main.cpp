// The program entry: with a command (list, export, import, --help, --version) the command line,
// which needs no display; otherwise the six windows, created in order, and the event loop, which
// shows the main window first.
#include "app/CommandLine.h"
#include "forms/MainWindow.h"
#include "forms/Windows.h"
#include "platform/Application.h"

#include <QApplication>

int main(int argc, char **argv)
{
    if (app::isCommandLine(argc, argv))
        return app::runCommandLine(argc, argv);
    QApplication application(argc, argv);
    application.setFont(platform::applicationFont());
    createWindows();
    mainWindow->show();
    const int result = application.exec();
    destroyWindows();
    return result;
}
