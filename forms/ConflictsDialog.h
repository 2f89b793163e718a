#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QKeyEvent;
class QPushButton;
class QStandardItemModel;
class QTableView;

// "Conflicts": every field that was changed differently here and on the server, one row each
// (the record, the field, the value here, the server's value). "Keep mine" and "Keep the
// server's" decide the chosen rows, the two "for all" buttons every row; what is decided is
// handed to decide, whose caller stores and syncs it and then shows the rows still open.
class ConflictsDialog : public QDialog
{
    Q_OBJECT
public:
    struct Row
    {
        std::int64_t number = 0;
        int field = 0; // the field's place in store::address::kFields
        QString record; // how the record names itself
        QString here;
        QString server;
    };
    using Decide = std::function<void(const std::vector<Row> &rows, bool keepMine)>;

    ConflictsDialog(Decide decide, QWidget *parent);

    // The rows to show; the dialog closes itself when none is left.
    void setRows(std::vector<Row> rows);
    const std::vector<Row> &rows() const { return m_rows; }
    // The rows chosen in the list, in list order.
    std::vector<Row> chosenRows() const;

    QTableView *list = nullptr;
    QPushButton *keepMineButton = nullptr, *keepServersButton = nullptr,
                *keepAllMineButton = nullptr, *keepAllServersButton = nullptr,
                *closeButton = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void makeList();
    void makeButtons();
    void layOut();
    void decideRows(bool keepMine, bool all);
    void updateButtons();

    Decide m_decide;
    QStandardItemModel *m_model;
    std::vector<Row> m_rows;
};
