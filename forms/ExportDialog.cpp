#include "forms/ExportDialog.h"

#include "exchange/ExportFormat.h"
#include "forms/FormLabels.h"
#include "forms/MainWindow.h"
#include "platform/Application.h"
#include "platform/Messages.h"
#include "platform/TextFile.h"
#include "store/AddressTable.h"
#include "store/Table.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using platform::handler;

ExportDialog *exportDialog = nullptr;

namespace {

// The field each check box exports, in the boxes' fixed order.
constexpr std::array<const char *, 11> kExportedFields = {
    store::address::kName,
    store::address::kFirstname,
    store::address::kAddress,
    store::address::kHousenumber,
    store::address::kPostalcode,
    store::address::kCity,
    store::address::kTelephone,
    store::address::kMobile,
    store::address::kFax,
    store::address::kEmail,
    store::address::kWebsite,
};

// Lines are gathered into pieces of this size and handed to the file in one write each.
constexpr size_t kPieceSize = size_t { 1 } << 20;

// A long export lets the windows repaint this often (in records), and takes no input meanwhile.
constexpr int kRecordsBetweenRepaints = 16384;

// How many lines ahead the writing asks for the memory of a line.
constexpr size_t kLookAhead = 16;

// The save dialog's filter in the class library's notation, "text|patterns|text|patterns".
const char *const kFilter = "CSV-Dateien|*.csv|Alle Dateien|*.*";

// Qt's notation of the same filter, "text (patterns)"; "*.*" means every file there, which Qt
// spells "*" (on Linux "*.*" would leave out names without a dot).
QStringList nameFilters(const QString &filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(u';');
        for (QString &pattern : patterns)
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(u' '));
    }
    return filters;
}

// Separators are mostly one byte, for which a call of memcpy would cost more than the copy.
char *putSeparator(char *out, const std::string &sep)
{
    for (char c : sep)
        *out++ = c;
    return out;
}

// The data lines of an export, in blocks that never move, so that a line stays where it was
// put until all of them are written.
class LineBlocks
{
public:
    // A place with room for size bytes; keep() ends what was written there.
    char *room(size_t size)
    {
        if (m_room < size) {
            const size_t blockSize = std::max(kBlockSize, size);
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
            m_next = m_blocks.back().get();
            m_room = blockSize;
        }
        return m_next;
    }
    void keep(char *end)
    {
        m_room -= static_cast<size_t>(end - m_next);
        m_next = end;
    }

private:
    static constexpr size_t kBlockSize = size_t { 4 } << 20;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char *m_next = nullptr;
    size_t m_room = 0;
};

// Shows SDExportliste itself.
class DialogQuestion : public FileQuestion
{
public:
    std::optional<QString> ask(QFileDialog &dialog) override
    {
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty())
            return std::nullopt;
        return files.front();
    }
};

DialogQuestion g_dialogQuestion;

QRadioButton *radioButton(QWidget *parent, const char *caption, int x, int width)
{
    auto *b = new QRadioButton(QString::fromUtf8(caption), parent);
    b->setGeometry(x, 40, width, 17);
    return b;
}

QCheckBox *checkBox(QWidget *parent, const char *caption, int x, int y)
{
    auto *b = new QCheckBox(QString::fromUtf8(caption), parent);
    b->setGeometry(x, y, 113, 17);
    b->setChecked(true);
    return b;
}

} // namespace

