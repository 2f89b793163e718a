/*
 * Runs the commands that work without a window. runCommandLine passes argv[1] and the remaining
 * words to runCommand, which answers --help and --version itself or looks the name up in
 * kCommands. It then parses the words against that entry's options with CommandArguments and
 * either prints the command's help or calls its run function. Each run function checks its
 * positional arguments, opens the address table of the current directory through openTable, and
 * writes through OutputSink or stdio. Every mistake is thrown; runCommandLine turns any
 * std::exception into one line on stderr and status 2.
 */
#include "app/CommandLine.h"

#include "app/CommandArguments.h"
#include "app/CommandLineHelp.h"
#include "app/OutputSink.h"
#include "app/SyncCommand.h"
#include "app/UsageError.h"
#include "base/Utf8.h"
#include "base/Version.h"
#include "datafile/AddressTable.h"
#include "exchange/DelimitedExport.h"
#include "exchange/Importer.h"
#include "exchange/LineBuckets.h"
#include "exchange/Source.h"
#include "exchange/VCardExport.h"
#include "find/Finder.h"
#include "table/Table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace app {

namespace {

// The address table of the current directory, open; it is never created here.
void openTable(store::Table &table, const char *index)
{
    struct stat st;
    // The file is tested with stat before the table is touched, so a missing table is reported as
    // a usage error that names the file and tells how to create it.
    if (::stat(store::address::kDataFile, &st) != 0)
        throw UsageError { std::string("no table here: ") + store::address::kDataFile
            + " does not exist (start kalvo without arguments to create it)" };
    // Name and index are set before open(), so the table opens with this index; list passes the
    // one chosen by --by, the other commands the index by name and first name.
    table.setTableName(store::address::kTableName);
    table.setIndexName(index);
    table.open();
}

// Throws when there are more positional arguments than allowed.
void refuseExtraArguments(const CommandArguments &args, size_t allowed)
{
    // allowed is also the index of the first extra argument: with allowed 1 and the positionals "a
    // b", the message names 'b'.
    if (args.positional().size() > allowed)
        throw UsageError { "unexpected argument '" + args.positional()[allowed] + "'" };
}

// The one positional argument of a command that reads or writes a file: its name, or "-".
std::string fileArgument(const CommandArguments &args, const char *missing)
{
    // The missing case is tested before the count, so a command given no file gets its own message
    // rather than a count error.
    if (args.positional().empty())
        throw UsageError { missing };
    refuseExtraArguments(args, 1);
    return args.positional()[0];
}

// The value of an option that takes one of a few words, or fallback when it is not given.
template<typename Value>
Value chosen(const CommandArguments &args, const std::string &option,
    const std::vector<std::pair<std::string, Value>> &choices, Value fallback)
{
    const std::optional<std::string> given = args.option(option);
    if (!given)
        return fallback;
    // The choices are gathered only for the error message, joined with commas and a final "or".
    // With the choices name, firstname and city and "--by x", the message reads: --by is name,
    // firstname or city, not 'x'. Matching is exact and case-sensitive.
    std::string words;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].first == *given)
            return choices[i].second;
        words += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i].first;
    }
    throw UsageError { "--" + option + " is " + words + ", not '" + *given + "'" };
}

exchange::Format formatOption(const CommandArguments &args)
{
    // Without --format, Detect is returned; import hands it to openSource to tell the format from
    // the file, and exportTo writes csv for anything but VCard.
    return chosen<exchange::Format>(args, "format",
        { { "csv", exchange::Format::Csv }, { "vcard", exchange::Format::VCard } },
        exchange::Format::Detect);
}

