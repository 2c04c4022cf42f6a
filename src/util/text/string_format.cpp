/*
 * Formats text by giving vsnprintf a copy of the argument list, so that one list can serve a first
 * pass and, for long text, a second; the variadic functions wrap the va_list ones.
 */
#include "util/text/string_format.h"

#include <cstdio>

namespace brelind {
namespace {

[[gnu::format(printf, 3, 0)]] int format_copy(char* buffer, size_t size, const char* format, va_list args) {
  // vsnprintf leaves the list it is given indeterminate, so it must not consume the caller's.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(buffer, size, format, copy);
  va_end(copy);
  return length;
}

}  // namespace

std::string string_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = string_vprintf(format, args);
  va_end(args);
  return text;
}

std::string string_vprintf(const char* format, va_list args) {
  std::string text;
  string_buffer_vprintf(text, format, args);
  return text;
}

bool string_buffer_printf(std::string& buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool appended = string_buffer_vprintf(buffer, format, args);
  va_end(args);
  return appended;
}

bool string_buffer_vprintf(std::string& buffer, const char* format, va_list args) {
  // Most texts are short enough to be formatted only once. Never formatting in place lets an argument point into
  // `buffer`.
  char short_text[256];
  const int length = format_copy(short_text, sizeof short_text, format, args);
  if (length < 0) return false;
  // The length leaves out the terminator: 255 characters fit, while 256 were cut short and need
  // the second pass.
  if (size_t(length) < sizeof short_text) {
    buffer.append(short_text, size_t(length));
  } else {
    std::string long_text(size_t(length), '\0');
    // The extra byte is for the terminator, which lands on the string's own.
    format_copy(long_text.data(), long_text.size() + 1, format, args);
    buffer += long_text;
  }
  return true;
}

size_t printf_length(const char* format, va_list args) {
  const int length = format_copy(nullptr, 0, format, args);
  return length < 0 ? 0 : size_t(length);
}

std::optional<size_t> printf_next_conversion(std::string_view format, size_t start) {
  constexpr size_t none = std::string_view::npos;
  for (size_t percent = format.find('%', start); percent != none;) {
    const size_t found = format.find_first_of("cdieEfFgGaAosuxXp%", percent + 1);
    if (found == none) break;
    if (format[found] != '%') return found;
    // "%%" is skipped as a pair, so "%% %d" gives 4. A later percent sign starts a new attempt
    // instead: "%5%d" gives 3.
    const bool is_literal_percent = found == percent + 1;
    percent = is_literal_percent ? format.find('%', found + 1) : found;
  }
  return std::nullopt;
}

}  // namespace brelind
