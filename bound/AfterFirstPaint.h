#pragma once

#include <functional>

class QWidget;

namespace bound {

// Runs action once, from the event loop, after widget has been painted for the first time: work
// that must not hold up the first screen starts then.
void afterFirstPaint(QWidget *widget, std::function<void()> action);

} // namespace bound
