#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "base/loop.hpp"

namespace tainik {

// What a refusal says: the message of a std::exception (a VaultError's is the Russian text the
// user sees), else `otherwise`, for the rare throw of something that carries no text. `error` is
// not null.
std::string errorText(const std::exception_ptr& error, std::string_view otherwise);

// The exception an outcome that is not ok() holds; nullptr for one that is.
template <typename T>
std::exception_ptr failureOf(Outcome<T>& outcome) {
  if (outcome.ok()) return nullptr;
  try {
    outcome.get();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace tainik
