// The command line as a shell meets it: the built program run in a directory of its own.
#include "TableFixture.h"
#include "exchange/CsvReader.h"
#include "exchange/DelimitedExport.h"
#include "table/NewAddressTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>

namespace {

// The result of one finished run: status is the exit code, or -1 when the child did not exit
// normally (for example when a signal killed it), and out and err hold everything it wrote to its
// standard output and standard error.
struct Outcome
{
    int status = -1;
    std::string out;
    std::string err;
};

// Starts program with args in the current directory, input on its standard input, its output
// into output (.stdout unless told) and .stderr, with the environment variables of env
// ("NAME=value") added.
pid_t start(const std::string &program, std::vector<std::string> args, const std::string &input,
    std::vector<std::string> env, const char *output = ".stdout")
{
    // The input goes through a file, written in full before the fork, so the child reads a
    // complete regular file and reaches end of file. Each call overwrites .stdin.
    writeFile(".stdin", input);
    // Only the child enters the branch below. It rewires its standard streams and replaces itself
    // with the program, while the parent returns at once without waiting.
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(".stdin", O_RDONLY);
        // O_TRUNC empties the output files on each run, so no text left by an earlier run can be
        // read as this run's output.
        const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // dup2 puts the opened files on descriptors 0, 1 and 2, which the program then uses as its
        // standard input, output and error.
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // args and env are taken by value, so the child owns these strings until execv. Their
        // data() gives the writable char pointers that execv's argument array needs, and argv[0]
        // is the program path as given.
        std::vector<char *> argv { const_cast<char *>(program.c_str()) };
        for (std::string &a : args)
            argv.push_back(a.data());
        // execv finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        // No display: the commands must not need one.
        unsetenv("DISPLAY");
        // These are unset only in the child, so the test process keeps its own environment.
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        // putenv puts the string itself into the environment. The strings live in the child's env
        // copy until execv. They are added after the unsetting, so a QT_QPA_PLATFORM passed in env
        // still takes effect.
        for (std::string &e : env)
            putenv(e.data());
        // execv does not search PATH, so program must be a path, relative to the current directory
        // or absolute.
        execv(program.c_str(), argv.data());
        // This runs only when execv failed. _exit ends the child without running the parent's exit
        // handlers or flushing stdio buffers copied by fork.
        _exit(127);
    }
    // The caller must wait for this pid, as runProgram and the tests do; otherwise the ended child
    // stays unreaped.
    return pid;
}

// Runs program as start() does and waits for its end.
Outcome runProgram(const std::string &program, std::vector<std::string> args,
    const std::string &input = "", std::vector<std::string> env = {})
{
    const pid_t pid = start(program, std::move(args), input, std::move(env));
    Outcome run;
    int status = 0;
    // Both files are read only after waitpid has returned, so they hold everything the program
    // wrote.
    waitpid(pid, &status, 0);
    // WEXITSTATUS is only meaningful after a normal exit. A run ended by a signal reports -1, and
    // no exit code can be confused with that.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(".stdout");
    run.err = readFile(".stderr");
    return run;
}

// Runs kalvo with args in the current directory, input on its standard input.
Outcome kalvo(
    std::vector<std::string> args, const std::string &input = "", std::vector<std::string> env = {})
{
    // KALVO is the path of the built program under test; every command-line test runs it through
    // this helper.
    return runProgram(KALVO, std::move(args), input, std::move(env));
}

// The fixture's table, m_table, stays open in the test process while the program runs as a
// separate process on the same files. The helpers below add records, build reference export bytes
// and count rows.
class CommandLineTest : public AddressTableTest
{
protected:
    // Adds one record whose values go, in order, to the fields listed in
    // store::address::kTextFields. values must not be longer than that list, and fields past the
    // end of values are left as append gives them.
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
        // Collects the exported bytes in memory, so they can be compared byte for byte with the
        // program's standard output or its output file.
        struct Sink : exchange::ByteSink
        {
            std::string bytes;
            void write(const char *data, std::size_t size) override { bytes.append(data, size); }
        } sink;
        // The index is set before every export, so the expected bytes do not depend on which index
        // an earlier step left selected.
        m_table.setIndexName(store::address::kIndexNameFirstname);
        exchange::exportRecords(m_table, options, sink);
        return sink.bytes;
    }
    size_t records()
    {
        // Refreshing first makes rows that the program added in its own process count.
        m_table.refresh();
        return static_cast<size_t>(m_table.rowCount());
    }
};

} // namespace

TEST_F(CommandLineTest, HelpAndVersion)
{
    // The top-level help must name every command, each listed option and the hint that each
    // command has its own help.
    Outcome run = kalvo({ "--help" });
    EXPECT_EQ(run.status, 0);
    // Each word is searched anywhere in the output. The streamed word names the missing one in a
    // failure.
    for (const char *word : { "list", "find", "export", "import", "sync", "--by", "--format",
             "--separator", "--fields", "--prefer", "--version", "kalvo COMMAND --help" })
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
    run = kalvo({ "--version" });
    EXPECT_EQ(run.status, 0);
    // The version text must match exactly, trailing line break included.
    EXPECT_EQ(run.out, "MV KalVo 1.1\n");
}

