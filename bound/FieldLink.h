#pragma once

#include <QPointer>
#include <QString>

#include <functional>

class QObject;

namespace store {
class Field;
class Table;
} // namespace store

namespace bound {

class DataSource;

// What a bound control hears of its data source. Unset entries are not connected.
struct SourceEvents
{
    std::function<void()> dataSetChanged;
    std::function<void(bool centre)> recordMoved;
    std::function<void()> stateChanged;
    std::function<void(int fieldNo)> fieldChanged;
    std::function<void()> updateRecordRequested;
};

// The tie of one bound control to its data source and, for controls that show a field, to that
// field: connects the source's signals to the control (and off again when the source changes or
// goes away), finds the field once each time the table opens, and hands its text over as QString,
// converting from and to UTF-8 here only.
class FieldLink
{
public:
    explicit FieldLink(QObject *receiver) : m_receiver(receiver) { }

    void setDataSource(DataSource *source, const SourceEvents &events);
    DataSource *dataSource() const;
    // The source's table when it is open, else nullptr.
    store::Table *activeTable() const;

    void setFieldName(const QString &name);
    const QString &fieldName() const { return m_fieldName; }
    // The field in the open table, or nullptr (closed, or no field of that name).
    store::Field *field() const;

    // The field's value; empty without a field.
    QString text() const;
    // Writes the text to the field (which cuts it to the field's size).
    void setText(const QString &text) const;
    // Whether the field holds exactly this text.
    bool holds(const QString &text) const;

private:
    void resolveField();

    QObject *m_receiver;
    QPointer<DataSource> m_source;
    QString m_fieldName;
    int m_fieldNo = -1; // found when the table opens
    store::Table *m_resolvedFor = nullptr;
};

// Runs a read that a control makes on its own (painting, following the cursor), where no event
// handler is there to show an error: the program's errors are shown in the error box once, after
// the current event, however many reads fail before the box has been answered. Returns whether
// the read succeeded.
template<class F> bool readGuarded(F &&read);

namespace detail {
void reportReadError(const std::exception &e) noexcept;
}

} // namespace bound

#include <exception>
#include <utility>

template<class F> bool bound::readGuarded(F &&read)
{
    try {
        std::forward<F>(read)();
        return true;
    } catch (const std::exception &e) {
        detail::reportReadError(e);
        return false;
    }
}
