#include "bound/BoundGrid.h"

#include "bound/DataSource.h"
#include "bound/GridModel.h"
#include "platform/Application.h"
#include "platform/Messages.h"
#include "store/Table.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace bound {

BoundGrid::BoundGrid(QWidget *parent) : QTableView(parent), m_model(new GridModel(this))
{
    setModel(m_model);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTabKeyNavigation(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Rows of one height let the view place any of a million rows without measuring them.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setFixedWidth(14);
    verticalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionsClickable(true);
    // A reset of the model resets the header too: the widths and the order of the columns are
    // taken before and put back after it.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { saveColumns(); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        restoreColumns();
        followTable(false);
    });
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
        [this](int logical, int, int newSize) {
            if (!m_placingColumns && logical >= 0 && logical < static_cast<int>(m_columns.size()))
                m_columns[static_cast<size_t>(logical)].userWidth = newSize;
        });
    connect(verticalHeader(), &QHeaderView::sectionClicked, this,
            [this](int row) { setCurrentIndex(m_model->index(row, std::max(0, currentIndex().column()))); });
}

void BoundGrid::setDataSource(DataSource *source)
{
    m_model->setDataSource(source);
    SourceEvents events;
    events.recordMoved = [this](bool centre) { followTable(centre); };
    events.stateChanged = [this] { followTable(false); };
    m_link.setDataSource(source, events);
    followTable(false);
}

void BoundGrid::addColumn(const QString &fieldName, int width)
{
    saveColumns();
    m_columns.push_back({ width, {} });
    m_model->addColumn(fieldName);
}

int BoundGrid::defaultColumnWidth(const QString &fieldName) const
{
    const QFontMetrics metrics(font());
    int size = 0;
    if (store::Table *table = m_link.activeTable())
        if (store::Field *field = table->findField(fieldName.toStdString()))
            size = field->dataType() == store::FieldType::String ? field->size() : 10;
    const int byTitle = metrics.horizontalAdvance(fieldName) + 4;
    return std::max(size * metrics.horizontalAdvance(QLatin1Char('0')) + 4, byTitle);
}

void BoundGrid::saveColumns()
{
    QHeaderView *header = horizontalHeader();
    if (header->count() == 0)
        return;
    m_visualOrder.clear();
    for (int visual = 0; visual < header->count(); ++visual)
        m_visualOrder.push_back(header->logicalIndex(visual));
}

// Design widths, or the width the user gave; a column of default width follows the field's size
// until the user sets one.
void BoundGrid::restoreColumns()
{
    m_placingColumns = true;
    QHeaderView *header = horizontalHeader();
    for (int column = 0; column < static_cast<int>(m_columns.size()); ++column) {
        const Column &c = m_columns[static_cast<size_t>(column)];
        const int width = c.userWidth ? *c.userWidth
            : c.designWidth >= 0      ? c.designWidth
                                      : defaultColumnWidth(m_model->columnField(column));
        setColumnWidth(column, width);
    }
    for (int visual = 0; visual < static_cast<int>(m_visualOrder.size()); ++visual) {
        const int logical = m_visualOrder[static_cast<size_t>(visual)];
        if (logical < header->count() && header->visualIndex(logical) != visual)
            header->moveSection(header->visualIndex(logical), visual);
    }
    m_placingColumns = false;
}

// Puts the view's current row on the table's current record.
void BoundGrid::followTable(bool centre)
{
    store::Table *table = m_link.activeTable();
    const int row = table ? table->currentRow() : -1;
    if (m_markedRow >= 0 && m_markedRow < m_model->rowCount())
        emit m_model->headerDataChanged(Qt::Vertical, m_markedRow, m_markedRow);
    m_markedRow = row;
    m_following = true;
    if (row < 0 || row >= m_model->rowCount()) {
        selectionModel()->clear();
    } else {
        const int column = std::max(0, currentIndex().column());
        const QModelIndex index = m_model->index(row, column);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect
                                                         | QItemSelectionModel::Rows);
        scrollTo(index, centre ? QAbstractItemView::PositionAtCenter
                               : QAbstractItemView::EnsureVisible);
        emit m_model->headerDataChanged(Qt::Vertical, row, row);
    }
    m_following = false;
}

void BoundGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    store::Table *table = m_link.activeTable();
    if (m_following || !current.isValid() || !table)
        return;
    if (current.row() == table->currentRow())
        return;
    platform::guarded([&] { table->moveTo(current.row()); });
    if (table->currentRow() != current.row())
        followTable(false);
}

void BoundGrid::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
        store::Table *table = m_link.activeTable();
        if (table && !table->isEmpty()) {
            platform::guarded([&] {
                if (platform::confirmDelete())
                    table->deleteRecord();
            });
        }
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Insert) {
        event->accept();
        return;
    }
    // Tab and Shift+Tab move from column to column and row to row, never out of the grid, not
    // even when it has no rows.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)
        && m_model->rowCount() == 0) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        QModelIndex index = currentIndex();
        int row = std::max(0, index.row());
        int column = index.isValid() ? index.column() : 0;
        const int columns = m_model->columnCount();
        column += back ? -1 : 1;
        if (column >= columns) {
            column = 0;
            row = std::min(row + 1, m_model->rowCount() - 1);
        } else if (column < 0) {
            column = columns - 1;
            row = std::max(row - 1, 0);
        }
        setCurrentIndex(m_model->index(row, column));
        event->accept();
        return;
    }
    // A key that types a character moves nothing and reads nothing.
    if (!event->text().isEmpty() && event->text().at(0).isPrint()
        && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void BoundGrid::keyboardSearch(const QString &) { }

} // namespace bound
