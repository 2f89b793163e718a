// The program entry: creates the six windows in order and runs the event loop, which shows the
// main window first.
#include "forms/Forms.h"
#include "forms/Unit1.h"
#include "platform/Application.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    application.setFont(platform::applicationFont());
    createForms();
    FormHauptformular->show();
    const int result = application.exec();
    destroyForms();
    return result;
}
