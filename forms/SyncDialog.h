#pragma once

#include "forms/FixedDialog.h"

#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// "Sync": the CardDAV account (server address, user name, password), whether the password is
// remembered in the desktop's keyring, how often the window syncs by itself, and, when the
// server has several, which address book. "&Sync" accepts the dialog: its caller stores the
// account and syncs; "&Close" leaves everything as it was.
class SyncDialog : public FixedDialog
{
    Q_OBJECT
public:
    // The minutes between two syncs of their own when nothing else is set; 0 is never.
    static constexpr int kDefaultInterval = 15;
    // The longest interval the box takes: one day.
    static constexpr int kMaxInterval = 24 * 60;

    struct Values
    {
        QString server;
        QString user;
        QString password;
        bool remember = false;
        int interval = kDefaultInterval;
    };

    explicit SyncDialog(QWidget *parent);

    // Fills the boxes; the address book's choice is hidden again.
    void setValues(const Values &values);
    Values values() const;

    // Shows "Address book:" with these names to choose from, the first one chosen.
    void offerAddressBooks(const QStringList &names);
    // The address book chosen; empty while the choice is hidden.
    QString chosenAddressBook() const;

    // Whether the password can be remembered; when not, the box is disabled and why says so.
    void setRememberAvailable(bool available, const QString &why);
    // The password the keyring remembered, when it answers while the dialog is open; a password
    // typed meanwhile is kept.
    void setRemembered(const QString &password);

    QLabel *serverLabel = nullptr, *userLabel = nullptr, *passwordLabel = nullptr,
           *intervalLabel = nullptr, *minutesLabel = nullptr, *bookLabel = nullptr,
           *rememberNote = nullptr;
    QLineEdit *serverEdit = nullptr, *userEdit = nullptr, *passwordEdit = nullptr;
    QCheckBox *rememberBox = nullptr;
    QSpinBox *intervalBox = nullptr;
    QComboBox *bookBox = nullptr;
    QPushButton *syncButton = nullptr, *closeButton = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void sync();
};
