#include "bound/BoundGrid.h"

#include "platform/Application.h"
#include "platform/Messages.h"
#include "bound/DataSource.h"
#include "bound/GridModel.h"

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
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        applyWidths();
        followTable(false);
    });
    connect(verticalHeader(), &QHeaderView::sectionClicked, this,
            [this](int row) { setCurrentIndex(m_model->index(row, std::max(0, currentIndex().column()))); });
}

void BoundGrid::setDataSource(DataSource *source)
{
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    m_model->setDataSource(source);
    if (m_source) {
        connect(m_source, &DataSource::recordMoved, this, &BoundGrid::followTable);
        connect(m_source, &DataSource::stateChanged, this, [this] { followTable(false); });
    }
    followTable(false);
}

void BoundGrid::addColumn(const QString &fieldName, int width)
{
    m_widths.push_back(width);
    m_model->addColumn(fieldName);
}

int BoundGrid::defaultColumnWidth(const QString &fieldName) const
{
    const QFontMetrics metrics(font());
    int size = 0;
    if (m_source && m_source->active())
        if (store::Field *field = m_source->dataSet()->findField(fieldName.toStdString()))
            size = field->dataType() == store::FieldType::String ? field->size() : 10;
    const int byTitle = metrics.horizontalAdvance(fieldName) + 4;
    return std::max(size * metrics.horizontalAdvance(QLatin1Char('0')) + 4, byTitle);
}

void BoundGrid::applyWidths()
{
    for (int column = 0; column < static_cast<int>(m_widths.size()); ++column) {
        const int width = m_widths[static_cast<size_t>(column)];
        setColumnWidth(column, width >= 0 ? width : defaultColumnWidth(m_model->columnField(column)));
    }
}

// Puts the view's current row on the table's current record.
void BoundGrid::followTable(bool centre)
{
    store::Table *table = m_source ? m_source->dataSet() : nullptr;
    const int row = table && table->active() ? table->currentRow() : -1;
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
    if (m_following || !current.isValid() || !m_source || !m_source->active())
        return;
    store::Table *table = m_source->dataSet();
    if (current.row() == table->currentRow())
        return;
    platform::guarded([&] { table->moveTo(current.row()); });
    if (table->currentRow() != current.row())
        followTable(false);
}

void BoundGrid::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
        store::Table *table = m_source ? m_source->dataSet() : nullptr;
        if (table && table->active() && !table->isEmpty()) {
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
    // Tab and Shift+Tab move from column to column and row to row, never out of the grid.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) && m_model->rowCount() > 0) {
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
    QTableView::keyPressEvent(event);
}

} // namespace bound
