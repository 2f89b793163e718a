#include "bound/BoundGrid.h"

#include "bound/DataSource.h"
#include "bound/GridModel.h"
#include "platform/Application.h"
#include "platform/Messages.h"
#include "table/Table.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>

namespace bound {

namespace {
// How soon an order read in the background replaces the estimated places of the rows.
const int kOrderWatchMs = 50;
} // namespace

BoundGrid::BoundGrid(QWidget *parent)
    : QTableView(parent), m_model(new GridModel(this)), m_recordBar(new QScrollBar(Qt::Vertical))
{
    setModel(m_model);
    createRecordBar();
    setUpView();
    followModel();
    watchReadOrder();
}

void BoundGrid::createRecordBar()
{
    // The view's own vertical scroll bar would only span the model's window: it stays hidden
    // (and at 0) in its place, where the record scroll bar is shown instead, so that the frame,
    // the corner and the horizontal scroll bar are laid out as for any table view.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->hide();
    addScrollBarWidget(m_recordBar, Qt::AlignTop);
    m_recordBar->setSingleStep(1);
    m_recordBar->setRange(0, 0);
    connect(m_recordBar, &QScrollBar::valueChanged, this, [this](int top) { placeWindow(top); });
    // What the view scrolls by itself (dragging past the last row) moves the window instead.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value == 0)
            return;
        verticalScrollBar()->setValue(0);
        placeWindow(m_model->top() + value);
    });
}

// Rows selected whole, no editing in place, the columns movable, the rows of one height.
void BoundGrid::setUpView()
{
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
}

void BoundGrid::followModel()
{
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
    connect(m_model, &GridModel::markersChanged, this, &BoundGrid::repaintMarkers);
    connect(verticalHeader(), &QHeaderView::sectionClicked, this,
        [this](int row) { setCurrentIndex(m_model->index(row, m_column)); });
}

void BoundGrid::watchReadOrder()
{
    // While the rows' places are estimated (see Table::rowsEstimated), the order is taken over
    // as soon as the background has read it; the engine hands it over only when asked.
    m_orderWatch.setInterval(kOrderWatchMs);
    connect(&m_orderWatch, &QTimer::timeout, this, [this] {
        store::Table *table = m_link.activeTable();
        if (!table || !table->rowsEstimated()) {
            m_orderWatch.stop();
            return;
        }
        readGuarded([&] { table->takeReadOrder(); });
    });
}

void BoundGrid::setDataSource(DataSource *source)
{
    m_model->setDataSource(source);
    SourceEvents events;
    events.recordMoved = [this](bool centre) { followTable(centre); };
    events.stateChanged = [this] { followTable(false); };
    m_link.setDataSource(source, events);
    // The records on screen stay where they are when the rows turn out to lie elsewhere; only
    // the scroll bar moves to their true place. (Disconnected with the rest by the link.)
    if (source)
        connect(source, &DataSource::rowsShifted, this,
            [this](int by) { placeWindow(m_model->top() + by); });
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

// Brings the table's current record on screen and marks it.
void BoundGrid::followTable(bool centre)
{
    store::Table *table = m_link.activeTable();
    const int row = table ? table->currentRow() : -1;
    placeWindow(row >= 0 ? topShowing(row, centre) : m_model->top());
    if (table && table->rowsEstimated() && !m_orderWatch.isActive())
        m_orderWatch.start();
}

int BoundGrid::pageRows() const
{
    return std::max(1, viewport()->height() / std::max(1, verticalHeader()->defaultSectionSize()));
}

int BoundGrid::screenRows() const
{
    const int rowHeight = std::max(1, verticalHeader()->defaultSectionSize());
    return std::max(1, (viewport()->height() + rowHeight - 1) / rowHeight);
}

int BoundGrid::topShowing(int position, bool centre) const
{
    const int rows = pageRows();
    const int top = m_model->top();
    if (centre)
        return position - rows / 2;
    if (position < top)
        return position;
    if (position >= top + rows)
        return position - rows + 1;
    return top;
}

void BoundGrid::placeWindow(int top)
{
    const int rows = pageRows();
    const int count = m_model->recordCount();
    const int last = std::max(0, count - rows);
    top = std::clamp(top, 0, last);
    // One row more than fit whole: the row cut off at the bottom is shown too.
    m_model->setWindow(top, rows + 1);
    {
        const QSignalBlocker blocker(m_recordBar);
        m_recordBar->setRange(0, last);
        m_recordBar->setPageStep(rows);
        m_recordBar->setValue(top);
    }
    markCurrent();
    // Shown only when not every record fits, as the view's own scroll bar would be.
    const Qt::ScrollBarPolicy policy
        = count > rows ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (!m_placingBar && verticalScrollBarPolicy() != policy) {
        m_placingBar = true;
        setVerticalScrollBarPolicy(policy); // may resize the viewport, which places again
        m_placingBar = false;
    }
}

// Selects the current record's row when it is in the window; the marker follows it.
void BoundGrid::markCurrent()
{
    store::Table *table = m_link.activeTable();
    const int row = m_model->rowOfRecord(table ? table->currentRow() : -1);
    m_following = true;
    if (row < 0) {
        selectionModel()->clear();
    } else {
        const int column = std::clamp(m_column, 0, std::max(0, m_model->columnCount() - 1));
        selectionModel()->setCurrentIndex(m_model->index(row, column),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    m_following = false;
    if (m_model->rowCount() > 0)
        repaintMarkers(0, m_model->rowCount() - 1);
}

void BoundGrid::repaintMarkers(int first, int last)
{
    QHeaderView *header = verticalHeader();
    const int top = header->sectionViewportPosition(first);
    const int end = header->sectionViewportPosition(last);
    // Rows the header has not laid out yet: it paints them whole once it has.
    if (first > last || top < 0 || end < 0) {
        header->viewport()->update();
        return;
    }
    const int bottom = end + header->sectionSize(last);
    header->viewport()->update(0, top, header->viewport()->width(), bottom - top);
}

// Makes the record at position current, in that column, bringing it on screen first.
void BoundGrid::goToRecord(int position, int column)
{
    placeWindow(topShowing(position, false));
    const int row = m_model->rowOfRecord(position);
    if (row >= 0)
        setCurrentIndex(m_model->index(row, column));
}

void BoundGrid::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != m_model)
        return;
    if (!m_following) {
        const int position = m_model->top() + index.row();
        const int rows = pageRows();
        switch (hint) {
        case PositionAtTop:
            placeWindow(position);
            break;
        case PositionAtBottom:
            placeWindow(position - rows + 1);
            break;
        default:
            placeWindow(topShowing(position, hint == PositionAtCenter));
        }
    }
    // The view scrolls sideways only; row 0 of the window is always at the top.
    if (m_model->rowCount() > 0)
        QTableView::scrollTo(m_model->index(0, index.column()), hint);
}

void BoundGrid::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    placeWindow(m_model->top());
}

