#pragma once

#include "platform/MessageResponder.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <QStringList>

// Answers message boxes from a script and records every box shown, in order. With the script
// used up, a box gets its default button, as if the user had pressed Enter.
class ScriptedMessages : public platform::MessageResponder
{
public:
    // Installs the script as the responder for its lifetime.
    class Installer
    {
    public:
        explicit Installer(ScriptedMessages &script);
        ~Installer();
        Installer(const Installer &) = delete;
        Installer &operator=(const Installer &) = delete;
    };

    // Queues the text of the button to press for the next box, e.g. "&Nein".
    void answer(const QString &button);
    // Queues Escape (or the close box) for the next box.
    void answerEscape();

    QString respond(const platform::ShownMessage &shown) override;

    const QList<platform::ShownMessage> &shown() const { return m_shown; }
    QStringList captions() const;
    QStringList texts() const;

    // True when every queued answer was used and each named a button of its box.
    bool allAnswersUsed() const;
    // What went wrong with the script, for QVERIFY2.
    QString report() const;

private:
    QQueue<QString> m_answers;
    QList<platform::ShownMessage> m_shown;
    QStringList m_mistakes;
};
