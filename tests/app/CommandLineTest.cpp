// The command line as a shell meets it: the built program run in a directory of its own.
#include "TableFixture.h"
#include "exchange/CsvReader.h"
#include "exchange/DelimitedExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace {

struct Outcome
{
    int status = -1;
    std::string out;
    std::string err;
};

// Runs kalvo with args in the current directory, input on its standard input.
Outcome kalvo(std::vector<std::string> args, const std::string &input = "")
{
    writeFile(".stdin", input);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(".stdin", O_RDONLY);
        const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv { const_cast<char *>(KALVO) };
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // No display: the commands must not need one.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        execv(KALVO, argv.data());
        _exit(127);
    }
    Outcome run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(".stdout");
    run.err = readFile(".stderr");
    return run;
}

class CommandLineTest : public AddressTableTest
{
protected:
    void addFull(const std::vector<std::string> &values)
    {
        m_table.append();
        for (size_t i = 0; i < values.size(); ++i)
            m_table.fieldByName(store::address::kTextFields[i]).setAsString(values[i]);
        m_table.post();
    }
    // What the export dialog's pipeline writes for these options.
    std::string dialogBytes(const exchange::ExportOptions &options)
    {
        struct Sink : exchange::ByteSink
        {
            std::string bytes;
            void write(const char *data, std::size_t size) override { bytes.append(data, size); }
        } sink;
        m_table.setIndexName(store::address::kIndexNameFirstname);
        exchange::exportRecords(m_table, options, sink);
        return sink.bytes;
    }
    size_t records()
    {
        m_table.refresh();
        return static_cast<size_t>(m_table.rowCount());
    }
};

} // namespace

TEST_F(CommandLineTest, HelpAndVersion)
{
    Outcome run = kalvo({ "--help" });
    EXPECT_EQ(run.status, 0);
    for (const char *word : { "list", "export", "import", "--by", "--format", "--separator",
                 "--fields", "--version" })
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
    run = kalvo({ "--version" });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "MV KalVo 1.1\n");
}

TEST_F(CommandLineTest, ListInTheOrderOfTheChosenIndex)
{
    add("Müller", "Zoe", "Aachen", "52062");
    add("Adler", "Bert", "Köln", "50667");
    add("Müllerin", "Anna", "Bonn", "53111");
    add("Mai", "Carl", "Berlin", "10115");
    Outcome run = kalvo({ "list" });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
            "2\tAdler\tBert\t50667\tKöln\t\t\n"
            "4\tMai\tCarl\t10115\tBerlin\t\t\n"
            "1\tMüller\tZoe\t52062\tAachen\t\t\n"
            "3\tMüllerin\tAnna\t53111\tBonn\t\t\n");
    run = kalvo({ "list", "Müller" });
    EXPECT_EQ(run.out, "1\tMüller\tZoe\t52062\tAachen\t\t\n3\tMüllerin\tAnna\t53111\tBonn\t\t\n");
    run = kalvo({ "list", "B", "--by", "city" });
    EXPECT_EQ(run.out, "4\tMai\tCarl\t10115\tBerlin\t\t\n3\tMüllerin\tAnna\t53111\tBonn\t\t\n");
    run = kalvo({ "list", "--by=firstname" });
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "3\tMüllerin\tAnna\t53111\tBonn\t\t");
    run = kalvo({ "list", "x" });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
}

