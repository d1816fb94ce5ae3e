// The main window's handle in the data directory while it is mapped.
#include "windows/portal_parent.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <unistd.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

namespace ovist_desktop::windows {
namespace {

struct Named {
  std::filesystem::path file;
  bool exported = false;  // a Wayland handle is exported for the window
};

// The handle through a file of its own renamed into place, so the recorder reads a whole one.
void write_handle(const std::filesystem::path& file, const std::string& handle) {
  if (!std::filesystem::is_directory(file.parent_path())) return;
  const auto part = file.string() + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const std::string line = handle + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written || std::rename(part.c_str(), file.c_str()) != 0) ::unlink(part.c_str());
}

void on_map(GtkWidget* widget, gpointer data) {
  auto* named = static_cast<Named*>(data);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk == nullptr) return;
  if (GDK_IS_X11_WINDOW(gdk)) {
    write_handle(named->file, fmt::format("x11:{:x}", gdk_x11_window_get_xid(gdk)));
    return;
  }
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_WINDOW(gdk)) {
    // The compositor hands the handle over later; a compositor without xdg-foreign never does.
    named->exported = gdk_wayland_window_export_handle(
        gdk,
        [](GdkWindow*, const char* handle, gpointer user) {
          if (handle) write_handle(static_cast<Named*>(user)->file, std::string("wayland:") + handle);
        },
        named, nullptr);
  }
#endif
}

void on_unmap(GtkWidget* widget, gpointer data) {
  auto* named = static_cast<Named*>(data);
  ::unlink(named->file.c_str());
#ifdef GDK_WINDOWING_WAYLAND
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (named->exported && gdk && GDK_IS_WAYLAND_WINDOW(gdk)) gdk_wayland_window_unexport_handle(gdk);
#else
  (void)widget;
#endif
  named->exported = false;
}

}  // namespace

void name_as_portal_parent(GtkWidget* window, std::filesystem::path data_dir) {
  auto* named = new Named{std::move(data_dir) / kParentWindowFile};
  g_signal_connect(window, "map", G_CALLBACK(on_map), named);
  g_signal_connect(window, "unmap", G_CALLBACK(on_unmap), named);
  g_object_set_data_full(G_OBJECT(window), "halvane-portal-parent", named,
                         [](gpointer data) { delete static_cast<Named*>(data); });
}

}  // namespace ovist_desktop::windows
