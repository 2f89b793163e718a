#include "forms/MainWindow.h"

#include "base/Version.h"
#include "bound/AfterFirstPaint.h"
#include "bound/BoundGrid.h"
#include "bound/BoundNavigator.h"
#include "bound/BoundText.h"
#include "datafile/AddressTable.h"
#include "find/FindRefresher.h"
#include "forms/AboutDialog.h"
#include "forms/EditRecordDialog.h"
#include "forms/ExportDialog.h"
#include "forms/FieldSizeDialog.h"
#include "forms/FindDialog.h"
#include "forms/FixedDialog.h"
#include "forms/FormLabels.h"
#include "forms/Icon.h"
#include "forms/ImportCommand.h"
#include "forms/MenuRow.h"
#include "forms/NewRecordDialog.h"
#include "forms/VCardExportCommand.h"
#include "forms/WindowSync.h"
#include "platform/Application.h"
#include "platform/LongJob.h"
#include "platform/Messages.h"
#include "platform/Shell.h"

#include <QAction>
#include <QFrame>
#include <QGroupBox>
#include <QInputMethodEvent>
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
// The two fields that open on the desktop when clicked.
constexpr size_t kEmailPlace = fieldplaces::placeOf(store::address::kEmail);
constexpr size_t kWebsitePlace = fieldplaces::placeOf(store::address::kWebsite);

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

// A field's caption in the detail panel.
void namedLabel(QWidget *parent, const char *field, const char *caption, QPoint at, int room)
{
    label(parent, caption, at.x(), at.y(), room)
        ->setObjectName(fieldplaces::controlName(field, "label"));
}

bound::BoundText *boundText(
    QWidget *parent, bound::DataSource *source, const char *field, const QRect &place)
{
    auto *t = new bound::BoundText(parent);
    t->setGeometry(place);
    t->setObjectName(fieldplaces::controlName(field, "text"));
    t->setDataField(QString::fromUtf8(field));
    t->setDataSource(source);
    return t;
}

// Named for a screen reader by what it searches, its caption's field: "Search Name".
QLineEdit *searchEdit(QWidget *parent, const QLabel *caption, int x, int y)
{
    auto *e = new QLineEdit(parent);
    e->setGeometry(x, y, 121, 21);
    e->setAccessibleName(QStringLiteral("Search ") + caption->text());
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
    dataSource = new bound::DataSource(this);
    dataSource->setDataSet(&table);
    createComponents();
    longJob = new platform::LongJob(this);
    importCommand = new ImportCommand(table, *longJob, this);
    vCardExportCommand = new VCardExportCommand(table, *longJob, this);
    windowSync = new WindowSync(table, this, menuRow);
    platform::guarded([this] { prepareTable(); });
}

MainWindow::~MainWindow()
{
    // The bound controls and the sync go before the table they watch (the sync is a child of
    // the window, which Qt would delete only after the table is gone).
    dataSource->setDataSet(nullptr);
    delete windowSync;
    windowSync = nullptr;
    findRefresher.reset();
    table.close();
}

void MainWindow::createComponents()
{
    setWindowTitle(QString::fromUtf8(base::kProgramVersion));
    setWindowIcon(mainWindowIcon());
    // Set first: the labels measure their captions in it.
    setFont(platform::applicationFont());

    menuRow = new MenuRow(this);
    syncStatus = menuRow->status;
    setMenuWidget(menuRow);
    auto *client = new ClientArea(this);
    setCentralWidget(client);
    panel = new QFrame(client);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    client->panel = panel;

    createFieldTexts();
    createSearch();
    createCommands(client);
    createGrid(client);
    client->grid = grid;
    orderTabs();
    createMenus();
    connectHandlers();

    move(195, 113);
    resize(688, 456 + menuRow->sizeHint().height());
}

