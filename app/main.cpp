// The program entry: creates the six windows in order and runs the event loop, which shows the
// main window first.
#include "forms/Windows.h"
#include "forms/MainWindow.h"
#include "platform/Application.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    application.setFont(platform::applicationFont());
    createWindows();
    mainWindow->show();
    const int result = application.exec();
    destroyWindows();
    return result;
}
