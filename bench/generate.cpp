// kalvo_generate <dir> <N>: writes <dir>/mvkdata/Kalvo2.db with N generated address records, for
// the benchmarks and for trying the program on a big table.
#include "bench/Generator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <dir> <N>\n", argv[0]);
        return 2;
    }
    char *end = nullptr;
    const long n = std::strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || n < 0 || n > 100'000'000) {
        std::fprintf(stderr, "%s: '%s' is no record count (0 to 100000000)\n", argv[0], argv[2]);
        return 2;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        const std::string path = bench::generateAddressFile(argv[1], static_cast<int>(n));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%s: %ld records in %.2f s\n", path.c_str(), n, took.count());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
