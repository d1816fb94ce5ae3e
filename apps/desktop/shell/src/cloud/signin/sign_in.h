// cloud_sign_in: the browser round trip on a one-shot loopback listener, the code traded for a
// token at the cloud, and the token stored for the origin. Runs as one task of the shell's
// runtime; the listener lives inside it. Only one sign-in waits at a time.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "cloud/cloud.h"
#include "framework/reply.h"
#include "runtime/blocking.h"
#include "runtime/task.h"

namespace ovist_desktop::cloud::signin {

// Opens an address in the system browser; the system's description of a failure.
using Browser = std::function<std::expected<void, std::string>(const std::string& address)>;
std::expected<void, std::string> system_browser(const std::string& address);

struct Limits {
  std::chrono::milliseconds wait{600000};  // for the browser to come back
  std::chrono::milliseconds head{5000};    // for the whole request head, from the connection's accept
};

// The token, or the failure's text.
ovist_runtime::Task<std::expected<std::string, std::string>> run_sign_in(std::shared_ptr<Cloud> cloud, std::string login,
                                                                         ovist_runtime::BlockingPool& pool, Browser browser,
                                                                         Limits limits = {});

// run_sign_in, then `reveal` (the main window comes forward) and the reply.
ovist_runtime::Task<void> sign_in(std::shared_ptr<Cloud> cloud, std::string login, ovist_runtime::BlockingPool& pool, Browser browser,
                                  std::function<void()> reveal, framework::Reply reply);

}  // namespace ovist_desktop::cloud::signin
