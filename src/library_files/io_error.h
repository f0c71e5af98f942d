#pragma once
// File errors as the pages see them: the operating system's text with its error number,
// e.g. "No such file or directory (os error 2)".
#include <string>
#include <system_error>

namespace brivel::library {

std::string io_error_text(const std::error_code& ec);
std::string io_error_text_errno(int errno_value);

}  // namespace brivel::library