namespace {

// The text with every run of blanks and line breaks one blank, none at either end.
std::string collapsed(const std::string &text)
{
    // operator>> skips all whitespace, line breaks included, so "  a\n  b " yields the words "a"
    // and "b" and the result "a b".
    std::istringstream words(text);
    std::string out;
    for (std::string word; words >> word;)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

// A line of the man page as it reads: the escaped dashes plain, font changes and quotes gone.
std::string manText(const std::string &line)
{
    // Removes the \fB, \fI and \fR font escapes and all double quotes first, then unescapes \- to
    // -. For example `\fB\-\-by\fR "FIELD"` becomes `\-\-by FIELD` and then `--by FIELD`.
    const std::string text = std::regex_replace(line, std::regex(R"(\\f[BIR]|")"), "");
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// One option of a command entry in the man page. head is its term line, and description is the
// text below it, which stays uncollapsed, begins with a blank and may span several source lines.
struct ManOption
{
    std::string head; // "--name VALUE"
    std::string description;
};

// Each command's options as the man page describes them in its entry, in the page's order.
std::map<std::string, std::vector<ManOption>> manOptions()
{
    // The whole page is parsed each call; the test calls this once before its loop.
    std::istringstream page(readFile(KALVO_MAN_PAGE));
    std::map<std::string, std::vector<ManOption>> options;
    std::string command;
    // commands is true inside the COMMANDS section. inner is true between .RS and .RE, where a
    // command's options are listed. heading is true only for the line right after a .TP, the term
    // of a tagged paragraph.
    bool commands = false, inner = false, heading = false;
    // A .TP term outside .RS starts a command, and one inside .RS starts an option of the current
    // command. Plain lines inside .RS are appended to the last option's description, each with a
    // leading blank, so line breaks in the page do not matter after collapsing.
    for (std::string line; std::getline(page, line);) {
        // Every .SH starts a new section and sets the flag again, so parsing stops at the first
        // section after COMMANDS.
        if (line.starts_with(".SH"))
            commands = line == ".SH COMMANDS";
        else if (!commands)
            continue;
        else if (line == ".RS" || line == ".RE")
            inner = line == ".RS";
        else if (line == ".TP")
            heading = true;
        else if (heading && inner)
            options[command].push_back({ collapsed(manText(line.substr(line.find(' ')))), "" });
        else if (heading) {
            // The macro word before the first blank is dropped. The first word of what remains is
            // the command's name, so a term reading `list [TEXT]` sets command to "list".
            const std::string text = collapsed(manText(line.substr(line.find(' '))));
            command = text.substr(0, text.find(' '));
        } else if (inner && !line.starts_with('.') && !options[command].empty())
            options[command].back().description += ' ' + manText(line);
        // heading survives only the .TP line itself, so only the next line is read as a term.
        if (line != ".TP")
            heading = false;
    }
    // Commands without an indented option list have no key in the map; the test treats a missing
    // key as no options.
    return options;
}

// The options each command's line in the man page's synopsis names.
std::map<std::string, std::vector<std::string>> manSynopsis()
{
    // Same section logic as manOptions, but only the SYNOPSIS section is read.
    std::istringstream page(readFile(KALVO_MAN_PAGE));
    std::map<std::string, std::vector<std::string>> options;
    const std::regex name("--[a-z-]+");
    std::string command;
    bool synopsis = false;
    // A `.B` line for the program starts a command's synopsis. The command name is what follows
    // that 9-character prefix, and .br ends the synopsis, so option names are taken only from the
    // lines between them.
    for (std::string line; std::getline(page, line);) {
        if (line.starts_with(".SH"))
            synopsis = line == ".SH SYNOPSIS";
        else if (synopsis && line.starts_with(".B kalvo "))
            command = line.substr(9);
        else if (synopsis && line == ".br")
            command.clear();
        else if (synopsis && !command.empty()) {
            // Unescaping first lets `\-\-fields` match the pattern as `--fields`. The pattern
            // allows lowercase letters and dashes, so a name like --password-command is matched
            // whole. Matches are kept in page order, repeats included.
            const std::string text = manText(line);
            for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it)
                options[command].push_back(it->str());
        }
    }
    return options;
}

} // namespace

// Every command answers --help with its usage and each option it knows, described as the man
// page describes it; the man page's synopsis names the same options.
TEST_F(CommandLineTest, EveryCommandAnswersHelpWithItsOptions)
{
    // Each command with the options its help and man page must list, in exactly this order. --help
    // is added to the help's list below as its last option.
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands {
        { "list", { "--by" } },
        { "find", {} },
        { "export", { "--format", "--separator", "--fields" } },
        { "import", { "--format" } },
        { "sync",
            { "--url", "--user", "--password-command", "--addressbook", "--prefer",
                "--force-delete", "--ca-file", "--forget" } },
    };
    const auto described = manOptions();
    const auto synopsis = manSynopsis();
    for (const auto &[command, options] : commands) {
        const Outcome run = kalvo({ command, "--help" });
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_EQ(run.err, "") << command;
        // rfind with position 0 only tests for a match at the start, so this checks that the
        // output begins with the usage line.
        EXPECT_EQ(run.out.rfind("Usage: kalvo " + command + " ", 0), 0u) << run.out;
        std::vector<std::string> shown;
        // Only lines after the "Options:" heading are scanned. If the heading is missing, find
        // gives npos, and npos + 1 wraps to 0, so the whole output is scanned instead.
        std::istringstream lines(run.out.substr(run.out.find("\nOptions:\n") + 1));
        // An option line starts with two blanks and the name runs up to the next blank, so "  --by
        // FIELD  ..." yields "--by". Without a later blank, substr takes the rest of the line.
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("  --"))
                shown.push_back(line.substr(2, line.find(' ', 2) - 2));
        std::vector<std::string> expected = options;
        expected.push_back("--help");
        EXPECT_EQ(shown, expected) << run.out;

        const auto manEntry = described.find(command);
        std::vector<std::string> manNames;
        // A command with no man entry gets an empty list. That passes for find and fails for each
        // command that has options.
        for (const ManOption &option :
            manEntry == described.end() ? std::vector<ManOption> {} : manEntry->second) {
            manNames.push_back(option.head.substr(0, option.head.find(' ')));
            // The term and description are collapsed together and must appear as one contiguous
            // run in the collapsed help, so the two may differ only in blanks and line breaks.
            const std::string line = collapsed(option.head + option.description);
            EXPECT_NE(collapsed(run.out).find(line), std::string::npos)
                << "not in the help of " << command << ": " << line;
        }
        EXPECT_EQ(manNames, options) << command;
        const auto manLine = synopsis.find(command);
        // The synopsis must name the same options in the same order, and must not name --help.
        EXPECT_EQ(
            manLine == synopsis.end() ? std::vector<std::string> {} : manLine->second, options)
            << command;
    }
}

TEST_F(CommandLineTest, ListInTheOrderOfTheChosenIndex)
{
    // The records get numbers 1 to 4 in this order of adding. Sorted by name they come out as
    // Adler, Mai, Müller, Müllerin.
    add("Müller", "Zoe", "Aachen", "52062");
    add("Adler", "Bert", "Köln", "50667");
    add("Müllerin", "Anna", "Bonn", "53111");
    add("Mai", "Carl", "Berlin", "10115");
    Outcome run = kalvo({ "list" });
    EXPECT_EQ(run.status, 0) << run.err;
    // Each line holds number, name, firstname, postal code, city, telephone and mobile, separated
    // by tabs; the last two are empty here.
    EXPECT_EQ(run.out,
        "2\tAdler\tBert\t50667\tKöln\t\t\n"
        "4\tMai\tCarl\t10115\tBerlin\t\t\n"
        "1\tMüller\tZoe\t52062\tAachen\t\t\n"
        "3\tMüllerin\tAnna\t53111\tBonn\t\t\n");
    // The text is a prefix of the index's field, so "Müller" also lists Müllerin.
    run = kalvo({ "list", "Müller" });
    EXPECT_EQ(run.out, "1\tMüller\tZoe\t52062\tAachen\t\t\n3\tMüllerin\tAnna\t53111\tBonn\t\t\n");
    // With --by city, "B" matches Berlin and Bonn, in city order.
    run = kalvo({ "list", "B", "--by", "city" });
    EXPECT_EQ(run.out, "4\tMai\tCarl\t10115\tBerlin\t\t\n3\tMüllerin\tAnna\t53111\tBonn\t\t\n");
    run = kalvo({ "list", "--by=firstname" });
    // Without a text every record is listed. By firstname, Anna's record comes first.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "3\tMüllerin\tAnna\t53111\tBonn\t\t");
    run = kalvo({ "list", "x" });
    // A text that matches nothing is no error: exit 0 and no output.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
}

// Any part of any field, ignoring case and accents; printed as list prints, in name order.
TEST_F(CommandLineTest, FindPrintsTheRecordsThatContainTheText)
{
    add("Müller", "Zoe", "Aachen", "52062");
    add("Ødegård", "Ola", "Oslo", "10117");
    add("Adler", "Bert", "Straßburg", "50667");
    add("Mai", "Carl", "Berlin", "10115");
    // The first record in the table's current order gets a telephone number, so one case matches a
    // field other than name or city, and a text with a blank in it.
    m_table.first();
    m_table.edit();
    m_table.fieldByName("Telephone").setAsString("+49 711 123456");
    m_table.post(); // Adler
    const struct
    {
        const char *text;
        std::string out;
    } cases[] = {
        { "MULLER", "1\tMüller\tZoe\t52062\tAachen\t\t\n" },
        { "odegard", "2\tØdegård\tOla\t10117\tOslo\t\t\n" },
        { "STRASSB", "3\tAdler\tBert\t50667\tStraßburg\t+49 711 123456\t\n" },
        { "711 12", "3\tAdler\tBert\t50667\tStraßburg\t+49 711 123456\t\n" },
        { "a",
            "3\tAdler\tBert\t50667\tStraßburg\t+49 711 123456\t\n"
            "4\tMai\tCarl\t10115\tBerlin\t\t\n"
            "1\tMüller\tZoe\t52062\tAachen\t\t\n"
            "2\tØdegård\tOla\t10117\tOslo\t\t\n" },
        { "zzz", "" },
    };
    // STRASSB reaching Straßburg and MULLER reaching Müller show that ß and umlauts are folded.
    // "a" also matches through city, firstname and folded letters, and the four matches come out
    // sorted by name with Ø after M.
    for (const auto &c : cases) {
        const Outcome run = kalvo({ "find", c.text });
        EXPECT_EQ(run.status, 0) << c.text << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.text;
    }
    Outcome run = kalvo({ "find" });
    // A missing or extra argument is a usage error: exit 2 and one message on standard error.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kalvo: find needs the TEXT to find\n");
    run = kalvo({ "find", "a", "b" });
    EXPECT_EQ(run.err, "kalvo: unexpected argument 'b'\n");
}

// A text that only records in the middle of a larger table start with: the lines are those of
// every record whose field begins with the text's very bytes (umlaut, case), in index order.
TEST_F(CommandLineTest, ListOfAPrefixInTheMiddleOfALargerTable)
{
    // 2800 rows are inserted with SQL, outside the table. i % 7 spreads seven name spellings, 400
    // rows each; one of them has an extra code point after the u. i % 3 == 0 gives Münster to 933
    // rows, and firstnames run F1 to F2800.
    otherProgram("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2800) "
                 "INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) SELECT "
                 "CASE i % 7 WHEN 0 THEN 'Müller' WHEN 1 THEN 'Muller' WHEN 2 THEN 'müller' "
                 "WHEN 3 THEN 'MÜLLER' WHEN 4 THEN 'Mu' || char(776) || 'ller' "
                 "WHEN 5 THEN 'Adler' ELSE 'Zorn' END, 'F' || i, '10115', "
                 "CASE i % 3 WHEN 0 THEN 'Münster' WHEN 1 THEN 'Munster' ELSE 'Aachen' END "
                 "FROM n;");
    ASSERT_EQ(kalvo({ "list", "x" }).status, 0); // gives the new records their sort keys
    // Reopening makes the test's table read the rows and keys as the program left them.
    m_table.close();
    m_table.open();
    // Builds the expected output from the table itself. It walks every record in the given index's
    // order, keeps those whose field starts with the prefix byte for byte, and joins the seven
    // columns of each with tabs.
    auto walked = [&](const char *index, const char *field, const std::string &prefix) {
        m_table.setIndexName(index);
        const size_t no = static_cast<size_t>(m_table.fieldByName(field).fieldNo());
        std::string lines;
        m_table.forEachRecord([&](const store::Record &r) {
            if (r[no].compare(0, prefix.size(), prefix) != 0)
                return;
            for (const char *name :
                { "Number", "Name", "Firstname", "Postalcode", "City", "Telephone", "Mobile" })
                lines += r[static_cast<size_t>(m_table.fieldByName(name).fieldNo())] + "\t";
            // Every kept record has seven columns, so a trailing tab always exists and becomes the
            // line break.
            lines.back() = '\n';
        });
        return lines;
    };
    struct Case
    {
        std::vector<std::string> args;
        const char *index;
        const char *field;
        std::string prefix;
        size_t lines;
    };
    // The counts follow from the inserts. Mü, MÜ and mü each match one spelling (400). Mu matches
    // Muller and the spelling with the extra code point (800), Mul only Muller (400). F123 matches
    // F123 and F1230 to F1239 (11), and Mün matches Münster (933).
    for (const Case &c :
        std::vector<Case> { { { "list", "Mü" }, "NameFirstname", "Name", "Mü", 400 },
            { { "list", "MÜ" }, "NameFirstname", "Name", "MÜ", 400 },
            { { "list", "mü" }, "NameFirstname", "Name", "mü", 400 },
            { { "list", "Mu" }, "NameFirstname", "Name", "Mu", 800 },
            { { "list", "Mul" }, "NameFirstname", "Name", "Mul", 400 },
            { { "list", "F123", "--by", "firstname" }, "Firstname", "Firstname", "F123", 11 },
            { { "list", "Mün", "--by", "city" }, "City", "City", "Mün", 933 } }) {
        const Outcome run = kalvo(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string expected = walked(c.index, c.field, c.prefix);
        // Checking the count first keeps an empty or wrong expectation from passing merely because
        // it equals the output.
        EXPECT_EQ(static_cast<size_t>(std::count(expected.begin(), expected.end(), '\n')), c.lines)
            << c.prefix;
        EXPECT_EQ(run.out, expected) << c.prefix;
    }
}

TEST_F(CommandLineTest, ErrorsAreOneLineAndExitTwo)
{
    // Unknown commands and options, bad values, a missing file name, export targets that are the
    // table's own files or a directory, and a missing import file.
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
        // The first two words name the failing case.
        EXPECT_EQ(run.status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("kalvo: ", 0), 0u) << run.err;
        // Exactly one line break: the whole error is one line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // None of the refused exports to out.csv may have created that file.
    EXPECT_FALSE(std::ifstream("out.csv").good());
}

// Each mistake is named as it was typed, and the first one in the order of the words counts.
// A word of one dash and a "--" are no options of any command, except as an option's value.
TEST_F(CommandLineTest, EachMistakeIsNamedAsTyped)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    };
    // Options are checked word by word, and the first fault stops the check. "--sort=x" is named
    // without its value, and "--=x" as "--". After --separator, "--" is taken as its value, so the
    // next fault is --by. --help does not end the check, and "export --separator --help" takes
    // --help as the separator, leaving the file name missing.
    const std::vector<Case> cases = {
        { { "lsit" }, "unknown command 'lsit' (kalvo --help lists them)" },
        { { "list", "--sort" }, "unknown option --sort" },
        { { "list", "--sort=x", "--by" }, "unknown option --sort" },
        { { "list", "--sort", "-x" }, "unknown option --sort" },
        { { "list", "-x", "--sort" }, "unknown option -x" },
        { { "list", "-by", "name" }, "unknown option -by" },
        { { "list", "-xy" }, "unknown option -xy" },
        { { "list", "--Müller" }, "unknown option --Müller" },
        { { "list", "--=x" }, "unknown option --" },
        { { "list", "--", "x" }, "unknown option --" },
        { { "import", "--", "-" }, "unknown option --" },
        { { "export", "-", "--separator", "-", "--", "x" }, "unknown option --" },
        { { "export", "out.csv", "--separator", "--", "--by" }, "unknown option --by" },
        { { "export", "out.csv", "--fields", "-xa", "-xb" }, "unknown option -xb" },
        { { "list", "--by" }, "--by needs a value" },
        { { "import", "-", "--format" }, "--format needs a value" },
        { { "list", "--by", "street" }, "--by is name, firstname or city, not 'street'" },
        { { "list", "--by", "--" }, "--by is name, firstname or city, not '--'" },
        { { "list", "--by=city", "--by=x" }, "--by is name, firstname or city, not 'x'" },
        { { "import", "-", "--format=" }, "--format is csv or vcard, not ''" },
        { { "export", "out.csv", "--format", "xml" }, "--format is csv or vcard, not 'xml'" },
        { { "list", "a", "b" }, "unexpected argument 'b'" },
        { { "export", "a", "b" }, "unexpected argument 'b'" },
        { { "export" }, "export needs a file name (or - for standard output)" },
        { { "import" }, "import needs a file name (or - for standard input)" },
        { { "export", "out.csv", "--fields", "Name,Vorname" }, "no field named 'Vorname'" },
        { { "export", "out.csv", "--fields", "Name," }, "no field named ''" },
        { { "export", "out.csv", "--separator", ";;" },
            "--separator is one character or empty, not ';;'" },
        { { "export", "out.vcf", "--format", "vcard", "--fields", "Name" },
            "--separator and --fields are for --format csv" },
        { { "import", "missing.vcf" }, "no file 'missing.vcf'" },
        { { "import", "mvkdata" }, "'mvkdata' is not a file" },
        { { "sync", "--hlep" }, "unknown option --hlep" },
        { { "sync", "-h" }, "unknown option -h" },
        { { "sync", "--help=1" }, "--help takes no value" },
        { { "sync", "--forget=yes", "--what" }, "--forget takes no value" },
        { { "sync", "--what", "--forget=yes" }, "unknown option --what" },
        { { "sync", "--url", "u", "--prefer" }, "--prefer needs a value" },
        { { "sync", "--forget", "--url", "u" }, "--forget takes no other option" },
        { { "sync", "x" }, "unexpected argument 'x'" },
        { { "list", "--help", "--sort" }, "unknown option --sort" },
        { { "find", "--help", "-x" }, "unknown option -x" },
        { { "export", "--separator", "--help" },
            "export needs a file name (or - for standard output)" },
    };
    for (const Case &c : cases) {
        const Outcome run = kalvo(c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        // The whole of standard error must be this message with its prefix and line break, and
        // standard output must stay empty.
        EXPECT_EQ(run.err, "kalvo: " + c.message + "\n");
        EXPECT_EQ(run.out, "");
    }
}

// The forms an option may take, wherever it stands; given twice, the last one counts.
TEST_F(CommandLineTest, OptionsStandAnywhereAndTheLastCounts)
{
    add("Mai", "Carl", "Berlin", "10115");
    add("Müllerin", "Anna", "Bonn", "53111");
    add("Adler", "Bert", "Köln", "50667");
    // The reference output is asserted first, so the loop below compares each argument form with
    // known text.
    const std::string byCity = kalvo({ "list", "B", "--by", "city" }).out;
    ASSERT_EQ(byCity, "1\tMai\tCarl\t10115\tBerlin\t\t\n2\tMüllerin\tAnna\t53111\tBonn\t\t\n");
    // The text may follow the option, the value may be joined with =, and of two --by options the
    // later one counts.
    for (const std::vector<std::string> &args :
        std::vector<std::vector<std::string>> { { "list", "--by", "city", "B" },
            { "list", "--by=city", "B" }, { "list", "--by", "firstname", "B", "--by", "city" } }) {
        const Outcome run = kalvo(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, byCity) << args[1];
    }
    exchange::ExportOptions options;
    options.separator = ",";
    // Only the first address column is exported, the one that --fields Name selects, with a comma
    // between values.
    options.columns = { exchange::kAddressColumns[0] };
    const std::string names = dialogBytes(options);
    // The "-" for standard output and the options may come in any order, in separate or = forms.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>> {
             { "export", "--separator", ",", "--fields", "Name", "-" },
             { "export", "--fields=Name", "-", "--separator=," } }) {
        const Outcome run = kalvo(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, names) << args[1];
    }
}

