#pragma once

#include "bound/DataSource.h"
#include "forms/FieldPlaces.h"
#include "table/Table.h"

#include <QMainWindow>

#include <memory>

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class MenuRow;
class QPushButton;
class FindDialog;
class ImportCommand;
class VCardExportCommand;
class WindowSync;
class Windows;

namespace platform {
class LongJob;
}
namespace store {
class FindRefresher;
}

namespace bound {
class BoundGrid;
class BoundNavigator;
class BoundText;
} // namespace bound

// The main window: the current record in the detail panel, all records in the grid, the
// navigator, the search, the commands, and the one table of the program.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // The dialogs it opens are the owner's, made after it.
    explicit MainWindow(const Windows &windows, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The program's one table and the data source every bound control uses.
    store::Table &table() { return m_table; }
    bound::DataSource &dataSource() { return *m_dataSource; }
    // Runs the long work of the import and the exports, one job at a time.
    platform::LongJob &longJob() { return *m_longJob; }
    // The menu row's bar. Hides QMainWindow::menuBar(), which would put a new bar of its own
    // in the place of the row.
    QMenuBar *menuBar() const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void createComponents();
    void createFieldTexts();
    void createSearch();
    void createCommands(QWidget *client);
    void createGrid(QWidget *client);
    void orderTabs();
    void createMenus();
    void connectHandlers();
    void nameParts();
    void search(QLineEdit *edit, const char *index, const char *field);

    // Event handlers.
    void prepareTable();
    void openTable();
    void newRecord();
    void editRecord();
    void deleteRecord();
    void openExportDialog();
    void openFind();
    void importRecords();
    void exportVCards();
    void openSyncDialog();
    void syncNow();
    void showAbout();
    void closeProgram();
    void openEmail();
    void openWebsite();
    void openMakerLink();
    void searchByName();
    void searchByFirstname();
    void searchByCity();
    void emptySearchesButName();
    void emptySearchesButFirstname();
    void emptySearchesButCity();

    const Windows &m_windows;
    store::Table m_table { "Table2" };
    bound::DataSource *m_dataSource = nullptr;

    // Every control has an object name, its role as written here without "m_" ("newButton",
    // "searchNameEdit", "importAction"), by which the tests find it.
    QFrame *m_panel = nullptr;
    QGroupBox *m_addressGroup = nullptr;
    QGroupBox *m_phoneGroup = nullptr;
    QGroupBox *m_internetGroup = nullptr;
    QGroupBox *m_searchGroup = nullptr;
    QLabel *m_searchNameLabel = nullptr, *m_searchFirstnameLabel = nullptr,
           *m_searchCityLabel = nullptr, *m_firstOrLabel = nullptr, *m_secondOrLabel = nullptr,
           *m_makerLinkLabel = nullptr;
    QLineEdit *m_searchNameEdit = nullptr, *m_searchFirstnameEdit = nullptr,
              *m_searchCityEdit = nullptr;
    bound::BoundNavigator *m_navigator = nullptr;
    QPushButton *m_newButton = nullptr, *m_editButton = nullptr, *m_deleteButton = nullptr,
                *m_exportButton = nullptr, *m_closeButton = nullptr;
    bound::BoundGrid *m_grid = nullptr;
    // The current record's text fields at their places, as the detail panel shows them.
    fieldplaces::FieldControls<bound::BoundText> m_fieldTexts {};

    QMenu *m_recordMenu = nullptr, *m_exportMenu = nullptr, *m_infoMenu = nullptr;
    QAction *m_newAction = nullptr, *m_editAction = nullptr, *m_deleteAction = nullptr,
            *m_findAction = nullptr, *m_importAction = nullptr, *m_menuSeparator = nullptr,
            *m_closeAction = nullptr, *m_exportAction = nullptr, *m_exportVCardAction = nullptr,
            *m_aboutAction = nullptr, *m_syncAction = nullptr, *m_syncNowAction = nullptr;
    // The menu bar, and at its right the sync's status ("syncStatus"): "Synced at HH:MM" or
    // what went wrong.
    MenuRow *m_menuRow = nullptr;

    platform::LongJob *m_longJob = nullptr;
    // What "Import…" and "Export vCard…" run, with their file questions.
    ImportCommand *m_importCommand = nullptr;
    VCardExportCommand *m_vCardExportCommand = nullptr;
    // "Find…", made when first asked for; the find text brought up to date after the first paint.
    FindDialog *m_findDialog = nullptr;
    std::unique_ptr<store::FindRefresher> m_findRefresher;
    // "Sync…", "Sync now" and the sync of its own.
    WindowSync *m_windowSync = nullptr;

    bool m_shown = false;
    bool m_linkPressed = false;
};
