#include "forms/FindDialog.h"

#include "base/Errors.h"
#include "datafile/AddressTable.h"
#include "find/Finder.h"
#include "forms/FieldPlaces.h"
#include "platform/Application.h"
#include "table/Table.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

// The rows that the list shows, each its texts by column; the first is the record's number.
// A model of plain rows, so that a keystroke costs a reset and the rows on screen, not an item
// object per cell.
class FoundRecords : public QAbstractTableModel
{
public:
    FoundRecords(QStringList titles, QObject *parent)
        : QAbstractTableModel(parent), m_titles(std::move(titles))
    { }

    void setRows(std::vector<QStringList> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }

    qint64 number(int row) const
    {
        return m_rows.at(static_cast<size_t>(row)).front().toLongLong();
    }

    int rowCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }

    int columnCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_titles.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
            return {};
        return m_rows.at(static_cast<size_t>(index.row())).at(index.column());
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
            || section >= m_titles.size())
            return {};
        return m_titles.at(section);
    }

private:
    QStringList m_titles;
    std::vector<QStringList> m_rows;
};

namespace {

// The finder stops soon after the flag is set, for as long as the scope lasts: the flag is one
// search's, and the next search sets its own.
class CancelScope
{
public:
    CancelScope(store::Finder &finder, const std::atomic<bool> &flag) : m_finder(finder)
    {
        m_finder.cancelWhen(&flag);
    }
    ~CancelScope() { m_finder.cancelWhen(nullptr); }
    CancelScope(const CancelScope &) = delete;
    CancelScope &operator=(const CancelScope &) = delete;

private:
    store::Finder &m_finder;
};

} // namespace

FindDialog::FindDialog(store::Table &table, QWidget *parent) : QDialog(parent), m_table(table)
{
    setWindowTitle(QStringLiteral("Find"));
    resize(640, 420);

    m_findEdit = new QLineEdit(this);
    m_findEdit->setObjectName(QStringLiteral("findEdit"));
    m_findEdit->setAccessibleName(QStringLiteral("Find"));
    m_resultList = new QTreeView(this);
    m_resultList->setObjectName(QStringLiteral("resultList"));
    m_resultList->setAccessibleName(QStringLiteral("Matching records"));
    m_resultList->setRootIsDecorated(false);
    m_resultList->setUniformRowHeights(true);
    m_resultList->setAllColumnsShowFocus(true);
    m_resultList->setSelectionMode(QAbstractItemView::SingleSelection);

    m_countLabel = new QLabel(this);
    m_countLabel->setObjectName(QStringLiteral("countLabel"));
    m_countLabel->setTextFormat(Qt::PlainText);

    // The grid's columns at the grid's widths: the number, then the fields it shows. Widths
    // measured from the contents would be measured anew from all rows at every keystroke.
    std::vector<int> widths { kNumberWidth };
    m_columns.push_back(store::address::kNumber);
    for (size_t i = 0; i < store::address::kFields.size(); ++i)
        if (const int width = fieldplaces::kFieldPlaces[i].mainWindow.gridWidth;
            width != fieldplaces::kNoColumn) {
            m_columns.push_back(store::address::kFields[i].name);
            widths.push_back(width);
        }
    QStringList titles;
    for (const char *name : m_columns)
        titles << QString::fromUtf8(name);
    m_found = new FoundRecords(titles, this);
    m_resultList->setModel(m_found);
    for (size_t i = 0; i < widths.size(); ++i)
        m_resultList->setColumnWidth(static_cast<int>(i), widths[i]);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_findEdit);
    layout->addWidget(m_resultList);
    layout->addWidget(m_countLabel);
    setTabOrder(m_findEdit, m_resultList);

    using F = FindDialog;
    connect(m_findEdit, &QLineEdit::textChanged, this, platform::handler(this, &F::findText));
    connect(m_findEdit, &QLineEdit::returnPressed, this, platform::handler(this, &F::choose));
    // Enter in the list activates an item; a double click does only in some styles.
    connect(m_resultList, &QTreeView::activated, this, platform::handler(this, &F::choose));
    connect(m_resultList, &QTreeView::doubleClicked, this, platform::handler(this, &F::choose));
    m_findEdit->installEventFilter(this);
}

FindDialog::~FindDialog()
{
    stopSearching();
}

int FindDialog::exec()
{
    platform::guarded([this] {
        m_fieldNos.clear();
        for (const char *name : m_columns)
            m_fieldNos.push_back(static_cast<size_t>(m_table.fieldByName(name).fieldNo()));
        m_numberField = m_fieldNos.front();
        m_finder = std::make_unique<store::Finder>(
            m_table.dataFile(), store::address::kIndexNameFirstname);
        m_findEdit->selectAll();
        m_findEdit->setFocus();
        findText();
    });
    const int result = m_finder ? QDialog::exec() : QDialog::Rejected;
    stopSearching();
    m_finder.reset();
    return result;
}

