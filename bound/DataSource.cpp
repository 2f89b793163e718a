/*
 * Wraps one table for bound controls. While a table is set, the forwarder is registered as its
 * observer and relays its notifications as signals.
 */
#include "bound/DataSource.h"

namespace bound {

DataSource::DataSource(QObject *parent) : QObject(parent) { }

DataSource::~DataSource()
{
    if (m_table)
        m_table->removeObserver(&m_forwarder);
}

void DataSource::setDataSet(store::Table *table)
{
    // Setting the same table again keeps the observer registered only once and emits nothing.
    if (m_table == table)
        return;
    if (m_table)
        m_table->removeObserver(&m_forwarder);
    m_table = table;
    if (m_table)
        m_table->addObserver(&m_forwarder);
    emit dataSetChanged();
    emit stateChanged();
}

store::TableState DataSource::state() const
{
    return m_table ? m_table->state() : store::TableState::Inactive;
}

bool DataSource::editing() const
{
    const store::TableState s = state();
    return s == store::TableState::Edit || s == store::TableState::Insert;
}

bool DataSource::edit()
{
    if (editing())
        return true;
    if (state() != store::TableState::Browse)
        return false;
    if (m_table->isEmpty())
        m_table->append();
    else
        m_table->edit();
    // Read back from the table, so this returns false when the table did not change state.
    return editing();
}

} // namespace bound
