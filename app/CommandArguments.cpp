#include "app/CommandArguments.h"

#include "app/UsageError.h"

namespace app {

namespace {

// Latin-1 maps every byte to one character and back, so that an argument's bytes (a file name
// that is not UTF-8 among them) reach the command unchanged; option names are ASCII either way.
QString fromBytes(const std::string &bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string toBytes(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// An option the parser is given after the last word. No argument can hold a NUL, so the parser
// finds it as an option only when every word before it was read as an option, a value or a
// positional; otherwise the last word took it as its value, or a "--" ended the options.
QString endName()
{
    return QString(QChar(u'\0')) + QStringLiteral("end");
}

QString endWord()
{
    return QStringLiteral("--") + endName();
}

} // namespace

CommandArguments::CommandArguments(const std::vector<std::string> &words,
    const std::vector<std::string> &options, const std::vector<std::string> &flags)
{
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    m_parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    for (const std::string &name : options)
        m_parser.addOption(QCommandLineOption(fromBytes(name), QString(), QStringLiteral("value")));
    for (const std::string &name : flags)
        m_parser.addOption(QCommandLineOption(fromBytes(name)));
    m_parser.addOption(QCommandLineOption(endName()));
    QStringList input { QStringLiteral("kalvo") };
    for (const std::string &word : words)
        input.append(fromBytes(word));
    if (!m_parser.parse(input + QStringList { endWord() }) || !m_parser.isSet(endName()))
        refuse(input);
    for (const QString &word : m_parser.positionalArguments())
        m_positional.push_back(toBytes(word));
}

std::optional<std::string> CommandArguments::option(const std::string &name) const
{
    const QString key = fromBytes(name);
    if (!m_parser.isSet(key))
        return std::nullopt;
    return toBytes(m_parser.value(key));
}

bool CommandArguments::flag(const std::string &name) const
{
    return m_parser.isSet(fromBytes(name));
}

// Throws the mistake that comes first in the order of the words.
void CommandArguments::refuse(const QStringList &input)
{
    // The parser tells what is wrong but not in which word: the word is the last one of the
    // shortest beginning of the words that it refuses (one-letter names come from a word of
    // one dash).
    for (qsizetype end = 2; end <= input.size(); ++end) {
        if (m_parser.parse(input.mid(0, end) + QStringList { endWord() }))
            continue;
        const QString &word = input.at(end - 1);
        if (m_parser.unknownOptionNames().isEmpty())
            throw UsageError { toBytes(word.section(u'=', 0, 0)) + " takes no value" };
        throw UsageError { "unknown option "
            + toBytes(word.startsWith(QStringLiteral("--"))
                    ? QStringLiteral("--") + m_parser.unknownOptionNames().constFirst()
                    : word) };
    }
    // Every word was read; the end of the words became the last option's value, or a "--"
    // ended the options before it.
    if (m_parser.positionalArguments().endsWith(endWord()))
        throw UsageError { "unknown option --" };
    throw UsageError { "--" + toBytes(m_parser.optionNames().constLast()) + " needs a value" };
}

} // namespace app
