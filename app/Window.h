#pragma once

// The entry of the window module (kalvo-window.so), which the program looks up by this name.
#define KALVO_WINDOW_MODULE "kalvo-window.so"
#define KALVO_WINDOW_ENTRY "kalvo_run_window"

extern "C" {
// Runs the windows until the program ends and returns its exit code. argc and argv are the
// program's; Qt takes its own options out of them.
__attribute__((visibility("default"))) int kalvo_run_window(int *argc, char **argv);
using KalvoRunWindow = int (*)(int *argc, char **argv);
}
