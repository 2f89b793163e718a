#include "app/CommandLine.h"

#include "base/Version.h"
#include "exchange/DelimitedExport.h"
#include "exchange/Importer.h"
#include "exchange/Source.h"
#include "exchange/VCardExport.h"
#include "platform/TextFile.h"
#include "store/AddressTable.h"
#include "store/Errors.h"
#include "store/RecordBatch.h"
#include "store/Table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {

namespace {

const char *const kUsage
    = "Usage:\n"
      "  kalvo                 the address book's window\n"
      "  kalvo list [TEXT] [--by name|firstname|city]\n"
      "      the records whose Name (First name, City) starts with TEXT, all without TEXT,\n"
      "      in that order, one line each: No., Name, First name, Postal code, City,\n"
      "      Telephone, Mobile, separated by tabs\n"
      "  kalvo export FILE|- [--format csv|vcard] [--separator ';'|','|CHAR|''] "
      "[--fields Name,Firstname,...]\n"
      "      all records in name order to FILE (- for standard output): csv (the default)\n"
      "      as the export dialog writes it, with the fields given (all without --fields,\n"
      "      always in the table's order) and the separator (';' without --separator);\n"
      "      vcard as vCard 3.0 with every field\n"
      "  kalvo import FILE|- [--format csv|vcard]\n"
      "      adds the records of a vCard or CSV file (- for standard input; the format is\n"
      "      told from the file without --format); prints \"N added, M skipped\" and each\n"
      "      skipped record with its line and reason\n"
      "  kalvo --help | --version\n"
      "Fields: Name, Firstname, Address, Housenumber, Postalcode, City, Telephone, Mobile,\n"
      "Fax, E-Mail, Website. The commands work on mvkdata/Kalvo2.db below the current\n"
      "directory and never create it.\n"
      "Exit status: 0 done, 1 some records were skipped, 2 an error.\n";

// A mistake in the arguments or a file that cannot be used: one line, exit 2.
struct UsageError
{
    std::string message;
};

struct Arguments
{
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
};

Arguments parse(int argc, char **argv, const std::vector<std::string> &known)
{
    Arguments args;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::string name = arg.substr(2);
            std::optional<std::string> value;
            if (const size_t eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
            bool ok = false;
            for (const std::string &k : known)
                ok = ok || k == name;
            if (!ok)
                throw UsageError { "unknown option --" + name };
            if (!value) {
                if (i + 1 >= argc)
                    throw UsageError { "--" + name + " needs a value" };
                value = argv[++i];
            }
            args.options[name] = *value;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError { "unknown option " + arg };
        } else {
            args.positional.push_back(arg);
        }
    }
    return args;
}

bool sameText(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i]))
            != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

exchange::Format formatOption(const Arguments &args)
{
    const auto it = args.options.find("format");
    if (it == args.options.end())
        return exchange::Format::Detect;
    if (it->second == "csv")
        return exchange::Format::Csv;
    if (it->second == "vcard")
        return exchange::Format::VCard;
    throw UsageError { "--format is csv or vcard, not '" + it->second + "'" };
}

// The address table of the current directory, open; it is never created here.
void openTable(store::Table &table, const char *index)
{
    struct stat st;
    if (::stat(store::address::kDataFile, &st) != 0)
        throw UsageError { std::string("no table here: ") + store::address::kDataFile
            + " does not exist (start kalvo without arguments to create it)" };
    table.setTableName(store::address::kTableName);
    table.setIndexName(index);
    table.open();
}

void writeOut(const char *data, size_t size)
{
    if (size > 0 && std::fwrite(data, 1, size, stdout) != size)
        throw UsageError { "cannot write to standard output" };
}

