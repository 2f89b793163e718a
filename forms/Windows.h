#pragma once

// Creates the six windows in their fixed order, the main window first, each reached through its
// global reference; destroyForms() destroys them in reverse order and clears the references.
void createForms();
void destroyForms();
