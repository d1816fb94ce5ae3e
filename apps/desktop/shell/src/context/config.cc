// The configuration's window entry.
#include "context/config.h"

namespace ovist_desktop::context {

framework::WindowSpec main_window() {
  framework::WindowSpec w;
  // Must stay equal to kMain in commands.cc, which decides by this label what the window may call.
  w.label = "main";
  w.title = std::string(kProductName);
  w.page = "index.html";
  w.width = 1440;
  w.height = 900;
  w.min_size = std::pair{1100, 680};
  w.centered = true;
  w.background = {8, 9, 10, 255};
  return w;
}

}  // namespace ovist_desktop::context
