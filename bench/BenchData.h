#pragma once

#include "bench/Generator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The sizes every benchmark runs at.
inline constexpr int kSizes[] = { 1'000, 100'000, 1'000'000 };

// The sizes of this run: $KALVO_BENCH_SIZES (numbers separated by commas, e.g. 10000000 for the
// run at ten million records), else kSizes.
std::vector<std::int64_t> sizes();

// Where generated tables are kept between runs: $KALVO_BENCH_DATA, else the build's cache.
std::string dataRoot();

// The untouched generated data file for n records (made on first use, then reused).
const std::string &pristineFile(int n);

// A copy of the pristine file that writing benchmarks may change, made afresh once per process.
const std::string &workingFile(int n);

// Search texts as a user types them: the first one to four characters of generated names,
// first names or cities (field 0, 1 or 5 of a record), in a fixed random order.
std::vector<std::string> searchPrefixes(int field, size_t count);

// A figure of /proc/self/status in kB ("VmRSS", "VmHWM"), -1 when there is none.
long statusKb(const char *name);

} // namespace bench