// The three groups of the detail panel and the current record's number and fields in them.
void MainWindow::createFieldTexts()
{
    addressGroup = new QGroupBox(panel);
    addressGroup->setGeometry(8, 16, 265, 225);
    phoneGroup = new QGroupBox(panel);
    phoneGroup->setGeometry(280, 16, 289, 97);
    internetGroup = new QGroupBox(panel);
    internetGroup->setGeometry(280, 136, 289, 105);

    namedLabel(addressGroup, store::address::kNumber, "No.", { 16, 15 }, 70);
    boundText(addressGroup, dataSource, store::address::kNumber, { 88, 15, 65, 17 });
    QGroupBox *const groups[] = { addressGroup, phoneGroup, internetGroup };
    for (size_t i = 0; i < m_fieldTexts.size(); ++i) {
        const store::address::TextField &field = store::address::kFields[i];
        const fieldplaces::MainWindowPlace &place = fieldplaces::kFieldPlaces[i].mainWindow;
        QGroupBox *group = groups[static_cast<size_t>(place.group)];
        namedLabel(group, field.name, field.caption, place.label, place.labelRoom);
        m_fieldTexts[i] = boundText(group, dataSource, field.name, place.text);
    }
    for (size_t link : { kEmailPlace, kWebsitePlace })
        m_fieldTexts[link]->setCursor(Qt::PointingHandCursor);
}

void MainWindow::createSearch()
{
    searchGroup = new QGroupBox(QStringLiteral("Search"), panel);
    searchGroup->setGeometry(8, 280, 561, 73);
    putCaptionOnFrame(searchGroup);
    searchNameLabel = label(searchGroup, "Name", 12, 24);
    searchNameEdit = searchEdit(searchGroup, searchNameLabel, 12, 43);
    firstOrLabel = label(searchGroup, "or", 144, 46);
    searchFirstnameLabel = label(searchGroup, "First name", 188, 24);
    searchFirstnameEdit = searchEdit(searchGroup, searchFirstnameLabel, 188, 43);
    secondOrLabel = label(searchGroup, "or", 328, 46);
    searchCityLabel = label(searchGroup, "City", 364, 24);
    searchCityEdit = searchEdit(searchGroup, searchCityLabel, 364, 43);
}

// The navigator, the command buttons and the maker's link.
void MainWindow::createCommands(QWidget *client)
{
    navigator = new bound::BoundNavigator(panel);
    navigator->setGeometry(168, 251, 225, 24);
    navigator->setDataSource(dataSource);

    newButton = placeButton(panel, "&New", 579, 20);
    editButton = placeButton(panel, "&Edit", 579, 52);
    deleteButton = placeButton(panel, "&Delete", 579, 88);
    closeButton = placeButton(panel, "&Close", 579, 212);
    exportButton = placeButton(client, "E&xport", 579, 122);
    exportButton->raise();

    makerLinkLabel = label(panel, "", 416, 3);
    makerLinkLabel->setText(platform::makerWebAddress());
    makerLinkLabel->adjustSize();
    makerLinkLabel->setCursor(Qt::PointingHandCursor);
    makerLinkLabel->installEventFilter(this);
}

void MainWindow::createGrid(QWidget *client)
{
    grid = new bound::BoundGrid(client);
    grid->setFocusPolicy(Qt::ClickFocus);
    grid->setDataSource(dataSource);
    grid->addColumn(QString::fromUtf8(store::address::kNumber), 47);
    for (size_t i = 0; i < store::address::kFields.size(); ++i) {
        const int width = fieldplaces::kFieldPlaces[i].mainWindow.gridWidth;
        if (width != fieldplaces::kNoColumn)
            grid->addColumn(QString::fromUtf8(store::address::kFields[i].name), width);
    }
}

// Tab visits the commands and the search edits in this order, and starts over.
void MainWindow::orderTabs()
{
    QWidget *const tabOrder[] = { newButton, editButton, closeButton, searchNameEdit,
        searchFirstnameEdit, searchCityEdit, deleteButton, exportButton };
    for (size_t i = 0; i + 1 < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);
    setTabOrder(exportButton, newButton);
}

