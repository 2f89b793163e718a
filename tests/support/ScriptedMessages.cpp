/*
 * Stands in for the platform's message boxes while an Installer lives: every shown message is
 * recorded and answered from a queue of scripted buttons, falling back to the box's default button
 * once the queue is empty.
 */
#include "tests/support/ScriptedMessages.h"

#include "platform/Messages.h"

ScriptedMessages::Installer::Installer(ScriptedMessages &script)
{
    platform::setMessageResponder(&script);
}

ScriptedMessages::Installer::~Installer()
{
    platform::setMessageResponder(nullptr);
}

void ScriptedMessages::answer(const QString &button)
{
    m_answers.enqueue(button);
}

void ScriptedMessages::answerEscape()
{
    m_answers.enqueue(QString());
}

QString ScriptedMessages::respond(const platform::ShownMessage &shown)
{
    m_shown.append(shown);
    if (m_answers.isEmpty()) {
        return shown.defaultButton;
    }
    const QString answer = m_answers.dequeue();
    // An empty answer stands for Escape and is passed through unchecked; any other answer not
    // among the buttons is noted as a mistake but still returned.
    if (!answer.isEmpty() && !shown.buttons.contains(answer)) {
        m_mistakes.append(QStringLiteral("answer \"%1\" given to \"%2\", whose buttons are %3")
                              .arg(answer, shown.text, shown.buttons.join(QStringLiteral(", "))));
    }
    return answer;
}

QStringList ScriptedMessages::captions() const
{
    QStringList result;
    for (const platform::ShownMessage &shown : m_shown) {
        result.append(shown.caption);
    }
    return result;
}

QStringList ScriptedMessages::texts() const
{
    QStringList result;
    for (const platform::ShownMessage &shown : m_shown) {
        result.append(shown.text);
    }
    return result;
}

bool ScriptedMessages::allAnswersUsed() const
{
    // Also false when an answer did not match its box.
    return m_answers.isEmpty() && m_mistakes.isEmpty();
}

QString ScriptedMessages::report() const
{
    QStringList lines = m_mistakes;
    if (!m_answers.isEmpty()) {
        QStringList unused;
        for (const QString &answer : m_answers) {
            unused.append(answer.isEmpty() ? QStringLiteral("<Escape>") : answer);
        }
        // With two leftover answers, "Yes" and Escape, this adds "2 answer(s) never used: Yes,
        // <Escape>" after any mistakes.
        lines.append(QStringLiteral("%1 answer(s) never used: %2")
                         .arg(m_answers.size())
                         .arg(unused.join(QStringLiteral(", "))));
    }
    return lines.join(u'\n');
}
