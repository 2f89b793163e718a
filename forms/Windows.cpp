/*
 * Builds the program's windows in a fixed order and keeps them. Each dialog is handed the main
 * window's table, and sometimes its data source or long job, and takes the main window as its
 * parent. For that reason the main window has to exist before any dialog is constructed.
 */
#include "forms/Windows.h"

#include "forms/AboutDialog.h"
#include "forms/EditRecordDialog.h"
#include "forms/ExportDialog.h"
#include "forms/FieldSizeDialog.h"
#include "forms/MainWindow.h"
#include "forms/NewRecordDialog.h"

// Members are initialised in the order they are declared, not the order they are written here.
// m_mainWindow comes first, so it is built before any dialog dereferences it. MainWindow gets
// *this while every dialog member is still empty.
Windows::Windows()
    : m_mainWindow(std::make_unique<MainWindow>(*this)),
      m_newRecordDialog(std::make_unique<NewRecordDialog>(
          m_mainWindow->table(), &m_mainWindow->dataSource(), m_mainWindow.get())),
      m_editRecordDialog(std::make_unique<EditRecordDialog>(
          m_mainWindow->table(), &m_mainWindow->dataSource(), m_mainWindow.get())),
      m_fieldSizeDialog(
          std::make_unique<FieldSizeDialog>(m_mainWindow->table(), m_mainWindow.get())),
      m_exportDialog(std::make_unique<ExportDialog>(
          m_mainWindow->table(), m_mainWindow->longJob(), m_mainWindow.get())),
      m_aboutDialog(std::make_unique<AboutDialog>(m_mainWindow.get()))
{ }

// The members go in reverse order: the dialogs first, then the main window.
Windows::~Windows() = default;
