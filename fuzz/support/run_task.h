// Running one of the system's tasks (an Asio coroutine) to its end on an io_context of its own,
// for readers that are asynchronous. A task that throws is a fault: errors are values here.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "runtime/task.h"

namespace halvane_fuzz {

template <class T>
T run_task(boost::asio::io_context& ioc, ovist_runtime::Task<T> task) {
  std::optional<T> out;
  boost::asio::co_spawn(
      ioc, [&]() -> ovist_runtime::Task<void> { out.emplace(co_await std::move(task)); },
      [](std::exception_ptr e) {
        if (e) std::abort();
      });
  ioc.restart();
  ioc.run();
  if (!out) std::abort();  // the task never finished
  return std::move(*out);
}

}  // namespace halvane_fuzz
