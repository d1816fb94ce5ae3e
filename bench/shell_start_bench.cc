// Start-up of the desktop application beside a bare WebKitGTK window loading the same web
// interface, in one run, against one `ovist-recorder run --simulated` (the program beside this
// one, or OVIST_RECORDER_BIN). Needs a display and a session bus:
//   scripts/with-desktop dbus-run-session -- build/bin/bench_shell_start [rounds]   (default 3)
// Each round starts, on a fresh home folder each:
//   halvane   — exec until its main window is shown (the page's main_ready, then the splash's
//               hand-over), and the resident size of it and its web processes 3 s later;
//   bare      — this program as a plain GtkWindow + WebKitWebView that loads dist/index.html with
//               a minimal bridge answering the same recorder connection: exec until the page's
//               main_ready, and its processes' resident size 3 s later.
// Both draw the same first screen (a fresh profile: the welcome). Resident sizes are summed over
// the process tree as RSS and as PSS (shared pages split between the processes).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Times the same web interface starting in two hosts, the installed application and a plain
// WebKitGTK window, and weighs the process tree of each. One executable plays both parts: main
// runs the rounds, and it starts itself again with --bare to become the plain window. The two
// kinds of run signal readiness differently, the application by a viewable X window and the bare
// one by a file its page message creates. Everything lives under one temporary folder, with a
// single recorder serving both, so the recorder must be up before the first run and stopped before
// the folder is removed. Samples go into per-program vectors, and medians are printed at the end.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads until end of stream instead of asking for a size, because files in /proc report a size of
// zero. A file that can't be opened gives an empty string, which callers see as "no data".
std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts args[0] with silenced standard streams and this process's environment, in which the
// entries of `env` replace inherited ones of the same name. args[0] must be a path, since
// posix_spawn doesn't search PATH. A failed start ends the whole benchmark, so the returned pid is
// usable for kill and waitpid.
pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  std::vector<std::string> a(args);
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> store;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    // Inherited entries that are overridden are left out, so no name occurs twice: "HOME=/home/x"
    // is cut at the '=' to "HOME" and dropped when `env` has HOME.
    if (!env.contains(entry.substr(0, entry.find('=')))) store.push_back(entry);
  }
  for (const auto& [k, v] : env) store.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once `store` is complete; a later push_back could move the strings and
  // leave them dangling.
  for (auto& s : store) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno isn't consulted.
  if (err != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", args[0].c_str(), std::strerror(err));
    std::exit(1);
  }
  return pid;
}

// A process and all its descendants, from /proc.
std::vector<pid_t> tree(pid_t root) {
  // One pass over /proc records parent to child for every process, and the tree is then walked
  // from this map without reading /proc again.
  std::multimap<pid_t, pid_t> children;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = read_all(e.path() / "stat");
    // The command name sits in parentheses and may itself hold spaces or ')', so the last ')' is
    // the one to trust. In "42 (a) b) S 7 ..." the text from close + 2 is "S 7 ...", giving state
    // S and parent 7. A process that has exited meanwhile reads as empty and is skipped.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    children.emplace(parent, std::stoi(name));
  }
  std::vector<pid_t> out{root};
  // Breadth-first: `out` grows while it is walked, so the loop uses an index, which stays valid
  // when the vector reallocates.
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto [a, b] = children.equal_range(out[i]);
    for (auto it = a; it != b; ++it) out.push_back(it->second);
  }
  return out;
}

// Finds a line such as "VmRSS:   1234 kB" and returns 1234; strtol skips the blanks and stops at
// the unit. The colon is part of the match so that "Pss" doesn't also take "Pss_Anon:". A missing
// file or key counts as 0.
long kb_of(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  return 0;
}

struct Memory {
  long rss_kb = 0, pss_kb = 0;
  int processes = 0;
};

