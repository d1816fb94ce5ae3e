// Installed games through the running program: `ovist-recorder run --simulated` with HOME at a
// fixture holding two Steam games, driven over /v1/ws and the icon route; and a hostile Steam
// folder scanned while the recorder keeps answering; names that are not text in every source; and
// `ovist-recorder run`, watching this PC's processes, taking a listed game for the running game.
#include <gtest/gtest.h>

#include <boost/beast/http.hpp>

#include "input/icon/icon_image.h"
#include "process_support.h"
#include "protocol/api/server_message.h"
#include "protocol/text/utf8.h"
#include "recorder_process.h"
#include "support/pe_writer.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

std::string manifest(const std::string& appid, const std::string& name, const std::string& dir) {
  return "\"AppState\" { \"appid\" \"" + appid + "\" \"name\" \"" + name + "\" \"StateFlags\" \"4\" \"installdir\" \"" +
         dir + "\" }";
}

void put(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string text_of(const ovist_input::testing::Bytes& b) { return std::string(b.begin(), b.end()); }

// GET of a path on the program's port: status and body.
std::pair<int, std::string> get(int port, const std::string& target) {
  namespace asio = boost::asio;
  asio::io_context io;
  boost::beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(10));
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port)));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  http::write(stream, req);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return {res.result_int(), res.body()};
}

class InstalledProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path steam = tmp_.path() / ".steam/steam";
    put(steam / "steamapps/appmanifest_3999901.acf", manifest("3999901", "beta", "Beta"));
    put(steam / "steamapps/appmanifest_3999902.acf", manifest("3999902", "Alpha", "Alpha"));
    // Alpha's executable holds a 256 px icon; Beta has only Steam's 64 px image.
    icon_ = ovist_input::icon::encode_png({std::vector<std::uint8_t>(256 * 256 * 4, 0x80), 256, 256}).value();
    put(steam / "steamapps/common/Alpha/Alpha.exe",
        text_of(ovist_input::testing::pe_with_icon(icon_, 0)));
    put(steam / "steamapps/common/Beta/readme.txt", "x");
    steam_jpg_ = std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x40\x00\x40", 11) + std::string(12, '\0');
    put(steam / "appcache/librarycache/3999901_icon.jpg", steam_jpg_);
    put(tmp_.path() / "g/Foo/Foo.EXE", "MZ");
    put(tmp_.path() / "g/notes.txt", "text");

    process_ = std::make_unique<RecorderProcess>(
        std::vector<std::string>{"--data-dir", data().string(), "run", "--simulated", "--port", "0", "--library-dir",
                                 (tmp_.path() / "lib").string()},
        std::vector<std::string>{"HOME=" + tmp_.path().string(), "NO_COLOR=1", "PATH=/usr/bin:/bin"});
    ASSERT_TRUE(process_->wait_for_output("(see `ovist-recorder token`)\n")) << process_->out();
    port_ = listening_port(process_->out());
    ASSERT_GT(port_, 0);
    token_ = slurp(data() / "token");
    ws_ = std::make_unique<WsClient>(port_, token_);
  }
  fs::path data() const { return tmp_.path() / "data"; }

  // The response to `id`; every event on the way is kept.
  std::string request(int id, const std::string& command) {
    ws_->send(id, command);
    for (int i = 0; i < 500; ++i) {
      std::string message = ws_->read();
      if (message.find(R"("installedGamesChanged")") != std::string::npos) changes_.push_back(message);
      if (message.find(fmt::format(R"("id":{},)", id)) != std::string::npos || message.starts_with("close") ||
          message.starts_with("error"))
        return message;
    }
    return "no response";
  }

  TempDir tmp_;
  std::unique_ptr<RecorderProcess> process_;
  std::unique_ptr<WsClient> ws_;
  int port_ = 0;
  std::string token_;
  ovist_input::testing::Bytes icon_;
  std::string steam_jpg_;
  std::vector<std::string> changes_;
};

