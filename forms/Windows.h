#pragma once

// Creates the six windows in their fixed order, the main window first, each reached through its
// global reference; destroyWindows() destroys them in reverse order and clears the references.
void createWindows();
void destroyWindows();