TEST_F(CommandLineTest, ErrorsAreOneLineAndExitTwo)
{
    const std::vector<std::vector<std::string>> cases = {
        { "lsit" },
        { "list", "--by", "street" },
        { "list", "--sort" },
        { "list", "a", "b" },
        { "export" },
        { "export", "out.csv", "--fields", "Name,Vorname" },
        { "export", "out.csv", "--separator", ";;" },
        { "export", "out.csv", "--format", "xml" },
        { "export", "out.vcf", "--format", "vcard", "--separator", "," },
        { "export", store::address::kDataFile },
        { "export", "./mvkdata/../mvkdata/Kalvo2.db-journal", "--format", "vcard" },
        { "export", "mvkdata" },
        { "import", "missing.vcf" },
        { "import" },
        { "import", "-x" },
        { "list", "--by" },
    };
    for (const auto &args : cases) {
        const Outcome run = kalvo(args);
        EXPECT_EQ(run.status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("kalvo: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_FALSE(std::ifstream("out.csv").good());
}

TEST_F(CommandLineTest, WithoutATableItSaysSoAndCreatesNone)
{
    m_table.close();
    std::filesystem::remove_all("mvkdata");
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>> {
                 { "list" }, { "export", "-" }, { "import", "-" } }) {
        const Outcome run = kalvo(args, "BEGIN:VCARD\r\nEND:VCARD\r\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("no table here"), std::string::npos) << run.err;
    }
    EXPECT_NE(access("mvkdata", F_OK), 0);
}

TEST_F(CommandLineTest, ExportCsvWritesTheDialogsBytes)
{
    addFull({ "Bauer; Söhne", "Bärbel", "Weg \"Am See\"", "3", "20095", "Hamburg", "", "0171",
            "", "", "www.b.example" });
    addFull({ "Adler", "Anton", "Hauptstraße", "12a", "10115", "Berlin", "030 1", "", "", "a@x",
            "" });
    struct Case
    {
        std::vector<std::string> args;
        std::string separator;
        std::vector<size_t> columns;
    };
    const std::vector<Case> cases = {
        { {}, ";", {} },
        { { "--separator", "," }, ",", {} },
        { { "--separator=" }, "", {} },
        { { "--separator", "§" }, "§", {} },
        { { "--fields", "City,name,E-Mail" }, ";", { 0, 5, 9 } },
        { { "--format", "csv", "--separator", "\t", "--fields", "Firstname" }, "\t", { 1 } },
    };
    for (const Case &c : cases) {
        exchange::ExportOptions options;
        options.separator = c.separator;
        for (size_t i = 0; i < exchange::kAddressColumns.size(); ++i)
            if (c.columns.empty()
                    || std::find(c.columns.begin(), c.columns.end(), i) != c.columns.end())
                options.columns.push_back(exchange::kAddressColumns[i]);
        const std::string expected = dialogBytes(options);
        std::vector<std::string> args { "export", "-" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome run = kalvo(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected) << c.separator;
        args[1] = "out.csv";
        run = kalvo(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readFile("out.csv"), expected);
    }
}

TEST_F(CommandLineTest, ImportReportsAddedAndSkipped)
{
    add("Adler", "Anton", "Bonn", "53111");
    const std::string cards = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Adler;Anton;;;\r\n"
                              "ADR:;;;Bonn;;53111;\r\nEND:VCARD\r\n"
                              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Neu;Nina;;;\r\n"
                              "ADR:;;Weg 5;Ulm;;89073;\r\nEND:VCARD\r\n"
                              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ohne;Ort;;;\r\nEND:VCARD\r\n"
                              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lang;Lea;;;\r\n"
                              "ADR:;;;Ulm;;890730;\r\nEND:VCARD\r\n";
    writeFile("in.vcf", cards);
    m_table.close();
    Outcome run = kalvo({ "import", "in.vcf" });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "1 added, 3 skipped\n");
    EXPECT_EQ(run.err,
            "in.vcf: line 1: already there\n"
            "in.vcf: line 11: no Postal code\n"
            "in.vcf: line 15: Postal code has 6 characters, more than its 5\n");
    m_table.open();
    EXPECT_EQ(records(), 2u);
    EXPECT_EQ(column("Housenumber"), (std::vector<std::string> { "", "5" }));
    m_table.close();

    // The same again adds nothing; from standard input with the format named.
    run = kalvo({ "import", "-", "--format", "vcard" }, cards);
    EXPECT_EQ(run.out, "0 added, 4 skipped\n");
    EXPECT_EQ(run.status, 1);

    run = kalvo({ "import", "-" }, "Name;Vorname;PLZ;Ort;Firma\r\nKern;Kai;1;X;ACME\r\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1 added, 0 skipped\n");
    EXPECT_EQ(run.err, "Column not imported: \"Firma\"\n");
    m_table.open();
    EXPECT_EQ(records(), 3u);
}

TEST_F(CommandLineTest, ImportOfWhatIsNoContactsFileStoresNothing)
{
    m_table.close();
    for (const char *text : { "", "just some text\n", "\xFF\xFEN\0a\0", "1;2;3\r\n" }) {
        const Outcome run = kalvo({ "import", "-" }, text);
        EXPECT_EQ(run.status, 2) << text;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("kalvo: The file ", 0), 0u) << run.err;
    }
    const Outcome run = kalvo({ "import", "-", "--format", "vcard" }, "Name;Ort\r\nA;B\r\n");
    EXPECT_EQ(run.status, 2);
    m_table.open();
    EXPECT_EQ(records(), 0u);
}

TEST_F(CommandLineTest, RoundTripsGiveBackEveryRecord)
{
    const std::vector<std::vector<std::string>> stored = {
        { "Bauer; Söhne", "Bärbel, \"Bä\"", "Weg \"Am See\"", "3", "20095", "Hamburg", "", "0171",
                "", "b@x", "www.b.example" },
        { "Groß", "Jürgen", "Straße des 17. Juni", "114-116", "10623", "Berlin", "030 1", "",
                "040\\2", "", "" },
        { "Weiß", "Åsa", "", "", "01067", "Dresden", "", "", "", "", "" },
    };
    for (const auto &r : stored)
        addFull(r);
    auto all = [this] {
        std::vector<store::Record> records;
        m_table.refresh();
        m_table.setIndexName(store::address::kIndexNameFirstname);
        for (int row = 0; row < m_table.rowCount(); ++row) {
            store::Record r = m_table.recordAt(row);
            r.erase(r.begin()); // the number
            records.push_back(r);
        }
        return records;
    };
    const auto before = all();
    m_table.close();
    std::vector<std::vector<std::string>> exports = { { "export", "out.vcf", "--format", "vcard" } };
    for (const char *sep : { ";", ",", "|", "\t" })
        exports.push_back({ "export", "out.csv", "--separator", sep });
    for (const auto &args : exports) {
        Outcome run = kalvo(args);
        ASSERT_EQ(run.status, 0) << run.err;
        std::filesystem::rename("mvkdata", "mvkdata.old");
        store::Table fresh;
        fresh.setTableName(store::address::kTableName);
        store::address::createAddressTable(fresh, store::address::kDefaultSizes);
        run = kalvo({ "import", args[1] });
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "3 added, 0 skipped\n") << args[3];
        m_table.open();
        EXPECT_EQ(all(), before) << args[3];
        m_table.close();
        std::filesystem::remove_all("mvkdata");
        std::filesystem::rename("mvkdata.old", "mvkdata");
    }
}

TEST_F(CommandLineTest, VCardExportKeepsItsUidsFromRunToRun)
{
    add("Adler", "Anton");
    add("Bauer", "Berta");
    m_table.close();
    const Outcome first = kalvo({ "export", "-", "--format", "vcard" });
    EXPECT_EQ(first.status, 0) << first.err;
    const Outcome second = kalvo({ "export", "-", "--format", "vcard" });
    EXPECT_EQ(first.out, second.out);
    size_t uids = 0;
    for (size_t at = 0; (at = first.out.find("\r\nUID:urn:uuid:", at)) != std::string::npos; ++at)
        ++uids;
    EXPECT_EQ(uids, 2u);
    EXPECT_NE(first.out.find("N:Adler;Anton;;;\r\n"), std::string::npos);
    EXPECT_LT(first.out.find("N:Adler"), first.out.find("N:Bauer"));
    // Another table gives other UIDs for records of the same numbers.
    std::filesystem::remove_all("mvkdata");
    m_table.setTableName(store::address::kTableName);
    store::address::createAddressTable(m_table, store::address::kDefaultSizes);
    m_table.open();
    add("Adler", "Anton");
    m_table.close();
    const Outcome other = kalvo({ "export", "-", "--format", "vcard" });
    auto uid = [](const std::string &text) {
        const size_t at = text.find("UID:");
        return text.substr(at, text.find("\r\n", at) - at);
    };
    EXPECT_NE(uid(other.out), uid(first.out));
}