TEST_F(InstalledProgram, ListsStoresServesIconsAndAddsPrograms) {
  const std::string steam = (tmp_.path() / ".steam/steam/steamapps/common").string();
  const std::string listed = request(1, R"({"type":"listInstalledGames","refresh":true})");
  const std::string alpha = R"({"game":"steam-3999902","catalogued":false,"events":false,"name":"Alpha","launcher":"steam","installPath":")" +
                            steam + R"(/Alpha","exe":")" + steam + R"(/Alpha/Alpha.exe","icon":{"source":"exe","size":256}})";
  const std::string beta = R"({"game":"steam-3999901","catalogued":false,"events":false,"name":"beta","launcher":"steam","installPath":")" +
                           steam + R"(/Beta","exe":null,"icon":{"source":"steamLibrary","size":64}})";
  EXPECT_NE(listed.find(R"("type":"installedGames","games":[)" + alpha + "," + beta + R"(],"scanning":false)"),
            std::string::npos)
      << listed;
  const auto stored = query_text(data() / "library.sqlite3", "SELECT value FROM meta WHERE key = 'installed_games'");
  EXPECT_NE(stored.find(R"({"game":)" + alpha + R"(,"icon_file":")" + (data() / "installed-icons/steam-3999902.png").string()),
            std::string::npos)
      << stored;

  const std::string memory = request(2, R"({"type":"listInstalledGames","refresh":false})");
  EXPECT_NE(memory.find(alpha), std::string::npos) << memory;

  const auto png = get(port_, "/v1/installed-games/steam-3999902/icon?token=" + token_);
  EXPECT_EQ(png.first, 200);
  EXPECT_EQ(png.second, text_of(icon_));
  const auto jpg = get(port_, "/v1/installed-games/steam-3999901/icon?token=" + token_);
  EXPECT_EQ(jpg.first, 200) << "Steam's own image, where it lies";
  EXPECT_EQ(jpg.second, steam_jpg_);
  EXPECT_EQ(get(port_, "/v1/installed-games/steam-1/icon?token=" + token_).first, 404);

  changes_.clear();
  const std::string foo = (tmp_.path() / "g/Foo/Foo.EXE").string();
  const std::string added = request(3, R"({"type":"addGame","exePath":" )" + foo + R"( "})");
  EXPECT_NE(added.find(R"("type":"installedGame","game":{"game":"added-)"), std::string::npos) << added;
  EXPECT_NE(added.find(R"("name":"Foo","launcher":"added")"), std::string::npos) << added;
  EXPECT_EQ(changes_.size(), 1u) << "installedGamesChanged after adding";
  const std::string notes = (tmp_.path() / "g/notes.txt").string();
  const std::string refused = request(4, R"({"type":"addGame","exePath":")" + notes + R"("})");
  EXPECT_NE(refused.find(R"("code":"badRequest","message":")" + notes + R"( is not an .exe file")"), std::string::npos)
      << refused;
  // A folder named like a program is there, and said to be what it is.
  const std::string folder = (tmp_.path() / "g/Folder.exe").string();
  fs::create_directories(folder);
  const std::string refused_folder = request(41, R"({"type":"addGame","exePath":")" + folder + R"("})");
  EXPECT_NE(refused_folder.find(R"("code":"badRequest","message":")" + folder + R"( is a folder, not an .exe file")"), std::string::npos)
      << refused_folder;
  const std::string not_added = request(5, R"({"type":"removeAddedGame","gameId":"steam-3999901"})");
  EXPECT_NE(not_added.find(R"("code":"notFound","message":"steam-3999901 is not an added game")"), std::string::npos)
      << not_added;

  // The same files named through links are the entries already listed, not new ones.
  fs::create_directory_symlink(tmp_.path() / ".steam/steam", tmp_.path() / "steam-link");
  fs::create_directory_symlink(tmp_.path() / "g", tmp_.path() / "g-link");
  changes_.clear();
  const std::string alpha_again = request(6, R"({"type":"addGame","exePath":")" +
                                                 (tmp_.path() / "steam-link/steamapps/common/Alpha/Alpha.exe").string() + R"("})");
  EXPECT_NE(alpha_again.find(R"("type":"installedGame","game":)" + alpha), std::string::npos) << alpha_again;
  const std::string foo_again = request(7, R"({"type":"addGame","exePath":")" + (tmp_.path() / "g-link/Foo/Foo.EXE").string() + R"("})");
  const auto foo_id = added.substr(added.find(R"("game":"added-)"), 26);
  EXPECT_NE(foo_again.find(foo_id), std::string::npos) << foo_again << "\n" << added;
  EXPECT_NE(foo_again.find(R"("exe":")" + foo + R"(")"), std::string::npos) << foo_again;
  EXPECT_TRUE(changes_.empty()) << changes_.front();
  const std::string all = request(8, R"({"type":"listInstalledGames","refresh":false})");
  EXPECT_EQ(all.find("-link"), std::string::npos) << all;

  // A second file whose path differs from the first only in letter case is a second program.
  const std::string lower = (tmp_.path() / "g/foo/foo.exe").string();
  put(lower, "MZ");
  changes_.clear();
  const std::string second = request(9, R"({"type":"addGame","exePath":")" + lower + R"("})");
  EXPECT_NE(second.find(R"("type":"installedGame","game":{"game":"added-)"), std::string::npos) << second;
  EXPECT_EQ(second.find(foo_id), std::string::npos) << second;
  EXPECT_NE(second.find(R"("exe":")" + lower + R"(")"), std::string::npos) << second;
  EXPECT_EQ(changes_.size(), 1u) << "installedGamesChanged after adding the second";
  const std::string both = request(10, R"({"type":"listInstalledGames","refresh":false})");
  EXPECT_NE(both.find(R"("exe":")" + foo + R"(")"), std::string::npos) << both;
  EXPECT_NE(both.find(R"("exe":")" + lower + R"(")"), std::string::npos) << both;
}

// A Steam folder of 30 games whose manifests name one folder of 20,000 files with one 33 MiB
// program, its icon a 32 MiB "PNG" that does not decode. The recorder answers getStatus
// throughout the scan, lists the 30 games without an icon, and writes none: every entry's icon
// was written before it was checked (1 GB), and the folder walked once an entry.
TEST(InstalledHostileProgram, AnswersThroughoutTheScanAndWritesNoUncheckedIcon) {
  TempDir tmp;
  const fs::path steam = tmp.path() / ".steam/steam";
  for (int i = 0; i < 30; ++i) {
    const std::string app = std::to_string(3999910 + i);
    put(steam / ("steamapps/appmanifest_" + app + ".acf"), manifest(app, "Same " + std::to_string(i), "Same"));
  }
  auto claimed = ovist_input::testing::png_header(1024, 1024);
  claimed.resize(std::size_t{32} << 20, 0x5A);
  put(steam / "steamapps/common/Same/Same.exe", text_of(ovist_input::testing::pe_with_icon(claimed, 0)));
  for (int i = 0; i < 20'000; ++i) put(steam / ("steamapps/common/Same/data/f" + std::to_string(i) + ".exe"), "MZ");
  const fs::path data = tmp.path() / "data";
  RecorderProcess process(
      {"--data-dir", data.string(), "run", "--simulated", "--port", "0", "--library-dir", (tmp.path() / "lib").string()},
      {"HOME=" + tmp.path().string(), "NO_COLOR=1", "PATH=/usr/bin:/bin"});
  ASSERT_TRUE(process.wait_for_output("(see `ovist-recorder token`)\n")) << process.out();
  WsClient ws(listening_port(process.out()), slurp(data / "token"));

  ws.send(1, R"({"type":"listInstalledGames","refresh":true})");
  std::string final_list;
  int answered = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  for (int id = 100; final_list.empty() && std::chrono::steady_clock::now() < until; ++id) {
    // Each getStatus is answered within the client's 10 s read timeout, while the scan goes on.
    ws.send(id, R"({"type":"getStatus"})");
    for (;;) {
      const std::string message = ws.read();
      ASSERT_FALSE(message.starts_with("error") || message.starts_with("close")) << message;
      const bool list = message.find(R"("id":1,)") != std::string::npos ||
                        message.find(R"("installedGamesChanged")") != std::string::npos;
      if (list && message.find(R"("scanning":false)") != std::string::npos) final_list = message;
      if (message.find(fmt::format(R"("id":{},)", id)) != std::string::npos) {
        ++answered;
        break;
      }
    }
  }
  ASSERT_FALSE(final_list.empty()) << "the scan ended";
  EXPECT_GE(answered, 1);
  std::size_t games = 0;
  for (auto at = final_list.find(R"("launcher":"steam")"); at != std::string::npos;
       at = final_list.find(R"("launcher":"steam")", at + 1))
    ++games;
  EXPECT_EQ(games, 30u) << final_list.substr(0, 2000);
  EXPECT_EQ(final_list.find(R"("source":"exe")"), std::string::npos) << "no icon from the program";
  std::error_code ec;
  std::size_t icon_files = 0;
  for (fs::directory_iterator it(data / "installed-icons", ec), end; !ec && it != end; it.increment(ec)) ++icon_files;
  EXPECT_EQ(icon_files, 0u) << "no icon written";
  // Still answering once the scan is over.
  ws.send(2, R"({"type":"getStatus"})");
  std::string status;
  for (int i = 0; i < 50 && status.find(R"("id":2,)") == std::string::npos; ++i) status = ws.read();
  EXPECT_NE(status.find(R"("id":2,)"), std::string::npos) << status;
}

// Names that are not text in each outside source the scan reads: a Riot metadata folder, a Steam
// game's program, a Wine registry key and value, and a pack folder with a pack that is not text.
// Two clients are connected through the scan (one only asked for the PC settings) and a third
// connects after it; none is dropped, every frame each of them reads is text and a server
// message, and so is every line the program logs.
class InstalledNotTextProgram : public ::testing::Test {
 protected:
  static std::string next_message(WsClient& ws) {
    std::string message = ws.read();
    EXPECT_FALSE(message.starts_with("error") || message.starts_with("close")) << message;
    EXPECT_TRUE(ovist_protocol::text::valid_utf8(message)) << message;
    EXPECT_TRUE(ovist_protocol::api::ServerMessage::deserialize(message)) << message;
    return message;
  }
  // The reply to `id`, every message on the way checked; events are kept in `seen`.
  static std::string reply(WsClient& ws, int id, const std::string& command, std::vector<std::string>& seen) {
    ws.send(id, command);
    for (int i = 0; i < 500; ++i) {
      std::string message = next_message(ws);
      if (message.find(fmt::format(R"("id":{},)", id)) != std::string::npos) return message;
      if (message.starts_with("error") || message.starts_with("close")) return message;
      seen.push_back(message);
    }
    return "no response";
  }
};

TEST_F(InstalledNotTextProgram, EveryFrameAndLineIsTextAndNoClientIsDropped) {
  TempDir tmp;
  const fs::path home = tmp.path();
  const fs::path steam = home / ".steam/steam";
  put(steam / "steamapps/appmanifest_3999903.acf", manifest("3999903", "Gamma", "Gamma"));
  put(steam / "steamapps/common/Gamma/Gam\xffma.exe", "MZ");
  const std::string key = "[Software\\\\Wow6432Node\\\\Ubisoft\\\\Launcher\\\\Installs\\\\9\xff" "9] 1700000000\n";
  put(home / ".wine/system.reg",
      "WINE REGISTRY Version 2\n\n" + key + "\"InstallDir\"=\"C:\\\\Games\\\\Siege\\\\\"\n\n"
      "[Software\\\\Wow6432Node\\\\GOG.com\\\\Games\\\\5] 1700000000\n\"gameName\"=\"Bad\xff" "Name\"\n\"path\"=\"C:\\\\GOG\\\\Bad\"\n");
  put(home / ".wine/user.reg", "WINE REGISTRY Version 2\n");
  fs::create_directories(home / ".wine/dosdevices");
  fs::create_symlink("../drive_c", home / ".wine/dosdevices/c:");
  put(home / ".wine/drive_c/Games/Siege/siege.exe", "MZ");
  put(home / ".wine/drive_c/Riot Games/VALORANT/live/VALORANT.exe", "MZ");
  put(home / ".wine/drive_c/Riot Games/G/g.exe", "MZ");
  const fs::path riot = home / ".wine/drive_c/ProgramData/Riot Games/Metadata";
  put(riot / "g\xffx.live/g\xffx.product_settings.yaml", "product_install_full_path: \"C:/Riot Games/G\"\n");
  put(riot / "valorant.live/valorant.product_settings.yaml",
      "product_install_full_path: \"C:/Riot Games/VALORANT/live\"\n");
  put(home / "packs/games.toml", "schema = 1\n");
  put(home / "packs/p\xff/pack.toml", "[game]\nid = \"p\xff\"\n");
  const fs::path data = home / "data";
  RecorderProcess process({"--data-dir", data.string(), "run", "--simulated", "--port", "0", "--library-dir",
                           (home / "lib").string(), "--packs-dir", (home / "packs").string()},
                          {"HOME=" + home.string(), "NO_COLOR=1", "PATH=/usr/bin:/bin", "OVIST_LOG=debug"});
  ASSERT_TRUE(process.wait_for_output("(see `ovist-recorder token`)\n")) << process.out();
  const int port = listening_port(process.out());
  const std::string token = slurp(data / "token");
  WsClient lister(port, token);
  WsClient settings(port, token);
  std::vector<std::string> lister_events, settings_events;
  EXPECT_NE(reply(settings, 1, R"({"type":"getPcSettings"})", settings_events).find(R"("type":"pcSettings")"),
            std::string::npos);

  const std::string listed = reply(lister, 1, R"({"type":"listInstalledGames","refresh":true})", lister_events);
  std::string final_list = listed;
  for (int i = 0; i < 200 && final_list.find(R"("scanning":false)") == std::string::npos; ++i)
    final_list = next_message(lister);
  const std::string gamma = (steam / "steamapps/common/Gamma/Gam\xef\xbf\xbdma.exe").string();
  EXPECT_NE(final_list.find(R"("exe":")" + gamma + "\""), std::string::npos) << final_list;
  EXPECT_NE(final_list.find(R"("game":"ubisoft-9-9")"), std::string::npos) << final_list;
  EXPECT_NE(final_list.find(R"("name":"VALORANT")"), std::string::npos) << final_list;
  EXPECT_EQ(final_list.find(R"("name":"g)"), std::string::npos) << "the Riot folder that is not text is skipped";
  EXPECT_EQ(final_list.find("Bad"), std::string::npos) << "the GOG game whose name is not text is skipped";

  // The other client heard the change and still answers, as does the lister.
  EXPECT_NE(reply(settings, 2, R"({"type":"getStatus"})", settings_events).find(R"("id":2,)"), std::string::npos);
  bool heard = false;
  for (const auto& e : settings_events) heard = heard || e.find(R"("installedGamesChanged")") != std::string::npos;
  EXPECT_TRUE(heard);
  EXPECT_NE(reply(lister, 2, R"({"type":"listInstalledGames","refresh":false})", lister_events).find(gamma),
            std::string::npos);
  // A client connecting afterwards reads the stored list, as one reconnecting does.
  WsClient later(port, token);
  std::vector<std::string> later_events;
  EXPECT_NE(reply(later, 1, R"({"type":"listInstalledGames","refresh":false})", later_events).find(gamma),
            std::string::npos);
  const auto stored = query_text(data / "library.sqlite3", "SELECT value FROM meta WHERE key = 'installed_games'");
  EXPECT_TRUE(ovist_protocol::text::valid_utf8(stored)) << stored;
  EXPECT_NE(stored.find(gamma), std::string::npos) << stored;
  EXPECT_TRUE(ovist_protocol::text::valid_utf8(process.out())) << process.out();
}


// A program of this PC run as a game, until the test ends.
class RunningProgram {
 public:
  RunningProgram(const fs::path& exe, const std::string& arg) {
    std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    char* envp[] = {nullptr};
    if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), envp) != 0) pid_ = -1;
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

void put_program(const fs::path& p) {
  fs::create_directories(p.parent_path());
  fs::copy_file("/bin/sleep", p, fs::copy_options::overwrite_existing);
  fs::permissions(p, fs::perms::owner_all);
}

// The running recorder (not simulated: it watches this PC's processes) takes an installed game for
// the running game whatever way its folder is named. Steam's folder is ~/.steam/steam, a link to
// ~/.local/share/Steam, so every game found there is listed under the link, while the process list
// names the program by the file the links lead to; an added program named through a link is the
// same.
TEST(InstalledGameDetection, AGameListedThroughALinkIsTheRunningGame) {
  TempDir tmp;
  const fs::path home = tmp.path();
  const fs::path steam = home / ".local/share/Steam";
  put(steam / "steamapps/appmanifest_3999903.acf", manifest("3999903", "Linked", "Linked"));
  put_program(steam / "steamapps/common/Linked/linked.exe");
  fs::create_directories(home / ".steam");
  fs::create_directory_symlink(steam, home / ".steam/steam");
  put_program(home / "g/Real/realgame.exe");
  fs::create_directories(home / "links");
  fs::create_symlink(home / "g/Real/realgame.exe", home / "links/game.exe");
  put(home / "packs/games.toml", "schema = 1\n");
  const fs::path data = home / "data";

  std::vector<std::string> env{"HOME=" + home.string(), "NO_COLOR=1", "PATH=/usr/bin:/bin"};
  RecorderProcess process({"--data-dir", data.string(), "run", "--port", "0", "--no-hotkeys", "--packs-dir",
                           (home / "packs").string(), "--library-dir", (home / "lib").string()},
                          env);
  ASSERT_TRUE(process.wait_for_output("installed games scanned games=1\n")) << process.out() << process.err();
  WsClient ws(listening_port(process.out()), slurp(data / "token"));
  const std::string listed = ws.request(1, R"({"type":"listInstalledGames","refresh":false})");
  ASSERT_NE(listed.find(R"("installPath":")" + (home / ".steam/steam/steamapps/common/Linked").string() + "\""),
            std::string::npos)
      << listed;

  {
    RunningProgram game(home / ".steam/steam/steamapps/common/Linked/linked.exe", "60");
    ASSERT_GT(game.pid(), 0);
    EXPECT_TRUE(process.wait_for_output(fmt::format("game started game=steam-3999903 pid={}\n", game.pid())))
        << process.out();
  }
  ASSERT_TRUE(process.wait_for_output("game stopped game=steam-3999903\n")) << process.out();

  const std::string added = ws.request(
      2, R"({"type":"addGame","exePath":")" + (home / "links/game.exe").string() + R"("})");
  const auto at = added.find(R"("game":"added-)");
  ASSERT_NE(at, std::string::npos) << added;
  const std::string id = added.substr(at + 8, 18);
  RunningProgram game(home / "links/game.exe", "60");
  ASSERT_GT(game.pid(), 0);
  EXPECT_TRUE(process.wait_for_output(fmt::format("game started game={} pid={}\n", id, game.pid())))
      << process.out();
}

}  // namespace
}  // namespace ovist_recorder::testing