// Sums over the tree under `root`, leaving out `except`; -1 leaves out none, as no process has
// that id. A process that exits after being listed adds 0 kB but is still counted.
Memory memory_of(pid_t root, pid_t except) {
  Memory m;
  for (pid_t p : tree(root)) {
    if (p == except) continue;
    const fs::path dir = "/proc/" + std::to_string(p);
    m.rss_kb += kb_of(dir / "status", "VmRSS");
    m.pss_kb += kb_of(dir / "smaps_rollup", "Pss");
    ++m.processes;
  }
  return m;
}

// Looks among the root window's direct children for a viewable one whose WM_WINDOW_ROLE is "main".
// Each call opens and closes its own display connection, so the poll keeps no state, and a display
// that can't be opened counts as not shown.
bool main_window_shown() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  // Xlib's default handler ends the program on an error. A window can vanish between the tree
  // query and the calls on it, so errors are swallowed here and show up as failed calls instead.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  bool shown = false;
  const Atom role = XInternAtom(d, "WM_WINDOW_ROLE", False);
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !shown; ++i) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      // A window without the property still returns Success, with null data, hence both tests. The
      // length of 64 is in 32-bit units, so up to 256 bytes are read.
      if (XGetWindowProperty(d, kids[i], role, 0, 64, False, XA_STRING, &type, &format, &count, &after, &data) != Success || !data)
        continue;
      const bool is_main = std::string(reinterpret_cast<char*>(data), count) == "main";
      XFree(data);
      XWindowAttributes a{};
      // IsViewable also requires all ancestors to be mapped, which a mapped window alone doesn't
      // prove.
      shown = is_main && XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable;
    }
    if (kids) XFree(kids);
  }
  XCloseDisplay(d);
  return shown;
}

struct Sample {
  double ms = 0;
  Memory memory;
};

fs::path fresh_home(const fs::path& root, const std::string& name) {
  const fs::path home = root / name;
  fs::remove_all(home);
  fs::create_directories(home);
  return home;
}

// Polls every 5 ms, so the time can run over by about one sleep plus one window query. After 60 s
// it stops polling and still returns a sample, with about 60000 ms in it.
Sample run_halvane(const fs::path& bin, const fs::path& root, const fs::path& data, int round) {
  const fs::path home = fresh_home(root, "halvane-" + std::to_string(round));
  const auto start = Clock::now();
  // The XDG folders are set along with HOME because inherited values would otherwise take
  // precedence over it and lead outside the fresh profile.
  const pid_t pid = spawn({(bin / "halvane").string()}, {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / "data").string()},
                                                         {"XDG_CONFIG_HOME", (home / "config").string()},
                                                         {"XDG_CACHE_HOME", (home / "cache").string()}, {"OVIST_DATA_DIR", data.string()}});
  Sample s;
  while (!main_window_shown()) {
    if (Clock::now() - start > std::chrono::seconds(60)) {
      std::fprintf(stderr, "halvane showed no main window within 60 s\n");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Taken before the 3 s pause, so the settling time counts only towards memory.
  s.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  s.memory = memory_of(pid, -1);
  kill(pid, SIGTERM);
  // The exit is awaited so that the process is reaped and its "main" window can't satisfy the next
  // run's poll at once.
  waitpid(pid, nullptr, 0);
  return s;
}

// Counterpart of run_halvane with the same pause, timeout and memory sum; only the readiness test
// differs. The argument list must keep its four entries after the program, since main recognises
// this mode by argc == 5.
Sample run_bare(const fs::path& self, const fs::path& root, const fs::path& dist, const fs::path& data, int round) {
  const fs::path home = fresh_home(root, "bare-" + std::to_string(round));
  // Inside the fresh home, so the file can't be left over from an earlier run.
  const fs::path ready = home / "ready";
  const auto start = Clock::now();
  const pid_t pid = spawn({self.string(), "--bare", dist.string(), data.string(), ready.string()},
                          {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / "data").string()}, {"XDG_CONFIG_HOME", (home / "config").string()},
                           {"XDG_CACHE_HOME", (home / "cache").string()}});
  Sample s;
  while (!fs::exists(ready)) {
    if (Clock::now() - start > std::chrono::seconds(60)) {
      std::fprintf(stderr, "the bare window's page wasn't ready within 60 s\n");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  s.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  s.memory = memory_of(pid, -1);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return s;
}

// --- the bare window ---------------------------------------------------------------------

struct Bare {
  fs::path dist;
  fs::path ready;
  std::string connection;  // the daemon_connection answer
};

// Answers the commands the page asks at start-up: the connection, and null for the rest.
constexpr const char* kBridge = R"JS(
(() => {
  const connection = %s;
  const answers = { daemon_connection: connection, window_frame: { type: "native" }, app_instance: { type: "release" },
    update_state: { type: "unavailable", reason: "bare" }, autostart_state: { type: "unavailable", reason: "bare" } };
  window.__HALVANE_SHELL__ = {
    label: "main",
    invoke: async (command) => {
      if (command === "main_ready") window.webkit.messageHandlers.ready.postMessage("ready");
      return answers[command] ?? null;
    },
    listen: async () => () => {},
  };
})();
)JS";

