#include "app/CommandArguments.h"

#include "app/UsageError.h"

#include <algorithm>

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

// No character of Latin-1 is this one, so a word that starts with it is one of ours: a stand-in
// for the word of the index that follows it.
constexpr char16_t kStandIn = u'\uE000';

QString standIn(size_t index)
{
    return QStringLiteral("--") + QChar(kStandIn) + QString::number(index);
}

// Whether the parser would read the word otherwise than the commands mean it: a word of one
// dash as one-letter options, a "--" as the end of the options, and a flag with a value as a
// mistake it names without telling where. Each is given to the parser as a stand-in, which it
// takes as the value of an option before it, or else lists among the unknown options, in the
// order of the words.
bool givenAsStandIn(const std::string &word, std::span<const CommandOption> options)
{
    if (word == "--" || (word.size() > 1 && word[0] == '-' && word[1] != '-'))
        return true;
    const size_t equals = word.find('=');
    if (word.size() <= 2 || equals == std::string::npos || !word.starts_with("--"))
        return false;
    const std::string name = word.substr(2, equals - 2);
    return std::any_of(options.begin(), options.end(),
        [&](const CommandOption &o) { return !o.value && name == o.name; });
}

QCommandLineOption parserOption(const CommandOption &option)
{
    const QString name = QString::fromLatin1(option.name);
    const QString description = QString::fromUtf8(option.description);
    if (!option.value)
        return QCommandLineOption(name, description);
    return QCommandLineOption(name, description, QString::fromLatin1(option.value));
}

} // namespace

CommandArguments::CommandArguments(
    const std::vector<std::string> &words, std::span<const CommandOption> options)
    : m_words(words)
{
    m_parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    std::vector<CommandOption> known(options.begin(), options.end());
    known.push_back(kHelpOption);
    for (const CommandOption &option : known)
        m_parser.addOption(parserOption(option));
    QStringList input { QStringLiteral("kalvo") };
    for (size_t i = 0; i < words.size(); ++i)
        input.append(givenAsStandIn(words[i], known) ? standIn(i) : fromBytes(words[i]));
    if (!m_parser.parse(input))
        refuse();
    for (const QString &word : m_parser.positionalArguments())
        m_positional.push_back(bytes(word));
}

std::optional<std::string> CommandArguments::option(const std::string &name) const
{
    const QString key = fromBytes(name);
    if (!m_parser.isSet(key))
        return std::nullopt;
    return bytes(m_parser.value(key));
}

bool CommandArguments::flag(const std::string &name) const
{
    return m_parser.isSet(fromBytes(name));
}

// The word's bytes as given, for a word the parser read.
std::string CommandArguments::bytes(const QString &parsed) const
{
    if (parsed.size() > 2 && parsed.at(2) == QChar(kStandIn))
        return m_words.at(parsed.mid(3).toULongLong());
    return toBytes(parsed);
}

// Throws the mistake that comes first in the order of the words.
void CommandArguments::refuse() const
{
    // With the stand-ins, every mistake the parser finds is an unknown option but one: an option
    // that needs a value as the last word.
    const QStringList unknown = m_parser.unknownOptionNames();
    if (unknown.isEmpty() && !m_parser.optionNames().isEmpty())
        throw UsageError("--" + toBytes(m_parser.optionNames().constLast()) + " needs a value");
    if (unknown.isEmpty())
        throw UsageError(toBytes(m_parser.errorText()));
    const QString &name = unknown.constFirst();
    if (!name.startsWith(QChar(kStandIn)))
        throw UsageError("unknown option --" + toBytes(name));
    const std::string &word = m_words.at(name.mid(1).toULongLong());
    if (word.starts_with("--") && word.size() > 2)
        throw UsageError(word.substr(0, word.find('=')) + " takes no value");
    throw UsageError("unknown option " + word);
}

} // namespace app