// Output that cannot be written is an error, never a success: here a full disk.
TEST_F(CommandLineTest, OutputThatCannotBeWrittenExitsTwo)
{
    // import writes its summary to standard output, so it needs the CSV file below to have
    // something to report.
    add("Adler", "Bert");
    writeFile("in.csv", "Name;Vorname;PLZ;Ort\r\nKern;Kai;10115;Berlin\r\n");
    for (const std::vector<std::string> &args :
        std::vector<std::vector<std::string>> { { "list" }, { "--help" }, { "sync", "--help" },
            { "--version" }, { "export", "-" }, { "import", "in.csv" } }) {
        int status = 0;
        // Writes to /dev/full fail with a no-space error. Standard error still goes to .stderr, so
        // the message can be read back. Even --help and --version must fail there.
        waitpid(start(KALVO, args, "", {}, "/dev/full"), &status, 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2) << args[0];
        EXPECT_EQ(readFile(".stderr"), "kalvo: cannot write to standard output\n") << args[0];
    }
}

// An argument reaches the command byte for byte, also when it is no UTF-8: here a file name in
// Latin-1.
TEST_F(CommandLineTest, ArgumentsKeepTheirBytes)
{
    // The byte after the dash is not valid UTF-8 on its own, so the name can only arrive intact if
    // the arguments are passed as bytes.
    const std::string name = "adressen-\xE4.vcf";
    writeFile(name, "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ohne;Ort;;;\r\nEND:VCARD\r\n");
    m_table.close();
    const Outcome run = kalvo({ "import", name });
    // The card has no address, so it is skipped and the exit code is 1. The message names the file
    // with exactly the bytes given.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "0 added, 1 skipped\n");
    EXPECT_EQ(run.err, name + ": line 1: no Postal code\n");
}

