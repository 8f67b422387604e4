#pragma once

namespace korvane {

// Whether the desktop program can hope for a display: a DISPLAY or
// WAYLAND_DISPLAY, or a platform named explicitly (-platform NAME or
// QT_QPA_PLATFORM, e.g. offscreen). Decided before QApplication exists,
// which would otherwise abort without one.
bool HasGraphicalSession(int argc, const char* const argv[]);

// The one sentence shown when there is none, in the user's language.
const char* NoGraphicalSessionMessage();

}  // namespace korvane