// Text for one column of a line of list: a value's own tabs and line breaks become blanks.
std::string oneLine(std::string text)
{
    // The bytes are tested one by one; bytes of a multibyte UTF-8 character are all 0x80 or above,
    // so they never match and such characters pass unchanged.
    for (char &c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

// Prints the records that walk hands to print, one line each: No., Name, First name,
// Postal code, City, Telephone, Mobile, separated by tabs.
template<typename Walk> void printLines(store::Table &table, const Walk &walk)
{
    // Field numbers are looked up by name once, so printing a record only indexes it.
    std::vector<size_t> shown;
    for (const char *name : { store::address::kNumber, store::address::kName,
             store::address::kFirstname, store::address::kPostalcode, store::address::kCity,
             store::address::kTelephone, store::address::kMobile })
        shown.push_back(static_cast<size_t>(table.fieldByName(name).fieldNo()));
    OutputSink sink("-");
    std::string out;
    auto print = [&](const store::Record &record) {
        for (size_t i = 0; i < shown.size(); ++i) {
            if (i > 0)
                out += '\t';
            out += oneLine(record[shown[i]]);
        }
        out += '\n';
        // Lines are gathered and written once the buffer holds at least 65536 bytes (1 << 16), not
        // once per record; the rest is written after the walk.
        if (out.size() >= (size_t { 1 } << 16)) {
            sink.write(out.data(), out.size());
            out.clear();
        }
    };
    walk(print);
    // This last write may be empty, which standard output skips. There is no commit here: the
    // buffered stdout is flushed in runCommandLine, where a failure is still reported.
    sink.write(out.data(), out.size());
}

int list(const CommandArguments &args)
{
    refuseExtraArguments(args, 1);
    // No TEXT means an empty text, with which the command's summary says all records are listed.
    const std::string text = args.positional().empty() ? std::string() : args.positional()[0];
    // The index chosen sets both the order of the lines and the field that TEXT is matched
    // against; without --by, it is by name and then first name.
    const char *index = chosen<const char *>(args, "by",
        { { "name", store::address::kIndexNameFirstname },
            { "firstname", store::address::kIndexFirstname },
            { "city", store::address::kIndexCity } },
        store::address::kIndexNameFirstname);
    store::Table table;
    openTable(table, index);
    // list and find share printLines; only the walk differs, and it calls print once per record.
    printLines(table, [&](auto &print) { table.forEachRecordStartingWith(text, print); });
    return 0;
}

int find(const CommandArguments &args)
{
    // Missing TEXT is tested before extra arguments, so each case gets its own message.
    if (args.positional().empty())
        throw UsageError { "find needs the TEXT to find" };
    refuseExtraArguments(args, 1);
    store::Table table;
    openTable(table, store::address::kIndexNameFirstname);
    // The finder reads the table's data file through the name index, so matches come in name
    // order.
    store::Finder finder(table.dataFile(), store::address::kIndexNameFirstname);
    printLines(table, [&](auto &print) {
        // The largest int as the limit means the number of matches is not capped.
        finder.find(args.positional()[0], std::numeric_limits<int>::max(), print);
    });
    return 0;
}

// The columns named by --fields (in any case, each once or more), in the table's order; all
// without it.
std::vector<exchange::ExportColumn> chosenColumns(const CommandArguments &args)
{
    const std::optional<std::string> fields = args.option("fields");
    if (!fields)
        return { exchange::kAddressColumns.begin(), exchange::kAddressColumns.end() };
    // One flag per column, indexed like kAddressColumns, so a name given twice sets the same flag
    // and the output follows the table's order. For example, "city,NAME,city" gives the columns
    // Name and City.
    std::vector<bool> chosen(exchange::kAddressColumns.size(), false);
    size_t start = 0;
    for (;;) {
        const size_t comma = fields->find(',', start);
        // With no comma left, comma is npos and substr takes the rest. An empty piece, as after a
        // trailing comma, is looked up like any other name.
        const std::string name = fields->substr(start, comma - start);
        size_t i = 0;
        while (i < exchange::kAddressColumns.size()
            && !base::sameName(name, exchange::kAddressColumns[i].field))
            ++i;
        // The first name that matches no column stops the command and is quoted as written.
        if (i == exchange::kAddressColumns.size())
            throw UsageError { "no field named '" + name + "'" };
        chosen[i] = true;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    std::vector<exchange::ExportColumn> columns;
    for (size_t i = 0; i < chosen.size(); ++i)
        if (chosen[i])
            columns.push_back(exchange::kAddressColumns[i]);
    return columns;
}

exchange::ExportOptions exportOptions(const CommandArguments &args)
{
    exchange::ExportOptions options;
    if (const std::optional<std::string> separator = args.option("separator")) {
        // One character, as the dialog's edit takes.
        if (base::utf8Length(*separator) > 1)
            throw UsageError { "--separator is one character or empty, not '" + *separator + "'" };
        options.separator = *separator;
    }
    options.columns = chosenColumns(args);
    options.followFile = false; // the table closes after the export
    options.mapFile = true; // and the process ends with it
    options.linesInMemory = exchange::LineBuckets::kKeptInMemory;
    // Reading the records is most of an export's time; a few threads share it.
    options.readers = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, 4U));
    return options;
}

int exportTo(const CommandArguments &args)
{
    const std::string path
        = fileArgument(args, "export needs a file name (or - for standard output)");
    // --format is checked first, then --separator and --fields by exportOptions. Only after that
    // is their use with vcard refused, so a bad value is reported as such whatever the format.
    const bool vcard = formatOption(args) == exchange::Format::VCard;
    const exchange::ExportOptions options = exportOptions(args);
    if (vcard && (args.option("separator") || args.option("fields")))
        throw UsageError { "--separator and --fields are for --format csv" };

    store::Table table;
    openTable(table, store::address::kIndexNameFirstname);
    // Only a named file is checked with refuseTarget, which is given the open table along with the
    // path; standard output needs no such check.
    if (path != "-")
        exchange::refuseTarget(table, path);
    OutputSink sink(path);
    if (vcard)
        exchange::exportVCards(table, sink);
    else
        exchange::exportRecords(table, options, sink);
    // Nothing replaces the target until commit, so a throw from either export leaves an existing
    // file as it was.
    sink.commit();
    return 0;
}

// Opens the file to import from; "-" leaves file closed, for standard input.
void openInput(const std::string &path, std::ifstream &file)
{
    if (path == "-")
        return;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw UsageError { "no file '" + path + "'" };
    // Regular files, pipes and character devices (such as /dev/stdin) are accepted; a directory or
    // other kind is refused before any open is tried.
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
        throw UsageError { "'" + path + "' is not a file" };
    file.open(path, std::ios::binary);
    if (!file)
        throw UsageError { "cannot read '" + path + "'" };
}

// "N added, M skipped" on stdout; the notes and each skipped record on stderr.
void reportImport(const exchange::ImportSummary &summary, const std::string &path)
{
    // Only the counts go to stdout, so it stays one line; the notes and the skipped records go to
    // stderr.
    std::printf("%d added, %zu skipped\n", summary.added, summary.skipped.size());
    for (const std::string &note : summary.notes)
        std::fprintf(stderr, "%s\n", note.c_str());
    for (const exchange::SkippedRecord &s : summary.skipped)
        std::fprintf(stderr, "%s: %s: %s\n", path == "-" ? "-" : path.c_str(),
            vcard::describe(s.place).c_str(), s.reason.c_str());
}

int import(const CommandArguments &args)
{
    const std::string path
        = fileArgument(args, "import needs a file name (or - for standard input)");
    const exchange::Format format = formatOption(args);
    std::ifstream file;
    // The input is checked before the table opens, so a bad file name is reported without touching
    // the table.
    openInput(path, file);
    std::istream &in = path == "-" ? std::cin : file;
    store::Table table;
    openTable(table, store::address::kIndexNameFirstname);
    std::unique_ptr<vcard::RecordSource> source = exchange::openSource(in, format);
    // Progress is shown only when stderr is a terminal, so a redirected stderr holds only the
    // report.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const exchange::ImportSummary summary
        = exchange::importRecords(*source, table, [&](std::uint64_t bytes) {
              if (terminal)
                  std::fprintf(
                      stderr, "\r%llu MB read", static_cast<unsigned long long>(bytes >> 20));
              // True on every call; the progress callback never asks the import to stop.
              return true;
          });
    if (terminal)
        std::fputs("\r\033[K", stderr);
    reportImport(summary, path);
    // Status 1 when any record was skipped, even if others were added.
    return summary.skipped.empty() ? 0 : 1;
}

int syncWithServer(const CommandArguments &args)
{
    store::Table table;
    openTable(table, store::address::kIndexNameFirstname);
    return syncCommand(args, table.dataFile());
}

// Each command's options, in the words of the man page (a test holds the two together).
constexpr CommandOption kListOptions[] {
    { "by", "name|firstname|city",
        "The order, and the field that TEXT is the start of: Name (the default), First name or "
        "City." },
};

// The descriptions of separator and fields say (csv); exportTo refuses them together with --format
// vcard.
constexpr CommandOption kExportOptions[] {
    { "format", "csv|vcard",
        "csv (the default) as the window's export writes it; vcard as vCard 3.0 with every "
        "field." },
    { "separator", "CHAR", "The character between two fields: ';' without it, '' for none (csv)." },
    { "fields", "Name,Firstname,...",
        "The fields to write, separated by commas, their names in any case; always in the "
        "table's order, all without it (csv)." },
};

constexpr CommandOption kImportOptions[] {
    { "format", "csv|vcard", "The file's format; without it the format is told from the file." },
};

// With forget, syncCommand refuses every other option in this table.
constexpr CommandOption kSyncOptions[] {
    { "url", "URL", "The server or the address book (http or https)." },
    { "user", "NAME", "The user name. Without it no credentials are sent." },
    { "password-command", "CMD",
        "A command (run by /bin/sh) whose first line of output is the password, asked only when "
        "the server asks for one. Without it the password is asked for without echo when "
        "standard input is a terminal; otherwise the sync fails. A password is never sent over "
        "plain http to a host other than the loopback." },
    { "addressbook", "NAME",
        "The address book, by its display name or its path, when the server has several; "
        "without it a server with several address books has them listed, and the sync ends "
        "with status 2." },
    { "prefer", "local|server",
        "Decides the open conflicts: the values here win on both sides (local), or they are "
        "dropped (server)." },
    { "force-delete", nullptr,
        "When the server holds none of the synced cards, or every synced record was deleted "
        "here, the sync deletes nothing and ends with status 2, as one side looks wiped; with "
        "this flag it deletes on the other side too." },
    { "ca-file", "FILE",
        "A certificate to trust besides the system's. A certificate that does not check out "
        "stops the sync before anything is sent, and the message names its SHA-256 "
        "fingerprint; nothing turns the check off." },
    { "forget", nullptr, "Drops the account and the sync state; every record stays." },
};

// A command: how its help shows it (its options among that) and what it does. A new command
// is one more entry.
struct Command
{
    CommandSyntax syntax;
    // Called only after the words parsed without a mistake and --help was not among them.
    int (*run)(const CommandArguments &args);
};

// runCommand tries the entries in order and takes the first whose name matches. The same options
// span is used to parse the words and to list them in the command's help.
constexpr Command kCommands[] {
    { { "list", "[TEXT]",
          "the records whose Name (First name, City) starts with TEXT, all without TEXT, in that "
          "order, one line each: No., Name, First name, Postal code, City, Telephone, Mobile, "
          "separated by tabs",
          kListOptions },
        list },
    { { "find", "TEXT",
          "the records of which any field contains TEXT, ignoring case and accents (\"muller\" "
          "finds \"Müller\"), in name order, one line each as list prints them",
          {} },
        find },
    { { "export", "FILE|-",
          "all records in name order to FILE (- for standard output): csv (the default) as the "
          "export dialog writes it, with the fields given (all without --fields, always in the "
          "table's order) and the separator (';' without --separator); vcard as vCard 3.0 with "
          "every field",
          kExportOptions },
        exportTo },
    { { "import", "FILE|-",
          "adds the records of a vCard or CSV file (- for standard input; the format is told "
          "from the file without --format); prints \"N added, M skipped\" and each skipped "
          "record with its line and reason",
          kImportOptions },
        import },
    { { "sync", "",
          "brings the records in step with a CardDAV address book, both ways; the first sync "
          "needs --url (the server or the address book), later ones use the stored account; "
          "prints what it received, sent and deleted, each conflict and each card not stored; "
          "exit status 1 while conflicts are open (--prefer decides them); --forget drops the "
          "account and its sync state, keeping every record",
          kSyncOptions },
        syncWithServer },
};

// The commands' lines come from kCommands, so a new entry appears here without a change to this
// function.
std::string usage()
{
    std::string text = "Usage:\n"
                       "  kalvo                 the address book's window\n";
    for (const Command &command : kCommands)
        text += usageLines(command.syntax);
    return text
        + "  kalvo COMMAND --help  the command's options, each with what it does\n"
          "  kalvo --help | --version\n"
          "Fields: Name, Firstname, Address, Housenumber, Postalcode, City, Telephone, Mobile,\n"
          "Fax, E-Mail, Website. The commands work on mvkdata/Kalvo2.db below the current\n"
          "directory and never create it.\n"
          "Exit status: 0 done, 1 some records were skipped (sync: conflicts open), 2 an error.\n";
}

int runCommand(const std::string &name, const std::vector<std::string> &words)
{
    // These are tested before the lookup, so they work only in place of a command; "list
    // --version" is parsed by list, where --version is an unknown option.
    if (name == "--help" || name == "-h") {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (name == "--version") {
        std::puts(base::kProgramVersion);
        return 0;
    }
    for (const Command &command : kCommands) {
        if (name != command.syntax.name)
            continue;
        // A mistake in the words throws here, before helpAsked is asked, so "list --bogus --help"
        // reports --bogus instead of showing the help.
        const CommandArguments args(words, command.syntax.options);
        if (!args.helpAsked())
            return command.run(args);
        std::fputs(commandHelp(command.syntax).c_str(), stdout);
        return 0;
    }
    throw UsageError { "unknown command '" + name + "' (kalvo --help lists them)" };
}

} // namespace

bool isCommandLine(int argc, char **argv)
{
    // No argument at all opens the window.
    if (argc < 2)
        return false;
    const std::string first = argv[1];
    // Any first argument without a leading dash counts as a command, unknown ones included, so
    // runCommand can report a mistyped name. Other dashed words, such as Qt's -platform, leave the
    // window to start.
    return first == "--help" || first == "-h" || first == "--version"
        || (!first.empty() && first[0] != '-');
}

int runCommandLine(int argc, char **argv)
{
    try {
        // The words after the command name, argv[2] up to argv[argc - 1], become the command's
        // words; with no more arguments the vector is empty.
        const int status = runCommand(argv[1], std::vector<std::string>(argv + 2, argv + argc));
        // What stays in the buffer is written at the exit, too late to tell of a failure.
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            throw UsageError { "cannot write to standard output" };
        return status;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kalvo: %s\n", e.what());
    }
    // Reached only through the catch: every error exits with status 2.
    return 2;
}

} // namespace app