// An export's file has the name given, or none: a name that is not UTF-8 is refused before
// anything is written under another one.
TEST_F(CommandLineTest, ExportToANameThatIsNoUtf8IsRefused)
{
    add("Adler", "Bert");
    const std::string name = "adressen-\xE4.csv";
    const Outcome run = kalvo({ "export", name });
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kalvo: cannot write '" + name + "': the name is not UTF-8\n");
    // No file whose name starts with "adressen" may exist afterwards, whatever name it would have
    // been converted to.
    for (const auto &entry : std::filesystem::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().rfind("adressen", 0), std::string::npos)
            << entry.path();
}

TEST_F(CommandLineTest, WithoutATableItSaysSoAndCreatesNone)
{
    m_table.close();
    // With the table's directory gone, every command that needs the table must fail.
    std::filesystem::remove_all("mvkdata");
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>> {
             { "list" }, { "export", "-" }, { "import", "-" } }) {
        // Import gets a card on standard input, so it fails for the missing table and not for
        // missing input.
        const Outcome run = kalvo(args, "BEGIN:VCARD\r\nEND:VCARD\r\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("no table here"), std::string::npos) << run.err;
    }
    // Help needs no table.
    for (const char *command : { "list", "export", "import", "sync" })
        EXPECT_EQ(kalvo({ command, "--help" }).status, 0) << command;
    // access returns nonzero when the path does not exist, so neither the failing commands nor the
    // help runs created the table's directory.
    EXPECT_NE(access("mvkdata", F_OK), 0);
}

