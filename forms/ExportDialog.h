#pragma once

#include "forms/FieldPlaces.h"
#include "forms/FileQuestion.h"
#include "forms/FixedDialog.h"

#include <QString>

#include <optional>
#include <string>

namespace exchange {
struct ExportOptions;
}

class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace platform {
class LongJob;
}

namespace store {
class Table;
}

// The export dialog: writes the chosen fields of all address records, in name order, to a
// delimited text file. Shown by the main window with exec(); only hidden when closed, so the
// choices and the last file name carry over within a run. The file is written by job, off the
// window's thread.
class ExportDialog : public FixedDialog
{
    Q_OBJECT
public:
    ExportDialog(store::Table &table, platform::LongJob &job, QWidget *parent = nullptr);
    ~ExportDialog() override;

    QLabel *separatorLabel = nullptr;
    QPushButton *exportButton = nullptr;
    QLineEdit *separatorEdit = nullptr;
    QRadioButton *semicolonButton = nullptr, *commaButton = nullptr, *otherButton = nullptr;
    QGroupBox *fieldsGroup = nullptr;
    // The file question's dialog, built when it is first needed: a file dialog is dear to build,
    // and the program's start should not pay for it.
    QFileDialog *fileDialog();

    // The name the next file question starts with: "Kalvo", later the path chosen last.
    const QString &fileName() const { return m_fileName; }

    // question answers the file question from now on (not owned); nullptr: fileDialog().
    void setFileQuestion(FileQuestion *question);

    // Event handlers.
    void exportRecords();
    void chooseOtherSeparator();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    std::string separator() const;
    std::optional<QString> askFileName();
    exchange::ExportOptions exportOptions(const QString &path, const std::string &separator) const;
    std::optional<int> writeFile(const QString &path, const std::string &separator);

    store::Table &m_table;
    platform::LongJob &m_job;
    // The check boxes at their fields' places, which is also the column order of the file.
    fieldplaces::FieldControls<QCheckBox> m_fieldBoxes {};
    QString m_fileName = QStringLiteral("Kalvo");
    FileQuestion *m_fileQuestion = nullptr;
    QFileDialog *m_fileDialog = nullptr;
};
