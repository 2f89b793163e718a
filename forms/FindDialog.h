#pragma once

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QLineEdit;
class QTreeView;
class FoundRecords;

namespace store {
class Finder;
class Table;
} // namespace store

// "Find": one edit and the records of which any field contains its text, ignoring case and
// accents, found anew at every keystroke: the grid's columns, in name order, the first 200, and
// how many there are in all. Enter or a double click makes the chosen record the table's
// current one and closes the dialog; Escape closes it. The list comes at once; where more
// records match than it shows, they are counted on a thread of their own, so that typing never
// waits for the count ("Counting…" is shown when it takes longer than a blink).
class FindDialog : public QDialog
{
    Q_OBJECT
public:
    FindDialog(store::Table &table, QWidget *parent);
    ~FindDialog() override;

    // How many records the list shows at most.
    static constexpr int kShown = 200;
    // The width of the number's column, as the grid's.
    static constexpr int kNumberWidth = 47;
    // How long a count may take before the label says that it is counting.
    static constexpr int kCountingShownAfterMs = 100;

    QLineEdit *findEdit = nullptr;
    QTreeView *resultList = nullptr; // over a model of the rows shown (text, one per column)
    QLabel *countLabel = nullptr;

    // Shows the dialog modally on the table's file, with the last text found anew.
    int exec() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void findText();
    void startCounting(const std::string &text);
    void stopCounting();
    void showCount(int generation, std::int64_t total);
    void choose();
    void moveTable(qint64 number);

    store::Table &m_table;
    FoundRecords *m_found = nullptr;
    std::unique_ptr<store::Finder> m_finder;
    std::unique_ptr<store::Finder> m_counter; // on a connection of its own, for m_counting
    std::thread m_counting;
    std::atomic<bool> m_stopCounting { false };
    int m_generation = 0; // of the text the list shows
    int m_counted = 0; // of the text whose count the label shows
    std::vector<const char *> m_columns; // the field shown in each column
    std::vector<size_t> m_fieldNos; // their numbers in the open table
    size_t m_numberField = 0;
};
