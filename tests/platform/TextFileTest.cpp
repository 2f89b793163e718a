#include "platform/TextFile.h"

#include "QtPrinters.h"
#include "platform/Errors.h"
#include "tests/support/ScratchFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::IoError;
using platform::TextFile;

namespace {

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<cannot read>";
    }
    return file.readAll();
}

void createFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(contents), contents.size());
}

// Everything in a folder, hidden files included: a temporary file must not survive.
QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QString expectedMessage(const QString &path, const QString &cause)
{
    return QStringLiteral("Die Datei '%1' kann nicht geschrieben werden: %2").arg(path, cause);
}

struct Failure
{
    QString message; // "" when everything went through
    bool inCommit = false;
};

// Writes lines and commits, until the writer gives up.
Failure failureWriting(TextFile &file, int lines, const QByteArray &line)
{
    try {
        for (int i = 0; i < lines; ++i) {
            file.writeLine(line);
        }
    } catch (const IoError &e) {
        return { QString::fromUtf8(e.what()), false };
    }
    try {
        file.commit();
    } catch (const IoError &e) {
        return { QString::fromUtf8(e.what()), true };
    }
    return {};
}

QString failureOpening(const QString &path)
{
    TextFile file(path);
    try {
        file.open();
    } catch (const IoError &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

class TextFileTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString pathOf(const QString &name) const { return m_dir.filePath(name); }

    // A scratch disk inside the test folder, or a reason to skip.
    std::unique_ptr<ScratchFileSystem> scratchDisk(const QString &options, QString *whyNot)
    {
        return ScratchFileSystem::mount(pathOf("disk"), options, whyNot);
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(TextFileTest, WritesExactlyTheBytesGivenAndOnlyOnCommit)
{
    const QString path = pathOf("export.csv");
    TextFile file(path);
    file.open();
    file.writeLine("Name;Ort");
    file.writeLine("");
    file.writeLine("M\xC3\xBCller;K\xC3\xB6ln");
    file.writeLine(QByteArray("a\0b", 3));
    file.write("roh", 3);
    file.write("\n", 1);
    file.write("", 0);
    EXPECT_FALSE(QFile::exists(path)) << "visible before commit";
    file.commit();

    static const char expected[] = "Name;Ort\r\n\r\nM\xC3\xBCller;K\xC3\xB6ln\r\na\0b\r\nroh\n";
    EXPECT_EQ(contentsOf(path), QByteArray(expected, sizeof expected - 1));
    EXPECT_EQ(entriesOf(m_dir.path()), QStringList { "export.csv" });
}

// Small and large pieces in turn, so the data crosses the internal buffer many times, in
// every way: filling it, overflowing it, and pieces far bigger than any buffer.
TEST_F(TextFileTest, KeepsTheOrderAcrossBufferBoundaries)
{
    const QString path = pathOf("gross.csv");
    QByteArray expected;
    TextFile file(path);
    file.open();
    const int bigSizes[] = { (1 << 20) - 1, 1 << 20, (1 << 20) + 1, 3 << 20, 7 };
    for (int i = 0; i < 300'000; ++i) {
        const QByteArray line(i % 97, char('a' + i % 26));
        file.writeLine(line);
        expected += line + "\r\n";
        if (i % 60'000 == 59'999) {
            const QByteArray block(bigSizes[i / 60'000], char('0' + i / 60'000));
            file.write(block.constData(), static_cast<std::size_t>(block.size()));
            expected += block;
        }
    }
    file.commit();

    const QByteArray written = contentsOf(path);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
}

TEST_F(TextFileTest, ReplacesAnExistingFileOnCommit)
{
    const QString path = pathOf("export.csv");
    createFile(path, "alt\r\n");
    TextFile file(path);
    file.open();
    file.writeLine("neu");
    EXPECT_EQ(contentsOf(path), "alt\r\n");
    file.commit();
    EXPECT_EQ(contentsOf(path), "neu\r\n");
    EXPECT_EQ(entriesOf(m_dir.path()), QStringList { "export.csv" });
}

TEST_F(TextFileTest, WithoutCommitNothingChangesAndNothingIsLeft)
{
    const QString existing = pathOf("alt.csv");
    createFile(existing, "alt\r\n");
    for (const QString &path : { existing, pathOf("neu.csv") }) {
        TextFile file(path);
        file.open();
        for (int i = 0; i < 100'000; ++i) { // more than a buffer, so the temporary file has data
            file.writeLine("eine Zeile, die nie ankommt");
        }
    }
    EXPECT_EQ(contentsOf(existing), "alt\r\n");
    EXPECT_EQ(entriesOf(m_dir.path()), QStringList { "alt.csv" });
}

TEST_F(TextFileTest, OpenNamesTheFileAndTheCause)
{
    createFile(pathOf("datei"), "x");
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("ordner"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pathOf("fifo")).constData(), 0600), 0);
    const struct
    {
        QString path;
        QString cause;
    } cases[] = {
        { pathOf("fehlt/export.csv"), "Pfad nicht gefunden" },
        { pathOf("fehlt/auch/export.csv"), "Pfad nicht gefunden" },
        { pathOf("datei/export.csv"), "Pfad nicht gefunden" }, // a file where a folder should be
        { pathOf("ordner"), "Zugriff verweigert" },
        { pathOf("fifo"), "Zugriff verweigert" }, // not a file, as /dev/null is not
    };
    for (const auto &c : cases) {
        EXPECT_EQ(failureOpening(c.path), expectedMessage(c.path, c.cause));
    }
    EXPECT_EQ(entriesOf(m_dir.path()), (QStringList { "datei", "fifo", "ordner" }));
    EXPECT_TRUE(entriesOf(pathOf("ordner")).isEmpty());
    EXPECT_FALSE(QFileInfo(pathOf("fifo")).isFile());
}

// /proc and /sys take no new files, not even from root.
TEST_F(TextFileTest, OpenFailsWhereNoFileCanBeCreated)
{
    for (const QString path : { "/proc/kalvo-export-test.csv", "/sys/kalvo-export-test.csv" }) {
        EXPECT_EQ(failureOpening(path), expectedMessage(path, "Zugriff verweigert"));
        EXPECT_FALSE(QFile::exists(path));
    }
}

TEST_F(TextFileTest, FolderWithoutWritePermission)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "running as root, where permission bits do not stop writing; "
                        "ReadOnlyDisk covers the refusal";
    }
    const QString folder = pathOf("gesperrt");
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    const QString path = folder + "/export.csv";
    EXPECT_EQ(failureOpening(path), expectedMessage(path, "Zugriff verweigert"));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}

