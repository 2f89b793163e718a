#include "forms/MainWindow.h"

#include "forms/FormLabels.h"
#include "forms/Icon.h"
#include "forms/NewRecordDialog.h"
#include "forms/EditRecordDialog.h"
#include "forms/FieldSizeDialog.h"
#include "forms/ExportDialog.h"
#include "forms/AboutDialog.h"
#include "platform/Application.h"
#include "platform/Messages.h"
#include "platform/Shell.h"
#include "store/AddressTable.h"
#include "bound/BoundGrid.h"
#include "bound/BoundNavigator.h"
#include "bound/BoundText.h"

#include <QAction>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QShowEvent>

#include <sys/stat.h>

using platform::handler;

MainWindow *mainWindow = nullptr;

namespace {

const int kPanelHeight = 361;

// The client area: the panel keeps its height and takes the width, the grid takes the rest.
// No layout is used, so the window can be made smaller than its controls and simply clips them.
class ClientArea : public QWidget
{
public:
    ClientArea(QWidget *parent) : QWidget(parent) { }
    QWidget *panel = nullptr;
    QWidget *grid = nullptr;

protected:
    void resizeEvent(QResizeEvent *) override
    {
        if (panel)
            panel->setGeometry(0, 0, width(), kPanelHeight);
        if (grid)
            grid->setGeometry(0, kPanelHeight, width(), std::max(0, height() - kPanelHeight));
    }
};

QLabel *label(QWidget *parent, const char *caption, int x, int y, int room = -1)
{
    return placeLabel(parent, QString::fromUtf8(caption), x, y, room);
}

bound::BoundText *boundText(QWidget *parent, bound::DataSource *source, const char *field, int x,
                         int y, int w, int h)
{
    auto *t = new bound::BoundText(parent);
    t->setGeometry(x, y, w, h);
    t->setDataField(QString::fromUtf8(field));
    t->setDataSource(source);
    return t;
}

QPushButton *button(QWidget *parent, const char *caption, int x, int y)
{
    auto *b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setGeometry(x, y, 102, 25);
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QLineEdit *searchEdit(QWidget *parent, int x, int y)
{
    auto *e = new QLineEdit(parent);
    e->setGeometry(x, y, 121, 21);
    return e;
}

bool dataFileExists()
{
    struct stat st;
    return ::stat(store::address::kDataFile, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    DataSource1 = new bound::DataSource(this);
    DataSource1->setDataSet(&Table2);
    createComponents();
    platform::guarded([this] { FormCreate(); });
}

MainWindow::~MainWindow()
{
    // The bound controls go before the table they watch.
    DataSource1->setDataSet(nullptr);
    Table2.close();
}

void MainWindow::createComponents()
{
    setWindowTitle(QStringLiteral("MV KalVo 1.1"));
    setWindowIcon(mainWindowIcon());
    // Set first: the labels measure their captions in it.
    setFont(platform::applicationFont());

    auto *client = new ClientArea(this);
    setCentralWidget(client);

    Panel1 = new QFrame(client);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    client->panel = Panel1;

    GroupBox1 = new QGroupBox(Panel1);
    GroupBox1->setGeometry(8, 16, 265, 225);
    GroupBox2 = new QGroupBox(Panel1);
    GroupBox2->setGeometry(280, 16, 289, 97);
    GroupBox3 = new QGroupBox(Panel1);
    GroupBox3->setGeometry(280, 136, 289, 105);
    GroupBox4 = new QGroupBox(QStringLiteral("Search"), Panel1);
    GroupBox4->setGeometry(8, 280, 561, 73);
    putCaptionOnFrame(GroupBox4);

    using namespace store::address;
    Label1 = label(GroupBox1, "No.", 16, 15, 70);
    DBTNummer = boundText(GroupBox1, DataSource1, kNumber, 88, 15, 65, 17);
    Label2 = label(GroupBox1, "Name", 16, 39, 70);
    DBTName = boundText(GroupBox1, DataSource1, kName, 88, 40, 129, 17);
    Label3 = label(GroupBox1, "First name", 16, 71, 70);
    DBTVorname = boundText(GroupBox1, DataSource1, kFirstname, 88, 72, 129, 17);
    Label4 = label(GroupBox1, "Address", 16, 103, 70);
    DBTStrasse = boundText(GroupBox1, DataSource1, kAddress, 88, 104, 129, 17);
    Label5 = label(GroupBox1, "House number", 16, 135, 70);
    DBTHausnummer = boundText(GroupBox1, DataSource1, kHousenumber, 88, 136, 129, 17);
    Label6 = label(GroupBox1, "Postal code", 16, 167, 70);
    DBTPLZ = boundText(GroupBox1, DataSource1, kPostalcode, 88, 168, 129, 17);
    Label7 = label(GroupBox1, "City", 16, 199, 70);
    DBTOrt = boundText(GroupBox1, DataSource1, kCity, 88, 200, 129, 17);
    Label8 = label(GroupBox2, "Telephone", 16, 23, 55);
    DBTTelefon = boundText(GroupBox2, DataSource1, kTelephone, 73, 24, 200, 17);
    Label9 = label(GroupBox2, "Mobile", 16, 47, 55);
    DBTMobil = boundText(GroupBox2, DataSource1, kMobile, 73, 48, 200, 17);
    Label10 = label(GroupBox2, "Fax", 16, 71, 55);
    DBTFax = boundText(GroupBox2, DataSource1, kFax, 73, 72, 200, 17);
    Label11 = label(GroupBox3, "E-Mail", 16, 20, 55);
    DBTEmail = boundText(GroupBox3, DataSource1, kEmail, 73, 20, 200, 17);
    Label12 = label(GroupBox3, "Website", 16, 44, 55);
    DBTWebsite = boundText(GroupBox3, DataSource1, kWebsite, 73, 44, 200, 17);
    for (bound::BoundText *link : { DBTEmail, DBTWebsite })
        link->setCursor(Qt::PointingHandCursor);

    Label13 = label(GroupBox4, "Name", 12, 24);
    ESucheName = searchEdit(GroupBox4, 12, 43);
    Label16 = label(GroupBox4, "or", 144, 46);
    Label14 = label(GroupBox4, "First name", 188, 24);
    ESucheVorname = searchEdit(GroupBox4, 188, 43);
    Label17 = label(GroupBox4, "or", 328, 46);
    Label15 = label(GroupBox4, "City", 364, 24);
    ESucheOrt = searchEdit(GroupBox4, 364, 43);

    DBNavigator1 = new bound::BoundNavigator(Panel1);
    DBNavigator1->setGeometry(168, 251, 225, 24);
    DBNavigator1->setDataSource(DataSource1);

    BNeuerDatensatz = button(Panel1, "&New", 579, 20);
    BDatensatzaendern = button(Panel1, "&Edit", 579, 52);
    BDatensatzloeschen = button(Panel1, "&Delete", 579, 88);
    BSchliessen = button(Panel1, "&Close", 579, 212);
    BExport = button(client, "E&xport", 579, 122);
    BExport->raise();

    Label18 = label(Panel1, "", 416, 3);
    Label18->setText(platform::makerWebAddress());
    Label18->adjustSize();
    Label18->setCursor(Qt::PointingHandCursor);
    Label18->installEventFilter(this);

    DBGrid1 = new bound::BoundGrid(client);
    DBGrid1->setFocusPolicy(Qt::ClickFocus);
    DBGrid1->setDataSource(DataSource1);
    DBGrid1->addColumn(QString::fromUtf8(kNumber), 47);
    DBGrid1->addColumn(QString::fromUtf8(kName));
    DBGrid1->addColumn(QString::fromUtf8(kFirstname));
    DBGrid1->addColumn(QString::fromUtf8(kPostalcode));
    DBGrid1->addColumn(QString::fromUtf8(kCity));
    DBGrid1->addColumn(QString::fromUtf8(kTelephone), 115);
    DBGrid1->addColumn(QString::fromUtf8(kMobile), 122);
    client->grid = DBGrid1;

    // Tab visits the commands and the search edits in this order, and starts over.
    QWidget *const tabOrder[] = { BNeuerDatensatz, BDatensatzaendern, BSchliessen, ESucheName,
                                  ESucheVorname, ESucheOrt, BDatensatzloeschen, BExport };
    for (size_t i = 0; i + 1 < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);
    setTabOrder(BExport, BNeuerDatensatz);

    Datensatz1 = menuBar()->addMenu(QStringLiteral("Record"));
    Neu1 = Datensatz1->addAction(QStringLiteral("New"));
    ndern1 = Datensatz1->addAction(QStringLiteral("Edit"));
    Lschen1 = Datensatz1->addAction(QStringLiteral("Delete"));
    N1 = Datensatz1->addSeparator();
    Beenden1 = Datensatz1->addAction(QStringLiteral("Close"));
    Export1 = menuBar()->addMenu(QStringLiteral("Export"));
    Datenexportieren1 = Export1->addAction(QStringLiteral("Export data"));
    Info1 = menuBar()->addMenu(QStringLiteral("Info"));
    Info2 = Info1->addAction(QStringLiteral("Info"));

    using F = MainWindow;
    connect(BNeuerDatensatz, &QPushButton::clicked, this, handler(this, &F::BNeuerDatensatzClick));
    connect(Neu1, &QAction::triggered, this, handler(this, &F::BNeuerDatensatzClick));
    connect(BDatensatzaendern, &QPushButton::clicked, this,
            handler(this, &F::BDatensatzaendernClick));
    connect(ndern1, &QAction::triggered, this, handler(this, &F::BDatensatzaendernClick));
    connect(BDatensatzloeschen, &QPushButton::clicked, this,
            handler(this, &F::BDatensatzloeschenClick));
    connect(Lschen1, &QAction::triggered, this, handler(this, &F::BDatensatzloeschenClick));
    connect(Beenden1, &QAction::triggered, this, handler(this, &F::BSchliessenClick));
    connect(BSchliessen, &QPushButton::clicked, this, handler(this, &F::BSchliessenClick));
    connect(BExport, &QPushButton::clicked, this, handler(this, &F::BExportClick));
    connect(Datenexportieren1, &QAction::triggered, this, handler(this, &F::BExportClick));
    connect(Info2, &QAction::triggered, this, handler(this, &F::Info2Click));
    connect(DBTEmail, &bound::BoundText::clicked, this, handler(this, &F::DBTEmailClick));
    connect(DBTWebsite, &bound::BoundText::clicked, this, handler(this, &F::DBTWebsiteClick));
    connect(ESucheName, &QLineEdit::textChanged, this, handler(this, &F::ESucheNameChange));
    connect(ESucheVorname, &QLineEdit::textChanged, this, handler(this, &F::ESucheVornameChange));
    connect(ESucheOrt, &QLineEdit::textChanged, this, handler(this, &F::ESucheOrtChange));
    for (QLineEdit *edit : { ESucheName, ESucheVorname, ESucheOrt })
        edit->installEventFilter(this);

    move(195, 113);
    resize(688, 456 + menuBar()->sizeHint().height());
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        // Every key pressed down in a search edit counts, but Tab, which moves the focus on.
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Tab && key != Qt::Key_Backtab) {
            if (watched == ESucheName)
                platform::guarded([this] { ESucheNameKeyDown(); });
            else if (watched == ESucheVorname)
                platform::guarded([this] { ESucheVornameKeyDown(); });
            else if (watched == ESucheOrt)
                platform::guarded([this] { ESucheOrtKeyDown(); });
        }
    } else if (watched == Label18 && event->type() == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            platform::guarded([this] { Label18Click(); });
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous() || m_shown)
        return;
    m_shown = true;
    platform::guarded([this] { FormShow(); });
    BNeuerDatensatz->setFocus();
}

// ---------------------------------------------------------------------------------------------
// Start-up

void MainWindow::FormCreate()
{
    Table2.setActive(false);
    Table2.setTableName(store::address::kTableName);
    Table2.setTableType(store::TableType::Paradox);
}

void MainWindow::FormShow()
{
    if (!dataFileExists()) {
        if (!platform::warningQuestion(QStringLiteral(
                    "KalVo is running for the first time on your computer.  Now the data base "
                    "files will be created.  Continue?"))) {
            platform::requestTerminate();
            return;
        }
        fieldSizeDialog->exec();
        if (!dataFileExists()) {
            platform::requestTerminate();
            return;
        }
    }
    Table2.setIndexName(store::address::kIndexNameFirstname);
    Table2.setActive(true);
}

// ---------------------------------------------------------------------------------------------
// Commands

void MainWindow::BNeuerDatensatzClick()
{
    newRecordDialog->exec();
}

void MainWindow::BDatensatzaendernClick()
{
    editRecordDialog->exec();
}

void MainWindow::BExportClick()
{
    exportDialog->exec();
}

void MainWindow::Info2Click()
{
    aboutDialog->exec();
}

void MainWindow::BSchliessenClick()
{
    close();
}

void MainWindow::BDatensatzloeschenClick()
{
    if (platform::warningQuestion(QStringLiteral("Is the data record to be really deleted?")))
        mainWindow->Table2.deleteRecord();
}

void MainWindow::DBTEmailClick()
{
    platform::openEmail(QString::fromStdString(Table2.fieldByName("E-mail").asString()));
}

void MainWindow::DBTWebsiteClick()
{
    platform::openWebsite(QString::fromStdString(Table2.fieldByName("Website").asString()));
}

void MainWindow::Label18Click()
{
    platform::openLink(platform::makerWebAddress());
}

// ---------------------------------------------------------------------------------------------
// Incremental search

void MainWindow::search(QLineEdit *edit, const char *index, const char *field)
{
    Table2.setIndexName(index);
    Table2.setKey();
    Table2.fieldByName(field).setAsString(edit->text().toStdString());
    Table2.gotoNearest();
}

void MainWindow::ESucheNameChange()
{
    search(ESucheName, store::address::kIndexName, store::address::kName);
}

void MainWindow::ESucheVornameChange()
{
    search(ESucheVorname, store::address::kIndexFirstname, store::address::kFirstname);
}

void MainWindow::ESucheOrtChange()
{
    search(ESucheOrt, store::address::kIndexCity, store::address::kCity);
}

// Emptying an edit that holds text fires its change event, and so its own search; an edit that
// is empty already fires nothing.
void MainWindow::ESucheNameKeyDown()
{
    ESucheVorname->setText(QString());
    ESucheOrt->setText(QString());
}

void MainWindow::ESucheVornameKeyDown()
{
    ESucheName->setText(QString());
    ESucheOrt->setText(QString());
}

void MainWindow::ESucheOrtKeyDown()
{
    ESucheName->setText(QString());
    ESucheVorname->setText(QString());
}
