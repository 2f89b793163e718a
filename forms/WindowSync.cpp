#include "forms/WindowSync.h"

#include "cards/SyncState.h"
#include "forms/ConflictsDialog.h"
#include "forms/MenuRow.h"
#include "forms/SkippedRecordsDialog.h"
#include "forms/SyncDialog.h"
#include "platform/Application.h"
#include "platform/BackgroundJob.h"
#include "platform/Keyring.h"
#include "platform/Messages.h"
#include "sync/SyncEngine.h"
#include "sync/SyncError.h"

#include <QApplication>
#include <QDir>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using carddav::SyncError;

constexpr int kMinute = 60 * 1000;

QString qt(const std::string &text)
{
    return QString::fromStdString(text);
}

QString counted(std::size_t count, const char *one, const char *many)
{
    return QString::number(count) + u' ' + QString::fromUtf8(count == 1 ? one : many);
}

QString summaryText(const carddav::SyncSummary &summary)
{
    const auto n = [](int count) { return static_cast<std::size_t>(count); };
    return QStringLiteral("Sync finished: %1 received, %2 sent, %3 deleted here, %4 deleted on "
                          "the server, %5, %6.")
        .arg(counted(n(summary.received), "record", "records"),
            counted(n(summary.sent), "card", "cards"),
            counted(n(summary.deletedHere), "record", "records"),
            counted(n(summary.deletedOnServer), "card", "cards"),
            counted(summary.conflicts.size(), "conflict", "conflicts"),
            counted(summary.notStored.size(), "card not stored", "cards not stored"));
}

// The names of the server's address books, when it has more than one.
QStringList addressBooks(const carddav::SyncRequest &request)
{
    QStringList names;
    for (const std::string &name : carddav::addressBookNames(request))
        names.append(qt(name));
    return names.size() > 1 ? names : QStringList();
}

// What stopped a sync, in the window's words: the engine's messages that name the command
// line's options say here what the window lets the user do.
QString windowMessage(const SyncError &error)
{
    const QString subject = qt(error.subject());
    switch (error.cause()) {
    case SyncError::Cause::ServerHoldsNone:
        return QStringLiteral("the address book on the server holds none of the %1 synced cards, "
                              "as if it had been emptied; nothing was deleted, the records here "
                              "are kept; if the cards belong there, bring them back on the server "
                              "and sync again")
            .arg(subject);
    case SyncError::Cause::AllDeletedHere:
        return QStringLiteral("every one of the %1 synced records was deleted here, as if the "
                              "table had been emptied; nothing was deleted on the server, its "
                              "cards are kept: a sync from this window never deletes them all")
            .arg(subject);
    case SyncError::Cause::NotAnHttpAddress:
        return QStringLiteral("the server address must be an http or https address, such as "
                              "https://dav.example.org/, not '%1'; please correct the \"Server "
                              "address\" in \"Sync…\"")
            .arg(subject);
    case SyncError::Cause::Other:
        break;
    }
    return qt(error.what());
}

bool decided(
    const std::vector<carddav::ConflictDecision> &decisions, std::int64_t number, int field)
{
    return std::any_of(decisions.begin(), decisions.end(),
        [&](const carddav::ConflictDecision &d) { return d.number == number && d.field == field; });
}

// How a conflict's record is named in the list: "Name, Firstname".
QString recordName(const store::FieldValues &values)
{
    QString name = qt(values[0]);
    if (!values[1].empty())
        name += (name.isEmpty() ? QString() : QStringLiteral(", ")) + qt(values[1]);
    return name;
}

} // namespace

// What the sync's thread hands back; read on the window's thread once it has ended.
struct WindowSync::Outcome
{
    carddav::SyncSummary summary;
    QStringList books;
};

WindowSync::WindowSync(store::Table &table, QWidget *window, MenuRow *row)
    : QObject(window),
      m_table(table),
      m_window(window),
      m_row(row),
      m_job(new platform::BackgroundJob(window)),
      m_timer(new QTimer(this)),
      m_held(std::make_shared<std::atomic<std::int64_t>>(0)),
      m_keyring(new platform::Keyring(this))
{
    m_timer->setSingleShot(true);
    connect(
        m_timer, &QTimer::timeout, this, [this] { platform::guarded([this] { syncByItself(); }); });
    m_table.addObserver(this);
}

WindowSync::~WindowSync()
{
    m_table.removeObserver(this);
}

SyncDialog *WindowSync::dialog()
{
    if (!m_dialog) {
        m_dialog = new SyncDialog(m_window);
        if (!m_noKeyringReason.isEmpty())
            m_dialog->setRememberAvailable(false, m_noKeyringReason);
    }
    return m_dialog;
}

bool WindowSync::isRunning() const
{
    return m_job->isRunning();
}

