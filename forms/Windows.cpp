#include "forms/Windows.h"

#include "forms/AboutDialog.h"
#include "forms/EditRecordDialog.h"
#include "forms/ExportDialog.h"
#include "forms/FieldSizeDialog.h"
#include "forms/MainWindow.h"
#include "forms/NewRecordDialog.h"

void createWindows()
{
    mainWindow = new MainWindow;
    newRecordDialog = new NewRecordDialog(mainWindow->table, mainWindow->dataSource, mainWindow);
    editRecordDialog = new EditRecordDialog(mainWindow->table, mainWindow->dataSource, mainWindow);
    fieldSizeDialog = new FieldSizeDialog(mainWindow->table, mainWindow);
    exportDialog = new ExportDialog(mainWindow->table, *mainWindow->longJob, mainWindow);
    aboutDialog = new AboutDialog(mainWindow);
}

void destroyWindows()
{
    delete aboutDialog;
    aboutDialog = nullptr;
    delete exportDialog;
    exportDialog = nullptr;
    delete fieldSizeDialog;
    fieldSizeDialog = nullptr;
    delete editRecordDialog;
    editRecordDialog = nullptr;
    delete newRecordDialog;
    newRecordDialog = nullptr;
    delete mainWindow;
    mainWindow = nullptr;
}