ExportDialog::ExportDialog(QWidget *parent)
    : FixedDialog(parent, QStringLiteral("Export"), QSize(348, 273))
{

    // Created in tab order, so that "&Export" has the focus when the dialog first shows.
    // Neither a default nor a cancel button: Enter and Escape do nothing here.
    BExport = new QPushButton(QStringLiteral("&Export"), this);
    BExport->setGeometry(238, 66, 75, 25);
    BExport->setAutoDefault(false);
    BExport->setDefault(false);

    ETrennzeichen = new QLineEdit(this);
    ETrennzeichen->setGeometry(255, 37, 50, 21);
    ETrennzeichen->setMaxLength(1);

    RBSemikolon = radioButton(this, "Semicolon", 14, 84);
    RBKomma = radioButton(this, "Comma", 102, 84);
    RBAndere = radioButton(this, "Other:", 190, 61);
    RBSemikolon->setChecked(true);

    GroupBox1 = new QGroupBox(QStringLiteral("Data fields to export"), this);
    GroupBox1->setGeometry(8, 92, 337, 173);
    putCaptionOnFrame(GroupBox1);
    CBName = checkBox(GroupBox1, "Name", 14, 19);
    CBVorname = checkBox(GroupBox1, "First name", 14, 43);
    CBStrasse = checkBox(GroupBox1, "Address", 14, 67);
    CBHausnr = checkBox(GroupBox1, "House number", 14, 92);
    CBPLZ = checkBox(GroupBox1, "Postal code", 14, 116);
    CBOrt = checkBox(GroupBox1, "City", 14, 140);
    CBTelefon = checkBox(GroupBox1, "Telephone", 134, 19);
    CBMobil = checkBox(GroupBox1, "Mobile", 134, 43);
    CBFax = checkBox(GroupBox1, "Fax", 134, 67);
    CBEmail = checkBox(GroupBox1, "Email", 134, 92);
    CBWebsite = checkBox(GroupBox1, "Website", 134, 116);

    Label1 = placeLabel(this, QStringLiteral("Separator:"), 11, 14);

    QWidget *previous = BExport;
    for (QWidget *next :
        std::initializer_list<QWidget *> { ETrennzeichen, RBSemikolon, RBKomma, RBAndere }) {
        setTabOrder(previous, next);
        previous = next;
    }
    for (QCheckBox *box : fieldBoxes()) {
        setTabOrder(previous, box);
        previous = box;
    }

    SDExportliste = new QFileDialog(this);
    SDExportliste->setObjectName(QStringLiteral("SDExportliste"));
    SDExportliste->setOption(QFileDialog::DontUseNativeDialog);
    SDExportliste->setAcceptMode(QFileDialog::AcceptSave);
    SDExportliste->setFileMode(QFileDialog::AnyFile);
    SDExportliste->setDefaultSuffix(QStringLiteral("csv"));
    SDExportliste->setNameFilters(nameFilters(QString::fromUtf8(kFilter)));

    ETrennzeichen->installEventFilter(this);
    connect(BExport, &QPushButton::clicked, this, handler(this, &ExportDialog::BExportClick));
}

ExportDialog::~ExportDialog() = default;

std::array<QCheckBox *, 11> ExportDialog::fieldBoxes() const
{
    return { CBName, CBVorname, CBStrasse, CBHausnr, CBPLZ, CBOrt, CBTelefon, CBMobil, CBFax,
        CBEmail, CBWebsite };
}

void ExportDialog::setFileQuestion(FileQuestion *question)
{
    m_fileQuestion = question;
}

bool ExportDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Every key pressed down in the separator edit counts, but Tab, which moves the focus on.
    if (watched == ETrennzeichen && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Tab && key != Qt::Key_Backtab)
            platform::guarded([this] { ETrennzeichenKeyDown(); });
    }
    return QDialog::eventFilter(watched, event);
}


void ExportDialog::showEvent(QShowEvent *event)
{
    // The first showing starts on the first control in tab order; later ones where the user
    // left off.
    if (!focusWidget())
        BExport->setFocus();
    QDialog::showEvent(event);
}

void ExportDialog::ETrennzeichenKeyDown()
{
    RBAndere->setChecked(true);
}

void ExportDialog::BExportClick()
{
    store::Table &table = mainWindow->Table2;
    table.setIndexName(store::address::kIndexNameFirstname);
    const std::string sep = separator();
    const std::optional<QString> path = askFileName();
    if (path) {
        const int written = writeFile(*path, sep);
        platform::information(
            QString::number(written) + QStringLiteral(" Records have been exported."));
    }
    close();
}

// The last checked of the three wins; none checked leaves the separator empty.
std::string ExportDialog::separator() const
{
    const char *sep = "";
    if (RBSemikolon->isChecked())
        sep = ";";
    if (RBKomma->isChecked())
        sep = ",";
    if (RBAndere->isChecked())
        return ETrennzeichen->text().toStdString();
    return sep;
}

std::optional<QString> ExportDialog::askFileName()
{
    // A name without a folder (the first question of a run) is in the current directory.
    const QFileInfo start(QDir::current(), m_fileName);
    SDExportliste->setDirectory(start.absolutePath());
    SDExportliste->selectFile(start.fileName());
    FileQuestion &question = m_fileQuestion ? *m_fileQuestion : g_dialogQuestion;
    const std::optional<QString> chosen = question.ask(*SDExportliste);
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    const QFileInfo file(*chosen);
    m_fileName = file.absoluteFilePath();
    // As the class library's save dialog does unless told not to.
    QDir::setCurrent(file.absolutePath());
    return m_fileName;
}

