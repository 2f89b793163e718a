#pragma once

#include "exchange/DelimitedExport.h"
#include "platform/TextFile.h"

#include <memory>
#include <string>

namespace app {

// Where a command's bytes go: standard output ("-"), or a file that replaces the old one only
// when complete. A failed write throws.
class OutputSink : public exchange::ByteSink
{
public:
    explicit OutputSink(const std::string &path);
    void write(const char *data, std::size_t size) override;
    // Finishes the output: the file replaces the old one, standard output is flushed.
    void commit();

private:
    std::unique_ptr<platform::TextFile> m_file;
};

} // namespace app
