// Command lines against the parsed record or the parser's refusal.
#include "recorder/cli.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ovist_recorder::cli {
namespace {

using Env = std::map<std::string, std::string>;

// Runs the parser as main would, with the program name put in front. The argument pointers borrow
// from args, which outlives the call. Variables come only from the given map, so the settings of
// the machine running the tests cannot change a result.
std::expected<Cli, ExitRequest> parse_line(const std::vector<std::string>& args,
                                           const Env& env = {}) {
  std::vector<const char*> argv{"ovist-recorder"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  const EnvLookup lookup = [&env](const std::string& name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  return parse(static_cast<int>(argv.size()), argv.data(), lookup);
}

// Labels a failing case. Variables come first, then each argument in brackets, so that an empty
// argument still shows up as [].
std::string describe(const std::vector<std::string>& args, const Env& env) {
  std::string text;
  for (const auto& [name, value] : env) text += name + "=" + value + " ";
  for (const auto& arg : args) text += "[" + arg + "] ";
  return text;
}

// The base for cases with simulation options, which the parser refuses unless --simulated is
// given.
RunArgs simulated_run() {
  RunArgs args;
  args.simulated = true;
  return args;
}

// One command line and the whole record it must give. Because the complete record is compared, an
// option that also changed some other field would fail.
struct Accepted {
  std::vector<std::string> args;
  Env env;
  Cli expected;
};

TEST(CliParse, AcceptedCommandLines) {
  // Sets every run option used in these tests at once, to show that they can be combined and that
  // each reaches its own field.
  RunArgs every;
  every.simulated = true;
  every.port = 0;
  every.sim_game = "cs2";
  every.sim_speed = 2.5;
  every.library_dir = "/v/lib";
  every.packs_dir = "packs";
  every.no_hotkeys = true;
  every.supervised = true;
  every.gstreamer = MediaRuntimeSource::system;
  every.no_hardware_encoders = true;

  // Expected from --sim-speed=-.5: a negative number with no digit before the point is read as
  // -0.5. The equals sign joins the value to its option although it starts with a dash.
  RunArgs sim_speed_forms = simulated_run();
  sim_speed_forms.sim_speed = -0.5;
  // Expected from 1.5E3, so a capital E is accepted as the exponent sign.
  RunArgs exponent = simulated_run();
  exponent.sim_speed = 1500.0;
  // Expected from +008: a plus and leading zeros are allowed, and the number is read as decimal.
  RunArgs plus_port;
  plus_port.port = 8;
  RunArgs system_runtime;
  system_runtime.gstreamer = MediaRuntimeSource::system;
  RunArgs no_hw;
  no_hw.no_hardware_encoders = true;
  RunArgs slow_cast;
  slow_cast.screen_cast_first_frame = std::chrono::seconds(160);
  // 600 seconds is the longest wait accepted; the refused cases below include 601 and 0.
  RunArgs slowest_cast;
  slowest_cast.screen_cast_first_frame = std::chrono::seconds(600);

  // The data directory may stand before or after the subcommand, and the last one given wins. An
  // option on the command line beats its variable, and then even a variable with a bad value does
  // no harm. An empty wait variable counts as unset. The variables matter to run only: status
  // accepts the same bad values. --simulated may also follow the options that need it.
  const std::vector<Accepted> cases{
      {{"run"}, {}, Cli{std::nullopt, cli::Run{RunArgs{}}}},
      {{"run", "--simulated"}, {}, Cli{std::nullopt, cli::Run{simulated_run()}}},
      {{"--data-dir", "/d", "run"}, {}, Cli{"/d", cli::Run{RunArgs{}}}},
      {{"run", "--data-dir", "/d"}, {}, Cli{"/d", cli::Run{RunArgs{}}}},
      {{"--data-dir", "/a", "run", "--data-dir", "/b"}, {}, Cli{"/b", cli::Run{RunArgs{}}}},
      {{"--data-dir=rel/dir", "status"}, {}, Cli{"rel/dir", Status{}}},
      {{"run", "--simulated", "--port", "0", "--sim-game", "cs2", "--sim-speed", "2.5",
        "--library-dir", "/v/lib", "--packs-dir", "packs", "--no-hotkeys", "--supervised",
        "--gstreamer", "system", "--no-hardware-encoders"},
       {},
       Cli{std::nullopt, cli::Run{every}}},
      {{"run", "--sim-speed=-.5", "--simulated"}, {}, Cli{std::nullopt, cli::Run{sim_speed_forms}}},
      {{"run", "--simulated", "--sim-speed", "1.5E3"}, {}, Cli{std::nullopt, cli::Run{exponent}}},
      {{"run", "--port", "+008"}, {}, Cli{std::nullopt, cli::Run{plus_port}}},
      {{"run"}, {{"OVIST_GSTREAMER", "system"}}, Cli{std::nullopt, cli::Run{system_runtime}}},
      {{"run", "--gstreamer", "bundled"}, {{"OVIST_GSTREAMER", "system"}},
       Cli{std::nullopt, cli::Run{RunArgs{}}}},
      {{"run", "--gstreamer", "system"}, {{"OVIST_GSTREAMER", "bogus"}},
       Cli{std::nullopt, cli::Run{system_runtime}}},
      {{"run"}, {{"OVIST_NO_HARDWARE_ENCODERS", "Yes"}}, Cli{std::nullopt, cli::Run{no_hw}}},
      {{"run"}, {{"OVIST_NO_HARDWARE_ENCODERS", "ON"}}, Cli{std::nullopt, cli::Run{no_hw}}},
      {{"run"}, {{"OVIST_NO_HARDWARE_ENCODERS", "0"}}, Cli{std::nullopt, cli::Run{RunArgs{}}}},
      {{"run"}, {{"OVIST_NO_HARDWARE_ENCODERS", "False"}}, Cli{std::nullopt, cli::Run{RunArgs{}}}},
      {{"run", "--no-hardware-encoders"}, {{"OVIST_NO_HARDWARE_ENCODERS", "maybe"}},
       Cli{std::nullopt, cli::Run{no_hw}}},
      {{"run"}, {{"OVIST_SCREEN_CAST_FIRST_FRAME_WAIT", "160"}}, Cli{std::nullopt, cli::Run{slow_cast}}},
      {{"run"}, {{"OVIST_SCREEN_CAST_FIRST_FRAME_WAIT", "600"}}, Cli{std::nullopt, cli::Run{slowest_cast}}},
      {{"run"}, {{"OVIST_SCREEN_CAST_FIRST_FRAME_WAIT", ""}}, Cli{std::nullopt, cli::Run{RunArgs{}}}},
      {{"status"}, {{"OVIST_GSTREAMER", "bogus"}}, Cli{std::nullopt, Status{}}},
      {{"status"}, {{"OVIST_SCREEN_CAST_FIRST_FRAME_WAIT", "0"}}, Cli{std::nullopt, Status{}}},
      {{"link", "--url", "http://127.0.0.1:18000", "--code", "AB12"}, {},
       Cli{std::nullopt, Link{"http://127.0.0.1:18000", "AB12", std::nullopt}}},
      {{"link", "--code", "c", "--url", "u", "--name", "Den PC"}, {},
       Cli{std::nullopt, Link{"u", "c", "Den PC"}}},
      {{"unlink"}, {}, Cli{std::nullopt, Unlink{}}},
      {{"token"}, {}, Cli{std::nullopt, Token{false}}},
      {{"token", "--json", "--data-dir", "/x"}, {}, Cli{"/x", Token{true}}},
  };
  for (const auto& c : cases) {
    auto cli = parse_line(c.args, c.env);
    // Stops at the first refusal, because the record is dereferenced next. The streamed text, with
    // its call to error(), is evaluated only when the check fails, so it is not reached for a
    // parsed record.
    ASSERT_TRUE(cli.has_value()) << describe(c.args, c.env) << "\n" << cli.error().err;
    EXPECT_EQ(*cli, c.expected) << describe(c.args, c.env);
  }
}

// Holds no expected text: these cases fix only the exit status, the output stream and the opening
// of the message.
struct Refused {
  std::vector<std::string> args;
  Env env;
};

TEST(CliParse, RefusedCommandLinesEndWithStatusTwoOnStandardError) {
  // Near misses of accepted forms. Port 70000 is beyond 16 bits, 1e400 is beyond a double, and nan
  // and infinity are not finite numbers. Simulation options without --simulated are refused, a
  // switch takes no value, and link needs both its address and its code. Text values must be
  // UTF-8, so the stray bytes in --code and --sim-game fail. --version and -V belong before any
  // subcommand, so they are refused after run.
  const std::vector<Refused> cases{
      {{"--data-dir", "/d"}, {}},
      {{"bogus"}, {}},
      {{"run", "status"}, {}},
      {{"run", "extra"}, {}},
      {{"run", "--port", "70000"}, {}},
      {{"run", "--port", "-1"}, {}},
      {{"run", "--port", "0x10"}, {}},
      {{"run", "--port", ""}, {}},
      {{"run", "--sim-speed", "2.5"}, {}},
      {{"run", "--sim-game", "cs2"}, {}},
      {{"run", "--simulated", "--sim-speed", "fast"}, {}},
      {{"run", "--simulated", "--sim-speed", "1e"}, {}},
      {{"run", "--simulated", "--sim-speed", "."}, {}},
      {{"run", "--simulated", "--sim-speed", "nan"}, {}},
      {{"run", "--simulated", "--sim-speed", "-Infinity"}, {}},
      {{"run", "--simulated", "--sim-speed", "1e400"}, {}},
      {{"run", "--simulated=false"}, {}},
      {{"run", "--gstreamer", "System"}, {}},
      {{"run"}, {{"OVIST_GSTREAMER", "System"}}},
      {{"run"}, {{"OVIST_NO_HARDWARE_ENCODERS", "maybe"}}},
      {{"run"}, {{"OVIST_SCREEN_CAST_FIRST_FRAME_WAIT", "0"}}},
      {{"run"}, {{"OVIST_SCREEN_CAST_FIRST_FRAME_WAIT", "601"}}},
      {{"run"}, {{"OVIST_SCREEN_CAST_FIRST_FRAME_WAIT", "20s"}}},
      {{"run"}, {{"OVIST_SCREEN_CAST_FIRST_FRAME_WAIT", "-5"}}},
      {{"run", "-p", "1"}, {}},
      {{"run", "-V"}, {}},
      {{"run", "--version"}, {}},
      {{"link", "--url", "u"}, {}},
      {{"link", "--code", "c"}, {}},
      {{"link", "--url", "u", "--code", "\xff\xfe"}, {}},
      {{"run", "--simulated", "--sim-game", "\xc0\xaf"}, {}},
      {{"status", "--json"}, {}},
      {{"unlink", "--name", "x"}, {}},
      {{"help", "bogus"}, {}},
  };
  for (const auto& c : cases) {
    auto cli = parse_line(c.args, c.env);
    // Must stop here on an accepted line, since error() may only be called on a refusal.
    ASSERT_FALSE(cli.has_value()) << describe(c.args, c.env);
    EXPECT_EQ(cli.error().status, 2) << describe(c.args, c.env);
    // Nothing may reach standard output, so a script that reads it never takes an error for a
    // result.
    EXPECT_TRUE(cli.error().out.empty()) << describe(c.args, c.env);
    EXPECT_TRUE(cli.error().err.starts_with("error: ")) << describe(c.args, c.env);
  }
}

TEST(CliParse, PathValuesTakeAnyBytes) {
  // These bytes are not valid UTF-8. Text options refuse such values, but file names on Linux are
  // plain bytes, so the paths must come through unchanged.
  auto cli = parse_line({"run", "--data-dir", "/d/\xff", "--packs-dir", "\xfe"});
  ASSERT_TRUE(cli.has_value());
  EXPECT_EQ(cli->data_dir, std::filesystem::path("/d/\xff"));
  // std::get throws if another subcommand was parsed, which also fails the test.
  EXPECT_EQ(std::get<cli::Run>(cli->command).args.packs_dir, std::filesystem::path("\xfe"));
}

TEST(CliParse, GstreamerRefusalGivesTheReason) {
  // The option and the variable must lead to the same message. The value is matched with letter
  // case, unlike the encoder switch, which takes Yes and ON.
  for (const auto& [args, env] : std::vector<std::pair<std::vector<std::string>, Env>>{
           {{"run", "--gstreamer", "System"}, {}},
           {{"run"}, {{"OVIST_GSTREAMER", "System"}}}}) {
    auto cli = parse_line(args, env);
    ASSERT_FALSE(cli.has_value());
    EXPECT_NE(cli.error().err.find("unknown GStreamer runtime `System`; use bundled or system"),
              std::string::npos)
        << cli.error().err;
  }
}

TEST(CliParse, VersionGoesToStandardOutput) {
  for (const auto& flag : {"--version", "-V"}) {
    // An ExitRequest is not always an error: version and help also end the program without a
    // command to run, but with status 0 and their text on standard output.
    auto cli = parse_line({flag});
    ASSERT_FALSE(cli.has_value());
    EXPECT_EQ(cli.error().status, 0);
    // The exact text, so a new version number has to be changed here too.
    EXPECT_EQ(cli.error().out, "ovist-recorder 0.1.2\n");
    EXPECT_EQ(cli.error().err, "");
  }
}

TEST(CliParse, NoArgumentsPrintsHelpOnStandardError) {
  // A bare call gets the help as well, but as a mistake: status 2 on standard error, where --help
  // gives status 0 on standard output.
  auto cli = parse_line({});
  ASSERT_FALSE(cli.has_value());
  EXPECT_EQ(cli.error().status, 2);
  EXPECT_EQ(cli.error().out, "");
  EXPECT_NE(cli.error().err.find("Halvane recorder daemon"), std::string::npos);
  EXPECT_NE(cli.error().err.find("Usage: ovist-recorder"), std::string::npos);
}

TEST(CliParse, HelpListsSubcommandsInOrderWithTheirTexts) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"help"}}) {
    auto cli = parse_line(args);
    ASSERT_FALSE(cli.has_value());
    EXPECT_EQ(cli.error().status, 0);
    EXPECT_EQ(cli.error().err, "");
    const std::string& help = cli.error().out;
    // Each text must begin after the one before it, which fixes the order. Starting from 0 also
    // means that the first text cannot open the help.
    std::size_t last = 0;
    for (const auto& line : {"Data directory (token, library database, runtime file)",
                             "Run the daemon in the foreground until Ctrl+C",
                             "Print the running daemon's status",
                             "Pair this PC with a cloud account using a pairing code from the web app",
                             "Forget the cloud link; the local library stays as it is",
                             "Print connection info (URLs and token) for clients"}) {
      // Finds the first occurrence in the whole help, so a text that also appeared earlier would
      // break the order check.
      const std::size_t at = help.find(line);
      ASSERT_NE(at, std::string::npos) << line << "\n" << help;
      EXPECT_GT(at, last) << line;
      last = at;
    }
  }
}

