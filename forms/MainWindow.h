#pragma once

#include "store/Table.h"
#include "bound/DataSource.h"

#include <QMainWindow>

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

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
    store::Table Table2 { "Table2" };
    bound::DataSource *DataSource1 = nullptr;

    QFrame *Panel1 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QGroupBox *GroupBox4 = nullptr;
    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr,
           *Label5 = nullptr, *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr,
           *Label9 = nullptr, *Label10 = nullptr, *Label11 = nullptr, *Label12 = nullptr,
           *Label13 = nullptr, *Label14 = nullptr, *Label15 = nullptr, *Label16 = nullptr,
           *Label17 = nullptr, *Label18 = nullptr;
    bound::BoundText *DBTNummer = nullptr, *DBTName = nullptr, *DBTVorname = nullptr,
                  *DBTStrasse = nullptr, *DBTHausnummer = nullptr, *DBTPLZ = nullptr,
                  *DBTOrt = nullptr, *DBTTelefon = nullptr, *DBTMobil = nullptr,
                  *DBTFax = nullptr, *DBTEmail = nullptr, *DBTWebsite = nullptr;
    QLineEdit *ESucheName = nullptr, *ESucheVorname = nullptr, *ESucheOrt = nullptr;
    bound::BoundNavigator *DBNavigator1 = nullptr;
    QPushButton *BNeuerDatensatz = nullptr, *BDatensatzaendern = nullptr,
                *BDatensatzloeschen = nullptr, *BExport = nullptr, *BSchliessen = nullptr;
    bound::BoundGrid *DBGrid1 = nullptr;

    QMenu *Datensatz1 = nullptr, *Export1 = nullptr, *Info1 = nullptr;
    QAction *Neu1 = nullptr, *ndern1 = nullptr, *Lschen1 = nullptr, *N1 = nullptr,
            *Beenden1 = nullptr, *Datenexportieren1 = nullptr, *Info2 = nullptr;

    // Event handlers.
    void FormCreate();
    void FormShow();
    void BNeuerDatensatzClick();
    void BDatensatzaendernClick();
    void BDatensatzloeschenClick();
    void BExportClick();
    void Info2Click();
    void BSchliessenClick();
    void DBTEmailClick();
    void DBTWebsiteClick();
    void Label18Click();
    void ESucheNameChange();
    void ESucheVornameChange();
    void ESucheOrtChange();
    void ESucheNameKeyDown();
    void ESucheVornameKeyDown();
    void ESucheOrtKeyDown();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createComponents();
    void search(QLineEdit *edit, const char *index, const char *field);

    bool m_shown = false;
};

extern MainWindow *mainWindow;
