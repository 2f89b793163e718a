#pragma once

#include "forms/ConflictsDialog.h"
#include "forms/SyncDialog.h"
#include "table/Table.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class MenuRow;
class QTimer;
class QWidget;

namespace carddav {
struct ConflictDecision;
struct SyncRequest;
struct SyncSummary;
} // namespace carddav

namespace platform {
class BackgroundJob;
class Keyring;
} // namespace platform

// The CardDAV sync as the window runs it: "Sync…" and its dialog, "Sync now", the sync of its
// own after the first paint and every few minutes, the status line, and the table brought up to
// what the sync stored. The sync runs on a thread of its own with its own connection to the
// file while the user goes on; the record a record dialog shows is held, so that the sync
// leaves it alone until the dialog has closed.
class WindowSync : public QObject, private store::TableObserver
{
    Q_OBJECT
public:
    // The status line is the one in row.
    WindowSync(store::Table &table, QWidget *window, MenuRow *row);
    ~WindowSync() override;

    // Built when it is first needed.
    SyncDialog *dialog();
    // "Conflicts", once it has been shown.
    ConflictsDialog *conflictsDialog() const { return m_conflicts; }
    QTimer *timer() const { return m_timer; }
    bool isRunning() const;

    // "Sync…": the account in its dialog; "&Sync" stores it and syncs.
    void openDialog();
    // "Sync now": with the stored account; without one, the dialog. While a sync runs, it stops
    // that sync instead.
    void syncNow();
    // The sync of its own: only with an account whose password is at hand; says nothing but in
    // the status line, unless it finds conflicts.
    void syncByItself();

    // The record (its Number) that a record dialog shows, left alone by every sync until
    // released; then a sync that had to leave it brings its server changes.
    void hold(std::int64_t number);
    void release();

    // The minutes between syncs of their own, as "Sync every" set them; 0 is never.
    int interval() const;
    void saveInterval(int minutes);

signals:
    // A sync has ended and the window shows what it left (tests wait for it).
    void ended();

private:
    // Decision: the sync that sends what the user chose in "Conflicts".
    enum class Start { ByUser, ByItself, Decision };
    struct Outcome;

    void start(carddav::SyncRequest request, Start how);
    void stop();
    void finish(Start how, const Outcome &outcome, std::exception_ptr error);
    void failed(Start how, std::exception_ptr error);
    void showSummary(const carddav::SyncSummary &summary);
    void offerConflicts(Start how);
    void showConflicts();
    std::vector<ConflictsDialog::Row> openConflicts();
    void decide(const std::vector<ConflictsDialog::Row> &rows, bool keepMine);
    void showStatus(const QString &text);
    void refreshTable();
    void scheduleNext();
    void stateChanged() override;
    std::optional<std::string> passwordAtHand(const std::string &user) const;
    void askKeyring(const QString &server, const QString &user, std::function<void()> then = {});
    void keepPassword(const SyncDialog::Values &values);

    store::Table &m_table;
    QWidget *m_window;
    MenuRow *m_row;
    platform::BackgroundJob *m_job;
    QTimer *m_timer;
    SyncDialog *m_dialog = nullptr;
    ConflictsDialog *m_conflicts = nullptr;
    // Conflicts were decided while a sync ran; one more sends them.
    bool m_decisionPending = false;
    // Decided in "Conflicts" and not yet stored: waiting for the sync that stores and sends
    // them, and handed to it.
    std::vector<carddav::ConflictDecision> m_decisions;
    std::vector<carddav::ConflictDecision> m_deciding;
    // The password typed in this run; never written anywhere.
    QString m_password;
    // Read by the sync's thread; 0: no record is held.
    std::shared_ptr<std::atomic<std::int64_t>> m_held;
    bool m_syncedWhileHeld = false;
    bool m_refreshPending = false;
    platform::Keyring *m_keyring;
    bool m_keyringAsked = false;
    // The password in memory is the one the keyring holds for the account.
    bool m_remembered = false;
    // The server and user it is remembered under.
    std::pair<QString, QString> m_rememberedAt;
    // Why the password cannot be remembered: the keyring's sentence; empty while it can.
    QString m_noKeyringReason;
    // The address books offered when the server has several, until one is chosen.
    QStringList m_books;
};
