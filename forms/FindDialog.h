#pragma once

#include <QDialog>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QTreeWidget;

namespace store {
class Finder;
class Table;
} // namespace store

// "Find": one edit and the records of which any field contains its text, ignoring case and
// accents, found anew at every keystroke: the grid's columns, in name order, the first 200, and
// how many there are in all. Enter or a double click makes the chosen record the table's
// current one and closes the dialog; Escape closes it.
class FindDialog : public QDialog
{
    Q_OBJECT
public:
    FindDialog(store::Table &table, QWidget *parent);
    ~FindDialog() override;

    // How many records the list shows at most.
    static constexpr int kShown = 200;

    QLineEdit *findEdit = nullptr;
    QTreeWidget *resultList = nullptr;
    QLabel *countLabel = nullptr;

    // Shows the dialog modally on the table's file, with the last text found anew.
    int exec() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void findText();
    void choose();
    void moveTable(qint64 number);

    store::Table &m_table;
    std::unique_ptr<store::Finder> m_finder;
    std::vector<const char *> m_columns; // the field shown in each column
    std::vector<size_t> m_fieldNos; // their numbers in the open table
    size_t m_numberField = 0;
};
