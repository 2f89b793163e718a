/*
 * Builds the main window by hand at fixed coordinates: a detail panel of bound text fields, three
 * incremental search edits, command buttons, a grid and the menus, all reading the one table
 * through a single data source. The constructor creates the controls first, then the long-job
 * runner and the import, vCard export and sync helpers that share the table, then names every part
 * and leaves the table inactive. The table is opened only on the first shown event that the window
 * system did not cause. Buttons and menu items reach the same members through platform::handler,
 * and the event filter watches the search edits and the maker label.
 */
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
#include "forms/Windows.h"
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

#include <utility>

using platform::handler;

namespace {

// Height in pixels of the detail panel; ClientArea puts the grid's top edge at this same value, so
// both uses must stay in step.
const int kPanelHeight = 361;
// The two fields that open on the desktop when clicked.
constexpr size_t kEmailPlace = fieldplaces::placeOf(store::address::kEmail);
constexpr size_t kWebsitePlace = fieldplaces::placeOf(store::address::kWebsite);

// The client area: the panel keeps its height and takes the width, the grid takes the rest.
// No layout is used, so the window can be made smaller than its controls and simply clips them.
class ClientArea : public QWidget
{
public:
    // The two pointers stay null until createComponents assigns them, which is why resizeEvent
    // checks each one.
    ClientArea(QWidget *parent) : QWidget(parent) { }
    QWidget *panel = nullptr;
    QWidget *grid = nullptr;

protected:
    // Example: a client area of 688 by 456 gives the panel 688 by 361 and the grid 688 by 95 at y
    // 361. At a height below 361 the grid's height is clamped to 0 rather than going negative.
    void resizeEvent(QResizeEvent *) override
    {
        if (panel)
            panel->setGeometry(0, 0, width(), kPanelHeight);
        if (grid)
            grid->setGeometry(0, kPanelHeight, width(), std::max(0, height() - kPanelHeight));
    }
};

// Converts the UTF-8 caption and leaves placing and sizing to placeLabel; room stays -1 when the
// caller gives no width.
QLabel *label(QWidget *parent, const char *caption, int x, int y, int room = -1)
{
    return placeLabel(parent, QString::fromUtf8(caption), x, y, room);
}

// A field's caption in the detail panel.
void namedLabel(QWidget *parent, const char *field, const char *caption, QPoint at, int room)
{
    // The name comes from controlName(field, "label"), so each caption can be found by its field's
    // name.
    label(parent, caption, at.x(), at.y(), room)
        ->setObjectName(fieldplaces::controlName(field, "label"));
}

// The rectangle is relative to parent, which is a group box, not the panel. The control is named
// by controlName(field, "text") and shows field of source.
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
    // Every search edit is 121 by 21. For example, the caption "First name" gives the accessible
    // name "Search First name".
    auto *e = new QLineEdit(parent);
    e->setGeometry(x, y, 121, 21);
    e->setAccessibleName(QStringLiteral("Search ") + caption->text());
    return e;
}