// Text for one column of a line of list: a value's own tabs and line breaks become blanks.
std::string oneLine(std::string text)
{
    for (char &c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

int list(int argc, char **argv)
{
    const Arguments args = parse(argc, argv, { "by" });
    if (args.positional.size() > 1)
        throw UsageError { "unexpected argument '" + args.positional[1] + "'" };
    const std::string text = args.positional.empty() ? std::string() : args.positional[0];
    std::string by = "name";
    if (const auto it = args.options.find("by"); it != args.options.end())
        by = it->second;
    const char *index = nullptr;
    if (by == "name") {
        index = store::address::kIndexNameFirstname;
    } else if (by == "firstname") {
        index = store::address::kIndexFirstname;
    } else if (by == "city") {
        index = store::address::kIndexCity;
    } else {
        throw UsageError { "--by is name, firstname or city, not '" + by + "'" };
    }
    store::Table table;
    openTable(table, index);
    std::vector<int> shown;
    for (const char *name : { store::address::kNumber, store::address::kName,
             store::address::kFirstname, store::address::kPostalcode, store::address::kCity,
             store::address::kTelephone, store::address::kMobile })
        shown.push_back(table.fieldByName(name).fieldNo());
    std::string out;
    table.forEachRecordStartingWith(text, [&](const store::Record &record) {
        for (size_t i = 0; i < shown.size(); ++i) {
            if (i > 0)
                out += '\t';
            out += oneLine(record[static_cast<size_t>(shown[i])]);
        }
        out += '\n';
        if (out.size() >= (size_t { 1 } << 16)) {
            writeOut(out.data(), out.size());
            out.clear();
        }
    });
    writeOut(out.data(), out.size());
    return 0;
}

// Where an export's bytes go: standard output, or a file that replaces the old one only when
// complete.
class OutputSink : public exchange::ByteSink
{
public:
    explicit OutputSink(const std::string &path)
    {
        if (path != "-") {
            m_file = std::make_unique<platform::TextFile>(QString::fromStdString(path));
            m_file->open();
        }
    }
    void write(const char *data, std::size_t size) override
    {
        if (m_file)
            m_file->write(data, size);
        else
            writeOut(data, size);
    }
    void commit()
    {
        if (m_file)
            m_file->commit();
        else if (std::fflush(stdout) != 0)
            throw UsageError { "cannot write to standard output" };
    }

private:
    std::unique_ptr<platform::TextFile> m_file;
};

int exportTo(int argc, char **argv)
{
    const Arguments args = parse(argc, argv, { "format", "separator", "fields" });
    if (args.positional.size() != 1)
        throw UsageError { args.positional.empty()
                ? "export needs a file name (or - for standard output)"
                : "unexpected argument '" + args.positional[1] + "'" };
    const std::string path = args.positional[0];
    const exchange::Format format = formatOption(args);
    const bool vcard = format == exchange::Format::VCard;

    exchange::ExportOptions options;
    if (const auto it = args.options.find("separator"); it != args.options.end()) {
        const std::string &sep = it->second;
        // One character, as the dialog's edit takes: in UTF-8 one lead byte and its followers.
        size_t characters = 0;
        for (unsigned char c : sep)
            characters += (c & 0xC0) == 0x80 ? 0 : 1;
        if (characters > 1)
            throw UsageError { "--separator is one character or empty, not '" + sep + "'" };
        options.separator = sep;
    }
    if (const auto it = args.options.find("fields"); it != args.options.end()) {
        std::vector<bool> chosen(exchange::kAddressColumns.size(), false);
        size_t start = 0;
        const std::string &list = it->second;
        for (;;) {
            const size_t comma = list.find(',', start);
            const std::string name = list.substr(start, comma - start);
            size_t i = 0;
            while (i < exchange::kAddressColumns.size()
                && !sameText(name, exchange::kAddressColumns[i].field))
                ++i;
            if (i == exchange::kAddressColumns.size())
                throw UsageError { "no field named '" + name + "'" };
            chosen[i] = true;
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        for (size_t i = 0; i < chosen.size(); ++i)
            if (chosen[i])
                options.columns.push_back(exchange::kAddressColumns[i]);
    } else {
        options.columns.assign(exchange::kAddressColumns.begin(), exchange::kAddressColumns.end());
    }
    options.followFile = false; // the table closes after the export
    options.mapFile = true; // and the process ends with it
    if (vcard && (args.options.count("separator") || args.options.count("fields")))
        throw UsageError { "--separator and --fields are for --format csv" };

    store::Table table;
    openTable(table, store::address::kIndexNameFirstname);
    if (path != "-")
        exchange::refuseTarget(table, path);
    OutputSink sink(path);
    if (vcard)
        exchange::exportVCards(table, sink);
    else
        exchange::exportRecords(table, options, sink);
    sink.commit();
    return 0;
}

int import(int argc, char **argv)
{
    const Arguments args = parse(argc, argv, { "format" });
    if (args.positional.size() != 1)
        throw UsageError { args.positional.empty()
                ? "import needs a file name (or - for standard input)"
                : "unexpected argument '" + args.positional[1] + "'" };
    const std::string path = args.positional[0];
    const exchange::Format format = formatOption(args);
    std::ifstream file;
    if (path != "-") {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            throw UsageError { "no file '" + path + "'" };
        if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
            throw UsageError { "'" + path + "' is not a file" };
        file.open(path, std::ios::binary);
        if (!file)
            throw UsageError { "cannot read '" + path + "'" };
    }
    std::istream &in = path == "-" ? std::cin : file;
    store::Table table;
    openTable(table, store::address::kIndexNameFirstname);
    std::unique_ptr<exchange::RecordSource> source = exchange::openSource(in, format);
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const exchange::ImportSummary summary
        = exchange::importRecords(*source, table, [&](std::uint64_t bytes) {
              if (terminal)
                  std::fprintf(
                      stderr, "\r%llu MB read", static_cast<unsigned long long>(bytes >> 20));
              return true;
          });
    if (terminal)
        std::fputs("\r\033[K", stderr);
    std::printf("%d added, %zu skipped\n", summary.added, summary.skipped.size());
    for (const std::string &note : summary.notes)
        std::fprintf(stderr, "%s\n", note.c_str());
    for (const exchange::SkippedRecord &s : summary.skipped)
        std::fprintf(stderr, "%s: %s: %s\n", path == "-" ? "-" : path.c_str(),
            exchange::describe(s.place).c_str(), s.reason.c_str());
    return summary.skipped.empty() ? 0 : 1;
}

} // namespace

bool isCommandLine(int argc, char **argv)
{
    if (argc < 2)
        return false;
    const std::string first = argv[1];
    return first == "--help" || first == "-h" || first == "--version"
        || (!first.empty() && first[0] != '-');
}

int runCommandLine(int argc, char **argv)
{
    const std::string command = argv[1];
    try {
        if (command == "--help" || command == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (command == "--version") {
            std::puts(base::kProgramVersion);
            return 0;
        }
        if (command == "list")
            return list(argc, argv);
        if (command == "export")
            return exportTo(argc, argv);
        if (command == "import")
            return import(argc, argv);
        throw UsageError { "unknown command '" + command + "' (kalvo --help lists them)" };
    } catch (const UsageError &e) {
        std::fprintf(stderr, "kalvo: %s\n", e.message.c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kalvo: %s\n", e.what());
    }
    return 2;
}

} // namespace app
