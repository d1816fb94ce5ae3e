// copy_file on a private desktop: the file's address goes on the clipboard as a file list and
// as the file manager's copied files, read back as another program would ask for them.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "commands/commands.h"
#include "framework/app.h"
#include "shell/shell.h"
#include "support/replies.h"
#include "support/session.h"
#include "support/temp_dir.h"

namespace ovist_desktop {
namespace {

// Asks for the clipboard in one format, as a pasting program would, and gives "nothing" if that
// format isn't offered. GTK runs the main loop while it waits for the contents.
std::string clipboard_as(const char* target) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(target, FALSE));
  if (!data) return "nothing";
  gint size = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &size);
  // Selection data is bytes with a length, so the size is passed instead of relying on a closing
  // zero.
  std::string out(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  gtk_selection_data_free(data);
  return out;
}

TEST(CopyFileOnADesktop, PutsTheFileOnTheClipboard) {
  // Declared first, so the bus is there before the application registers and, as locals are
  // destroyed in reverse, outlasts it.
  testing::PrivateBus bus;
  testing::TempDir dir;
  testing::write(dir / "a clip.mp4", "x");
  framework::App app(framework::AppOptions{"org.halvane.Test.Clipboard", "halvane-ui", "halvane-ui://localhost", "", "", false},
                     framework::AccessAuthority::builtin());
  Shell shell{app};
  ASSERT_TRUE(app.register_primary({"test"}));
  std::string reply, uris, copied;
  // The answers are gathered while the application runs and compared after it has ended.
  app.run([&](framework::App& a) {
    auto sink = std::make_shared<testing::CapturedReply>();
    commands::dispatch(shell, testing::page_call("main", "copy_file", R"({"path":")" + (dir / "a clip.mp4").string() + R"("})"),
                       framework::Reply(sink));
    reply = testing::wait_reply(sink);
    uris = clipboard_as("text/uri-list");
    copied = clipboard_as("x-special/gnome-copied-files");
    a.exit(0);
    return true;
  });
  // The space becomes %20. The URI list ends its line with CR LF, while the file manager's format
  // puts copy on a line before the address and nothing after it.
  const std::string uri = "file://" + (dir / "a%20clip.mp4").string();
  EXPECT_EQ(reply, R"({"ok":null})");
  EXPECT_EQ(uris, uri + "\r\n");
  EXPECT_EQ(copied, "copy\n" + uri);
  shell.runtime.shutdown();
}

}  // namespace
}  // namespace ovist_desktop
