#pragma once

#include <QIcon>

// The main window's icon: a small window with a blue title bar framing a tabbed index card.
QIcon mainWindowIcon();
