// The recorder's command line, declared with CLI11. CLI11 throws; every exception is caught here
// and turned into an ExitRequest. The environment is read through the injected lookup, after the
// command line, so that a value given as an option always wins.
#include "recorder/cli.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <vector>

#include "cli_values.h"
#include "protocol/text/utf8.h"
#include "recorder/version.h"

namespace ovist_recorder::cli {
namespace {

constexpr const char* kName = "ovist-recorder";
constexpr const char* kGstreamerEnv = "OVIST_GSTREAMER";
constexpr const char* kNoHardwareEncodersEnv = "OVIST_NO_HARDWARE_ENCODERS";
// A machine far slower than a desktop (a test's stand-in desktop under a sanitizer, on a loaded
// machine) may need longer than the recorder's 20 s for a screen cast's first picture.
constexpr const char* kScreenCastFirstFrameEnv = "OVIST_SCREEN_CAST_FIRST_FRAME_WAIT";
// Inclusive upper limit, in seconds, for the variable above.
constexpr int kScreenCastFirstFrameMax = 600;

// Raw option values as CLI11 fills them; turned into the typed records after a successful parse.
struct Raw {
  std::string data_dir;
  bool simulated = false;
  std::string port;
  std::string sim_game;
  std::string sim_speed;
  std::string library_dir;
  std::string packs_dir;
  bool no_hotkeys = false;
  bool supervised = false;
  std::string gstreamer;
  bool no_hardware_encoders = false;
  std::string url;
  std::string code;
  std::string name;
  bool json = false;
  std::string help_target;
};

// One subcommand's own copy of the global --data-dir, so it is accepted after the subcommand too.
struct Subcommand {
  CLI::App* app = nullptr;
  CLI::Option* data_dir = nullptr;
  // Kept apart from the global value, so that `data_dir_of` can tell which of the two was given.
  std::string data_dir_value;
};

// Keeps the parser together with the storage it writes to. The raw pointers refer to options and
// subcommands that `app` owns, so they are valid just as long as this object is.
struct Definition {
  CLI::App app{"Halvane recorder daemon", kName};
  Raw raw;
  CLI::Option* data_dir = nullptr;
  Subcommand run, status, link, unlink, token;
  CLI::App* help = nullptr;
  CLI::Option* port = nullptr;
  CLI::Option* sim_game = nullptr;
  CLI::Option* sim_speed = nullptr;
  CLI::Option* library_dir = nullptr;
  CLI::Option* packs_dir = nullptr;
  CLI::Option* gstreamer = nullptr;
  CLI::Option* no_hardware_encoders = nullptr;
  CLI::Option* name = nullptr;
};

template <typename Reader>
CLI::Validator checked_by(Reader reader) {
  // CLI11 takes an empty string as a pass and other text as the error. The value read is thrown
  // away here and the text stays as it was; `run_args` reads it again. The empty second argument
  // adds no description to the help.
  return CLI::Validator(
      [reader](std::string& text) {
        auto result = reader(text);
        return result ? std::string{} : result.error();
      },
      "");
}

// Arguments can hold arbitrary bytes, so options whose value is used as text are checked. The
// directory options don't use this check, and a path that isn't UTF-8 gets through.
CLI::Validator unicode_text() {
  return CLI::Validator(
      [](std::string& text) {
        return ovist_protocol::text::valid_utf8(text) ? std::string{} : std::string("the value is not valid UTF-8");
      },
      "");
}

constexpr const char* kDataDirHelp = "Data directory (token, library database, runtime file)";

CLI::Option* add_data_dir(CLI::App& app, std::string& value) {
  return app.add_option("--data-dir", value, kDataDirHelp)->type_name("DATA_DIR");
}

Subcommand add_subcommand(CLI::App& parent, const char* name, const char* about) {
  Subcommand sub;
  sub.app = parent.add_subcommand(name, about);
  return sub;
}

std::unique_ptr<Definition> define() {
  // Lives on the heap because CLI11 is given references into it; the object can be handed to the
  // caller without those fields moving.
  auto def = std::make_unique<Definition>();
  CLI::App& app = def->app;
  Raw& raw = def->raw;
  // The flag makes CLI11 throw `CallForVersion` with this text, which `parse` turns into an exit
  // with status 0.
  app.set_version_flag("-V,--version", fmt::format("{} {}", kName, kAppVersion), "Print version");
  // Exactly one subcommand must be given. `parsed` relies on this when it treats whatever is left
  // at its end as `token`.
  app.require_subcommand(1);
  def->data_dir = add_data_dir(app, raw.data_dir);

  def->run = add_subcommand(app, "run", "Run the daemon in the foreground until Ctrl+C");
  def->status = add_subcommand(app, "status", "Print the running daemon's status");
  def->link = add_subcommand(
      app, "link", "Pair this PC with a cloud account using a pairing code from the web app");
  def->unlink =
      add_subcommand(app, "unlink", "Forget the cloud link; the local library stays as it is");
  def->token = add_subcommand(app, "token", "Print connection info (URLs and token) for clients");
  // Has to come after the assignments above. `add_data_dir` binds a reference to `data_dir_value`,
  // which must be the one inside `def` and not one in the temporary that `add_subcommand`
  // returned.
  for (Subcommand* sub : {&def->run, &def->status, &def->link, &def->unlink, &def->token}) {
    sub->data_dir = add_data_dir(*sub->app, sub->data_dir_value);
  }

  CLI::App& run = *def->run.app;
  // Kept in a variable because the simulation options below depend on it. `disable_flag_override`
  // stops a flag from being switched off by a value, as in `--simulated=false`.
  CLI::Option* simulated =
      run.add_flag("--simulated", raw.simulated,
                   "Use the simulated media backend (fake segments, no capture)")
          ->disable_flag_override();
  // `default_str` is for the help text. When the option is absent, `run_args` leaves the port of
  // `RunArgs` untouched.
  def->port = run.add_option("--port", raw.port, "Port to listen on (127.0.0.1 only)")
                  ->type_name("PORT")
                  ->default_str(std::to_string(config::kDefaultPort))
                  ->check(checked_by(read_port));
  // `needs` makes CLI11 refuse this option without `--simulated`, so `run_args` doesn't have to
  // test the pair.
  def->sim_game =
      run.add_option("--sim-game", raw.sim_game,
                     "Pretend this catalog game is running (simulated mode only)")
          ->type_name("SIM_GAME")
          ->check(unicode_text())
          ->needs(simulated);
  def->sim_speed =
      run.add_option("--sim-speed", raw.sim_speed,
                     "Media seconds per wall-clock second (simulated mode only)")
          ->type_name("SIM_SPEED")
          ->default_str("1")
          ->check(checked_by(read_sim_speed))
          ->needs(simulated);
  def->library_dir =
      run.add_option("--library-dir", raw.library_dir,
                     "Library directory used when settings are first created. Defaults to "
                     "Halvane in the Videos folder (XDG_VIDEOS_DIR, else ~/Videos), or "
                     "<data-dir>/Library in simulated mode")
          ->type_name("LIBRARY_DIR");
  def->packs_dir =
      run.add_option("--packs-dir", raw.packs_dir,
                     "Game packs directory (games.toml plus one directory per pack). Defaults to "
                     "<data-dir>/packs, packs next to the executable, or the source checkout's "
                     "packs, whichever exists first")
          ->type_name("PACKS_DIR");
  run.add_flag("--no-hotkeys", raw.no_hotkeys, "Do not listen for global hotkeys")
      ->disable_flag_override();
  run.add_flag("--supervised", raw.supervised,
               "Also stop when standard input closes. The desktop app that starts the daemon "
               "holds its stdin, so the daemon shuts down cleanly with the app")
      ->disable_flag_override();
  // `option_text` replaces what CLI11 would print beside the option. It names the environment
  // variable for the reader of the help; the lookup itself is done in `run_args`.
  def->gstreamer =
      run.add_option("--gstreamer", raw.gstreamer,
                     "GStreamer runtime to prefer: `bundled` (the one installed with Halvane) or "
                     "`system` (the one the dynamic loader finds, such as the distribution's "
                     "packages). Either falls back to the other when it isn't there")
          ->option_text(fmt::format("GSTREAMER=bundled (Env:{})", kGstreamerEnv))
          ->check(checked_by(read_media_runtime_source));
  def->no_hardware_encoders =
      run.add_flag("--no-hardware-encoders", raw.no_hardware_encoders,
                   "Don't probe or use GPU encoders, as on a PC without one, to test recording "
                   "with the CPU encoder")
          ->option_text(fmt::format("(Env:{})", kNoHardwareEncodersEnv))
          ->disable_flag_override();

  CLI::App& link = *def->link.app;
  // Both `--url` and `--code` are required. Leaving one out raises the same `RequiredError` as a
  // missing subcommand, and `parse` tells the two apart.
  link.add_option("--url", raw.url, "Cloud API base URL, e.g. http://127.0.0.1:18000")
      ->type_name("URL")
      ->required()
      ->check(unicode_text());
  link.add_option("--code", raw.code, "Pairing code shown by the web app (valid for ten minutes)")
      ->type_name("CODE")
      ->required()
      ->check(unicode_text());
  def->name = link.add_option("--name", raw.name,
                              "Name the PC shows in the account. Defaults to the host name")
                  ->type_name("NAME")
                  ->check(unicode_text());

  def->token.app->add_flag("--json", raw.json, "Print JSON instead of text")
      ->disable_flag_override();

  // Being a subcommand itself, `help` satisfies the rule that one must be given. Its target is
  // optional: without one, the general help is printed.
  def->help =
      app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  def->help->add_option("COMMAND", raw.help_target, "The subcommand whose help to print")
      ->type_name("");
  return def;
}

// Every refused command line ends here: status 2, the message on the error stream and nothing on
// the output.
ExitRequest refusal(const std::string& message) {
  return ExitRequest{.status = 2,
                     .out = {},
                     .err = fmt::format("error: {}\n\nFor more information, try '--help'.\n",
                                        message)};
}

// Builds a definition of its own, so the text can be made without a parse having taken place.
std::string top_help() { return define()->app.help(); }

// Always returns the error side, even for success: help leaves no command to run, and the
// `ExitRequest` with status 0 carries the text.
std::expected<Cli, ExitRequest> help_request(const std::string& target) {
  if (target.empty()) return std::unexpected(ExitRequest{.status = 0, .out = top_help(), .err = {}});
  auto def = define();
  for (const Subcommand* sub :
       {&def->run, &def->status, &def->link, &def->unlink, &def->token}) {
    if (sub->app->get_name() == target) {
      // The program's name is passed in so that the usage line shows it before the subcommand, as
      // the user would type it.
      return std::unexpected(ExitRequest{.status = 0, .out = sub->app->help(kName), .err = {}});
    }
  }
  if (target == "help") {
    return std::unexpected(ExitRequest{.status = 0, .out = def->help->help(kName), .err = {}});
  }
  return std::unexpected(refusal(fmt::format("unrecognized subcommand `{}`", target)));
}

// The option after the subcommand wins over the global one: `--data-dir a run --data-dir b` uses
// b. With neither, the result is empty and the choice is left to the caller.
std::optional<std::filesystem::path> data_dir_of(const Definition& def, const Subcommand& sub) {
  if (sub.data_dir->count() > 0) return std::filesystem::path(sub.data_dir_value);
  if (def.data_dir->count() > 0) return std::filesystem::path(def.raw.data_dir);
  return std::nullopt;
}

std::optional<std::string> set_env(const EnvLookup& env, const char* name) {
  auto value = env(name);
  // A variable that is set but empty counts as not set, so it neither changes a value nor causes a
  // refusal.
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::expected<RunArgs, ExitRequest> run_args(const Definition& def, const EnvLookup& env) {
  const Raw& raw = def.raw;
  RunArgs args;
  args.simulated = raw.simulated;
  // Read without testing for an error, which holds because the option's check already ran the same
  // reader on the same text. An option added without such a check can't be read this way; the same
  // goes for `--sim-speed` and `--gstreamer`.
  if (def.port->count() > 0) args.port = *read_port(raw.port);
  if (def.sim_game->count() > 0) args.sim_game = raw.sim_game;
  if (def.sim_speed->count() > 0) args.sim_speed = *read_sim_speed(raw.sim_speed);
  if (def.library_dir->count() > 0) args.library_dir = std::filesystem::path(raw.library_dir);
  if (def.packs_dir->count() > 0) args.packs_dir = std::filesystem::path(raw.packs_dir);
  args.no_hotkeys = raw.no_hotkeys;
  args.supervised = raw.supervised;

  // The variable isn't looked at when the option is given, so a bad value in the environment can't
  // stop a run whose command line is valid.
  if (def.gstreamer->count() > 0) {
    args.gstreamer = *read_media_runtime_source(raw.gstreamer);
  } else if (auto value = set_env(env, kGstreamerEnv)) {
    auto source = read_media_runtime_source(*value);
    if (!source) {
      // CLI11 has no part in checking the environment, so the refusal is built here and names the
      // variable the value came from.
      return std::unexpected(
          refusal(fmt::format("--gstreamer (from {}): {}", kGstreamerEnv, source.error())));
    }
    args.gstreamer = *source;
  }

  if (def.no_hardware_encoders->count() > 0) {
    args.no_hardware_encoders = true;
  } else if (auto value = set_env(env, kNoHardwareEncodersEnv)) {
    // Unlike the flag, the variable can also say no: "0" or "off" leaves the encoders in use,
    // where a mere test for its presence would turn them off.
    auto flag = read_bool_word(*value);
    if (!flag) {
      return std::unexpected(refusal(fmt::format("invalid value for --no-hardware-encoders (from {}): {}",
                                                 kNoHardwareEncodersEnv, flag.error())));
    }
    args.no_hardware_encoders = *flag;
  }

  if (auto value = set_env(env, kScreenCastFirstFrameEnv)) {
    int seconds = 0;
    const auto* end = value->data() + value->size();
    const auto [ptr, ec] = std::from_chars(value->data(), end, seconds);
    // The whole text must be a number: for "30s" the conversion gives 30 but stops at the "s", so
    // `ptr` isn't `end` and it is refused. "1.5", "0" and "601" are refused as well.
    if (ec != std::errc{} || ptr != end || seconds < 1 || seconds > kScreenCastFirstFrameMax) {
      return std::unexpected(refusal(fmt::format("invalid value for {}: expected whole seconds from 1 to {}, got `{}`",
                                                 kScreenCastFirstFrameEnv, kScreenCastFirstFrameMax, *value)));
    }
    args.screen_cast_first_frame = std::chrono::seconds(seconds);
  }
  return args;
}

std::expected<Cli, ExitRequest> parsed(const Definition& def, const EnvLookup& env) {
  const Raw& raw = def.raw;
  // Comes first because it leads to an exit and not to a command; the remaining branches each
  // build one.
  if (def.help->parsed()) return help_request(raw.help_target);
  if (def.run.app->parsed()) {
    // The environment matters for `run` alone, so a wrong variable doesn't get in the way of
    // `status` or `token`.
    auto args = run_args(def, env);
    if (!args) return std::unexpected(args.error());
    return Cli{.data_dir = data_dir_of(def, def.run), .command = Run{.args = *args}};
  }
  if (def.status.app->parsed()) {
    return Cli{.data_dir = data_dir_of(def, def.status), .command = Status{}};
  }
  if (def.link.app->parsed()) {
    Link link{.url = raw.url, .code = raw.code, .name = std::nullopt};
    // Stays empty when the option is absent, so the default can be chosen where the host name is
    // known.
    if (def.name->count() > 0) link.name = raw.name;
    return Cli{.data_dir = data_dir_of(def, def.link), .command = link};
  }
  if (def.unlink.app->parsed()) {
    return Cli{.data_dir = data_dir_of(def, def.unlink), .command = Unlink{}};
  }
  return Cli{.data_dir = data_dir_of(def, def.token), .command = Token{.json = raw.json}};
}

}  // namespace

std::expected<Cli, ExitRequest> parse(int argc, const char* const* argv, const EnvLookup& env) {
  // With no arguments at all the help is printed, but as an error: on the error stream and with
  // status 2, unlike a help that was asked for.
  if (argc <= 1) return std::unexpected(ExitRequest{.status = 2, .out = {}, .err = top_help()});
  auto def = define();
  try {
    // CLI11 takes the arguments last first.
    std::vector<std::string> args;
    // Leaves out `argv[0]`. For `run --port 80` the vector is "80", "--port", "run".
    for (int i = argc - 1; i > 0; --i) args.emplace_back(argv[i]);
    def->app.parse(args);
  } catch (const CLI::CallForHelp&) {
    // CLI11 passes `help()` on to the subcommand that was parsed, so `run --help` prints the
    // options of `run`.
    return std::unexpected(ExitRequest{.status = 0, .out = def->app.help(), .err = {}});
  } catch (const CLI::CallForAllHelp&) {
    return std::unexpected(ExitRequest{.status = 0, .out = def->app.help(), .err = {}});
  } catch (const CLI::CallForVersion& version) {
    return std::unexpected(
        ExitRequest{.status = 0, .out = fmt::format("{}\n", version.what()), .err = {}});
  } catch (const CLI::RequiredError& error) {
    // A word where the subcommand goes that names none is told as such, not as a missing
    // subcommand: the user did give one.
    if (def->app.get_subcommands().empty()) {
      // CLI11 keeps the words it couldn't place. The first that isn't an option is taken as the
      // mistyped subcommand, so `strat` is reported by name.
      for (const auto& word : def->app.remaining()) {
        if (!word.starts_with('-')) return std::unexpected(refusal(fmt::format("unrecognized subcommand `{}`", word)));
      }
    }
    // Reached when nothing like a subcommand was typed, or when a subcommand lacks a required
    // option. `RequiredError` derives from `ParseError`, so its handler must stay ahead of the
    // next one.
    return std::unexpected(refusal(error.what()));
  } catch (const CLI::ParseError& error) {
    return std::unexpected(refusal(error.what()));
  } catch (const std::exception& error) {
    // Catches what isn't CLI11's own, so that callers see standard exceptions from parsing as an
    // `ExitRequest` too.
    return std::unexpected(refusal(error.what()));
  }
  return parsed(*def, env);
}

}  // namespace ovist_recorder::cli
