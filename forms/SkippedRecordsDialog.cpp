/*
 * A table dialog that lists skipped records, each with its place and reason. The constructor moves
 * the entries into a read-only model that the view owns, so rows are only drawn when they come
 * into view. Closing with "&Close" accepts the dialog. Key presses go first to clickFocusedButton
 * and then to the standard dialog handling.
 */
#include "forms/SkippedRecordsDialog.h"

#include "forms/FixedDialog.h"
#include "platform/Application.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

class EntryModel : public QAbstractTableModel
{
public:
    EntryModel(std::vector<SkippedRecordsDialog::Entry> entries, QObject *parent)
        : QAbstractTableModel(parent), m_entries(std::move(entries))
    { }
    int rowCount(const QModelIndex &parent) const override
    {
        // A valid parent would mean a child row, and this model has none; it is a flat list of one
        // row per entry.
        return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
    }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        // The view only asks for rows below rowCount(), so the cast row is a valid index into
        // m_entries.
        const auto &entry = m_entries[static_cast<size_t>(index.row())];
        // Column 0 shows the place, and any other column shows the reason.
        return index.column() == 0 ? entry.place : entry.reason;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
            return {};
        return section == 0 ? QStringLiteral("Place") : QStringLiteral("Reason");
    }

private:
    std::vector<SkippedRecordsDialog::Entry> m_entries;
};

} // namespace

SkippedRecordsDialog::SkippedRecordsDialog(std::vector<Entry> entries, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Skipped records"));
    setFont(platform::applicationFont());

    list = new QTableView(this);
    // The model takes the entries by move and is parented to the view, so it is destroyed with the
    // view.
    list->setModel(new EntryModel(std::move(entries), list));
    list->setAccessibleName(QStringLiteral("Skipped records"));
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setWordWrap(false);
    list->verticalHeader()->hide();
    // Each row is the font's height plus 4 pixels.
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 4);
    list->horizontalHeader()->setStretchLastSection(true);
    // The first column is wide enough for the sample text in the view's font, and the last column
    // stretches to fill the rest.
    list->setColumnWidth(0, list->fontMetrics().horizontalAdvance(QStringLiteral("line 0000000")));

    closeButton = new QPushButton(QStringLiteral("&Close"), this);
    // Not an auto-default, so Enter in the list does not close the dialog through this button.
    closeButton->setAutoDefault(false);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(list);
    layout->addLayout(buttons);
    resize(520, 320);
}

SkippedRecordsDialog::~SkippedRecordsDialog() = default;

void SkippedRecordsDialog::keyPressEvent(QKeyEvent *event)
{
    // Only keys that clickFocusedButton leaves alone reach the standard dialog handling, such as
    // Escape.
    if (!clickFocusedButton(this, event))
        QDialog::keyPressEvent(event);
}
