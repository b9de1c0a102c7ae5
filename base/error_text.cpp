/*
 * Rethrows the stored exception to learn its type, as an exception_ptr cannot be inspected
 * directly.
 */
#include "base/error_text.hpp"

namespace tainik {

std::string errorText(const std::exception_ptr& error, std::string_view otherwise) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(otherwise);
  }
}

}  // namespace tainik
