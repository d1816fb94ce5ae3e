// The flat functions of the Steam client library, declared here from how the helper calls
// them; the library's own headers are not used.
#include "platform/steam_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace ovist_steam_ticket {
namespace {

using HSteamPipe = std::int32_t;
using HAuthTicket = std::uint32_t;
using SteamAPICall = std::uint64_t;

// A message handed out by the manual dispatch.
struct CallbackMsg {
  // The library fills this record through a pointer, so the order and types of the fields are a
  // binary layout and must not be rearranged.
  std::int32_t steam_user;
  std::int32_t callback;
  std::uint8_t* param;
  std::int32_t param_size;
};

// The networking identity is only emptied and passed on; held as opaque bytes, larger than
// the library's record.
struct alignas(8) NetworkingIdentity {
  // `identity_clear` writes through a pointer to this, so a size below the library's own record
  // would let it write past the end.
  std::uint8_t bytes[256];
};

// Filled by name at run time, so neither compiler nor linker checks these signatures against the
// library; a wrong parameter type shows only when the call is made.
struct Functions {
  int (*init_flat)(char* message);
  void (*manual_dispatch_init)();
  void* (*steam_user)();
  bool (*logged_on)(void* user);
  std::uint64_t (*get_steam_id)(void* user);
  void (*identity_clear)(NetworkingIdentity* identity);
  HAuthTicket (*get_auth_session_ticket)(void* user, void* ticket, int capacity, std::uint32_t* length,
                                         const NetworkingIdentity* identity);
  HAuthTicket (*get_auth_ticket_for_web_api)(void* user, const char* identity);
  HSteamPipe (*get_pipe)();
  void (*run_frame)(HSteamPipe pipe);
  bool (*get_next_callback)(HSteamPipe pipe, CallbackMsg* message);
  bool (*get_api_call_result)(HSteamPipe pipe, SteamAPICall call, void* result, int size, int expected, bool* failed);
  void (*free_last_callback)(HSteamPipe pipe);
  void (*cancel_auth_ticket)(void* user, HAuthTicket ticket);
  void (*shutdown)();
};

// `F` is deduced from the field to fill, which gives the symbol its type. On failure `out` is left
// alone and `error` gets the reason.
template <class F>
bool resolve(void* library, const char* name, F& out, std::string& error) {
  // Clears any older error, so the text read below belongs to this lookup.
  dlerror();
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    const char* text = dlerror();
    error = text != nullptr ? text : std::string(name) + ": undefined symbol";
    return false;
  }
  out = reinterpret_cast<F>(symbol);
  return true;
}

// Forwards each call to the loaded functions. It is built only once all of them were found, so no
// method tests a pointer for null.
class SteamLibrary final : public SteamClient {
 public:
  explicit SteamLibrary(const Functions& f) : f_(f) {}

  SteamStart init() override {
    std::array<char, kInitMessageCapacity> message{};
    SteamStart start;
    start.result = f_.init_flat(message.data());
    // `strnlen` stops at the buffer's end even if the library filled all 1024 bytes without a NUL.
    if (start.result != 0) start.message.assign(message.data(), strnlen(message.data(), message.size()));
    return start;
  }
  void manual_dispatch_init() override { f_.manual_dispatch_init(); }
  bool logged_on() override { return f_.logged_on(user()); }
  std::uint64_t steam_id() override { return f_.get_steam_id(user()); }
  std::uint32_t request_session_ticket(std::span<std::uint8_t, kSessionTicketCapacity> buffer,
                                       std::uint32_t& length) override {
    // The library has to set up the record itself before it is passed on; zero bytes alone are not
    // relied on.
    NetworkingIdentity identity{};
    f_.identity_clear(&identity);
    return f_.get_auth_session_ticket(user(), buffer.data(), static_cast<int>(buffer.size()), &length, &identity);
  }
  std::uint32_t request_web_api_ticket(const std::string& identity) override {
    // `c_str()` is read up to its first NUL, which is why `get_ticket` refuses an identity that
    // holds one.
    return f_.get_auth_ticket_for_web_api(user(), identity.c_str());
  }
  void dispatch(const std::function<void(const CallbackMessage&)>& deliver) override {
    const HSteamPipe pipe = f_.get_pipe();
    // Running the frame queues the messages that the loop below then fetches until none is left.
    f_.run_frame(pipe);
    CallbackMsg message{};
    while (f_.get_next_callback(pipe, &message)) {
      // No call results are awaited, so a completed call (id 703) is released like any other.
      const std::size_t size = message.param != nullptr && message.param_size > 0
                                   ? static_cast<std::size_t>(message.param_size)
                                   : 0;
      // The span points into the library's own memory, which the next line releases, so a handler
      // must copy what it wants to keep. A null `param` or a size such as -1 is delivered as an
      // empty span.
      deliver(CallbackMessage{message.callback, {message.param, size}});
      // Each fetched message is freed before the next is asked for, whether or not a handler
      // wanted it.
      f_.free_last_callback(pipe);
    }
  }
  void cancel_ticket(std::uint32_t handle) override { f_.cancel_auth_ticket(user(), handle); }
  void shutdown() override { f_.shutdown(); }

