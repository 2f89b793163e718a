// The window side of the program, built as a module of its own: the command line never loads
// it, nor Qt's widget and GUI libraries behind it. The six windows are created in order and the
// event loop shows the main window first.
#include "app/Window.h"

#include "forms/MainWindow.h"
#include "forms/Windows.h"
#include "platform/Application.h"

#include <QApplication>

int kalvo_run_window(int *argc, char **argv)
{
    QApplication application(*argc, argv);
    application.setFont(platform::applicationFont());
    const Windows windows;
    windows.mainWindow().show();
    return application.exec();
}