TEST_F(TextFileTest, ReadOnlyDisk)
{
    QString whyNot;
    const auto disk = scratchDisk("size=64k", &whyNot);
    if (!disk) {
        GTEST_SKIP() << "no scratch file system: " << whyNot.toStdString();
    }
    const QString path = disk->filePath("export.csv");
    createFile(path, "alt\r\n");
    ASSERT_TRUE(disk->remountReadOnly(&whyNot)) << whyNot.toStdString();

    EXPECT_EQ(failureOpening(path), expectedMessage(path, "Zugriff verweigert"));
    EXPECT_EQ(contentsOf(path), "alt\r\n");
    EXPECT_EQ(entriesOf(disk->path()), QStringList { "export.csv" });
}

// The disk fills up while the data is written (it is not all held back until commit), or only
// at the last flush in commit(). Either way the old file stays as it was, no temporary file is
// left behind, and its space is free again at once.
TEST_F(TextFileTest, DiskFull)
{
    QString whyNot;
    const auto disk = scratchDisk("size=256k", &whyNot);
    if (!disk) {
        GTEST_SKIP() << "no scratch file system: " << whyNot.toStdString();
    }
    const QString path = disk->filePath("export.csv");
    const QByteArray line(98, 'x');
    const struct
    {
        int lines;
        bool inCommit;
    } cases[] = {
        { 100'000, false }, // 10 MB
        { 5'000, true }, // 500 kB, less than the buffer
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        createFile(path, "alt\r\n");
        TextFile file(path);
        file.open();
        const Failure failure = failureWriting(file, c.lines, line);
        EXPECT_EQ(failure.message, expectedMessage(path, "Festplatte voll"));
        EXPECT_EQ(failure.inCommit, c.inCommit);
        EXPECT_EQ(contentsOf(path), "alt\r\n");
        EXPECT_EQ(entriesOf(disk->path()), QStringList { "export.csv" });

        const QString other = disk->filePath("anderes");
        createFile(other, QByteArray(200'000, 'y'));
        EXPECT_EQ(QFileInfo(other).size(), 200'000) << "space still taken";
        QFile::remove(other);

        // A failed writer stays failed.
        EXPECT_THROW(file.writeLine("noch eine"), IoError);
        try {
            file.commit();
            ADD_FAILURE() << "commit after a failure went through";
        } catch (const IoError &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), failure.message);
        }
        EXPECT_EQ(contentsOf(path), "alt\r\n");
    }
}

TEST_F(TextFileTest, ErrorsAreProgramErrors)
{
    TextFile file(pathOf("fehlt/x.csv"));
    EXPECT_THROW(file.open(), base::Error);
}

TEST_F(TextFileTest, MisuseIsADefectNotAnIoError)
{
    TextFile file(pathOf("x.csv"));
    EXPECT_THROW(file.writeLine("vor open"), std::logic_error);
    EXPECT_THROW(file.commit(), std::logic_error);
    file.open();
    EXPECT_THROW(file.open(), std::logic_error);
    file.commit();
    EXPECT_THROW(file.writeLine("nach commit"), std::logic_error);
    EXPECT_EQ(contentsOf(pathOf("x.csv")), "");
}

// Every fsync() of this process resolves here first, so a test can see which folders were synced
// and whether the new file already stood in its folder at that moment.
namespace {

struct FolderSync
{
    dev_t device;
    ino_t inode;
    QByteArray targetThen; // the target's contents at the moment of the sync
};

bool g_recordSyncs = false;
QString g_syncTarget;
std::vector<FolderSync> g_folderSyncs;

} // namespace

extern "C" int fsync(int fd)
{
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat st;
    if (g_recordSyncs && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        g_folderSyncs.push_back({ st.st_dev, st.st_ino, contentsOf(g_syncTarget) });
    return real(fd);
}

// After the rename a power loss could still bring the old file back, until the folder is synced.
TEST_F(TextFileTest, CommitSyncsTheFolderAfterTheRename)
{
    const QString path = pathOf("export.csv");
    createFile(path, "earlier export\r\n");
    struct stat folder;
    ASSERT_EQ(::stat(QFile::encodeName(m_dir.path()).constData(), &folder), 0);

    TextFile file(path);
    file.open();
    file.writeLine("Nummer;Name");
    g_syncTarget = path;
    g_folderSyncs.clear();
    g_recordSyncs = true;
    file.commit();
    g_recordSyncs = false;

    bool synced = false;
    for (const FolderSync &sync : g_folderSyncs)
        synced |= sync.device == folder.st_dev && sync.inode == folder.st_ino
            && sync.targetThen == "Nummer;Name\r\n";
    EXPECT_TRUE(synced) << g_folderSyncs.size() << " folders synced, none after the rename";
}
