#pragma once

#include <QString>
#include <QUrl>

#include <ostream>

// Lets GoogleTest print Qt values in failure messages. Found by argument-dependent lookup, so
// they live where QString and QUrl do.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QUrl &url, std::ostream *os)
{
    *os << '<' << url.toEncoded().toStdString() << '>';
}
