// Names a window to the recorder as the parent of the screen cast portal's dialog: while the
// window is on screen, `parent-window` in the recorder's data directory holds its handle,
// "x11:<XID in hex>" for an X11 window or "wayland:<handle>" exported through xdg-foreign for a
// Wayland one; the file goes when the window leaves the screen. The recorder, started before the
// window exists, reads it at each capture it starts (recorder/orchestrator/capture/screen_cast.h).
#pragma once

#include <filesystem>

typedef struct _GtkWidget GtkWidget;

namespace ovist_desktop::windows {

inline constexpr const char* kParentWindowFile = "parent-window";

// Main thread; for the window's life. Nothing is written where `data_dir` does not exist.
void name_as_portal_parent(GtkWidget* window, std::filesystem::path data_dir);

}  // namespace ovist_desktop::windows
