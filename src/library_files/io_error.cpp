/*
 * Formats an errno value as the system's text plus its number; error codes of other categories
 * give their message alone, as their values are not errno numbers.
 */
#include "library_files/io_error.h"

#include <cstring>

namespace brivel::library {

std::string io_error_text_errno(int errno_value) {
  return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

std::string io_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return io_error_text_errno(ec.value());
  return ec.message();
}

}  // namespace brivel::library