int WindowSync::interval() const
{
    if (!m_table.active())
        return SyncDialog::kDefaultInterval;
    std::optional<int> stored;
    try {
        stored = store::SyncState(m_table.dataFile()).syncEvery();
    } catch (const std::exception &) {
        // Read again at the next time; the sync that needs the file says what is wrong with it.
    }
    return std::min(stored.value_or(SyncDialog::kDefaultInterval), SyncDialog::kMaxInterval);
}

void WindowSync::saveInterval(int minutes)
{
    store::SyncState state(m_table.dataFile());
    state.begin();
    state.saveSyncEvery(minutes);
    state.commit();
}

void WindowSync::openDialog()
{
    if (isRunning() || !m_table.active())
        return;
    SyncDialog *d = dialog();
    if (m_books.isEmpty()) {
        const std::optional<store::SyncAccount> account
            = store::SyncState(m_table.dataFile()).account();
        // Without a stored account (a first sync that failed), what was typed stays.
        SyncDialog::Values values = d->values();
        if (account) {
            values.server = qt(account->url);
            values.user = qt(account->user);
        }
        values.password = m_password;
        values.remember = m_remembered;
        values.interval = interval();
        d->setValues(values);
        if (!m_keyringAsked)
            askKeyring(values.server, values.user);
    } else {
        d->offerAddressBooks(m_books);
    }
    m_books.clear();
    if (d->exec() != QDialog::Accepted)
        return;
    const SyncDialog::Values values = d->values();
    saveInterval(values.interval);
    m_password = values.password;
    keepPassword(values);
    carddav::SyncRequest request;
    request.url = values.server.toStdString();
    request.user = values.user.toStdString();
    request.addressBook = d->chosenAddressBook().toStdString();
    start(std::move(request), Start::ByUser);
}

void WindowSync::syncNow()
{
    if (isRunning()) {
        stop();
        return;
    }
    if (!m_table.active())
        return;
    const std::optional<store::SyncAccount> account
        = store::SyncState(m_table.dataFile()).account();
    if (!account || !passwordAtHand(account->user)) {
        openDialog();
        return;
    }
    start({}, Start::ByUser);
}

void WindowSync::syncByItself()
{
    if (isRunning() || !m_table.active())
        return;
    std::optional<store::SyncAccount> account;
    try {
        account = store::SyncState(m_table.dataFile()).account();
    } catch (const std::exception &) {
        // A file that cannot be read is reported by the window's own reads, once; a sync of its
        // own adds no box of its own and tries again at its next time.
        scheduleNext();
        return;
    }
    if (!account)
        return;
    if (!passwordAtHand(account->user)) {
        // A remembered password makes the sync of its own possible; asked for once a run.
        if (!m_keyringAsked)
            askKeyring(qt(account->url), qt(account->user), [this] { syncByItself(); });
        return;
    }
    start({}, Start::ByItself);
}

// Asks the keyring for the account's password, once a run: its answer also tells whether there
// is a keyring at all. A password refused by the server this run is not read again.
void WindowSync::askKeyring(const QString &server, const QString &user, std::function<void()> then)
{
    m_keyringAsked = true;
    m_keyring->find(server, user.isEmpty() ? QStringLiteral("-") : user,
        [this, server, user, then](const platform::KeyringAnswer &answer) {
            platform::guarded([&] {
                using Outcome = platform::KeyringAnswer::Outcome;
                if (answer.outcome == Outcome::NoKeyring) {
                    m_noKeyringReason = answer.reason;
                    if (m_dialog)
                        m_dialog->setRememberAvailable(false, answer.reason);
                    return;
                }
                if (answer.outcome != Outcome::Done || user.isEmpty() || !m_password.isEmpty())
                    return;
                m_password = answer.password;
                m_remembered = true;
                m_rememberedAt = { server, user };
                if (m_dialog && m_dialog->isVisible())
                    m_dialog->setRemembered(m_password);
                if (then)
                    then();
            });
        });
}

// "Remember the password" stores what was typed in the keyring; without the tick a password
// remembered before is forgotten there: under the account stored until now, and under the one
// typed when the user name or the server changed with the tick. A failure says why, once, as
// every error does.
void WindowSync::keepPassword(const SyncDialog::Values &values)
{
    auto shown = std::make_shared<bool>(false);
    const auto failed = [shown](const platform::KeyringAnswer &answer) {
        if (answer.outcome == platform::KeyringAnswer::Outcome::Done || *shown)
            return;
        *shown = true;
        platform::guarded([&] { platform::errorBox(answer.reason); });
    };
    if (values.remember && !values.password.isEmpty() && !values.user.isEmpty()) {
        m_keyring->store(values.server, values.user, values.password, failed);
        m_remembered = true;
        m_rememberedAt = { values.server, values.user };
    } else if (!values.remember && m_remembered) {
        std::vector<std::pair<QString, QString>> keys { m_rememberedAt };
        if (const std::optional<store::SyncAccount> account
            = store::SyncState(m_table.dataFile()).account())
            keys.emplace_back(qt(account->url), qt(account->user));
        keys.emplace_back(values.server, values.user);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto &[server, user] = keys[i];
            if (user.isEmpty()
                || std::find(keys.begin(), keys.begin() + i, keys[i]) != keys.begin() + i)
                continue;
            m_keyring->forget(server, user, failed);
        }
        m_remembered = false;
        m_rememberedAt = {};
    }
}