TEST(CliParse, SubcommandHelpShowsItsOptions) {
  // Three ways to ask for the same help, each of which must show all the texts below.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"run", "--help"}, {"help", "run"}, {"run", "-h"}}) {
    auto cli = parse_line(args);
    ASSERT_FALSE(cli.has_value());
    EXPECT_EQ(cli.error().status, 0);
    const std::string& help = cli.error().out;
    // Includes the defaults shown beside the options, such as 47820 for the port. The long
    // sentences must appear unbroken, because a line break put inside one would make find miss it.
    for (const auto& text :
         {"ovist-recorder run", "--data-dir DATA_DIR", "--port PORT=47820",
          "--sim-speed SIM_SPEED=1", "OVIST_GSTREAMER", "OVIST_NO_HARDWARE_ENCODERS",
          "Media seconds per wall-clock second (simulated mode only)",
          "Library directory used when settings are first created. Defaults to "
          "Halvane in the Videos folder (XDG_VIDEOS_DIR, else ~/Videos), or <data-dir>/Library in "
          "simulated mode",
          "`system` (the one the dynamic loader finds, such as the distribution's packages)",
          "Don't probe or use GPU encoders, as on a PC without one, to test recording with the "
          "CPU encoder"}) {
      // Does not stop the loop, so one run reports every missing text.
      EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
    }
    // Places of this system only: no Windows folders or installs.
    for (const char* windows : {"\\", "MSVC"})
      EXPECT_EQ(help.find(windows), std::string::npos) << windows << "\n" << help;
  }
  // The help of link must explain both values that the subcommand requires.
  auto link = parse_line({"help", "link"});
  ASSERT_FALSE(link.has_value());
  EXPECT_NE(link.error().out.find("Cloud API base URL, e.g. http://127.0.0.1:18000"),
            std::string::npos);
  EXPECT_NE(link.error().out.find("Pairing code shown by the web app (valid for ten minutes)"),
            std::string::npos);
}

}  // namespace
}  // namespace ovist_recorder::cli