 private:
  // Fetched on first use and kept. The first call has to come after a successful `init`;
  // `get_ticket` makes it through `logged_on`. A null result is not kept, so the next call asks
  // again.
  void* user() {
    if (user_ == nullptr) user_ = f_.steam_user();
    return user_;
  }

  Functions f_;
  void* user_ = nullptr;
};

// Follows the link to the running executable, so the result does not depend on the working
// directory: a program at /opt/app/helper looks in /opt/app. An empty path means the link could
// not be read.
std::filesystem::path beside_this_program() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return self.parent_path() / kSteamLibraryName;
}

}  // namespace

std::expected<std::unique_ptr<SteamClient>, std::string> load_steam_library() {
  void* library = nullptr;
  const auto beside = beside_this_program();
  // Only existence is tested. A file that is there but does not load is reported as an error,
  // without falling back to the system's copy.
  if (!beside.empty() && ::access(beside.c_str(), F_OK) == 0) {
    // RTLD_NOW makes unresolved symbols fail here instead of in a later call; RTLD_LOCAL keeps the
    // library's symbols from serving other libraries.
    library = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  } else {
    // A bare file name leaves the search to the dynamic linker and its usual paths.
    library = dlopen(kSteamLibraryName, RTLD_NOW | RTLD_LOCAL);
  }
  if (library == nullptr) {
    const char* text = dlerror();
    return std::unexpected(text != nullptr ? std::string(text) : std::string(kSteamLibraryName));
  }
  Functions f{};
  std::string error;
  // The chain stops at the first symbol that is missing, so `error` describes that one.
  const bool all = resolve(library, "SteamAPI_InitFlat", f.init_flat, error) &&
                   resolve(library, "SteamAPI_ManualDispatch_Init", f.manual_dispatch_init, error) &&
                   resolve(library, "SteamAPI_SteamUser_v023", f.steam_user, error) &&
                   resolve(library, "SteamAPI_ISteamUser_BLoggedOn", f.logged_on, error) &&
                   resolve(library, "SteamAPI_ISteamUser_GetSteamID", f.get_steam_id, error) &&
                   resolve(library, "SteamAPI_SteamNetworkingIdentity_Clear", f.identity_clear, error) &&
                   resolve(library, "SteamAPI_ISteamUser_GetAuthSessionTicket", f.get_auth_session_ticket, error) &&
                   resolve(library, "SteamAPI_ISteamUser_GetAuthTicketForWebApi", f.get_auth_ticket_for_web_api, error) &&
                   resolve(library, "SteamAPI_GetHSteamPipe", f.get_pipe, error) &&
                   resolve(library, "SteamAPI_ManualDispatch_RunFrame", f.run_frame, error) &&
                   resolve(library, "SteamAPI_ManualDispatch_GetNextCallback", f.get_next_callback, error) &&
                   resolve(library, "SteamAPI_ManualDispatch_GetAPICallResult", f.get_api_call_result, error) &&
                   resolve(library, "SteamAPI_ManualDispatch_FreeLastCallback", f.free_last_callback, error) &&
                   resolve(library, "SteamAPI_ISteamUser_CancelAuthTicket", f.cancel_auth_ticket, error) &&
                   resolve(library, "SteamAPI_Shutdown", f.shutdown, error);
  if (!all) return std::unexpected(std::move(error));
  // The table is copied into the object, but the library handle is not kept: the library stays
  // loaded until the process ends, as the copied pointers require.
  return std::make_unique<SteamLibrary>(f);
}

}  // namespace ovist_steam_ticket
