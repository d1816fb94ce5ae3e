// The daemon configuration's defaults and the host facts they come from.
#include "recorder/config/daemon_config.h"

#include <gtest/gtest.h>

#include <map>

#include "temp_dir.h"

namespace ovist_recorder {
namespace {

using std::chrono::seconds;
using Env = std::map<std::string, std::string>;

// The returned function holds its own copy of the map, so it stays valid when the argument is a
// temporary, as in lookup({}). An absent name gives nullopt but a name set to "" gives an empty
// string, and the device name cases below use both.
EnvLookup lookup(const Env& env) {
  return [env](const std::string& name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
}

TEST(DaemonConfig, Defaults) {
  // The padded COMPUTERNAME beside a different host_name tests two things at once: the expected
  // "GAMING-PC" shows that the value is trimmed and that the environment wins over "box".
  const config::HostFacts host{.env = lookup({{"COMPUTERNAME", " GAMING-PC "}}),
                               .videos_dir = "/home/u/Videos", .host_name = "box"};
  const auto c = config::DaemonConfig::create("/data/Halvane", host);
  EXPECT_EQ(c.data_dir, "/data/Halvane");
  // The library goes into a folder of its own inside the Videos folder, not under the data
  // directory.
  EXPECT_EQ(c.library_dir, "/home/u/Videos/Halvane");
  EXPECT_EQ(c.round_stats_delays,
            (std::vector<config::Duration>{seconds(15), seconds(45), seconds(120), seconds(300), seconds(600)}));
  EXPECT_EQ(c.device_name, "GAMING-PC");
  EXPECT_EQ(c.packs_dir, std::nullopt);
  EXPECT_EQ(c.cs2_cfg_dir, std::nullopt);
  // 2'592'000 seconds are 30 days of 86'400 seconds.
  EXPECT_EQ(c.deleted_clip_retention, seconds(2'592'000));
  EXPECT_EQ(c.trash_grace, seconds(600));
  EXPECT_EQ(c.tick, seconds(5));
  EXPECT_EQ(c.game_poll_interval, seconds(2));
  EXPECT_EQ(c.fullscreen_dwell, seconds(5));
  EXPECT_EQ(c.presence_interval, seconds(1));
  EXPECT_EQ(c.installed_list_wait, seconds(8));
  EXPECT_EQ(c.cloud_duration, seconds(30));
  EXPECT_EQ(net::to_string(c.listen), "127.0.0.1:47820");
  // 2 GiB: 2 * 1024 * 1024 * 1024.
  EXPECT_EQ(c.min_free_bytes, 2'147'483'648ull);
  EXPECT_EQ(c.job_permits, 2u);
  EXPECT_TRUE(c.hotkeys);
  EXPECT_EQ(c.api_limits.head_timeout, seconds(10));
  EXPECT_EQ(c.api_limits.head_bytes, 16u * 1024);
  EXPECT_EQ(c.api_limits.keep_alive_idle, seconds(30));
  EXPECT_EQ(c.api_limits.write_stall, seconds(10));
  EXPECT_EQ(c.api_limits.max_connections, 512u);
  EXPECT_EQ(c.api_limits.ws_queued_bytes, 4u * 1024 * 1024);
}

TEST(DaemonConfig, PortOverrideAndLibraryFallback) {
  auto c = config::DaemonConfig::create("/data", config::HostFacts{.env = lookup({}), .videos_dir = {},
                                                                  .host_name = {}});
  // Without a Videos folder the library falls back to a folder inside the data directory; with no
  // name from the environment or the host, the device name stays unset.
  EXPECT_EQ(c.library_dir, "/data/Library");
  EXPECT_EQ(c.device_name, std::nullopt);
  // A Videos folder whose name is not text would be stored with replacement characters.
  EXPECT_EQ(config::DaemonConfig::create("/data", config::HostFacts{.env = lookup({}), .videos_dir = "/home/u/Vid\xe9os",
                                                                    .host_name = {}})
                .library_dir,
            "/data/Library");
  // Only the port changes and the loopback address stays. Port 0 is kept as given; binding to it
  // lets the system pick a free port.
  c.set_listen_port(0);
  EXPECT_EQ(net::to_string(c.listen), "127.0.0.1:0");
  c.set_listen_port(50001);
  EXPECT_EQ(net::to_string(c.listen), "127.0.0.1:50001");
}

TEST(DaemonConfig, DeviceNameTakesTheFirstNonBlankSource) {
  struct Case {
    Env env;
    std::optional<std::string> host_name;
    std::optional<std::string> expected;
  };
  // The order is COMPUTERNAME, HOSTNAME, then the host name; each is trimmed, and one that is
  // blank or not valid UTF-8 passes the choice on. So "bad\xff" yields to "good", and a lone
  // no-break space (the bytes c2 a0) counts as blank, which trimming ASCII whitespace alone would
  // miss.
  const std::vector<Case> cases{
      {{{"COMPUTERNAME", "  DESK  "}, {"HOSTNAME", "other"}}, "host", "DESK"},
      {{{"COMPUTERNAME", " \t"}, {"HOSTNAME", " laptop\n"}}, "host", "laptop"},
      {{{"COMPUTERNAME", ""}}, " host ", "host"},
      {{{"COMPUTERNAME", "bad\xff"}, {"HOSTNAME", "good"}}, std::nullopt, "good"},
      {{{"HOSTNAME", "\xc2\xa0"}}, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt},
      {{}, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(config::device_name(lookup(c.env), c.host_name), c.expected);
}

TEST(DaemonConfig, VideosFolderFromUserDirs) {
  struct Case {
    std::string text;
    std::optional<std::filesystem::path> expected;
  };
  // $HOME is replaced only as a whole variable name, so "$HOMEX/v" gives nothing instead of
  // "/home/uX/v". A relative path is refused, and a trailing slash survives, which matters because
  // std::filesystem::path compares "/media/clips/" and "/media/clips" as different.
  const std::vector<Case> cases{
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n", "/home/u/Videos"},
      {"XDG_VIDEOS_DIR=\"/media/clips/\"\n", "/media/clips/"},
      {"XDG_VIDEOS_DIR=\"$HOME\"\n", "/home/u"},
      {"XDG_VIDEOS_DIR=\"relative\"\n", std::nullopt},
      {"XDG_VIDEOS_DIR=\"$HOMEX/v\"\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(config::videos_dir_from_user_dirs(c.text, "/home/u"), c.expected) << c.text;
}

TEST(DaemonConfig, HostFactsReadUserDirsElseDefaultVideos) {
  testing::TempDir tmp;
  const auto home = tmp.path();
  const Env env{{"HOME", home.string()}};
  // No user-dirs.dirs exists yet, so the default under HOME is used; the test never creates that
  // Videos folder, so the default doesn't depend on its existence.
  EXPECT_EQ(config::HostFacts::from_system(lookup(env)).videos_dir, home / "Videos");

  std::filesystem::create_directories(home / ".config");
  testing::put(home / ".config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
  EXPECT_EQ(config::HostFacts::from_system(lookup(env)).videos_dir, home / "Filme");
  // Without HOME there is neither a file to look for nor a base for the default, so no folder
  // results.
  EXPECT_EQ(config::HostFacts::from_system(lookup({})).videos_dir, std::nullopt);

  // A file linked from a dotfiles folder is read; one past any sane size is not.
  std::filesystem::create_directories(home / "dotfiles");
  testing::put(home / "dotfiles" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Clips\"\n");
  // The plain file has to go first: create_symlink fails when its target name is already taken.
  std::filesystem::remove(home / ".config" / "user-dirs.dirs");
  std::filesystem::create_symlink(home / "dotfiles" / "user-dirs.dirs", home / ".config" / "user-dirs.dirs");
  EXPECT_EQ(config::HostFacts::from_system(lookup(env)).videos_dir, home / "Clips");
  // This rewrites the file behind the link. The valid entry comes first and the padding of 1 MiB
  // follows it, so the expected default shows that an oversized file is ignored whole, not read up
  // to a limit.
  testing::put(home / "dotfiles" / "user-dirs.dirs",
               "XDG_VIDEOS_DIR=\"$HOME/Clips\"\n" + std::string(1024 * 1024, '#') + "\n");
  EXPECT_EQ(config::HostFacts::from_system(lookup(env)).videos_dir, home / "Videos");
}

}  // namespace
}  // namespace ovist_recorder
