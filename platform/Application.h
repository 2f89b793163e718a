#pragma once

#include "base/Errors.h"

#include <QFont>
#include <QString>

#include <concepts>
#include <exception>
#include <utility>

namespace platform {

// The program's title, taken from its file name: no directory, cut at the first ".", first
// character upper case, the rest lower case ("/usr/bin/kalvo" and "KALVO.EXE" give "Kalvo").
QString titleFromProgramPath(const QString &path);

// titleFromProgramPath() of the running program; the caption of its message boxes.
QString applicationTitle();

// Ends the program once control is back in the event loop: the handler that asks finishes
// first, and so does work queued before the request. Also works before the loop has started:
// exec() then returns at once. Windows still get their close events and may refuse.
void requestTerminate();
bool terminateRequested();
void resetTerminateRequest();

// The default error handler: shows e.what() (UTF-8) in the error box.
void showError(const std::exception &e);

// Error messages are sentences; the box adds the full stop a message leaves off. A message
// ending in "." itself, or in "!", ")" or anything else at or below "." stays as it is.
QString errorBoxText(const QString &message);

// The one font every window uses.
QFont applicationFont();

namespace detail {

// These run where no exception may escape, so they catch whatever showing the box throws.
void reportError(const std::exception &e) noexcept;
void reportUnexpectedError(const std::exception &e) noexcept;
void reportUnknownError() noexcept;

} // namespace detail

// Runs an event handler so that no exception ever crosses a Qt frame: the program's own errors
// (base::Error and everything derived from it) are shown as they are; anything else is a
// defect, shown the same way and also logged.
template<class F> void guarded(F &&f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (const base::Error &e) {
        detail::reportError(e);
    } catch (const std::exception &e) {
        detail::reportUnexpectedError(e);
    } catch (...) {
        detail::reportUnknownError();
    }
}

// A slot for connect() that calls obj->method(args...) through guarded(). Pass obj as the
// connection's context too, so the connection ends with the object:
//     connect(button, &QPushButton::clicked, this, handler(this, &Form::save));
template<class Obj, class Class, class R, class... Args>
requires std::derived_from<Obj, Class>
auto handler(Obj *obj, R (Class::*method)(Args...))
{
    return [obj, method](Args... args) {
        auto call = [&] { (obj->*method)(std::forward<Args>(args)...); };
        guarded(call);
    };
}

template<class Obj, class Class, class R, class... Args>
requires std::derived_from<Obj, Class>
auto handler(const Obj *obj, R (Class::*method)(Args...) const)
{
    return [obj, method](Args... args) {
        auto call = [&] { (obj->*method)(std::forward<Args>(args)...); };
        guarded(call);
    };
}

} // namespace platform