// The password is at hand when the account needs none or it was given in this run.
std::optional<std::string> WindowSync::passwordAtHand(const std::string &user) const
{
    if (user.empty() || !m_password.isEmpty())
        return m_password.toStdString();
    return std::nullopt;
}

void WindowSync::start(carddav::SyncRequest request, Start how)
{
    m_timer->stop();
    // Copied for the sync's thread, which never reads this object.
    request.askPassword = [password = m_password.toStdString()](
                              const std::string &, const std::string &) {
        if (password.empty())
            throw SyncError(SyncError::Kind::Authentication, "the server asks for a password");
        return password;
    };
    request.held = [held = m_held](std::int64_t number) { return number == held->load(); };
    const bool discover
        = how == Start::ByUser && !request.url.empty() && request.addressBook.empty();
    const store::DataFile file = m_table.dataFile();
    // Whatever was decided goes with the next sync.
    m_deciding = std::move(m_decisions);
    m_decisions.clear();
    auto outcome = std::make_shared<Outcome>();
    if (m_held->load() != 0)
        m_syncedWhileHeld = true;
    showStatus(QStringLiteral("Syncing…"));
    m_job->start(
        [request, file, outcome, discover, decisions = m_deciding](
            const platform::BackgroundJob::Control &control) {
            // Stored first, so that they stay whatever stops the sync.
            carddav::decideConflicts(file, decisions);
            carddav::SyncRequest asked = request;
            asked.progress = [&control](const std::string &) { return !control.stopRequested(); };
            asked.stopRequested = [&control] { return control.stopRequested(); };
            if (discover) {
                // A book already chosen for this account is kept; a new account on a server
                // with several books asks which.
                const std::optional<store::SyncAccount> account = store::SyncState(file).account();
                if (!account || account->url != asked.url || account->addressBook.empty()) {
                    outcome->books = addressBooks(asked);
                    if (!outcome->books.isEmpty())
                        return;
                }
            }
            outcome->summary = carddav::synchronize(file, asked);
        },
        [this, how, outcome](std::exception_ptr error) {
            platform::guarded([&] { finish(how, *outcome, error); });
            emit ended();
        });
}

// The request it waits for is aborted at once; what it had committed stays and is shown.
void WindowSync::stop()
{
    m_job->stop();
    m_decisionPending = false;
    refreshTable();
    scheduleNext();
    showStatus(QStringLiteral("Sync stopped"));
    emit ended();
}

void WindowSync::finish(Start how, const Outcome &outcome, std::exception_ptr error)
{
    m_deciding.clear();
    refreshTable();
    scheduleNext();
    if (m_decisionPending) {
        // Decided while this sync ran: sent by one more.
        m_decisionPending = false;
        QTimer::singleShot(0, this, [this] {
            platform::guarded([this] {
                if (!isRunning())
                    start({}, Start::Decision);
            });
        });
    }
    if (m_syncedWhileHeld && m_held->load() == 0) {
        // The dialog closed while the sync ran: the changes it left wait no longer.
        m_syncedWhileHeld = false;
        QTimer::singleShot(0, this, [this] { platform::guarded([this] { syncByItself(); }); });
    }
    if (error) {
        failed(how, error);
        return;
    }
    if (!outcome.books.isEmpty()) {
        showStatus(QString());
        m_books = outcome.books;
        openDialog();
        return;
    }
    const carddav::SyncSummary &summary = outcome.summary;
    QString status = QStringLiteral("Synced at %1")
                         .arg(QTime::currentTime().toString(QStringLiteral("HH:mm")));
    if (!summary.conflicts.empty())
        status += QStringLiteral(", ") + counted(summary.conflicts.size(), "conflict", "conflicts");
    showStatus(status);
    if (how == Start::ByUser)
        showSummary(summary);
    if (m_conflicts && m_conflicts->isVisible())
        m_conflicts->setRows(openConflicts());
    else if (!summary.conflicts.empty())
        offerConflicts(how);
}

// After the summary, once this sync's end has been handled. A sync of its own does not push the
// list in front of a dialog the user is in: the status line counts the conflicts, and the next
// sync offers them again.
void WindowSync::offerConflicts(Start how)
{
    QTimer::singleShot(0, this, [this, how] {
        platform::guarded([this, how] {
            if (how == Start::ByItself && QApplication::activeModalWidget())
                return;
            showConflicts();
        });
    });
}

