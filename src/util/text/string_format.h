// printf-style formatting into std::string, and two queries about format strings.
// Every function that takes a va_list works on a copy, so the caller's list stays usable.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brelind {

[[gnu::format(printf, 1, 2)]] std::string string_printf(const char* format, ...);
[[gnu::format(printf, 1, 0)]] std::string string_vprintf(const char* format, va_list args);

// Append to a string. They give false, and leave it unchanged, when the format is in error.
[[gnu::format(printf, 2, 3)]] bool string_buffer_printf(std::string& buffer, const char* format, ...);
[[gnu::format(printf, 2, 0)]] bool string_buffer_vprintf(std::string& buffer, const char* format, va_list args);

// The length of the formatted text without its terminator; 0 when the format is in error.
[[gnu::format(printf, 1, 0)]] size_t printf_length(const char* format, va_list args);

// The position of the next conversion character (the "d" of "%3d") whose percent sign is at or after `start`.
std::optional<size_t> printf_next_conversion(std::string_view format, size_t start);

}  // namespace brelind
