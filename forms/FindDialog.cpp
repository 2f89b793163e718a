#include "forms/FindDialog.h"

#include "base/Errors.h"
#include "forms/FieldPlaces.h"
#include "platform/Application.h"
#include "store/AddressTable.h"
#include "store/Finder.h"
#include "store/Table.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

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

FindDialog::FindDialog(store::Table &table, QWidget *parent) : QDialog(parent), m_table(table)
{
    setWindowTitle(QStringLiteral("Find"));
    resize(640, 420);

    findEdit = new QLineEdit(this);
    findEdit->setAccessibleName(QStringLiteral("Find"));
    resultList = new QTreeView(this);
    resultList->setAccessibleName(QStringLiteral("Matching records"));
    resultList->setRootIsDecorated(false);
    resultList->setUniformRowHeights(true);
    resultList->setAllColumnsShowFocus(true);
    resultList->setSelectionMode(QAbstractItemView::SingleSelection);

    countLabel = new QLabel(this);
    countLabel->setTextFormat(Qt::PlainText);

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
    resultList->setModel(m_found);
    for (size_t i = 0; i < widths.size(); ++i)
        resultList->setColumnWidth(static_cast<int>(i), widths[i]);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(findEdit);
    layout->addWidget(resultList);
    layout->addWidget(countLabel);
    setTabOrder(findEdit, resultList);

    using F = FindDialog;
    connect(findEdit, &QLineEdit::textChanged, this, platform::handler(this, &F::findText));
    connect(findEdit, &QLineEdit::returnPressed, this, platform::handler(this, &F::choose));
    // Enter in the list activates an item; a double click does only in some styles.
    connect(resultList, &QTreeView::activated, this, platform::handler(this, &F::choose));
    connect(resultList, &QTreeView::doubleClicked, this, platform::handler(this, &F::choose));
    findEdit->installEventFilter(this);
}

FindDialog::~FindDialog()
{
    stopCounting();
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
        m_counter = std::make_unique<store::Finder>(
            m_table.dataFile(), store::address::kIndexNameFirstname);
        m_counter->cancelWhen(&m_stopCounting);
        findEdit->selectAll();
        findEdit->setFocus();
        findText();
    });
    const int result = m_finder ? QDialog::exec() : QDialog::Rejected;
    stopCounting();
    m_counter.reset();
    m_finder.reset();
    return result;
}

// Up and Down in the edit move through the list, so that the keyboard never has to leave it.
bool FindDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == findEdit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up || key == Qt::Key_PageDown
            || key == Qt::Key_PageUp) {
            QKeyEvent copy(QEvent::KeyPress, key, Qt::NoModifier);
            QCoreApplication::sendEvent(resultList, &copy);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FindDialog::findText()
{
    if (!m_finder)
        return;
    stopCounting();
    ++m_generation;
    std::vector<QStringList> rows;
    const std::string text = findEdit->text().toStdString();
    const std::int64_t total
        = m_finder->first(text, kShown, [&](const std::vector<std::string> &values) {
              QStringList texts;
              for (size_t no : m_fieldNos)
                  texts << QString::fromStdString(values.at(no));
              rows.push_back(std::move(texts));
          });
    const bool any = !rows.empty();
    m_found->setRows(std::move(rows));
    if (any)
        resultList->setCurrentIndex(m_found->index(0, 0));
    if (total == store::Finder::kUncounted)
        startCounting(text);
    else
        showCount(m_generation, total);
}

void FindDialog::showCount(int generation, std::int64_t total)
{
    if (generation != m_generation)
        return;
    m_counted = generation;
    countLabel->setText(QStringLiteral("%1 records").arg(total));
}

// Counts the matches of text on a thread of its own; the count reaches the label through the
// event loop, unless another text was typed meanwhile.
void FindDialog::startCounting(const std::string &text)
{
    const int generation = m_generation;
    QTimer::singleShot(kCountingShownAfterMs, this, [this, generation] {
        if (generation == m_generation && m_counted != generation)
            countLabel->setText(QStringLiteral("Counting…"));
    });
    m_counting = std::thread([this, text, generation] {
        try {
            const std::int64_t total = m_counter->count(text);
            QMetaObject::invokeMethod(
                this, [this, generation, total] { showCount(generation, total); },
                Qt::QueuedConnection);
        } catch (const std::exception &e) {
            if (m_stopCounting)
                return;
            const std::string message = e.what();
            QMetaObject::invokeMethod(
                this,
                [this, generation, message] {
                    if (generation == m_generation) {
                        countLabel->clear();
                        platform::guarded([&] { throw base::Error(message); });
                    }
                },
                Qt::QueuedConnection);
        }
    });
}

void FindDialog::stopCounting()
{
    if (!m_counting.joinable())
        return;
    m_stopCounting = true;
    m_counting.join();
    m_stopCounting = false;
}

void FindDialog::choose()
{
    const QModelIndex current = resultList->currentIndex();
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
