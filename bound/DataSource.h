#pragma once

#include "table/Table.h"

#include <QObject>

namespace bound {

// Binds controls to a table: forwards every change of the table as a signal, and turns a
// control's edit request into the table's edit (or, on an empty table, a new record).
class DataSource : public QObject
{
    Q_OBJECT
public:
    explicit DataSource(QObject *parent = nullptr);
    ~DataSource() override;

    void setDataSet(store::Table *table);
    store::Table *dataSet() const { return m_table; }

    bool active() const { return m_table && m_table->active(); }
    store::TableState state() const;
    // Edit or insert state: the bound edits accept input.
    bool editing() const;

    // The edit request of a bound control. Browse state: the table goes into edit state, or on
    // an empty table a blank record is appended. Returns whether the table now takes changes.
    // Errors of the table propagate.
    bool edit();

    // Asks every bound edit to hand its pending text to its field now.
    void updateRecord() { emit updateRecordRequested(); }

signals:
    void dataSetChanged();
    void recordMoved(bool centre);
    void fieldChanged(int fieldNo);
    void stateChanged();
    void updateRecordRequested();
    void rowsShifted(int by);

private:
    class Forwarder : public store::TableObserver
    {
    public:
        explicit Forwarder(DataSource *source) : m_source(source) { }
        void dataSetChanged() override { emit m_source->dataSetChanged(); }
        void recordMoved(bool centre) override { emit m_source->recordMoved(centre); }
        void fieldChanged(int fieldNo) override { emit m_source->fieldChanged(fieldNo); }
        void stateChanged() override { emit m_source->stateChanged(); }
        void updateRecord() override { emit m_source->updateRecordRequested(); }
        void rowsShifted(int by) override { emit m_source->rowsShifted(by); }

    private:
        DataSource *m_source;
    };

    store::Table *m_table = nullptr;
    Forwarder m_forwarder { this };
};

} // namespace bound
