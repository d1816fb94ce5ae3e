// Early return of a library routine's failure: LIB_TRY binds a result's value to a name,
// LIB_CHECK passes a failing step's error on.
#pragma once

#include <expected>
#include <utility>

#define LIB_CONCAT_INNER(a, b) a##b
#define LIB_CONCAT(a, b) LIB_CONCAT_INNER(a, b)

#define LIB_TRY(name, expr)                                   \
  auto LIB_CONCAT(name, _result) = (expr);                    \
  if (!LIB_CONCAT(name, _result))                             \
    return std::unexpected(std::move(LIB_CONCAT(name, _result).error())); \
  auto name = std::move(*LIB_CONCAT(name, _result))

#define LIB_CHECK(expr)                                                  \
  do {                                                                   \
    if (auto lib_check_ = (expr); !lib_check_)                           \
      return std::unexpected(std::move(lib_check_.error()));            \
  } while (0)

#include "recorder/library/error.h"
#include "runtime/task.h"

namespace ovist_recorder::library::detail {

template <class T>
ovist_runtime::Task<LibraryResult<T>> ready_result(LibraryResult<T> r) {
  co_return r;
}

// An operation that ends before the database is touched: converts to the operation's task type,
// which then completes with the result at once.
struct ReadyError {
  LibraryError error;
  template <class T>
  operator ovist_runtime::Task<LibraryResult<T>>() && {
    return ready_result<T>(std::unexpected(std::move(error)));
  }
};
struct ReadySuccess {
  operator ovist_runtime::Task<LibraryResult<void>>() && { return ready_result<void>({}); }
};

}  // namespace ovist_recorder::library::detail