void MainWindow::createMenus()
{
    recordMenu = menuBar()->addMenu(QStringLiteral("Record"));
    newAction = recordMenu->addAction(QStringLiteral("New"));
    editAction = recordMenu->addAction(QStringLiteral("Edit"));
    deleteAction = recordMenu->addAction(QStringLiteral("Delete"));
    importAction = recordMenu->addAction(QStringLiteral("Import…"));
    syncAction = recordMenu->addAction(QStringLiteral("Sync…"));
    syncNowAction = recordMenu->addAction(QStringLiteral("Sync now"));
    syncNowAction->setShortcut(QKeySequence(Qt::Key_F5));
    findAction = recordMenu->addAction(QStringLiteral("Find…"));
    findAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    menuSeparator = recordMenu->addSeparator();
    closeAction = recordMenu->addAction(QStringLiteral("Close"));
    exportMenu = menuBar()->addMenu(QStringLiteral("Export"));
    exportAction = exportMenu->addAction(QStringLiteral("Export data"));
    exportVCardAction = exportMenu->addAction(QStringLiteral("Export vCard…"));
    infoMenu = menuBar()->addMenu(QStringLiteral("Info"));
    aboutAction = infoMenu->addAction(QStringLiteral("Info"));
}

QMenuBar *MainWindow::menuBar() const
{
    return menuRow->bar;
}

void MainWindow::connectHandlers()
{
    using F = MainWindow;
    connect(newButton, &QPushButton::clicked, this, handler(this, &F::newRecord));
    connect(newAction, &QAction::triggered, this, handler(this, &F::newRecord));
    connect(editButton, &QPushButton::clicked, this, handler(this, &F::editRecord));
    connect(editAction, &QAction::triggered, this, handler(this, &F::editRecord));
    connect(deleteButton, &QPushButton::clicked, this, handler(this, &F::deleteRecord));
    connect(deleteAction, &QAction::triggered, this, handler(this, &F::deleteRecord));
    connect(closeAction, &QAction::triggered, this, handler(this, &F::closeProgram));
    connect(closeButton, &QPushButton::clicked, this, handler(this, &F::closeProgram));
    connect(exportButton, &QPushButton::clicked, this, handler(this, &F::openExportDialog));
    connect(exportAction, &QAction::triggered, this, handler(this, &F::openExportDialog));
    connect(findAction, &QAction::triggered, this, handler(this, &F::openFind));
    connect(importAction, &QAction::triggered, this, handler(this, &F::importRecords));
    connect(exportVCardAction, &QAction::triggered, this, handler(this, &F::exportVCards));
    connect(syncAction, &QAction::triggered, this, handler(this, &F::openSyncDialog));
    connect(syncNowAction, &QAction::triggered, this, handler(this, &F::syncNow));
    connect(aboutAction, &QAction::triggered, this, handler(this, &F::showAbout));
    connect(
        m_fieldTexts[kEmailPlace], &bound::BoundText::clicked, this, handler(this, &F::openEmail));
    connect(m_fieldTexts[kWebsitePlace], &bound::BoundText::clicked, this,
        handler(this, &F::openWebsite));
    connect(searchNameEdit, &QLineEdit::textChanged, this, handler(this, &F::searchByName));
    connect(
        searchFirstnameEdit, &QLineEdit::textChanged, this, handler(this, &F::searchByFirstname));
    connect(searchCityEdit, &QLineEdit::textChanged, this, handler(this, &F::searchByCity));
    for (QLineEdit *edit : { searchNameEdit, searchFirstnameEdit, searchCityEdit })
        edit->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Every key pressed down in a search edit counts, but Tab, which moves the focus on; so does
    // a character composed with a dead key or an input method.
    bool keyDown = false;
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        keyDown = key != Qt::Key_Tab && key != Qt::Key_Backtab;
    } else if (event->type() == QEvent::InputMethod) {
        keyDown = !static_cast<QInputMethodEvent *>(event)->commitString().isEmpty();
    }
    if (keyDown) {
        if (watched == searchNameEdit)
            platform::guarded([this] { emptySearchesButName(); });
        else if (watched == searchFirstnameEdit)
            platform::guarded([this] { emptySearchesButFirstname(); });
        else if (watched == searchCityEdit)
            platform::guarded([this] { emptySearchesButCity(); });
    } else if (watched == makerLinkLabel
        && (event->type() == QEvent::MouseButtonPress
            || event->type() == QEvent::MouseButtonRelease)) {
        // One click is a press and a release inside; the second press of a double click
        // arrives as a double-click event and starts nothing.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            m_linkPressed = true;
        } else if (event->type() == QEvent::MouseButtonRelease
            && mouse->button() == Qt::LeftButton) {
            const bool click
                = m_linkPressed && makerLinkLabel->rect().contains(mouse->position().toPoint());
            m_linkPressed = false;
            if (click)
                platform::guarded([this] { openMakerLink(); });
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    if (clickFocusedButton(this, event))
        return;
    QMainWindow::keyPressEvent(event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous() || m_shown)
        return;
    m_shown = true;
    platform::guarded([this] { openTable(); });
    newButton->setFocus();
}

