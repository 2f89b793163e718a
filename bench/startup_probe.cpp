// The program's own start-up, timed: the six windows created and the main window shown with the
// table open, as app/Project1.cpp does it, until the window's first paint is on the screen.
// Usage: startup_probe [$EPOCHREALTIME], started in the directory that holds mvkdata/.
#include "bench/ShownProbe.h"

#include "forms/Forms.h"
#include "forms/Unit1.h"
#include "platform/Application.h"

#include <QApplication>

#include <string>

int main(int argc, char **argv)
{
    const double mainAt = bench::epochSeconds();
    QApplication application(argc, argv);
    application.setFont(platform::applicationFont());
    createForms();
    bench::ShownProbe probe(FormHauptformular, bench::launchTime(argc, argv), mainAt);
    FormHauptformular->show();
    probe.extra = " rows=" + std::to_string(FormHauptformular->Table2.rowCount());
    const int result = application.exec();
    destroyForms();
    return result;
}
