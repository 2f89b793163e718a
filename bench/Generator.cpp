/*
 * Makes repeatable German address records for the benchmarks and stores them in an address data
 * file as the program would. Random (splitmix64) drives AddressMaker, which draws names, streets
 * and cities from the lists below, favouring their front through skewed(). generateAddressFile
 * creates the table with the engine's own procedure and inserts n records with collator sort keys
 * in one transaction; cachedAddressFile reuses a file when it holds exactly n records and
 * generates it otherwise. Each record's draws come from one shared sequence, so adding or moving a
 * draw changes every later record, while a cached file is checked only by its count.
 */
#include "bench/Generator.h"

#include "base/Utf8.h"
#include "datafile/Collator.h"
#include "datafile/Sqlite.h"
#include "table/NewAddressTable.h"
#include "table/Table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace bench {

namespace {

// Roughly in the order of their frequency in Germany, so that the skewed pick below makes
// "Müller" the most common name, as it is.
const char *const kFamilyNames[] = {
    "Müller",
    "Schmidt",
    "Schneider",
    "Fischer",
    "Weber",
    "Meyer",
    "Wagner",
    "Becker",
    "Schulz",
    "Hoffmann",
    "Schäfer",
    "Koch",
    "Bauer",
    "Richter",
    "Klein",
    "Wolf",
    "Schröder",
    "Neumann",
    "Schwarz",
    "Zimmermann",
    "Braun",
    "Krüger",
    "Hofmann",
    "Hartmann",
    "Lange",
    "Schmitt",
    "Werner",
    "Schmitz",
    "Krause",
    "Meier",
    "Lehmann",
    "Schmid",
    "Schulze",
    "Maier",
    "Köhler",
    "Herrmann",
    "König",
    "Walter",
    "Mayer",
    "Huber",
    "Kaiser",
    "Fuchs",
    "Peters",
    "Lang",
    "Scholz",
    "Möller",
    "Weiß",
    "Jung",
    "Hahn",
    "Schubert",
    "Vogel",
    "Friedrich",
    "Keller",
    "Günther",
    "Frank",
    "Berger",
    "Winkler",
    "Roth",
    "Beck",
    "Lorenz",
    "Baumann",
    "Franke",
    "Albrecht",
    "Schuster",
    "Simon",
    "Ludwig",
    "Böhm",
    "Winter",
    "Kraus",
    "Martin",
    "Schumacher",
    "Krämer",
    "Vogt",
    "Stein",
    "Jäger",
    "Otto",
    "Sommer",
    "Groß",
    "Seidel",
    "Heinrich",
    "Brandt",
    "Haas",
    "Schreiber",
    "Graf",
    "Schulte",
    "Dietrich",
    "Ziegler",
    "Kuhn",
    "Kühn",
    "Pohl",
    "Engel",
    "Horn",
    "Busch",
    "Bergmann",
    "Thomas",
    "Voigt",
    "Sauer",
    "Arnold",
    "Wolff",
    "Pfeiffer",
    "Größ",
    "Lüdenscheidt",
    "Öztürk",
    "Özdemir",
    "Übelacker",
    "Äbersold",
    "Döring",
    "Gärtner",
    "Blümel",
    "Rößler",
    "Jähnke",
    "Böttcher",
    "Kießling",
    "Süß",
    "Nüßlein",
    "Mühlbauer",
    "Fröhlich",
    "Häußler",
    "Lübke",
    "Adler",
    "Ackermann",
    "Ebert",
    "Eichhorn",
    "Ilgner",
    "Ott",
    "Quast",
    "Ulrich",
    "Yilmaz",
    "Zöllner",
    "Xander",
    "Ewald",
    "Iven",
    "Nagel",
};

// Family names that begin with a lower-case particle.
const char *const kParticleNames[] = {
    "van der Berg",
    "de Vries",
    "von Bülow",
    "van Dyk",
    "zu Guttenberg",
    "von der Heide",
    "de la Cruz",
    "di Lorenzo",
    "da Silva",
    "von Weizsäcker",
    "van Gogh",
    "de Maizière",
    "von Hörsten",
    "ten Brink",
    "op den Camp",
    "van Aken",
};

// Picked with skewed(), so the names near the top come most often.
const char *const kFirstNames[] = {
    "Peter",
    "Michael",
    "Thomas",
    "Andreas",
    "Wolfgang",
    "Klaus",
    "Jürgen",
    "Günter",
    "Stefan",
    "Christian",
    "Uwe",
    "Werner",
    "Horst",
    "Frank",
    "Dieter",
    "Manfred",
    "Jörg",
    "Björn",
    "Sören",
    "Jan",
    "Lukas",
    "Jonas",
    "Felix",
    "Maximilian",
    "Karl-Heinz",
    "Hans-Peter",
    "Hans-Jürgen",
    "Jean-Luc",
    "René",
    "André",
    "José",
    "Ömer",
    "Ursula",
    "Sabine",
    "Monika",
    "Petra",
    "Karin",
    "Renate",
    "Helga",
    "Brigitte",
    "Käthe",
    "Hannelore",
    "Gisela",
    "Ute",
    "Anna",
    "Anna-Lena",
    "Marie",
    "Sophie",
    "Emma",
    "Mia",
    "Lea",
    "Hannah",
    "Lena",
    "Zoë",
    "Renée",
    "Chloé",
    "Änne",
    "Élodie",
    "Birgit",
    "Susanne",
    "Claudia",
    "Andrea",
    "Julia",
    "Katrin",
    "Ilse",
    "Irmgard",
    "Edeltraud",
    "Hildegard",
    "Ernst",
    "Otto",
    "Friedrich",
    "Heinz",
    "Özlem",
    "Ayşe",
    "Mehmet",
    "Lars",
    "Nils",
    "Malte",
    "Till",
    "Ole",
};

// Picked uniformly, unlike names and cities.
const char *const kStreets[] = {
    "Hauptstraße",
    "Bahnhofstraße",
    "Schulstraße",
    "Gartenstraße",
    "Dorfstraße",
    "Bergstraße",
    "Lindenstraße",
    "Kirchstraße",
    "Waldstraße",
    "Ringstraße",
    "Goethestraße",
    "Schillerstraße",
    "Mozartstraße",
    "Jägerstraße",
    "Uferstraße",
    "Am Mühlbach",
    "Lindenallee",
    "Königsallee",
    "Schillerplatz",
    "Kirchgasse",
    "Gartenweg",
    "Wiesenweg",
    "Friedhofsweg",
    "An der Brücke",
    "Am Markt",
    "Rosenweg",
    "Birkenweg",
    "Mühlenweg",
    "Große Straße",
    "Kleine Gasse",
    "Straße des 17. Juni",
    "Unter den Linden",
    "Kurfürstendamm",
    "Zeil",
    "Römerberg",
    "Heinrich-Heine-Straße",
    "Friedrich-Ebert-Straße",
    "Konrad-Adenauer-Allee",
    "Ölmühlweg",
    "Äußere Sulzbacher Straße",
    "Überseering",
    "Auf dem Hügel",
    "Im Grünen Winkel",
    "Am Bühl",
};

// A city with its area code for phone numbers and the postal codes it draws from, postalBase up to
// postalBase + postalSpan - 1.
struct CityInfo
{
    const char *name;
    const char *areaCode;
    int postalBase;
    int postalSpan;
};

// Frequent first; the skewed pick makes the big cities common and the small ones rare.
const CityInfo kCities[] = {
    { "Berlin", "030", 10115, 4000 },
    { "Hamburg", "040", 20095, 2600 },
    { "München", "089", 80331, 1600 },
    { "Köln", "0221", 50667, 480 },
    { "Frankfurt am Main", "069", 60306, 300 },
    { "Stuttgart", "0711", 70173, 450 },
    { "Düsseldorf", "0211", 40210, 420 },
    { "Leipzig", "0341", 4103, 250 },
    { "Dortmund", "0231", 44135, 250 },
    { "Essen", "0201", 45127, 230 },
    { "Bremen", "0421", 28195, 580 },
    { "Dresden", "0351", 1067, 260 },
    { "Hannover", "0511", 30159, 500 },
    { "Nürnberg", "0911", 90402, 90 },
    { "Duisburg", "0203", 47051, 280 },
    { "Bochum", "0234", 44787, 100 },
    { "Wuppertal", "0202", 42103, 290 },
    { "Bielefeld", "0521", 33602, 130 },
    { "Bonn", "0228", 53111, 120 },
    { "Münster", "0251", 48143, 30 },
    { "Mönchengladbach", "02161", 41061, 180 },
    { "Gelsenkirchen", "0209", 45879, 20 },
    { "Augsburg", "0821", 86150, 50 },
    { "Wiesbaden", "0611", 65183, 20 },
    { "Lübeck", "0451", 23552, 18 },
    { "Osnabrück", "0541", 49074, 16 },
    { "Saarbrücken", "0681", 66111, 22 },
    { "Göttingen", "0551", 37073, 12 },
    { "Würzburg", "0931", 97070, 14 },
    { "Fürth", "0911", 90762, 6 },
    { "Gießen", "0641", 35390, 8 },
    { "Tübingen", "07071", 72070, 6 },
    { "Lüneburg", "04131", 21335, 4 },
    { "Jülich", "02461", 52428, 1 },
    { "Zweibrücken", "06332", 66482, 1 },
    { "Bad Tölz", "08041", 83646, 1 },
    { "Bückeburg", "05722", 31675, 1 },
    { "Öhringen", "07941", 74613, 1 },
    { "Überlingen", "07551", 88662, 1 },
    { "Weißenfels", "03443", 6667, 1 },
    { "Königs Wusterhausen", "03375", 15711, 1 },
    { "Sankt Peter-Ording", "04863", 25826, 1 },
    { "Ærøskøbing", "0045", 5970, 1 },
    { "Ahrensburg", "04102", 22926, 1 },
    { "Aachen", "0241", 52062, 20 },
    { "Ulm", "0731", 89073, 8 },
    { "Erfurt", "0361", 99084, 10 },
    { "Rostock", "0381", 18055, 15 },
    { "Kiel", "0431", 24103, 12 },
    { "Passau", "0851", 94032, 4 },
};

// Picked uniformly for the generated e-mail addresses.
const char *const kMailDomains[]
    = { "web.de", "gmx.de", "t-online.de", "posteo.de", "mailbox.org", "freenet.de", "example.de" };

// The element count of a built-in array, known at compile time.
template<class T, size_t N> constexpr size_t count(const T (&)[N])
{
    return N;
}

// A pick that favours the front of a list, as real frequencies do.
size_t skewed(Random &random, size_t n)
{
    // The top 53 bits of next() scaled into [0, 1); squaring pushes picks toward 0, so u = 0.5
    // gives index 25 of 100, and half of all picks fall in the first quarter.
    const double u = static_cast<double>(random.next() >> 11) / 9007199254740992.0;
    // std::min guards the top end so that the index stays below n.
    return std::min(n - 1, static_cast<size_t>(static_cast<double>(n) * u * u));
}

std::string digits(Random &random, int count)
{
    // count decimal digits, each uniform from 0 to 9.
    std::string out;
    for (int i = 0; i < count; ++i)
        out += static_cast<char>('0' + random.below(10));
    return out;
}

// The ASCII form of a name for an e-mail address: "Größ" -> "groess".
std::string mailPart(std::string_view text)
{
    // Tried at each position before the byte itself, in this order; the first match wins.
    static const std::pair<std::string_view, std::string_view> replacements[] = {
        { "ä", "ae" },
        { "ö", "oe" },
        { "ü", "ue" },
        { "Ä", "ae" },
        { "Ö", "oe" },
        { "Ü", "ue" },
        { "ß", "ss" },
        { "é", "e" },
        { "è", "e" },
        { "ë", "e" },
        { "É", "e" },
        { "ş", "s" },
        { "æ", "ae" },
        { "ø", "oe" },
        { "Æ", "ae" },
    };
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto &[from, to] : replacements)
            if (text.substr(i, from.size()) == from) {
                out += to;
                i += from.size();
                replaced = true;
                break;
            }
        if (replaced)
            continue;
        // Other bytes, including those of characters not in the table, are dropped, and a space
        // becomes a dot: "van der Berg" gives "van.der.berg".
        const char c = text[i++];
        if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || c == '-')
            out += c;
        else if (c == ' ')
            out += '.';
    }
    return out;
}

