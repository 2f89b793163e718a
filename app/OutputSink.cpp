#include "app/OutputSink.h"

#include "app/UsageError.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

namespace app {

OutputSink::OutputSink(const std::string &path)
{
    if (path == "-")
        return;
    // The file is named through QString, which holds no bytes that are not UTF-8: such a name
    // would become another one.
    const QString name = QFile::decodeName(QByteArray::fromStdString(path));
    if (QFile::encodeName(name).toStdString() != path)
        throw UsageError { "cannot write '" + path + "': the name is not UTF-8" };
    m_file = std::make_unique<platform::TextFile>(name);
    m_file->open();
}

void OutputSink::write(const char *data, std::size_t size)
{
    if (m_file)
        m_file->write(data, size);
    else if (size > 0 && std::fwrite(data, 1, size, stdout) != size)
        throw UsageError { "cannot write to standard output" };
}

void OutputSink::commit()
{
    if (m_file)
        m_file->commit();
    else if (std::fflush(stdout) != 0)
        throw UsageError { "cannot write to standard output" };
}

} // namespace app