TEST_F(CommandLineTest, ExportCsvWritesTheDialogsBytes)
{
    // The values hold a separator, quotes, umlauts and empty fields, so the CSV quoting is
    // compared with the dialog's output as well.
    addFull({ "Bauer; Söhne", "Bärbel", "Weg \"Am See\"", "3", "20095", "Hamburg", "", "0171", "",
        "", "www.b.example" });
    addFull(
        { "Adler", "Anton", "Hauptstraße", "12a", "10115", "Berlin", "030 1", "", "", "a@x", "" });
    struct Case
    {
        std::vector<std::string> args;
        std::string separator;
        std::vector<size_t> columns;
    };
    // columns are indexes into exchange::kAddressColumns, and an empty list means all columns.
    // "City,name,E-Mail" selects 0, 5 and 9.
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
        // The expected columns are built in table order, so the program must write them in that
        // order whatever order --fields names them in, and must match "name" regardless of case.
        for (size_t i = 0; i < exchange::kAddressColumns.size(); ++i)
            if (c.columns.empty()
                || std::find(c.columns.begin(), c.columns.end(), i) != c.columns.end())
                options.columns.push_back(exchange::kAddressColumns[i]);
        const std::string expected = dialogBytes(options);
        std::vector<std::string> args { "export", "-" };
        // The case's options come after the file name, which is replaced below.
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome run = kalvo(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected) << c.separator;
        // The same options are run once more into a file, which each case overwrites. Both outputs
        // must equal the dialog's bytes.
        args[1] = "out.csv";
        run = kalvo(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readFile("out.csv"), expected);
    }
}

