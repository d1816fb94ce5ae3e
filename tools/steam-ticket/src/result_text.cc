#include "result_text.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace ovist_steam_ticket {
namespace {

constexpr int kFirst = 2;

// From code 2 on; empty for the codes that have no phrase.
constexpr std::array<std::string_view, 130> kPhrases = {
    "a generic failure from the steamworks API",  // 2
    "there isn't a network connection to steam or it failed to connect",  // 3
    "",  // 4
    "password or ticket is invalid",  // 5
    "user logged in elsewhere",  // 6
    "the protocol version is incorrect",  // 7
    "a parameter is invalid",  // 8
    "a file was not found",  // 9
    "method busy",  // 10
    "object in invalid state",  // 11
    "name is invalid",  // 12
    "email is invalid",  // 13
    "name is not unique",  // 14
    "access denied",  // 15
    "operation timed out",  // 16
    "VAC2 banned",  // 17
    "account not found",  // 18
    "steamID is invalid",  // 19
    "requested service is unavailable",  // 20
    "user not logged on",  // 21
    "request is pending",  // 22
    "encryption/decryption failed",  // 23
    "insufficient privilege",  // 24
    "limit exceeded",  // 25
    "access revoked",  // 26
    "access expired",  // 27
    "licence/guest pass already redeemed",  // 28
    "request is a duplicate",  // 29
    "all games requested already owned",  // 30
    "ip address not found",  // 31
    "failed to write change",  // 32
    "failed to acquire access lock",  // 33
    "logon session replaced",  // 34
    "connect failed",  // 35
    "handshake failed",  // 36
    "IO failure",  // 37
    "remote disconnect",  // 38
    "failed to find the requested shopping cart",  // 39
    "action blocked",  // 40
    "target is ignoring sender",  // 41
    "no matches found",  // 42
    "account disabled",  // 43
    "service is read only",  // 44
    "account not featured",  // 45
    "administrator ok",  // 46
    "version mismatch with transmitted content",  // 47
    "CM cannot service user",  // 48
    "user already logged in, cached login failed",  // 49
    "user already logged in, please wait",  // 50
    "operation suspended/paused",  // 51
    "operation cancelled",  // 52
    "operation cancelled due to data corruption",  // 53
    "operation cancelled due to the disk being full",  // 54
    "remote/IPC call failed",  // 55
    "cannot verify unset password",  // 56
    "external account not linked to steam",  // 57
    "PSN ticket invalid",  // 58
    "external account already linked",  // 59
    "sync conflict between remote and local files",  // 60
    "new password is illegal",  // 61
    "new value is the same as old value",  // 62
    "2nd factor authentication failed",  // 63
    "cannot use old password",  // 64
    "invalid login auth code",  // 65
    "no email for 2nd factor authentication",  // 66
    "hardware not capable of IPT",  // 67
    "IPT init error",  // 68
    "restricted due to parental controls",  // 69
    "facebook query failed",  // 70
    "login denied due to exipred auth code",  // 71
    "IP login restriction failed",  // 72
    "account locked down",  // 73
    "account logon denied verified email required",  // 74
    "no matching URL",  // 75
    "bad response",  // 76
    "password re-entry required",  // 77
    "value is out of range",  // 78
    "unexpected error",  // 79
    "service disabled",  // 80
    "submitted files to CEG are invalid",  // 81
    "device is restricted from action",  // 82
    "region restrictions prevented action",  // 83
    "temporary rate limit exceeded",  // 84
    "two-factor authetication required for login",  // 85
    "item deleted",  // 86
    "account login denied, throttled",  // 87
    "two-factor code mismatched",  // 88
    "two-factor activation code mismatched",  // 89
    "account associated to multiple partners",  // 90
    "data not modified",  // 91
    "no mobile device associated with account",  // 92
    "time not synced correctly",  // 93
    "sms code validation failed",  // 94
    "account limit exceeded for resource",  // 95
    "account activity limit exceeded",  // 96
    "phone activity limited exceeded",  // 97
    "must refund to wallet instead of payment method",  // 98
    "email sending failed",  // 99
    "action cannot be performed until payment has settled",  // 100
    "valid captcha required",  // 101
    "game server login token has been banned",  // 102
    "game server owner denied",  // 103
    "invalid item type",  // 104
    "IP banned from action",  // 105
    "game server login token expired",  // 106
    "insufficient wallet funds for action",  // 107
    "too many actions pending",  // 108
    "no site licenses found",  // 109
    "WG network send size exceeded",  // 110
    "the user is not mutually friends",  // 111
    "the user is limited",  // 112
    "item can't be removed",  // 113
    "account has been deleted",  // 114
    "A license for this already exists, but cancelled",  // 115
    "access is denied because of a community cooldown (probably from support profile data resets)",  // 116
    "No launcher was specified, but a launcher was needed to choose correct realm for operation.",  // 117
    "User must agree to china SSA or global SSA before login",  // 118
    "The specified launcher type is no longer supported; the user should be directed elsewhere",  // 119
    "The user's realm does not match the realm of the requested resource",  // 120
    "signature check did not match",  // 121
    "Failed to parse input",  // 122
    "account does not have a verified phone number",  // 123
    "user device doesn't have enough battery charge currently to complete the action",  // 124
    "The operation requires a charger to be plugged in, which wasn't present",  // 125
    "Cached credential was invalid - user must reauthenticate",  // 126
    "",  // 127
    "The data being accessed is not supported by this API",  // 128
    "Reached the maximum size of the family",  // 129
    "The local data for the offline mode cache is insufficient to login",  // 130
    "retry the operation later",  // 131
};

}  // namespace

std::string result_description(int code) {
  if (code >= kFirst && code < kFirst + static_cast<int>(kPhrases.size())) {
    const std::string_view phrase = kPhrases[static_cast<std::size_t>(code - kFirst)];
    if (!phrase.empty()) return std::string(phrase);
  }
  return fmt::format("Steam result {}", code);
}

}  // namespace ovist_steam_ticket