// True only when stat succeeds and the path is a regular file, so a directory of that name counts
// as no data file.
bool dataFileExists()
{
    struct stat st;
    return ::stat(store::address::kDataFile, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// The order matters: the data source exists before createComponents binds controls to it,
// m_menuRow exists before WindowSync is given it, and nameParts runs last because it names the
// three helpers. prepareTable only sets the table's name and keeps it inactive; opening waits for
// the first show.
MainWindow::MainWindow(const Windows &windows, QWidget *parent)
    : QMainWindow(parent), m_windows(windows)
{
    m_dataSource = new bound::DataSource(this);
    m_dataSource->setDataSet(&m_table);
    createComponents();
    m_longJob = new platform::LongJob(this);
    m_importCommand = new ImportCommand(m_table, *m_longJob, this);
    m_vCardExportCommand = new VCardExportCommand(m_table, *m_longJob, this);
    m_windowSync = new WindowSync(m_table, this, m_menuRow);
    nameParts();
    platform::guarded([this] { prepareTable(); });
}

MainWindow::~MainWindow()
{
    // The bound controls and the sync go before the table they watch (the sync is a child of
    // the window, which Qt would delete only after the table is gone).
    m_dataSource->setDataSet(nullptr);
    delete m_windowSync;
    m_windowSync = nullptr;
    // The refresher was built on the table's data file, so it goes before the table closes.
    m_findRefresher.reset();
    m_table.close();
}

void MainWindow::createComponents()
{
    setWindowTitle(QString::fromUtf8(base::kProgramVersion));
    setWindowIcon(mainWindowIcon());
    // Set first: the labels measure their captions in it.
    setFont(platform::applicationFont());

    // The row becomes the menu widget, and the overridden menuBar() returns its bar, so the row
    // must exist before createMenus.
    m_menuRow = new MenuRow(this);
    setMenuWidget(m_menuRow);
    // The panel and the grid are children of this area, and its resizeEvent lays them out.
    auto *client = new ClientArea(this);
    setCentralWidget(client);
    m_panel = new QFrame(client);
    m_panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_panel->setLineWidth(1);
    client->panel = m_panel;

    // createFieldTexts and createSearch need m_panel. client->grid can only be set once createGrid
    // has run. orderTabs needs every button and edit, and connectHandlers needs the actions and
    // field texts, so these steps keep this order.
    createFieldTexts();
    createSearch();
    createCommands(client);
    createGrid(client);
    client->grid = m_grid;
    orderTabs();
    createMenus();
    connectHandlers();

    // The height adds the menu row to 456, leaving a client area of 456: the 361-pixel panel plus
    // a 95-pixel grid.
    move(195, 113);
    resize(688, 456 + m_menuRow->sizeHint().height());
}

// The three groups of the detail panel and the current record's number and fields in them.
void MainWindow::createFieldTexts()
{
    m_addressGroup = new QGroupBox(m_panel);
    m_addressGroup->setGeometry(8, 16, 265, 225);
    m_phoneGroup = new QGroupBox(m_panel);
    m_phoneGroup->setGeometry(280, 16, 289, 97);
    m_internetGroup = new QGroupBox(m_panel);
    m_internetGroup->setGeometry(280, 136, 289, 105);

    // The record number is placed by hand because it is not one of kFields.
    namedLabel(m_addressGroup, store::address::kNumber, "No.", { 16, 15 }, 70);
    boundText(m_addressGroup, m_dataSource, store::address::kNumber, { 88, 15, 65, 17 });
    // place.group is cast to an index into this array, so the array's order must follow the group
    // values.
    QGroupBox *const groups[] = { m_addressGroup, m_phoneGroup, m_internetGroup };
    // m_fieldTexts, kFields and kFieldPlaces are indexed by the same i, so the three must list the
    // fields in the same order.
    for (size_t i = 0; i < m_fieldTexts.size(); ++i) {
        const store::address::TextField &field = store::address::kFields[i];
        const fieldplaces::MainWindowPlace &place = fieldplaces::kFieldPlaces[i].mainWindow;
        QGroupBox *group = groups[static_cast<size_t>(place.group)];
        namedLabel(group, field.name, field.caption, place.label, place.labelRoom);
        m_fieldTexts[i] = boundText(group, m_dataSource, field.name, place.text);
    }
    for (size_t link : { kEmailPlace, kWebsitePlace })
        m_fieldTexts[link]->setCursor(Qt::PointingHandCursor);
}

void MainWindow::createSearch()
{
    m_searchGroup = new QGroupBox(QStringLiteral("Search"), m_panel);
    m_searchGroup->setGeometry(8, 280, 561, 73);
    putCaptionOnFrame(m_searchGroup);
    // The labels sit at y 24, their edits below them at y 43, and the "or" labels between the edit
    // columns at x 144 and 328.
    m_searchNameLabel = label(m_searchGroup, "Name", 12, 24);
    m_searchNameEdit = searchEdit(m_searchGroup, m_searchNameLabel, 12, 43);
    m_firstOrLabel = label(m_searchGroup, "or", 144, 46);
    m_searchFirstnameLabel = label(m_searchGroup, "First name", 188, 24);
    m_searchFirstnameEdit = searchEdit(m_searchGroup, m_searchFirstnameLabel, 188, 43);
    m_secondOrLabel = label(m_searchGroup, "or", 328, 46);
    m_searchCityLabel = label(m_searchGroup, "City", 364, 24);
    m_searchCityEdit = searchEdit(m_searchGroup, m_searchCityLabel, 364, 43);
}

// The navigator, the command buttons and the maker's link.
void MainWindow::createCommands(QWidget *client)
{
    // The navigator uses the same data source as the panel and the grid, so moving in any of them
    // moves the others.
    m_navigator = new bound::BoundNavigator(m_panel);
    m_navigator->setGeometry(168, 251, 225, 24);
    m_navigator->setDataSource(m_dataSource);

    m_newButton = placeButton(m_panel, "&New", 579, 20);
    m_editButton = placeButton(m_panel, "&Edit", 579, 52);
    m_deleteButton = placeButton(m_panel, "&Delete", 579, 88);
    m_closeButton = placeButton(m_panel, "&Close", 579, 212);
    // Export is a child of the client area, not of the panel. Because the panel sits at 0,0 in
    // that area, the coordinates match the panel's buttons, and raise keeps the button above its
    // panel sibling.
    m_exportButton = placeButton(client, "E&xport", 579, 122);
    m_exportButton->raise();

    // adjustSize makes the label's rect fit the address text, and eventFilter tests a release
    // against that rect to decide whether it was a click.
    m_makerLinkLabel = label(m_panel, "", 416, 3);
    m_makerLinkLabel->setText(platform::makerWebAddress());
    m_makerLinkLabel->adjustSize();
    m_makerLinkLabel->setCursor(Qt::PointingHandCursor);
    m_makerLinkLabel->installEventFilter(this);
}

void MainWindow::createGrid(QWidget *client)
{
    m_grid = new bound::BoundGrid(client);
    // ClickFocus keeps the grid out of the Tab cycle that orderTabs sets up.
    m_grid->setFocusPolicy(Qt::ClickFocus);
    m_grid->setDataSource(m_dataSource);
    // The number column comes first at 47 pixels; fields whose gridWidth is kNoColumn get no
    // column.
    m_grid->addColumn(QString::fromUtf8(store::address::kNumber), 47);
    for (size_t i = 0; i < store::address::kFields.size(); ++i) {
        const int width = fieldplaces::kFieldPlaces[i].mainWindow.gridWidth;
        if (width != fieldplaces::kNoColumn)
            m_grid->addColumn(QString::fromUtf8(store::address::kFields[i].name), width);
    }
}

// Tab visits the commands and the search edits in this order, and starts over.
void MainWindow::orderTabs()
{
    // Tab goes New, Edit, Close, the three search edits, Delete, Export.
    QWidget *const tabOrder[] = { m_newButton, m_editButton, m_closeButton, m_searchNameEdit,
        m_searchFirstnameEdit, m_searchCityEdit, m_deleteButton, m_exportButton };
    for (size_t i = 0; i + 1 < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);
    // Closes the cycle: Tab from Export returns to New.
    setTabOrder(m_exportButton, m_newButton);
}

void MainWindow::createMenus()
{
    // menuBar() here is the row's bar, not one made by QMainWindow.
    m_recordMenu = menuBar()->addMenu(QStringLiteral("Record"));
    m_newAction = m_recordMenu->addAction(QStringLiteral("New"));
    m_editAction = m_recordMenu->addAction(QStringLiteral("Edit"));
    m_deleteAction = m_recordMenu->addAction(QStringLiteral("Delete"));
    m_importAction = m_recordMenu->addAction(QStringLiteral("Import…"));
    m_syncAction = m_recordMenu->addAction(QStringLiteral("Sync…"));
    m_syncNowAction = m_recordMenu->addAction(QStringLiteral("Sync now"));
    m_syncNowAction->setShortcut(QKeySequence(Qt::Key_F5));
    m_findAction = m_recordMenu->addAction(QStringLiteral("Find…"));
    m_findAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    m_menuSeparator = m_recordMenu->addSeparator();
    m_closeAction = m_recordMenu->addAction(QStringLiteral("Close"));
    m_exportMenu = menuBar()->addMenu(QStringLiteral("Export"));
    m_exportAction = m_exportMenu->addAction(QStringLiteral("Export data"));
    m_exportVCardAction = m_exportMenu->addAction(QStringLiteral("Export vCard…"));
    m_infoMenu = menuBar()->addMenu(QStringLiteral("Info"));
    m_aboutAction = m_infoMenu->addAction(QStringLiteral("Info"));
}

// The object names by which the tests find the window's parts, as a tool outside the program
// would.
void MainWindow::nameParts()
{
    // Every pointer must already be set when this runs.
    const std::pair<QObject *, const char *> parts[] = {
        { m_panel, "panel" },
        { m_addressGroup, "addressGroup" },
        { m_phoneGroup, "phoneGroup" },
        { m_internetGroup, "internetGroup" },
        { m_searchGroup, "searchGroup" },
        { m_searchNameLabel, "searchNameLabel" },
        { m_searchFirstnameLabel, "searchFirstnameLabel" },
        { m_searchCityLabel, "searchCityLabel" },
        { m_firstOrLabel, "firstOrLabel" },
        { m_secondOrLabel, "secondOrLabel" },
        { m_makerLinkLabel, "makerLinkLabel" },
        { m_searchNameEdit, "searchNameEdit" },
        { m_searchFirstnameEdit, "searchFirstnameEdit" },
        { m_searchCityEdit, "searchCityEdit" },
        { m_navigator, "navigator" },
        { m_newButton, "newButton" },
        { m_editButton, "editButton" },
        { m_deleteButton, "deleteButton" },
        { m_exportButton, "exportButton" },
        { m_closeButton, "closeButton" },
        { m_grid, "grid" },
        { m_recordMenu, "recordMenu" },
        { m_exportMenu, "exportMenu" },
        { m_infoMenu, "infoMenu" },
        { m_newAction, "newAction" },
        { m_editAction, "editAction" },
        { m_deleteAction, "deleteAction" },
        { m_findAction, "findAction" },
        { m_importAction, "importAction" },
        { m_menuSeparator, "menuSeparator" },
        { m_closeAction, "closeAction" },
        { m_exportAction, "exportAction" },
        { m_exportVCardAction, "exportVCardAction" },
        { m_aboutAction, "aboutAction" },
        { m_syncAction, "syncAction" },
        { m_syncNowAction, "syncNowAction" },
        { m_menuRow, "menuRow" },
        { m_importCommand, "importCommand" },
        { m_vCardExportCommand, "vCardExportCommand" },
        { m_windowSync, "windowSync" },
    };
    for (const auto &[part, name] : parts)
        part->setObjectName(QLatin1String(name));
}

QMenuBar *MainWindow::menuBar() const
{
    return m_menuRow->bar;
}

void MainWindow::connectHandlers()
{
    using F = MainWindow;
    // Each button and its menu action lead to the same member.
    connect(m_newButton, &QPushButton::clicked, this, handler(this, &F::newRecord));
    connect(m_newAction, &QAction::triggered, this, handler(this, &F::newRecord));
    connect(m_editButton, &QPushButton::clicked, this, handler(this, &F::editRecord));
    connect(m_editAction, &QAction::triggered, this, handler(this, &F::editRecord));
    connect(m_deleteButton, &QPushButton::clicked, this, handler(this, &F::deleteRecord));
    connect(m_deleteAction, &QAction::triggered, this, handler(this, &F::deleteRecord));
    connect(m_closeAction, &QAction::triggered, this, handler(this, &F::closeProgram));
    connect(m_closeButton, &QPushButton::clicked, this, handler(this, &F::closeProgram));
    connect(m_exportButton, &QPushButton::clicked, this, handler(this, &F::openExportDialog));
    connect(m_exportAction, &QAction::triggered, this, handler(this, &F::openExportDialog));
    connect(m_findAction, &QAction::triggered, this, handler(this, &F::openFind));
    connect(m_importAction, &QAction::triggered, this, handler(this, &F::importRecords));
    connect(m_exportVCardAction, &QAction::triggered, this, handler(this, &F::exportVCards));
    connect(m_syncAction, &QAction::triggered, this, handler(this, &F::openSyncDialog));
    connect(m_syncNowAction, &QAction::triggered, this, handler(this, &F::syncNow));
    connect(m_aboutAction, &QAction::triggered, this, handler(this, &F::showAbout));
    connect(
        m_fieldTexts[kEmailPlace], &bound::BoundText::clicked, this, handler(this, &F::openEmail));
    connect(m_fieldTexts[kWebsitePlace], &bound::BoundText::clicked, this,
        handler(this, &F::openWebsite));
    // textChanged also fires when the program empties an edit, so clearing a search runs that
    // edit's search too.
    connect(m_searchNameEdit, &QLineEdit::textChanged, this, handler(this, &F::searchByName));
    connect(
        m_searchFirstnameEdit, &QLineEdit::textChanged, this, handler(this, &F::searchByFirstname));
    connect(m_searchCityEdit, &QLineEdit::textChanged, this, handler(this, &F::searchByCity));
    // The filter sees each key before the edit acts on it.
    for (QLineEdit *edit : { m_searchNameEdit, m_searchFirstnameEdit, m_searchCityEdit })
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
    // Because the filter runs before the edit handles the key, the other two edits are emptied
    // first and their searches run. The typed key then changes this edit, so its search runs last
    // and leaves the table on its match. Keys such as arrows also count, but Tab and Backtab do
    // not.
    if (keyDown) {
        if (watched == m_searchNameEdit)
            platform::guarded([this] { emptySearchesButName(); });
        else if (watched == m_searchFirstnameEdit)
            platform::guarded([this] { emptySearchesButFirstname(); });
        else if (watched == m_searchCityEdit)
            platform::guarded([this] { emptySearchesButCity(); });
    } else if (watched == m_makerLinkLabel
        && (event->type() == QEvent::MouseButtonPress
            || event->type() == QEvent::MouseButtonRelease)) {
        // One click is a press and a release inside; the second press of a double click
        // arrives as a double-click event and starts nothing.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // A press only arms the flag; nothing opens until a matching release arrives.
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            m_linkPressed = true;
        } else if (event->type() == QEvent::MouseButtonRelease
            && mouse->button() == Qt::LeftButton) {
            // Example: a press on the label, a drag off it and a release outside sets click to
            // false and opens nothing, while the flag is still cleared.
            const bool click
                = m_linkPressed && m_makerLinkLabel->rect().contains(mouse->position().toPoint());
            m_linkPressed = false;
            if (click)
                platform::guarded([this] { openMakerLink(); });
        }
    }
    // Nothing is consumed here, so the edit still receives and types the key.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    // A key that clickFocusedButton takes never reaches the base class.
    if (clickFocusedButton(this, event))
        return;
    QMainWindow::keyPressEvent(event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // A show caused by the window system, such as a restore, is skipped, and m_shown makes
    // openTable run only once.
    if (event->spontaneous() || m_shown)
        return;
    m_shown = true;
    platform::guarded([this] { openTable(); });
    // The focus goes to New once the table is open.
    m_newButton->setFocus();
}

// ---------------------------------------------------------------------------------------------
// Start-up

void MainWindow::prepareTable()
{
    // The table is named but left inactive; openTable activates it after the data file is checked.
    m_table.setActive(false);
    m_table.setTableName(store::address::kTableName);
}

void MainWindow::openTable()
{
    // On the first start the user must agree, and the field-size dialog must then leave a data
    // file. Declining or a still missing file requests termination without activating the table.
    if (!dataFileExists()) {
        if (!platform::warningQuestion(QStringLiteral(
                "KalVo is running for the first time on your computer.  Now the data base "
                "files will be created.  Continue?"))) {
            platform::requestTerminate();
            return;
        }
        m_windows.fieldSizeDialog().exec();
        if (!dataFileExists()) {
            platform::requestTerminate();
            return;
        }
    }
    // The index is set before activation so the table opens in the kIndexNameFirstname order.
    m_table.setIndexName(store::address::kIndexNameFirstname);
    m_table.setActive(true);
    // Opening read only the first rows; the rest of the order and those of the three search
    // edits are read in the background once the first screen is there.
    bound::afterFirstPaint(m_grid->viewport(), [this] {
        platform::guarded([this] {
            // The table may no longer be active by the time the first paint arrives, and then
            // nothing is read ahead.
            if (!m_table.active())
                return;
            m_table.readOrdersAhead({ store::address::kIndexName, store::address::kIndexFirstname,
                store::address::kIndexCity });
            m_findRefresher = std::make_unique<store::FindRefresher>(m_table.dataFile());
        });
        // This is its own guarded call, so the sync still starts when the read-ahead block above
        // fails.
        platform::guarded([this] { m_windowSync->syncByItself(); });
    });
}

// ---------------------------------------------------------------------------------------------
// Commands

void MainWindow::newRecord()
{
    m_windows.newRecordDialog().exec();
}

void MainWindow::editRecord()
{
    // The record the dialog shows is left alone by a sync until the dialog closes.
    struct Held
    {
        WindowSync &sync;
        ~Held() { sync.release(); }
    } held { *m_windowSync };
    // Held's destructor releases the sync on every way out, including when exec or stoll throws.
    // With an empty number nothing is held, but release still runs. Example: the number "42" holds
    // record 42 until the dialog closes.
    const std::string number = m_table.fieldByName(store::address::kNumber).asString();
    if (!number.empty())
        m_windowSync->hold(std::stoll(number));
    m_windows.editRecordDialog().exec();
}

void MainWindow::openExportDialog()
{
    m_windows.exportDialog().exec();
}

void MainWindow::openFind()
{
    // The find dialog is made on first use, parented to the window and reused afterwards.
    if (!m_findDialog) {
        m_findDialog = new FindDialog(m_table, this);
        m_findDialog->setObjectName(QStringLiteral("findDialog"));
    }
    m_findDialog->exec();
}

void MainWindow::importRecords()
{
    m_importCommand->run();
}

void MainWindow::exportVCards()
{
    m_vCardExportCommand->run();
}

void MainWindow::openSyncDialog()
{
    m_windowSync->openDialog();
}

void MainWindow::syncNow()
{
    m_windowSync->syncNow();
}

void MainWindow::showAbout()
{
    m_windows.aboutDialog().exec();
}

void MainWindow::closeProgram()
{
    close();
}

void MainWindow::deleteRecord()
{
    // The record is deleted only when the user answers yes.
    if (platform::warningQuestion(QStringLiteral("Is the data record to be really deleted?")))
        m_table.deleteRecord();
}

void MainWindow::openEmail()
{
    // The address comes from the kEmailAsAsked field, not from kEmail, whose text was clicked.
    platform::openEmail(
        QString::fromStdString(m_table.fieldByName(store::address::kEmailAsAsked).asString()));
}

void MainWindow::openWebsite()
{
    platform::openWebsite(
        QString::fromStdString(m_table.fieldByName(store::address::kWebsite).asString()));
}

void MainWindow::openMakerLink()
{
    platform::openLink(platform::makerWebAddress());
}

// ---------------------------------------------------------------------------------------------
// Incremental search

void MainWindow::search(QLineEdit *edit, const char *index, const char *field)
{
    // setKey switches to the index, and the edit's text becomes the value of the indexed field.
    // For example, "Mi" in the Name edit sets kName to "Mi" under kIndexName before gotoNearest.
    m_table.setKey(index);
    m_table.fieldByName(field).setAsString(edit->text().toStdString());
    m_table.gotoNearest();
}

void MainWindow::searchByName()
{
    search(m_searchNameEdit, store::address::kIndexName, store::address::kName);
}

void MainWindow::searchByFirstname()
{
    search(m_searchFirstnameEdit, store::address::kIndexFirstname, store::address::kFirstname);
}

void MainWindow::searchByCity()
{
    search(m_searchCityEdit, store::address::kIndexCity, store::address::kCity);
}

// Emptying an edit that holds text fires its change event, and so its own search; an edit that
// is empty already fires nothing.
void MainWindow::emptySearchesButName()
{
    m_searchFirstnameEdit->setText(QString());
    m_searchCityEdit->setText(QString());
}

void MainWindow::emptySearchesButFirstname()
{
    m_searchNameEdit->setText(QString());
    m_searchCityEdit->setText(QString());
}

void MainWindow::emptySearchesButCity()
{
    m_searchNameEdit->setText(QString());
    m_searchFirstnameEdit->setText(QString());
}