TEST_F(CommandLineTest, ImportReportsAddedAndSkipped)
{
    // This record makes the first card a duplicate.
    add("Adler", "Anton", "Bonn", "53111");
    const std::string cards = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Adler;Anton;;;\r\n"
                              "ADR:;;;Bonn;;53111;\r\nEND:VCARD\r\n"
                              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Neu;Nina;;;\r\n"
                              "ADR:;;Weg 5;Ulm;;89073;\r\nEND:VCARD\r\n"
                              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ohne;Ort;;;\r\nEND:VCARD\r\n"
                              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lang;Lea;;;\r\n"
                              "ADR:;;;Ulm;;890730;\r\nEND:VCARD\r\n";
    writeFile("in.vcf", cards);
    // Closed while the program writes to the table, and opened again to read its result.
    m_table.close();
    Outcome run = kalvo({ "import", "in.vcf" });
    // Exit code 1 means that some cards were skipped.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "1 added, 3 skipped\n");
    EXPECT_EQ(run.err,
        "in.vcf: line 1: already there\n"
        "in.vcf: line 11: no Postal code\n"
        "in.vcf: line 15: Postal code has 6 characters, more than its 5\n");
    m_table.open();
    EXPECT_EQ(records(), 2u);
    // The new card's street "Weg 5" yields house number 5 on import; the existing record has none.
    EXPECT_EQ(column("Housenumber"), (std::vector<std::string> { "", "5" }));
    m_table.close();

    // The same again adds nothing; from standard input with the format named.
    run = kalvo({ "import", "-", "--format", "vcard" }, cards);
    // Every card is now a duplicate or invalid, so nothing is added.
    EXPECT_EQ(run.out, "0 added, 4 skipped\n");
    EXPECT_EQ(run.status, 1);

    // Without --format the CSV is recognised by its header. The unknown column is reported on
    // standard error, but since nothing was skipped the exit code is 0.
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
    // Empty input, plain text, raw bytes and a line without a known header are all refused as a
    // whole, with exit code 2.
    for (const char *text : { "", "just some text\n", "\xFF\xFEN\0a\0", "1;2;3\r\n" }) {
        const Outcome run = kalvo({ "import", "-" }, text);
        EXPECT_EQ(run.status, 2) << text;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("kalvo: The file ", 0), 0u) << run.err;
    }
    // Forcing vcard on CSV text is refused the same way.
    const Outcome run = kalvo({ "import", "-", "--format", "vcard" }, "Name;Ort\r\nA;B\r\n");
    EXPECT_EQ(run.status, 2);
    m_table.open();
    // No refused input added a record.
    EXPECT_EQ(records(), 0u);
}