// Up and Down in the edit move through the list, so that the keyboard never has to leave it.
bool FindDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_findEdit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up || key == Qt::Key_PageDown
            || key == Qt::Key_PageUp) {
            QKeyEvent copy(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(m_resultList, &copy);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// One text as the search thread finds it. The keystroke waits for its list a while; what comes
// after the keystroke stopped waiting (handedOver) reaches the dialog through the event loop.
struct FindDialog::Search
{
    int generation = 0;
    std::string text;
    std::mutex mutex;
    std::condition_variable done;
    bool found = false; // rows and total, or error, are there for the waiting keystroke
    bool handedOver = false;
    std::vector<QStringList> rows;
    std::int64_t total = 0;
    std::optional<std::string> error;

    // Hands a result to the keystroke while it waits; true when it no longer does.
    template<class Give> bool handOver(const Give &give)
    {
        std::lock_guard lock(mutex);
        if (!handedOver) {
            give();
            found = true;
            done.notify_one();
        }
        return handedOver;
    }
};

void FindDialog::findText()
{
    if (!m_finder)
        return;
    stopSearching();
    auto current = std::make_shared<Search>();
    current->generation = ++m_generation;
    current->text = m_findEdit->text().toStdString();
    m_searching.start(
        [this, current](const platform::LatestJob::Control &control) { search(current, control); });
    std::unique_lock lock(current->mutex);
    if (!current->done.wait_for(
            lock, std::chrono::milliseconds(kListWaitMs), [&] { return current->found; })) {
        current->handedOver = true;
        lock.unlock();
        m_found->setRows({});
        m_countLabel->setText(QStringLiteral("Searching…"));
        return;
    }
    const int generation = current->generation;
    const std::int64_t total = current->total;
    std::vector<QStringList> rows = std::move(current->rows);
    const std::optional<std::string> error = current->error;
    lock.unlock();
    if (error)
        return showError(generation, *error);
    showRows(generation, std::move(rows));
    if (total != store::Finder::kUncounted) {
        showCount(generation, total);
        return;
    }
    QTimer::singleShot(kCountingShownAfterMs, this, [this, generation] {
        if (generation == m_generation && m_counted != generation)
            m_countLabel->setText(QStringLiteral("Counting…"));
    });
}

// On the worker: the first matches of the text, then, where more match than the list shows,
// the count of all; stopped when a newer text or the dialog's closing asks it to.
void FindDialog::search(
    const std::shared_ptr<Search> &current, const platform::LatestJob::Control &control)
{
    const int generation = current->generation;
    const CancelScope cancel(*m_finder, control.stopFlag());
    try {
        std::vector<QStringList> rows;
        const std::int64_t total
            = m_finder->first(current->text, kShown, [&](const std::vector<std::string> &values) {
                  QStringList texts;
                  for (size_t no : m_fieldNos)
                      texts << QString::fromStdString(values.at(no));
                  rows.push_back(std::move(texts));
              });
        if (current->handOver([&] {
                current->rows = std::move(rows);
                current->total = total;
            }))
            QMetaObject::invokeMethod(
                this,
                [this, generation, rows = std::move(rows), total]() mutable {
                    showRows(generation, std::move(rows));
                    if (total != store::Finder::kUncounted)
                        showCount(generation, total);
                    else if (generation == m_generation && m_counted != generation)
                        m_countLabel->setText(QStringLiteral("Counting…"));
                },
                Qt::QueuedConnection);
        if (total == store::Finder::kUncounted) {
            const std::int64_t all = m_finder->count(current->text);
            QMetaObject::invokeMethod(
                this, [this, generation, all] { showCount(generation, all); },
                Qt::QueuedConnection);
        }
    } catch (const std::exception &e) {
        if (control.stopRequested())
            return;
        const std::string message = e.what();
        if (current->handOver([&] { current->error = message; }))
            QMetaObject::invokeMethod(
                this, [this, generation, message] { showError(generation, message); },
                Qt::QueuedConnection);
    }
}

void FindDialog::stopSearching()
{
    m_searching.stop();
}

void FindDialog::showRows(int generation, std::vector<QStringList> rows)
{
    if (generation != m_generation)
        return;
    const bool any = !rows.empty();
    m_found->setRows(std::move(rows));
    if (any)
        m_resultList->setCurrentIndex(m_found->index(0, 0));
    m_listed = generation;
    emit listed();
}

void FindDialog::showCount(int generation, std::int64_t total)
{
    if (generation != m_generation)
        return;
    m_counted = generation;
    m_countLabel->setText(QStringLiteral("%1 records").arg(total));
}

void FindDialog::showError(int generation, const std::string &message)
{
    if (generation != m_generation)
        return;
    m_countLabel->clear();
    platform::guarded([&] { throw base::Error(message); });
}

void FindDialog::choose()
{
    const QModelIndex current = m_resultList->currentIndex();
    if (!current.isValid() || !isVisible()) // a double click can activate as well
        return;
    moveTable(m_found->number(current.row()));
    accept();
}

// The record becomes current in the table's order; a record past the rows read so far makes
// the order whole, one that the table does not know yet (another program added it) re-reads it.
void FindDialog::moveTable(qint64 number)
{
    int row = m_table.rowOf(number);
    if (row < 0 && m_table.rowCount() > 0) {
        m_table.recordAt(m_table.rowCount() - 1);
        row = m_table.rowOf(number);
    }
    if (row < 0) {
        m_table.refresh();
        row = m_table.rowOf(number);
    }
    if (row >= 0)
        m_table.moveTo(row);
}
