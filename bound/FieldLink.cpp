/*
 * Keeps one control's connections to its data source and the number of its field in the open
 * table. setDataSource connects the source's signals to the receiver and finds the field again
 * before the data-set and state handlers run. field() looks the number up again only when the open
 * table pointer differs from the one resolved. reportReadError turns any number of failed reads
 * into one deferred error box.
 */
#include "bound/FieldLink.h"

#include "bound/DataSource.h"
#include "platform/Application.h"
#include "platform/Messages.h"

#include <QCoreApplication>
#include <QTimer>

namespace bound {

void FieldLink::setDataSource(DataSource *source, const SourceEvents &events)
{
    if (m_source)
        QObject::disconnect(m_source, nullptr, m_receiver, nullptr);
    m_source = source;
    // Forces the next lookup, since the new source may hold another table.
    m_resolvedFor = nullptr;
    if (!source)
        return;
    // The field is found again first, so that every handler below sees the table as it is now.
    QObject::connect(source, &DataSource::dataSetChanged, m_receiver, [this, events] {
        resolveField();
        if (events.dataSetChanged)
            events.dataSetChanged();
    });
    if (events.recordMoved)
        QObject::connect(source, &DataSource::recordMoved, m_receiver, events.recordMoved);
    QObject::connect(source, &DataSource::stateChanged, m_receiver, [this, events] {
        resolveField();
        if (events.stateChanged)
            events.stateChanged();
    });
    if (events.fieldChanged)
        QObject::connect(source, &DataSource::fieldChanged, m_receiver, events.fieldChanged);
    if (events.updateRecordRequested)
        QObject::connect(
            source, &DataSource::updateRecordRequested, m_receiver, events.updateRecordRequested);
}

DataSource *FieldLink::dataSource() const
{
    return m_source;
}

store::Table *FieldLink::activeTable() const
{
    return m_source && m_source->active() ? m_source->dataSet() : nullptr;
}

void FieldLink::setFieldName(const QString &name)
{
    m_fieldName = name;
    m_resolvedFor = nullptr;
}

void FieldLink::resolveField()
{
    store::Table *table = activeTable();
    // The table pointer is the key: the same open table skips the lookup, and a closed one
    // resolves to no field.
    if (table == m_resolvedFor)
        return;
    m_resolvedFor = table;
    store::Field *field = table ? table->findField(m_fieldName.toStdString()) : nullptr;
    // An unknown name gives -1, so field() returns nullptr.
    m_fieldNo = field ? field->fieldNo() : -1;
}

store::Field *FieldLink::field() const
{
    // Opening and closing are always announced; the lookup is redone only when they were missed
    // (a field name set after the table opened).
    if (activeTable() != m_resolvedFor)
        const_cast<FieldLink *>(this)->resolveField();
    store::Table *table = m_resolvedFor;
    return table && m_fieldNo >= 0 ? &table->field(m_fieldNo) : nullptr;
}

QString FieldLink::text() const
{
    store::Field *f = field();
    return f ? QString::fromStdString(f->asString()) : QString();
}

void FieldLink::setText(const QString &text) const
{
    if (store::Field *f = field())
        f->setAsString(text.toStdString());
}

bool FieldLink::holds(const QString &text) const
{
    store::Field *f = field();
    return f && f->asString() == text.toStdString();
}

namespace detail {

namespace {
bool g_readErrorPending = false;
}

void reportReadError(const std::exception &e) noexcept
{
    // While a box is pending, further failures are dropped until it has been answered.
    if (g_readErrorPending)
        return;
    g_readErrorPending = true;
    try {
        // Never from inside a paint event: the box runs its own event loop.
        QTimer::singleShot(0, QCoreApplication::instance(), [message = std::string(e.what())] {
            platform::guarded([&] { platform::errorBox(QString::fromStdString(message)); });
            g_readErrorPending = false;
        });
    } catch (...) {
        g_readErrorPending = false;
    }
}

} // namespace detail

} // namespace bound