// A first line too long to be a header ends the import with its length, whether it comes from a
// file or from an endless stream without a line break.
TEST_F(CommandLineTest, ImportOfAnOverlongFirstLineEndsWithItsLength)
{
    m_table.close();
    // 1048576 is 1 << 20 bytes.
    const std::string expected = "kalvo: Line 1 is longer than 1048576 bytes\n";
    // 3 << 20 is 3145728 zero bytes with no line break, three times the limit.
    writeFile("zeros.csv", std::string(3 << 20, '\0'));
    Outcome run = kalvo({ "import", "zeros.csv" });
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, expected);

    // Reading from /dev/zero never reaches end of file, so the limit must end the read. The child
    // sets up its streams itself, because start would feed it a file.
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open("/dev/zero", O_RDONLY), 0);
        dup2(open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        alarm(120); // a reader that never ends fails the test instead of hanging it
        execl(KALVO, KALVO, "import", "-", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The alarm's SIGALRM kills a child that never stops reading, and then WIFEXITED is false.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(readFile(".stderr"), expected);
    m_table.open();
    EXPECT_EQ(records(), 0u);
}

TEST_F(CommandLineTest, RoundTripsGiveBackEveryRecord)
{
    // Separators, quotes, commas, a backslash, non-ASCII letters and empty fields test each
    // format's quoting and escaping.
    const std::vector<std::vector<std::string>> stored = {
        { "Bauer; Söhne", "Bärbel, \"Bä\"", "Weg \"Am See\"", "3", "20095", "Hamburg", "", "0171",
            "", "b@x", "www.b.example" },
        { "Groß", "Jürgen", "Straße des 17. Juni", "114-116", "10623", "Berlin", "030 1", "",
            "040\\2", "", "" },
        { "Weiß", "Åsa", "", "", "01067", "Dresden", "", "", "", "", "" },
    };
    for (const auto &r : stored)
        addFull(r);
    // Reads every record in firstname order, without the record number, since a fresh table
    // assigns its own numbers.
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
    std::vector<std::vector<std::string>> exports
        = { { "export", "out.vcf", "--format", "vcard" } };
    // One vCard export and four CSV exports, each using a different separator.
    for (const char *sep : { ";", ",", "|", "\t" })
        exports.push_back({ "export", "out.csv", "--separator", sep });
    for (const auto &args : exports) {
        Outcome run = kalvo(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // The original table is moved aside and an empty one is created under the same name, so
        // the import fills a new table.
        std::filesystem::rename("mvkdata", "mvkdata.old");
        store::Table fresh;
        fresh.setTableName(store::address::kTableName);
        store::address::createAddressTable(fresh, store::address::kDefaultSizes);
        run = kalvo({ "import", args[1] });
        EXPECT_EQ(run.status, 0) << run.err;
        // args[3] names the case: "vcard" or the separator.
        EXPECT_EQ(run.out, "3 added, 0 skipped\n") << args[3];
        m_table.open();
        EXPECT_EQ(all(), before) << args[3];
        m_table.close();
        // The imported table is removed and the original put back for the next format.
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
    // Two runs give identical bytes, so the UIDs are derived from the stored data and not drawn
    // anew on each run.
    EXPECT_EQ(first.out, second.out);
    size_t uids = 0;
    // Each match is counted, and ++at moves the search past it; two records give two UIDs.
    for (size_t at = 0; (at = first.out.find("\r\nUID:urn:uuid:", at)) != std::string::npos; ++at)
        ++uids;
    EXPECT_EQ(uids, 2u);
    EXPECT_NE(first.out.find("N:Adler;Anton;;;\r\n"), std::string::npos);
    // Adler comes before Bauer in the export.
    EXPECT_LT(first.out.find("N:Adler"), first.out.find("N:Bauer"));
    // Another table gives other UIDs for records of the same numbers.
    std::filesystem::remove_all("mvkdata");
    m_table.setTableName(store::address::kTableName);
    store::address::createAddressTable(m_table, store::address::kDefaultSizes);
    m_table.open();
    add("Adler", "Anton");
    m_table.close();
    const Outcome other = kalvo({ "export", "-", "--format", "vcard" });
    // Returns the first UID line, from "UID:" up to its line break.
    auto uid = [](const std::string &text) {
        const size_t at = text.find("UID:");
        return text.substr(at, text.find("\r\n", at) - at);
    };
    EXPECT_NE(uid(other.out), uid(first.out));
}

// The commands load Qt's core library at most, never its widget or GUI libraries (which only
// the window's module brings).
TEST_F(CommandLineTest, CommandsLoadNoWidgetOrGuiLibrary)
{
    add("Adler", "Bert");
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>> {
             { "--version" }, { "list", "A" }, { "export", "-" }, { "export", "out.csv" } }) {
        // LD_DEBUG=files makes the glibc dynamic loader report each library it loads on standard
        // error.
        const Outcome run = kalvo(args, "", { "LD_DEBUG=files" });
        EXPECT_EQ(run.status, 0) << args[0];
        // The sqlite library shows up in that report, which proves the loader wrote it, so the two
        // absence checks below mean something.
        EXPECT_NE(run.err.find("libsqlite3"), std::string::npos) << "no loader output: " << run.err;
        EXPECT_EQ(run.err.find("libQt6Widgets"), std::string::npos) << args[0];
        EXPECT_EQ(run.err.find("libQt6Gui"), std::string::npos) << args[0];
    }
}

namespace {

// Starts kalvo without a command on Qt's offscreen platform and returns the lines of its memory
// map once the window's module and a Qt platform plugin are loaded and the program still runs
// a moment later (it then waits in its first question); "" when that never happens. The
// program is ended either way.
std::string mapOfStartedWindow(const std::string &program)
{
    // The offscreen platform lets the window start without a display.
    const pid_t pid = start(program, {}, "", { "QT_QPA_PLATFORM=offscreen" });
    const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
    std::string map;
    // The memory map is polled 600 times, 50 ms apart, for up to about 30 seconds.
    for (int i = 0; i < 600; ++i) {
        int status = 0;
        // With WNOHANG, waitpid returns the pid only when the child has already ended.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return ""; // ended by itself: the window did not start
        map = readFile(maps);
        if (map.find("kalvo-window.so") != std::string::npos
            && map.find("libqoffscreen") != std::string::npos)
            break;
        // Clearing on each failed poll makes an exhausted loop return "".
        map.clear();
        usleep(50 * 1000);
    }
    // A run that crashes soon after loading is not counted as started.
    usleep(300 * 1000);
    int status = 0;
    const bool running = waitpid(pid, &status, WNOHANG) == 0;
    // The child is killed and reaped in every case, so no process outlives the test.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return running ? map : std::string();
}

} // namespace

TEST_F(CommandLineTest, WindowStartsFromTheBuildAndFromAnInstalledTree)
{
    std::string map = mapOfStartedWindow(KALVO);
    EXPECT_NE(map.find("libQt6Widgets"), std::string::npos) << readFile(".stderr");

    // m_dir is the test's own directory, so the install goes to a fresh tree there.
    const std::string prefix = m_dir + "/installed";
    // The paths are quoted so that blanks in them survive the shell, and the installer's output
    // goes to install.log for the failure message.
    const std::string install = std::string("\"") + CMAKE_COMMAND + "\" --install \""
        + KALVO_BUILD_DIR + "\" --prefix \"" + prefix + "\" >install.log 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << readFile("install.log");
    map = mapOfStartedWindow(prefix + "/bin/kalvo");
    // The installed program must map files from under its prefix, including the window module from
    // its kalvo subdirectory.
    EXPECT_NE(map.find(prefix + "/"), std::string::npos) << readFile(".stderr");
    EXPECT_NE(map.find("/kalvo/kalvo-window.so"), std::string::npos) << readFile(".stderr");
    // The installed commands work as well.
    EXPECT_EQ(runProgram(prefix + "/bin/kalvo", { "--version" }).out, "MV KalVo 1.1\n");
}

TEST_F(CommandLineTest, WithoutTheWindowsModuleTheWindowSaysSoAndExitsTwo)
{
    // The program is copied alone, without its window module beside it.
    std::filesystem::copy_file(KALVO, "kalvo");
    // owner_all gives the owner read, write and execute, so execv can run the copy.
    std::filesystem::permissions("kalvo", std::filesystem::perms::owner_all);
    // The copy is named by its full path, because execv does not search PATH.
    const Outcome run = runProgram(m_dir + "/kalvo", {}, "", { "QT_QPA_PLATFORM=offscreen" });
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("kalvo: cannot start the window: no kalvo-window.so", 0), 0u)
        << run.err;
    // The whole error is one line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The commands need no module.
    EXPECT_EQ(runProgram(m_dir + "/kalvo", { "--version" }).out, "MV KalVo 1.1\n");
}
