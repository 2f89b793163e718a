#pragma once

#include "exchange/DelimitedExport.h"
#include "platform/TextFile.h"

#include <cstddef>

// Hands an export's bytes to the file that is being written.
class FileSink : public exchange::ByteSink
{
public:
    explicit FileSink(platform::TextFile &file) : m_file(file) { }
    void write(const char *data, std::size_t size) override { m_file.write(data, size); }

private:
    platform::TextFile &m_file;
};