// Changes only ASCII letters, so "Schäfer" becomes "schäfer" with its ä unchanged.
std::string lowerAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

std::uint64_t Random::next()
{
    // A fixed step is added to the state, then two xor-shift-multiply rounds and a final xor-shift
    // mix it.
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string AddressMaker::familyName()
{
    // kind is 0 to 99: 0 to 3 gives a particle name (4 %), 4 to 9 a double name (6 %), 10 a
    // lower-cased name (1 %), the rest a plain one.
    const int kind = static_cast<int>(m_random.below(100));
    if (kind < 4)
        return kParticleNames[m_random.below(count(kParticleNames))];
    // The first part is skewed toward common names; the second part of a double name is uniform.
    std::string name = kFamilyNames[skewed(m_random, count(kFamilyNames))];
    if (kind < 10)
        name += std::string("-") + kFamilyNames[m_random.below(count(kFamilyNames))];
    else if (kind < 11)
        name = lowerAscii(name); // typed without the shift key
    return name;
}

AddressRecord AddressMaker::next()
{
    using namespace store::address;
    // The field lengths the program keeps, used for the final cut.
    const Sizes &sizes = kDefaultSizes;
    AddressRecord r;
    Random &rnd = m_random;
    // The family name is drawn first, then first name and city; every later draw depends on these.
    const std::string name = familyName();
    const std::string firstname = kFirstNames[skewed(rnd, count(kFirstNames))];
    const CityInfo &city = kCities[skewed(rnd, count(kCities))];

    r[0] = name;
    r[1] = firstname;
    r[2] = kStreets[rnd.below(count(kStreets))];
    // 97 % of records get a house number from 1 to 180, skewed low; of those, 8 % add a letter a
    // to d and 2 % of the rest a range such as "12-14".
    if (!rnd.chance(3)) {
        r[3] = std::to_string(1 + skewed(rnd, 180));
        if (rnd.chance(8))
            r[3] += static_cast<char>('a' + rnd.below(4));
        else if (rnd.chance(2))
            r[3] += "-" + std::to_string(std::stoi(r[3]) + 2);
    }
    char postal[8];
    // Five digits with leading zeros: Leipzig's base 4103 gives "04103" and up.
    std::snprintf(postal, sizeof postal, "%05d",
        city.postalBase + static_cast<int>(rnd.below(static_cast<std::uint32_t>(city.postalSpan))));
    r[4] = postal;
    r[5] = city.name;
    // 85 %: the city's area code, a space and 5 to 8 digits.
    if (rnd.chance(85))
        r[6] = std::string(city.areaCode) + " " + digits(rnd, 5 + static_cast<int>(rnd.below(4)));
    // 55 %: "01" plus a number from 51 to 79, a space and 7 or 8 digits, such as "0151 1234567".
    if (rnd.chance(55))
        r[7] = "01" + std::to_string(51 + rnd.below(29)) + " "
            + digits(rnd, 7 + static_cast<int>(rnd.below(2)));
    // 12 %: the area code, a space, six digits and "-9".
    if (rnd.chance(12))
        r[8] = std::string(city.areaCode) + " " + digits(rnd, 6) + "-9";
    // 50 %: firstname.name at a listed domain, both through mailPart, so "Jürgen" and "Größ" give
    // "juergen.groess".
    if (rnd.chance(50))
        r[9] = mailPart(firstname) + "." + mailPart(name) + "@"
            + kMailDomains[rnd.below(count(kMailDomains))];
    // 8 %: a web address from mailPart(name) with one of four prefixes, the last empty, ending in
    // ".de" in 70 % of cases and ".com" otherwise.
    if (rnd.chance(8)) {
        static const char *const kPrefixes[] = { "www.", "https://www.", "http://", "" };
        r[10] = kPrefixes[rnd.below(4)] + mailPart(name) + (rnd.chance(70) ? ".de" : ".com");
    }
    // Cut as a write to the field would, so that nothing here is longer than the program keeps.
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = base::utf8Left(r[i], sizes[i]);
    return r;
}

// Drops a trailing ".db" only when something precedes it: "dir/Kalvo2.db" gives "dir/Kalvo2", and
// ".db" stays as it is.
std::string tableNameFor(const std::string &dataFile)
{
    const std::string suffix = ".db";
    if (dataFile.size() > suffix.size()
        && dataFile.compare(dataFile.size() - suffix.size(), suffix.size(), suffix) == 0)
        return dataFile.substr(0, dataFile.size() - suffix.size());
    return dataFile;
}

std::string generateAddressFile(const std::string &dir, int n)
{
    namespace fs = std::filesystem;
    using namespace store::address;
    fs::create_directories(dir);
    // The current directory is process-wide and is restored both on failure and on success, before
    // the data file is opened by its path below dir.
    const fs::path previous = fs::current_path();
    // The creation procedure works below the current directory, as the program does.
    fs::current_path(dir);
    try {
        store::Table table;
        table.setTableName(kTableName);
        createAddressTable(table, kDefaultSizes);
    } catch (...) {
        fs::current_path(previous);
        throw;
    }
    fs::current_path(previous);
    const std::string path = (fs::path(dir) / kDataFile).string();

    // The table created above is opened directly, without store::Table, for a fast bulk insert.
    store::Connection db;
    db.open(path, false);
    // Nothing to protect while the file is being made: no journal, no waiting for the disk.
    db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;");

    std::string names, params;
    int p = 1;
    // One numbered parameter per text field, then three for the sort key columns; the binds at 12,
    // 13 and 14 below assume the text fields take 1 up to 11.
    for (const char *field : kTextFields) {
        names += std::string(names.empty() ? "" : ", ") + "\"" + field + "\"";
        params += (params.empty() ? "?" : ", ?") + std::to_string(p++);
    }
    // The key columns follow kName, kFirstname and kCity in this order, which the binds of r[0],
    // r[1] and r[5] below must match.
    for (const char *keyed : { kName, kFirstname, kCity }) {
        names += std::string(", \"") + keyed + "#key\"";
        params += ", ?" + std::to_string(p++);
    }
    auto insert = db.prepare("INSERT INTO \"Kalvo2\" (" + names + ") VALUES (" + params + ")");

    // The maker's default seed makes every generated file of n records hold the same records.
    store::Collator collator;
    AddressMaker maker;
    // One transaction for all n records; a file whose count is not n is made again by
    // cachedAddressFile.
    db.exec("BEGIN");
    for (int i = 0; i < n; ++i) {
        const AddressRecord r = maker.next();
        // Each field is bound to parameter f + 1, in the order of kTextFields.
        for (size_t f = 0; f < r.size(); ++f)
            insert.bindTextOrNull(static_cast<int>(f) + 1, r[f]);
        // Sort keys come from the engine's collator, as the program stores them, for name, first
        // name and city.
        insert.bindBlob(12, collator.sortKey(r[0]));
        insert.bindBlob(13, collator.sortKey(r[1]));
        insert.bindBlob(14, collator.sortKey(r[5]));
        insert.run();
    }
    db.exec("COMMIT");
    return path;
}

std::string cachedAddressFile(const std::string &root, int n)
{
    namespace fs = std::filesystem;
    const std::string dir = (fs::path(root) / std::to_string(n)).string();
    const std::string path = (fs::path(dir) / store::address::kDataFile).string();
    // Reused only when it opens and holds exactly n records; any exception on the way falls
    // through to generating it again.
    if (fs::is_regular_file(path)) {
        try {
            store::Connection db;
            db.open(path, false);
            auto stmt = db.prepare("SELECT count(*) FROM \"Kalvo2\"");
            if (stmt.step() && stmt.columnInt(0) == n)
                return path;
        } catch (const std::exception &) {
            // Not usable as it is: made again below.
        }
    }
    return generateAddressFile(dir, n);
}

} // namespace bench
