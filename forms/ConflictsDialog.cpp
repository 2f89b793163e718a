/*
 * Shows the open conflicts in a read-only five-column table and turns button clicks into calls of
 * the decide callback. setRows fills m_rows and the model in the same order, so model row i is
 * always m_rows[i], and chosenRows relies on that. The buttons are enabled by the selection and by
 * whether any row is left, and an empty setRows on a visible dialog accepts it.
 */
#include "forms/ConflictsDialog.h"

#include "datafile/AddressTable.h"
#include "forms/FixedDialog.h"
#include "platform/Application.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <set>

namespace {

// No button is a default, so Enter never clicks one through the dialog's default-button handling;
// the accessible name drops the mnemonic marker, so "&Close" is read as "Close".
QPushButton *button(QWidget *parent, const QString &caption)
{
    auto *b = new QPushButton(caption, parent);
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setAccessibleName(QString(caption).remove(u'&'));
    return b;
}

QStandardItem *cell(const QString &text)
{
    auto *item = new QStandardItem(text);
    item->setEditable(false);
    return item;
}

} // namespace

ConflictsDialog::ConflictsDialog(Decide decide, QWidget *parent)
    : QDialog(parent), m_decide(std::move(decide)), m_model(new QStandardItemModel(0, 5, this))
{
    setObjectName(QStringLiteral("conflictsDialog"));
    setWindowTitle(QStringLiteral("Conflicts"));
    setFont(platform::applicationFont());

    // makeList must come first: makeButtons connects to list's selection model, and layOut places
    // both.
    makeList();
    makeButtons();
    layOut();
    resize(640, 320);
    // With no rows and no selection yet, this disables all four deciding buttons.
    updateButtons();
}

// The conflicts as a table: a row per field, the value here beside the server's.
void ConflictsDialog::makeList()
{
    m_model->setHorizontalHeaderLabels({ QStringLiteral("No."), QStringLiteral("Record"),
        QStringLiteral("Field"), QStringLiteral("Value here"), QStringLiteral("Server's value") });
    list = new QTableView(this);
    list->setModel(m_model);
    list->setAccessibleName(QStringLiteral("Conflicts"));
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setTabKeyNavigation(false);
    list->setWordWrap(false);
    list->verticalHeader()->hide();
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 4);
    list->horizontalHeader()->setStretchLastSection(true);
    // The first four columns are as wide as sample texts; the last stretches to the window's edge.
    const QFontMetrics metrics = list->fontMetrics();
    list->setColumnWidth(0, metrics.horizontalAdvance(QStringLiteral("000000")));
    list->setColumnWidth(1, metrics.horizontalAdvance(QStringLiteral("Mustermann, Erika ")));
    list->setColumnWidth(2, metrics.horizontalAdvance(QStringLiteral("House number ")));
    list->setColumnWidth(3, metrics.horizontalAdvance(QStringLiteral("Musterstraße 1000 ")));
}

void ConflictsDialog::makeButtons()
{
    keepMineButton = button(this, QStringLiteral("Keep mine"));
    keepServersButton = button(this, QStringLiteral("Keep the server's"));
    keepAllMineButton = button(this, QStringLiteral("Keep mine for all"));
    keepAllServersButton = button(this, QStringLiteral("Keep the server's for all"));
    closeButton = button(this, QStringLiteral("&Close"));

    connect(keepMineButton, &QPushButton::clicked, this, [this] { decideRows(true, false); });
    connect(keepServersButton, &QPushButton::clicked, this, [this] { decideRows(false, false); });
    connect(keepAllMineButton, &QPushButton::clicked, this, [this] { decideRows(true, true); });
    connect(keepAllServersButton, &QPushButton::clicked, this, [this] { decideRows(false, true); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    // Any change of the selection re-enables or disables the two buttons that act on chosen rows.
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this] { updateButtons(); });
}

void ConflictsDialog::layOut()
{
    auto *chosen = new QHBoxLayout;
    chosen->addWidget(keepMineButton);
    chosen->addWidget(keepServersButton);
    chosen->addStretch();
    chosen->addWidget(keepAllMineButton);
    chosen->addWidget(keepAllServersButton);
    auto *closing = new QHBoxLayout;
    closing->addStretch();
    closing->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(list);
    layout->addLayout(chosen);
    layout->addLayout(closing);
    QWidget *const tabOrder[] = { list, keepMineButton, keepServersButton, keepAllMineButton,
        keepAllServersButton, closeButton };
    // Chains the six widgets pairwise, five calls, so Tab runs from the list through the buttons
    // in their order on screen.
    for (size_t i = 0; i + 1 < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);
}

void ConflictsDialog::setRows(std::vector<Row> rows)
{
    m_rows = std::move(rows);
    // The old model rows go first, so model row i matches m_rows[i] again after the loop.
    m_model->removeRows(0, m_model->rowCount());
    for (const Row &row : m_rows) {
        // row.field indexes store::address::kFields directly, so it must lie within that array.
        const char *caption = store::address::kFields[static_cast<size_t>(row.field)].caption;
        m_model->appendRow({ cell(QString::number(row.number)), cell(row.record),
            cell(QString::fromUtf8(caption)), cell(row.here), cell(row.server) });
    }
    if (!m_rows.empty())
        list->setCurrentIndex(m_model->index(0, 0));
    updateButtons();
    // Deciding the last rows ends the dialog with accept; a dialog not yet shown stays open with
    // an empty list.
    if (m_rows.empty() && isVisible())
        accept();
}

std::vector<ConflictsDialog::Row> ConflictsDialog::chosenRows() const
{
    // The set sorts the selected rows ascending and drops duplicates, so the result follows list
    // order: rows 3 and 1 selected give m_rows[1], then m_rows[3].
    std::set<int> chosen;
    for (const QModelIndex &index : list->selectionModel()->selectedRows())
        chosen.insert(index.row());
    std::vector<Row> rows;
    for (int row : chosen)
        rows.push_back(m_rows[static_cast<size_t>(row)]);
    return rows;
}

void ConflictsDialog::decideRows(bool keepMine, bool all)
{
    platform::guarded([&] {
        // rows is a copy, so it stays intact if the callback calls setRows and replaces m_rows;
        // with nothing to decide the callback is not called.
        const std::vector<Row> rows = all ? m_rows : chosenRows();
        if (!rows.empty())
            m_decide(rows, keepMine);
    });
}

void ConflictsDialog::updateButtons()
{
    // The two single buttons need a selection; the two "for all" buttons only need a row to be
    // left.
    const bool anyChosen = list->selectionModel()->hasSelection();
    keepMineButton->setEnabled(anyChosen);
    keepServersButton->setEnabled(anyChosen);
    keepAllMineButton->setEnabled(!m_rows.empty());
    keepAllServersButton->setEnabled(!m_rows.empty());
}

void ConflictsDialog::keyPressEvent(QKeyEvent *event)
{
    // Keys that clickFocusedButton does not take go on to QDialog, where Escape rejects like
    // Close.
    if (!clickFocusedButton(this, event))
        QDialog::keyPressEvent(event);
}
