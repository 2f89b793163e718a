/*
 * Supplies the benchmarks' sizes, data folder, cached and working data files, search texts and
 * memory figures. pristineFile and workingFile each keep a per-process map from record count to
 * path, so a file is made or copied once per process and the returned reference stays valid;
 * workingFile copies what pristineFile provides.
 */
#include "bench/BenchData.h"

#include "base/Utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#ifndef KALVO_BENCH_DATA
#define KALVO_BENCH_DATA "bench-data"
#endif

namespace bench {

std::vector<std::int64_t> sizes()
{
    std::vector<std::int64_t> out;
    if (const char *list = std::getenv("KALVO_BENCH_SIZES")) {
        const std::string text = list;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(',', start);
            if (end == std::string::npos)
                end = text.size();
            // Empty pieces are skipped, so "1000,,5000," gives 1000 and 5000; a piece that is not
            // a number makes std::stoll throw.
            if (end > start)
                out.push_back(std::stoll(text.substr(start, end - start)));
            start = end + 1;
        }
    }
    if (out.empty())
        out.assign(std::begin(kSizes), std::end(kSizes));
    return out;
}

std::string dataRoot()
{
    const char *root = std::getenv("KALVO_BENCH_DATA");
    // An empty variable counts as unset.
    return root && *root ? root : KALVO_BENCH_DATA;
}

const std::string &pristineFile(int n)
{
    static std::map<int, std::string> files;
    auto it = files.find(n);
    if (it == files.end())
        it = files.emplace(n, cachedAddressFile(dataRoot(), n)).first;
    return it->second;
}

const std::string &workingFile(int n)
{
    namespace fs = std::filesystem;
    static std::map<int, std::string> files;
    auto it = files.find(n);
    if (it == files.end()) {
        const fs::path dir = fs::path(dataRoot()) / (std::to_string(n) + "-work") / "mvkdata";
        fs::create_directories(dir);
        const fs::path copy = dir / "Kalvo2.db";
        // A journal left beside an earlier copy would otherwise be taken as belonging to the fresh
        // one.
        fs::remove(fs::path(copy.string() + "-journal"));
        fs::copy_file(pristineFile(n), copy, fs::copy_options::overwrite_existing);
        // On the disk before any case commits: the first durable commit would otherwise flush
        // the whole fresh copy (seconds at 10,000,000 records) and be all that case measures.
        const int fd = ::open(copy.c_str(), O_RDONLY);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        it = files.emplace(n, copy.string()).first;
    }
    return it->second;
}

std::vector<std::string> searchPrefixes(int field, size_t count)
{
    AddressMaker maker(7);
    Random random(11);
    std::vector<std::string> prefixes;
    prefixes.reserve(count);
    while (prefixes.size() < count) {
        const AddressRecord r = maker.next();
        // utf8Left keeps the cut on character boundaries, and the fixed seeds give the same
        // prefixes in every run.
        prefixes.push_back(base::utf8Left(r[static_cast<size_t>(field)], 1 + random.below(4)));
    }
    return prefixes;
}

long statusKb(const char *name)
{
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(name) + ':';
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

} // namespace bench