// Runs the plain window until it is destroyed or SIGTERM arrives. The scheme, the bridge script
// and the message handler are all in place before the page is loaded, because the script is
// injected at document start. The callbacks keep a pointer to `bare`, so it must outlive the main
// loop.
int bare_main(const Bare& bare) {
  gtk_init(nullptr, nullptr);
  // The files of dist over a scheme of its own, as the shell serves them (absolute paths).
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      context, "bare",
      +[](WebKitURISchemeRequest* request, gpointer p) {
        const auto* b = static_cast<const Bare*>(p);
        std::string path = webkit_uri_scheme_request_get_path(request);
        // relative_path drops the leading slash: joining `dist` with the absolute "/assets/a.js"
        // would discard `dist` altogether.
        fs::path file = b->dist / fs::path(path).relative_path();
        // The root and paths that name no regular file get index.html, and the type below follows
        // the file actually sent.
        if (path == "/" || !fs::is_regular_file(file)) file = b->dist / "index.html";
        const std::string bytes = read_all(file);
        const std::string ext = file.extension().string();
        const char* type = ext == ".html" ? "text/html" : ext == ".js" ? "text/javascript" : ext == ".css" ? "text/css"
                           : ext == ".svg" ? "image/svg+xml" : ext == ".woff2" ? "font/woff2" : ext == ".png" ? "image/png"
                                                                                  : "application/octet-stream";
        // The stream gets its own copy, since WebKit may read it after this callback returns and
        // `bytes` is gone; g_free releases the copy with the stream.
        GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(bytes.data(), bytes.size()), static_cast<gssize>(bytes.size()), g_free);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), type);
        g_object_unref(stream);
      },
      const_cast<Bare*>(&bare), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context), "bare");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The template's length still counts the two characters of "%s", so the buffer is slightly
  // larger than needed. The bridge text is a printf format: a literal percent sign added to it
  // must be doubled.
  std::vector<char> script(std::strlen(kBridge) + bare.connection.size() + 1);
  std::snprintf(script.data(), script.size(), kBridge, bare.connection.c_str());
  webkit_user_content_manager_add_script(
      content, webkit_user_script_new(script.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                      nullptr, nullptr));
  // Connected before the handler is registered, so no message can arrive without a listener.
  g_signal_connect(content, "script-message-received::ready", G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer p) {
                     // run_bare tests only that the file exists, so opening it is the signal and
                     // its content doesn't matter.
                     std::ofstream(static_cast<const Bare*>(p)->ready) << "ready";
                   }),
                   const_cast<Bare*>(&bare));
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  // GLib runs this from the main loop, not in signal context, so calling into GTK is allowed. The
  // loop ends and the process exits normally, which lets run_bare's waitpid return.
  g_unix_signal_add(SIGTERM, +[](gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  return 0;
}

// Works on a copy, so the caller's order stays. An even count takes the upper middle value: {1, 2,
// 3, 4} gives index 2, which is 3. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--bare") == 0) {
    const fs::path data = argv[3];
    const std::string token = read_all(data / "token");
    const std::string daemon = read_all(data / "daemon.json");
    const auto at = daemon.find("\"port\"");
    // From {"port": 4711} this finds the colon after the key and atoi skips the blank, giving
    // 4711; without the key the port is 0.
    const int port = at == std::string::npos ? 0 : std::atoi(daemon.c_str() + daemon.find(':', at) + 1);
    // A trailing newline in the token file would otherwise land inside a quoted string of the
    // bridge script and break it.
    std::string trimmed = token;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
    Bare bare{argv[2], argv[4], "{\"url\":\"ws://127.0.0.1:" + std::to_string(port) + "\",\"token\":\"" + trimmed + "\",\"running\":true}"};
    return bare_main(bare);
  }
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "needs a display and a session bus: scripts/with-desktop dbus-run-session -- %s\n", argv[0]);
    return 2;
  }
  // A count that isn't a number reads as 0 and is raised to 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // The resolved link gives the real path whatever the working directory or argv[0], which both
  // the restart with --bare and the search for neighbouring programs rely on.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path bin = self.parent_path();
  const fs::path dist = fs::path(HALVANE_DIST);
  // An array, not a pointer to a literal, because mkdtemp writes the chosen name into it.
  char pattern[] = "/tmp/bench-shell-start-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  const fs::path data = root / "recorder";
  fs::create_directories(data);

  const char* recorder_bin = std::getenv("OVIST_RECORDER_BIN");
  const fs::path recorder_program = recorder_bin ? fs::path(recorder_bin) : bin / "ovist-recorder";
  const pid_t recorder = spawn({recorder_program.string(), "--data-dir", data.string(), "run", "--simulated", "--port", "0"}, {});
  const auto until = Clock::now() + std::chrono::seconds(60);
  // Both files are awaited because the bare mode reads its port from one and its token from the
  // other. The wait ends after 60 s in either case.
  while (!(fs::exists(data / "daemon.json") && fs::exists(data / "token")) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::vector<double> shell_ms, bare_ms, shell_rss, bare_rss, shell_pss, bare_pss;
  std::printf("%-8s %5s %10s %10s %10s %6s\n", "program", "round", "shown ms", "RSS MB", "PSS MB", "procs");
  for (int r = 0; r < rounds; ++r) {
    // Alternate the order so neither always meets a warmer cache.
    for (int k = 0; k < 2; ++k) {
      // Round 0 runs halvane then bare, round 1 bare then halvane, and so on.
      const bool shell_turn = (r + k) % 2 == 0;
      const Sample s = shell_turn ? run_halvane(bin, root, data, r) : run_bare(self, root, dist, data, r);
      std::printf("%-8s %5d %10.0f %10.1f %10.1f %6d\n", shell_turn ? "halvane" : "bare", r, s.ms, s.memory.rss_kb / 1024.0,
                  s.memory.pss_kb / 1024.0, s.memory.processes);
      // Shows each row as soon as it is measured, even when the output is piped and therefore
      // block-buffered.
      std::fflush(stdout);
      (shell_turn ? shell_ms : bare_ms).push_back(s.ms);
      (shell_turn ? shell_rss : bare_rss).push_back(s.memory.rss_kb / 1024.0);
      (shell_turn ? shell_pss : bare_pss).push_back(s.memory.pss_kb / 1024.0);
    }
  }
  std::printf("\nmedian   shown ms  RSS MB  PSS MB\n");
  std::printf("halvane  %8.0f %7.1f %7.1f\n", median(shell_ms), median(shell_rss), median(shell_pss));
  std::printf("bare     %8.0f %7.1f %7.1f\n", median(bare_ms), median(bare_rss), median(bare_pss));
  // A difference of medians, not a median of per-round differences: 900 ms against 650 ms prints
  // +250.
  std::printf("cost     %+8.0f %+7.1f %+7.1f   (goals: +300 ms, +20 MB)\n", median(shell_ms) - median(bare_ms),
              median(shell_rss) - median(bare_rss), median(shell_pss) - median(bare_pss));
  // The recorder's data folder lies under `root`, so it is stopped and reaped before the folder is
  // deleted.
  kill(recorder, SIGTERM);
  waitpid(recorder, nullptr, 0);
  fs::remove_all(root);
  return 0;
}