void BoundGrid::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    if (std::abs(delta.x()) > std::abs(delta.y())) {
        QTableView::wheelEvent(event);
        return;
    }
    QCoreApplication::sendEvent(m_recordBar, event);
}

QModelIndex BoundGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    store::Table *table = m_link.activeTable();
    const int count = m_model->recordCount();
    if (!table || count == 0)
        return {};
    const int current = std::max(0, table->currentRow());
    int target = current;
    switch (action) {
    case MoveUp:
        target = current - 1;
        break;
    case MoveDown:
        target = current + 1;
        break;
    // A page is the screen's height, the row cut off at the bottom included.
    case MovePageUp:
        target = current - screenRows();
        break;
    case MovePageDown:
        target = current + screenRows();
        break;
    case MoveHome:
    case MoveEnd: {
        // The first or last column; with Ctrl, of the first or last record.
        if (modifiers & Qt::ControlModifier)
            target = action == MoveHome ? 0 : count - 1;
        placeWindow(topShowing(target, false));
        const QHeaderView *header = horizontalHeader();
        const int column
            = header->logicalIndex(action == MoveHome ? 0 : std::max(0, header->count() - 1));
        return m_model->index(m_model->rowOfRecord(target), std::max(0, column));
    }
    case MoveNext:
    case MovePrevious:
        // Tab is handled as a key; what asks for these (focus coming in) moves nothing.
        return {};
    default:
        // Sideways within the current record's row.
        placeWindow(topShowing(current, false));
        return QTableView::moveCursor(action, modifiers);
    }
    target = std::clamp(target, 0, count - 1);
    placeWindow(topShowing(target, false));
    return m_model->index(
        m_model->rowOfRecord(target), std::clamp(m_column, 0, m_model->columnCount() - 1));
}

void BoundGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // Before the view scrolls to it, which marks the current record in its column.
    if (current.isValid())
        m_column = current.column();
    QTableView::currentChanged(current, previous);
    store::Table *table = m_link.activeTable();
    if (m_following || !current.isValid() || !table)
        return;
    const int position = m_model->top() + current.row();
    if (position == table->currentRow())
        return;
    platform::guarded([&] { table->moveTo(position); });
    if (table->currentRow() != position)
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
        const bool back
            = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        store::Table *table = m_link.activeTable();
        int row = std::max(0, table ? table->currentRow() : 0);
        int column = currentIndex().isValid() ? currentIndex().column() : m_column;
        const int columns = m_model->columnCount();
        column += back ? -1 : 1;
        if (column >= columns) {
            column = 0;
            row = std::min(row + 1, m_model->recordCount() - 1);
        } else if (column < 0) {
            column = columns - 1;
            row = std::max(row - 1, 0);
        }
        goToRecord(row, column);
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