void WindowSync::showConflicts()
{
    if (!m_table.active() || (m_conflicts && m_conflicts->isVisible()))
        return;
    std::vector<ConflictsDialog::Row> rows = openConflicts();
    if (rows.empty())
        return;
    if (!m_conflicts)
        m_conflicts = new ConflictsDialog([this](const std::vector<ConflictsDialog::Row> &chosen,
                                              bool keepMine) { decide(chosen, keepMine); },
            m_window);
    m_conflicts->setRows(std::move(rows));
    m_conflicts->exec();
}

// The conflicts in the file, but those decided and not yet stored.
std::vector<ConflictsDialog::Row> WindowSync::openConflicts()
{
    store::SyncState state(m_table.dataFile());
    std::vector<ConflictsDialog::Row> rows;
    for (const store::SyncConflict &conflict : state.conflicts()) {
        if (decided(m_decisions, conflict.number, conflict.field)
            || decided(m_deciding, conflict.number, conflict.field))
            continue;
        const std::optional<store::SyncedRecord> record = state.findByNumber(conflict.number);
        rows.push_back({ conflict.number, conflict.field,
            record && record->exists ? recordName(record->current) : QString(), qt(conflict.local),
            qt(conflict.server) });
    }
    return rows;
}

// The choice goes to the engine on the sync's thread, stored and sent by a sync of its own
// (after the one running, if any); the list shows at once what is left to decide.
void WindowSync::decide(const std::vector<ConflictsDialog::Row> &rows, bool keepMine)
{
    for (const ConflictsDialog::Row &row : rows)
        m_decisions.push_back({ row.number, row.field, keepMine });
    std::vector<ConflictsDialog::Row> left;
    for (const ConflictsDialog::Row &row : m_conflicts->rows())
        if (!decided(m_decisions, row.number, row.field))
            left.push_back(row);
    if (isRunning())
        m_decisionPending = true;
    else
        start({}, Start::Decision);
    m_conflicts->setRows(std::move(left));
}

// A sync the user started shows what stopped it in the error box; one of its own only in the
// status line, and tries again at its next time. A refused password is forgotten and asked for
// again, never sent again.
void WindowSync::failed(Start how, std::exception_ptr error)
{
    QString message;
    bool refused = false;
    try {
        std::rethrow_exception(error);
    } catch (const SyncError &e) {
        message = windowMessage(e);
        refused = e.kind() == SyncError::Kind::Authentication;
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    }
    showStatus(QStringLiteral("Sync failed: %1").arg(message));
    // Refused: never sent again, nor read from the keyring again this run; a remembered one
    // stays there until a new one is typed.
    if (refused)
        m_password.clear();
    if (how == Start::ByItself)
        return;
    platform::errorBox(message);
    if (refused)
        openDialog();
}

void WindowSync::showSummary(const carddav::SyncSummary &summary)
{
    const QString text = summaryText(summary);
    if (summary.notStored.empty()) {
        platform::information(text);
        return;
    }
    if (!platform::offer(text, QStringLiteral("&Show not stored")))
        return;
    std::vector<SkippedRecordsDialog::Entry> entries;
    entries.reserve(summary.notStored.size());
    for (const carddav::NotStoredLine &line : summary.notStored)
        entries.push_back({ qt(line.card), qt(line.reason) });
    SkippedRecordsDialog list(std::move(entries), m_window);
    list.exec();
}

void WindowSync::showStatus(const QString &text)
{
    m_row->setStatus(text);
}

// The grid and the detail panel show what the sync stored, on the same record (or, when it was
// deleted, its neighbour). A record being entered or edited keeps the table until it is posted
// or cancelled; the refresh waits for that.
void WindowSync::refreshTable()
{
    if (!m_table.active())
        return;
    if (m_table.state() != store::TableState::Browse) {
        m_refreshPending = true;
        return;
    }
    m_refreshPending = false;
    m_table.refresh();
}

void WindowSync::stateChanged()
{
    if (m_refreshPending && m_table.state() == store::TableState::Browse)
        // Not from inside the table's own notification.
        QTimer::singleShot(0, this, [this] {
            platform::guarded([this] {
                if (m_refreshPending)
                    refreshTable();
            });
        });
}

void WindowSync::scheduleNext()
{
    const int minutes = interval();
    if (minutes > 0)
        m_timer->start(minutes * kMinute);
    else
        m_timer->stop();
}

void WindowSync::hold(std::int64_t number)
{
    m_held->store(number);
    m_syncedWhileHeld = isRunning();
}

void WindowSync::release()
{
    m_held->store(0);
    if (m_syncedWhileHeld && !isRunning()) {
        m_syncedWhileHeld = false;
        syncByItself();
    }
}
