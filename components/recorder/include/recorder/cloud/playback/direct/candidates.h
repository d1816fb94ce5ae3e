// The viewer's ICE candidates of one direct peer: each text the cloud passes on is cleaned,
// `.local` host names are resolved over mDNS first (one short task per name, never waited for),
// and the parsed candidate goes to the peer's connection driver. The module is also the log
// target; everything here logs at debug level.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "recorder/cloud/playback/direct/clock.h"
#include "recorder/cloud/playback/direct/platform/mdns.h"
#include "recorder/cloud/playback/direct/platform/webrtc_stack.h"
#include "recorder/net/socket_address.h"
#include "runtime/cancellation.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::playback::direct::candidates {

inline constexpr std::string_view kTarget = "ovist_recorder::cloud::playback::direct::candidates";

using CandidateSender = ovist_runtime::mpsc::UnboundedSender<StackCandidate>;

// The text without Unicode white space at its ends and without every leading "a=".
std::string clean(std::string_view text);

// The fifth white-space-separated field without its trailing dots, when it is longer than six
// bytes and ends in ".local" exactly.
std::optional<std::string> mdns_host(std::string_view cleaned);

// The fields of `cleaned`, joined by single spaces, with the fifth one replaced by the standard
// text of `address`'s IP (its port is not used).
std::string with_address(std::string_view cleaned, const net::SocketAddress& address);

// Parses `text` with the stack's candidate parser and sends the candidate on; one that does not
// parse is logged and dropped, and so (silently) is one the driver is no longer there for.
void forward(std::string_view text, WebRtcStack& stack, const CandidateSender& out);

// What the candidate tasks of one peer share.
struct Context {
  std::shared_ptr<WebRtcStack> stack;
  std::shared_ptr<MdnsService> mdns;
  std::shared_ptr<Clock> clock;
};

// The remote-candidate task: reads texts until `token` is cancelled or every sender of `texts`
// is gone, then shuts down the mDNS resolver it made, if any.
ovist_runtime::Task<void> parse_remote(ovist_runtime::mpsc::Receiver<std::string> texts, CandidateSender out,
                                       ovist_runtime::CancellationToken token, Context context);

// One `.local` candidate: resolves "`host`." for at most 3 s and forwards the candidate with the
// address found (IPv4 before IPv6), or logs that it did not resolve. Ends quietly on `token`.
ovist_runtime::Task<void> resolve_mdns(std::string host, std::string cleaned, std::shared_ptr<MdnsResolver> resolver,
                                       CandidateSender out, ovist_runtime::CancellationToken token, Context context);

}  // namespace ovist_recorder::cloud::playback::direct::candidates
