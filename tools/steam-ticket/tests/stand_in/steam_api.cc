// A stand-in for the Steam client library, built as libsteam_api.so for the helper's tests. At
// each start-up it reads the file that OVIST_STEAM_STAND_IN names, lines of key=value:
//   init       the start-up's result, 0 to 3 (0)
//   message    the start-up's message on failure
//   logged_on  1 or 0 (1)
//   steam_id   the user's Steam ID (76561197960287930)
//   ticket     the ticket's bytes in hexadecimal (01AB)
//   result     the result code of Steam's answer (1)
//   answer     milliseconds from the request to the answer, or "never" (0)
//   log        a file that gains one line a call: the function's name; the start-up adds
//              " SteamAppId={} SteamGameId={}" from the environment, the web-API request
//              " identity={}"
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Config {
  int init = 0;
  std::string message;
  bool logged_on = true;
  std::uint64_t steam_id = 76561197960287930ULL;
  std::vector<std::uint8_t> ticket{0x01, 0xAB};
  int result = 1;
  std::optional<long> answer_ms = 0;
  std::string log;
};

struct CallbackMsg {
  std::int32_t steam_user;
  std::int32_t callback;
  std::uint8_t* param;
  std::int32_t param_size;
};

Config config;
int user_object = 0;
// The one pending answer: its callback id, parameter bytes and when it is due.
struct Pending {
  int id = 0;
  std::vector<std::uint8_t> param;
  std::chrono::steady_clock::time_point due;
};
std::optional<Pending> pending;
std::vector<std::uint8_t> delivered;

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

void read_config() {
  config = Config{};
  const char* path = std::getenv("OVIST_STEAM_STAND_IN");
  if (path == nullptr) return;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "init") config.init = std::stoi(value);
    else if (key == "message") config.message = value;
    else if (key == "logged_on") config.logged_on = value == "1";
    else if (key == "steam_id") config.steam_id = std::stoull(value);
    else if (key == "ticket") config.ticket = from_hex(value);
    else if (key == "result") config.result = std::stoi(value);
    else if (key == "answer") config.answer_ms = value == "never" ? std::nullopt : std::optional<long>(std::stol(value));
    else if (key == "log") config.log = value;
  }
}

void log(const std::string& line) {
  if (config.log.empty()) return;
  const int fd = ::open(config.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const auto n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

void put_i32(std::vector<std::uint8_t>& param, std::size_t offset, std::int32_t v) {
  std::memcpy(param.data() + offset, &v, sizeof v);
}

void schedule(int id, std::vector<std::uint8_t> param) {
  if (!config.answer_ms) return;
  pending = Pending{id, std::move(param), std::chrono::steady_clock::now() + std::chrono::milliseconds(*config.answer_ms)};
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int SteamAPI_InitFlat(char* message) {
  read_config();
  log("SteamAPI_InitFlat SteamAppId=" + env_or_empty("SteamAppId") + " SteamGameId=" + env_or_empty("SteamGameId"));
  if (config.init != 0) std::strncpy(message, config.message.c_str(), 1023);
  return config.init;
}

__attribute__((visibility("default"))) void SteamAPI_ManualDispatch_Init() { log("SteamAPI_ManualDispatch_Init"); }

__attribute__((visibility("default"))) void* SteamAPI_SteamUser_v023() {
  log("SteamAPI_SteamUser_v023");
  return &user_object;
}

__attribute__((visibility("default"))) bool SteamAPI_ISteamUser_BLoggedOn(void*) {
  log("SteamAPI_ISteamUser_BLoggedOn");
  return config.logged_on;
}

__attribute__((visibility("default"))) std::uint64_t SteamAPI_ISteamUser_GetSteamID(void*) {
  log("SteamAPI_ISteamUser_GetSteamID");
  return config.steam_id;
}

__attribute__((visibility("default"))) void SteamAPI_SteamNetworkingIdentity_Clear(void*) {
  log("SteamAPI_SteamNetworkingIdentity_Clear");
}

__attribute__((visibility("default"))) std::uint32_t SteamAPI_ISteamUser_GetAuthSessionTicket(
    void*, void* ticket, int capacity, std::uint32_t* length, const void*) {
  log("SteamAPI_ISteamUser_GetAuthSessionTicket");
  const std::size_t n = std::min(config.ticket.size(), static_cast<std::size_t>(capacity));
  std::memcpy(ticket, config.ticket.data(), n);
  *length = static_cast<std::uint32_t>(n);
  std::vector<std::uint8_t> param(8, 0);
  put_i32(param, 0, 1);
  put_i32(param, 4, config.result);
  schedule(163, std::move(param));
  return 1;
}

__attribute__((visibility("default"))) std::uint32_t SteamAPI_ISteamUser_GetAuthTicketForWebApi(void*,
                                                                                              const char* identity) {
  log(std::string("SteamAPI_ISteamUser_GetAuthTicketForWebApi identity=") + identity);
  std::vector<std::uint8_t> param(12 + 2560, 0);
  put_i32(param, 0, 2);
  put_i32(param, 4, config.result);
  const std::size_t n = std::min<std::size_t>(config.ticket.size(), 2560);
  put_i32(param, 8, static_cast<std::int32_t>(n));
  std::memcpy(param.data() + 12, config.ticket.data(), n);
  schedule(168, std::move(param));
  return 2;
}

__attribute__((visibility("default"))) std::int32_t SteamAPI_GetHSteamPipe() {
  log("SteamAPI_GetHSteamPipe");
  return 1;
}

__attribute__((visibility("default"))) void SteamAPI_ManualDispatch_RunFrame(std::int32_t) {
  log("SteamAPI_ManualDispatch_RunFrame");
}

__attribute__((visibility("default"))) bool SteamAPI_ManualDispatch_GetNextCallback(std::int32_t, CallbackMsg* message) {
  log("SteamAPI_ManualDispatch_GetNextCallback");
  if (!pending || std::chrono::steady_clock::now() < pending->due) return false;
  delivered = std::move(pending->param);
  message->steam_user = 1;
  message->callback = pending->id;
  message->param = delivered.data();
  message->param_size = static_cast<std::int32_t>(delivered.size());
  pending.reset();
  return true;
}

__attribute__((visibility("default"))) bool SteamAPI_ManualDispatch_GetAPICallResult(std::int32_t, std::uint64_t, void*,
                                                                                    int, int, bool* failed) {
  log("SteamAPI_ManualDispatch_GetAPICallResult");
  *failed = true;
  return false;
}

__attribute__((visibility("default"))) void SteamAPI_ManualDispatch_FreeLastCallback(std::int32_t) {
  log("SteamAPI_ManualDispatch_FreeLastCallback");
  delivered.clear();
}

__attribute__((visibility("default"))) void SteamAPI_ISteamUser_CancelAuthTicket(void*, std::uint32_t) {
  log("SteamAPI_ISteamUser_CancelAuthTicket");
}

__attribute__((visibility("default"))) void SteamAPI_Shutdown() { log("SteamAPI_Shutdown"); }

}  // extern "C"
