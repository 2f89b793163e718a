#pragma once

#include <memory>

class AboutDialog;
class EditRecordDialog;
class ExportDialog;
class FieldSizeDialog;
class MainWindow;
class NewRecordDialog;

// The program's six windows and their one owner: made in their fixed order, the main window
// first (the dialogs work on its table and are its children), and destroyed in reverse order,
// each dialog before the window whose table it works on.
class Windows
{
public:
    Windows();
    ~Windows();
    Windows(const Windows &) = delete;
    Windows &operator=(const Windows &) = delete;

    MainWindow &mainWindow() const { return *m_mainWindow; }
    NewRecordDialog &newRecordDialog() const { return *m_newRecordDialog; }
    EditRecordDialog &editRecordDialog() const { return *m_editRecordDialog; }
    FieldSizeDialog &fieldSizeDialog() const { return *m_fieldSizeDialog; }
    ExportDialog &exportDialog() const { return *m_exportDialog; }
    AboutDialog &aboutDialog() const { return *m_aboutDialog; }

private:
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<NewRecordDialog> m_newRecordDialog;
    std::unique_ptr<EditRecordDialog> m_editRecordDialog;
    std::unique_ptr<FieldSizeDialog> m_fieldSizeDialog;
    std::unique_ptr<ExportDialog> m_exportDialog;
    std::unique_ptr<AboutDialog> m_aboutDialog;
};
