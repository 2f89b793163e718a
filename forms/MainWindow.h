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
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The program's one table and the data source every bound control uses.
    store::Table table { "Table2" };
    bound::DataSource *dataSource = nullptr;

    QFrame *panel = nullptr;
    QGroupBox *addressGroup = nullptr;
    QGroupBox *phoneGroup = nullptr;
    QGroupBox *internetGroup = nullptr;
    QGroupBox *searchGroup = nullptr;
    QLabel *searchNameLabel = nullptr, *searchFirstnameLabel = nullptr, *searchCityLabel = nullptr,
           *firstOrLabel = nullptr, *secondOrLabel = nullptr, *makerLinkLabel = nullptr;
    QLineEdit *searchNameEdit = nullptr, *searchFirstnameEdit = nullptr, *searchCityEdit = nullptr;
    bound::BoundNavigator *navigator = nullptr;
    QPushButton *newButton = nullptr, *editButton = nullptr, *deleteButton = nullptr,
                *exportButton = nullptr, *closeButton = nullptr;
    bound::BoundGrid *grid = nullptr;

    QMenu *recordMenu = nullptr, *exportMenu = nullptr, *infoMenu = nullptr;
    QAction *newAction = nullptr, *editAction = nullptr, *deleteAction = nullptr,
            *findAction = nullptr, *importAction = nullptr, *menuSeparator = nullptr,
            *closeAction = nullptr, *exportAction = nullptr, *exportVCardAction = nullptr,
            *aboutAction = nullptr, *syncAction = nullptr, *syncNowAction = nullptr;
    // The menu bar, and at its right the sync's status: "Synced at HH:MM" or what went wrong.
    MenuRow *menuRow = nullptr;
    QLabel *syncStatus = nullptr;
    // The menu row's bar. Hides QMainWindow::menuBar(), which would put a new bar of its own
    // in the place of the row.
    QMenuBar *menuBar() const;

    // Runs the long work of the import and the exports, one job at a time.
    platform::LongJob *longJob = nullptr;
    // What "Import…" and "Export vCard…" run, with their file questions.
    ImportCommand *importCommand = nullptr;
    VCardExportCommand *vCardExportCommand = nullptr;
    // "Find…", made when first asked for; the find text brought up to date after the first paint.
    FindDialog *findDialog = nullptr;
    std::unique_ptr<store::FindRefresher> findRefresher;
    // "Sync…", "Sync now" and the sync of its own.
    WindowSync *windowSync = nullptr;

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
    void search(QLineEdit *edit, const char *index, const char *field);

    // The current record's text fields at their places, as the detail panel shows them.
    fieldplaces::FieldControls<bound::BoundText> m_fieldTexts {};
    bool m_shown = false;
    bool m_linkPressed = false;
};

extern MainWindow *mainWindow;