// Writes the file, all of it or nothing, and returns the number of data lines. The table ends on
// its last record; after a failure, on the record the export had reached.
int ExportDialog::writeFile(const QString &path, const std::string &sep)
{
    using exportformat::ValueWriter;
    store::Table &table = mainWindow->Table2;
    const ValueWriter writer(sep);

    platform::TextFile file(path);
    file.open();
    table.first();

    std::vector<int> fields;
    std::string header;
    writer.append(header, "Nummer");
    const auto boxes = fieldBoxes();
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (!boxes[i]->isChecked())
            continue;
        fields.push_back(table.fieldByName(kExportedFields[i]).fieldNo());
        header += sep;
        writer.append(header, boxes[i]->text().toStdString());
    }
    header += "\r\n";
    file.write(header.data(), header.size());

    // The running number and the separator that start a data line.
    const size_t numberRoom
        = ValueWriter::maxSize(std::numeric_limits<int>::digits10 + 1) + sep.size();
    auto writeNumber = [&](char *out, int number) {
        char digits[16];
        const char *end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        out = writer.write(out, std::string_view(digits, static_cast<size_t>(end - digits)));
        return putSeparator(out, sep);
    };
    // A line is first written as stored and looked at once; only if something in it needs
    // quotes is it written again value by value.
    const size_t separatorsInLine = std::max<size_t>(fields.size(), 1);
    auto writeLine = [&](char *const begin, int number, const std::string_view *values) {
        char *out = std::to_chars(begin, begin + numberRoom, number).ptr;
        out = putSeparator(out, sep);
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i > 0)
                out = putSeparator(out, sep);
            // An empty field is a view without any bytes behind it.
            if (!values[i].empty())
                std::memcpy(out, values[i].data(), values[i].size());
            out += values[i].size();
        }
        if (!writer.plainLine(
                std::string_view(begin, static_cast<size_t>(out - begin)), separatorsInLine)) {
            out = writeNumber(begin, number);
            for (size_t i = 0; i < fields.size(); ++i) {
                if (i > 0)
                    out = putSeparator(out, sep);
                out = writer.write(out, values[i]);
            }
        }
        *out++ = '\r';
        *out++ = '\n';
        return out;
    };

    // The records are read in the order in which they lie in the file, several times faster
    // than in name order; each line is made as its record comes, and the lines are written in
    // name order afterwards.
    const int rows = table.rowCount();
    // Where each record's line lies, in name order; kept together, since records arrive in an
    // order of their own and every placing is a jump in memory.
    struct Line
    {
        const char *at = nullptr;
        std::uint32_t size = 0;
    };
    std::vector<Line> lineOf(static_cast<size_t>(rows));
    LineBlocks lines;
    int scanned = 0;
    table.scanRecords(fields, [&](int row, const std::string_view *values) {
        size_t most = numberRoom + fields.size() * sep.size() + 2;
        for (size_t i = 0; i < fields.size(); ++i)
            most += ValueWriter::maxSize(values[i].size());
        char *const begin = lines.room(most);
        char *const end = writeLine(begin, row + 1, values);
        lines.keep(end);
        lineOf[static_cast<size_t>(row)] = { begin, static_cast<std::uint32_t>(end - begin) };
        if (++scanned % kRecordsBetweenRepaints == 0)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });

    // Records that another program removed meanwhile leave gaps, and the lines after them are
    // numbered anew, so that the running number still counts the lines.
    const bool gaps = scanned != rows;
    std::vector<char> renumbered(numberRoom);
    std::string out;
    out.reserve(kPieceSize + (size_t { 1 } << 16));
    int written = 0;
    int row = 0;
    try {
        for (; row < rows; ++row) {
            const size_t r = static_cast<size_t>(row);
            // The lines lie in the order of the file: ask for the coming ones early.
            if (r + kLookAhead < lineOf.size())
                __builtin_prefetch(lineOf[r + kLookAhead].at);
            if (!lineOf[r].at)
                continue;
            ++written;
            std::string_view line(lineOf[r].at, lineOf[r].size);
            if (gaps) {
                char *const number = renumbered.data();
                line.remove_prefix(static_cast<size_t>(writeNumber(number, row + 1) - number));
                out.append(number, writeNumber(number, written));
            }
            out.append(line);
            if (out.size() >= kPieceSize) {
                file.write(out.data(), out.size());
                out.clear();
            }
            if (written % kRecordsBetweenRepaints == 0)
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        file.write(out.data(), out.size());
    } catch (...) {
        try {
            table.moveTo(row);
        } catch (const base::Error &) {
            // The error that stopped the export is the one to show.
        }
        throw;
    }
    table.last();
    file.commit();
    return written;
}
