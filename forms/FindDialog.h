#pragma once

#include "platform/LatestJob.h"

#include <QDialog>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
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
// current one and closes the dialog; Escape closes it. Each text is found on the dialog's
// worker, the newest winning: the next key cancels the search that runs, and only the newest
// text's list and count are shown. The keystroke waits a frame for the list; a list that takes
// longer (a rare text while the find text is still being built at millions of records) follows
// when it is there ("Searching…" meanwhile), so that typing never waits for it. Where more
// records match than the list shows, the same search counts them afterwards ("Counting…" is
// shown when that takes longer than a blink).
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
    // How long a keystroke waits for its list before it leaves the list to come later.
    static constexpr int kListWaitMs = 16;

    // Shows the dialog modally on the table's file, with the last text found anew.
    int exec() override;
    // Whether the list of the text in the edit is still to come.
    bool searching() const { return m_listed != m_generation; }

signals:
    // The list of the text in the edit is shown.
    void listed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Search;
    void findText();
    void search(const std::shared_ptr<Search> &search, const platform::LatestJob::Control &control);
    void stopSearching();
    void showRows(int generation, std::vector<QStringList> rows);
    void showCount(int generation, std::int64_t total);
    void showError(int generation, const std::string &message);
    void choose();
    void moveTable(qint64 number);

    store::Table &m_table;
    // Named "findEdit", "resultList" and "countLabel", by which the tests find them.
    QLineEdit *m_findEdit = nullptr;
    QTreeView *m_resultList = nullptr; // over a model of the rows shown (text, one per column)
    QLabel *m_countLabel = nullptr;
    FoundRecords *m_found = nullptr;
    std::unique_ptr<store::Finder> m_finder; // used by m_searching's work only
    platform::LatestJob m_searching;
    int m_generation = 0; // of the text in the edit
    int m_listed = 0; // of the text whose list is shown
    int m_counted = 0; // of the text whose count the label shows
    std::vector<const char *> m_columns; // the field shown in each column
    std::vector<size_t> m_fieldNos; // their numbers in the open table
    size_t m_numberField = 0;
};
