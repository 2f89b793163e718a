/*
 * A fixed-size dialog for the sync account, with widgets placed at absolute pixel positions.
 * setValues fills the boxes and values() reads them back, trimmed. setRememberAvailable and
 * setRemembered can change the remember box while the dialog is open. offerAddressBooks shows the
 * hidden address-book choice, and setValues hides it again. "&Sync" accepts only when a server
 * address was entered, and "&Close" and Escape reject.
 */
#include "forms/SyncDialog.h"

#include "forms/FormLabels.h"
#include "platform/Application.h"
#include "platform/Messages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

using platform::handler;

namespace {

constexpr int kLabelX = 12;
constexpr int kEditX = 124;
constexpr int kEditWidth = 244;

// Every edit shares the same x position, width and 21-pixel height; only y differs.
QLineEdit *edit(QWidget *parent, const QString &name, int y)
{
    auto *e = new QLineEdit(parent);
    e->setGeometry(kEditX, y, kEditWidth, 21);
    e->setAccessibleName(name);
    return e;
}

// A label that names its control, for the eye and for a screen reader.
QLabel *labelFor(QWidget *parent, const char *caption, int y, QWidget *control)
{
    // The label is lowered by 3 pixels so its text lines up with the control's text.
    QLabel *l = placeLabel(parent, QString::fromUtf8(caption), kLabelX, y + 3);
    l->setBuddy(control);
    return l;
}

} // namespace

SyncDialog::SyncDialog(QWidget *parent)
    : FixedDialog(parent, QStringLiteral("Sync"), QSize(380, 260))
{
    setObjectName(QStringLiteral("syncDialog"));
    serverEdit = edit(this, QStringLiteral("Server address"), 12);
    serverEdit->setPlaceholderText(QStringLiteral("https://"));
    serverLabel = labelFor(this, "Server address:", 12, serverEdit);
    userEdit = edit(this, QStringLiteral("User name"), 40);
    userLabel = labelFor(this, "User name:", 40, userEdit);
    passwordEdit = edit(this, QStringLiteral("Password"), 68);
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordLabel = labelFor(this, "Password:", 68, passwordEdit);

    rememberBox = new QCheckBox(QStringLiteral("Remember the password"), this);
    rememberBox->setGeometry(kEditX, 94, kEditWidth, 21);
    rememberBox->setAccessibleName(rememberBox->text());
    // Why the box is disabled: wrapped to the edits' width, in the room above "Sync every".
    rememberNote = placeLabel(this, QString(), kEditX, 115);
    rememberNote->setWordWrap(true);
    rememberNote->hide();

    intervalBox = new QSpinBox(this);
    intervalBox->setGeometry(kEditX, 150, 64, 21);
    // The range runs from 0 to 1440 minutes; the header gives 0 as never.
    intervalBox->setRange(0, kMaxInterval);
    intervalBox->setValue(kDefaultInterval);
    intervalBox->setAccessibleName(QStringLiteral("Sync every, minutes"));
    intervalBox->setAccessibleDescription(QStringLiteral("0 = never"));
    intervalLabel = labelFor(this, "Sync every", 150, intervalBox);
    minutesLabel = placeLabel(this, QStringLiteral("minutes"), kEditX + 72, 153);

    bookBox = new QComboBox(this);
    bookBox->setGeometry(kEditX, 178, kEditWidth, 22);
    bookBox->setAccessibleName(QStringLiteral("Address book"));
    bookLabel = labelFor(this, "Address book:", 178, bookBox);
    // The choice stays hidden until offerAddressBooks(), and chosenAddressBook() returns empty
    // while it is hidden.
    bookBox->hide();
    bookLabel->hide();

    syncButton = placeButton(this, "&Sync", 150, 226);
    closeButton = placeButton(this, "&Close", 266, 226);
    // The ampersand is removed, so for example "&Sync" is read out as "Sync".
    for (QPushButton *b : { syncButton, closeButton })
        b->setAccessibleName(b->text().remove(u'&'));

    QWidget *const tabOrder[] = { serverEdit, userEdit, passwordEdit, rememberBox, intervalBox,
        bookBox, syncButton, closeButton };
    // Each widget is chained to the next one, so eight widgets take seven setTabOrder calls.
    for (size_t i = 0; i + 1 < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);

    connect(syncButton, &QPushButton::clicked, this, handler(this, &SyncDialog::sync));
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
}

void SyncDialog::setValues(const Values &values)
{
    serverEdit->setText(values.server);
    userEdit->setText(values.user);
    passwordEdit->setText(values.password);
    // A disabled box is never ticked, even when the stored values ask for it.
    rememberBox->setChecked(values.remember && rememberBox->isEnabled());
    intervalBox->setValue(values.interval);
    // Leftover names are cleared, so an earlier offer cannot be read back as the chosen book.
    bookBox->clear();
    bookBox->hide();
    bookLabel->hide();
}

SyncDialog::Values SyncDialog::values() const
{
    // Server and user are trimmed, but the password is kept exactly as typed; remember counts only
    // while the box is enabled.
    return { serverEdit->text().trimmed(), userEdit->text().trimmed(), passwordEdit->text(),
        rememberBox->isEnabled() && rememberBox->isChecked(), intervalBox->value() };
}

void SyncDialog::offerAddressBooks(const QStringList &names)
{
    bookBox->clear();
    bookBox->addItems(names);
    bookBox->setCurrentIndex(0);
    bookBox->show();
    bookLabel->show();
    bookBox->setFocus();
}

QString SyncDialog::chosenAddressBook() const
{
    return bookBox->isHidden() ? QString() : bookBox->currentText();
}

void SyncDialog::setRememberAvailable(bool available, const QString &why)
{
    rememberBox->setEnabled(available);
    if (!available)
        rememberBox->setChecked(false);
    rememberNote->setText(why);
    // With word wrap on, the note's height follows from its text at the edits' width, so a long
    // reason grows downward.
    rememberNote->resize(kEditWidth, rememberNote->heightForWidth(kEditWidth));
    // The note shows only when remembering is unavailable and a reason was given.
    rememberNote->setVisible(!available && !why.isEmpty());
    rememberBox->setAccessibleDescription(available ? QString() : why);
    rememberBox->setToolTip(available ? QString() : why);
}

void SyncDialog::setRemembered(const QString &password)
{
    // A password already typed is left in place, and the box is not ticked.
    if (!passwordEdit->text().isEmpty())
        return;
    passwordEdit->setText(password);
    rememberBox->setChecked(true);
}

void SyncDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape closes, as "&Close" does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // The event is accepted so it goes no further than this dialog.
        event->accept();
        reject();
        return;
    }
    FixedDialog::keyPressEvent(event);
}

void SyncDialog::sync()
{
    // Only the server address is required; a name and password that are blank or only spaces still
    // pass.
    if (serverEdit->text().trimmed().isEmpty()) {
        platform::errorBox(QStringLiteral("Please enter the server's address"));
        serverEdit->setFocus();
        return;
    }
    accept();
}
