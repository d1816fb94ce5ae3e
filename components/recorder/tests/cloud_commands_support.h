// The cloud side's answers driven without the door: a command of any type goes to the answer of
// its type, and any other is refused as internal "{} is not a cloud command".
#pragma once

#include <memory>
#include <variant>

#include <fmt/format.h>

#include "protocol/api/command.h"
#include "protocol/json.h"
#include "recorder/cloud/answers.h"

namespace ovist_recorder::testing {

inline ovist_runtime::Task<cloud::CommandResult> refused_command(ovist_protocol::api::CommandError refused) {
  co_return std::unexpected(std::move(refused));
}

inline ovist_runtime::Task<cloud::CommandResult> handle_command(std::shared_ptr<cloud::CloudHandle> cloud,
                                                                ovist_protocol::api::Command command,
                                                                cloud::Media media = nullptr) {
  auto answered = std::visit(
      [&](auto& c) -> ovist_runtime::Task<cloud::CommandResult> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (cloud::answers_command<C>) return cloud::answer(std::move(cloud), std::move(media), std::move(c));
        else
          return refused_command(ovist_protocol::api::CommandError::internal(
              fmt::format("{} is not a cloud command", ovist_protocol::json::debug_form(command))));
      },
      command.value);
  co_return co_await std::move(answered);
}

}  // namespace ovist_recorder::testing