// ---------------------------------------------------------------------------------------------
// Start-up

void MainWindow::prepareTable()
{
    table.setActive(false);
    table.setTableName(store::address::kTableName);
}

void MainWindow::openTable()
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
    table.setIndexName(store::address::kIndexNameFirstname);
    table.setActive(true);
    // Opening read only the first rows; the rest of the order and those of the three search
    // edits are read in the background once the first screen is there.
    bound::afterFirstPaint(grid->viewport(), [this] {
        platform::guarded([this] {
            if (!table.active())
                return;
            table.readOrdersAhead({ store::address::kIndexName, store::address::kIndexFirstname,
                store::address::kIndexCity });
            findRefresher = std::make_unique<store::FindRefresher>(table.dataFile());
        });
        platform::guarded([this] { windowSync->syncByItself(); });
    });
}

// ---------------------------------------------------------------------------------------------
// Commands

void MainWindow::newRecord()
{
    newRecordDialog->exec();
}

void MainWindow::editRecord()
{
    // The record the dialog shows is left alone by a sync until the dialog closes.
    struct Held
    {
        WindowSync &sync;
        ~Held() { sync.release(); }
    } held { *windowSync };
    const std::string number = table.fieldByName(store::address::kNumber).asString();
    if (!number.empty())
        windowSync->hold(std::stoll(number));
    editRecordDialog->exec();
}

void MainWindow::openExportDialog()
{
    exportDialog->exec();
}

void MainWindow::openFind()
{
    if (!findDialog)
        findDialog = new FindDialog(table, this);
    findDialog->exec();
}

void MainWindow::importRecords()
{
    importCommand->run();
}

void MainWindow::exportVCards()
{
    vCardExportCommand->run();
}

void MainWindow::openSyncDialog()
{
    windowSync->openDialog();
}

void MainWindow::syncNow()
{
    windowSync->syncNow();
}

void MainWindow::showAbout()
{
    aboutDialog->exec();
}

void MainWindow::closeProgram()
{
    close();
}

void MainWindow::deleteRecord()
{
    if (platform::warningQuestion(QStringLiteral("Is the data record to be really deleted?")))
        mainWindow->table.deleteRecord();
}

void MainWindow::openEmail()
{
    platform::openEmail(
        QString::fromStdString(table.fieldByName(store::address::kEmailAsAsked).asString()));
}

void MainWindow::openWebsite()
{
    platform::openWebsite(
        QString::fromStdString(table.fieldByName(store::address::kWebsite).asString()));
}

void MainWindow::openMakerLink()
{
    platform::openLink(platform::makerWebAddress());
}

// ---------------------------------------------------------------------------------------------
// Incremental search

void MainWindow::search(QLineEdit *edit, const char *index, const char *field)
{
    table.setKey(index);
    table.fieldByName(field).setAsString(edit->text().toStdString());
    table.gotoNearest();
}

void MainWindow::searchByName()
{
    search(searchNameEdit, store::address::kIndexName, store::address::kName);
}

void MainWindow::searchByFirstname()
{
    search(searchFirstnameEdit, store::address::kIndexFirstname, store::address::kFirstname);
}

void MainWindow::searchByCity()
{
    search(searchCityEdit, store::address::kIndexCity, store::address::kCity);
}

// Emptying an edit that holds text fires its change event, and so its own search; an edit that
// is empty already fires nothing.
void MainWindow::emptySearchesButName()
{
    searchFirstnameEdit->setText(QString());
    searchCityEdit->setText(QString());
}

void MainWindow::emptySearchesButFirstname()
{
    searchNameEdit->setText(QString());
    searchCityEdit->setText(QString());
}

void MainWindow::emptySearchesButCity()
{
    searchNameEdit->setText(QString());
    searchFirstnameEdit->setText(QString());
}
