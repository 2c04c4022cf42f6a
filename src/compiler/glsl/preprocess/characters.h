// Character classes of the shading language, independent of the process's locale.
#pragma once

#include <string_view>

namespace brelind {

constexpr bool is_glsl_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_glsl_octal_digit(char c) { return c >= '0' && c <= '7'; }
constexpr bool is_glsl_hex_digit(char c) {
  return is_glsl_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_glsl_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
constexpr bool is_glsl_name_char(char c) { return is_glsl_name_start(c) || is_glsl_digit(c); }
constexpr bool is_glsl_line_end(char c) { return c == '\n' || c == '\r'; }

// The first position from `from` on whose character fails the test.
template <typename Test>
constexpr size_t skip_while(std::string_view text, size_t from, Test test) {
  while (from < text.size() && test(text[from])) ++from;
  return from;
}

// The length of the line ending that `text` starts with; "\r\n" and "\n\r" are one ending.
constexpr size_t line_ending_length(std::string_view text) {
  if (text.empty() || !is_glsl_line_end(text[0])) return 0;
  return text.size() > 1 && is_glsl_line_end(text[1]) && text[1] != text[0] ? 2 : 1;
}

// The length of the decimal, octal or hexadecimal number that `text` starts with, without any suffix.
constexpr size_t integer_digits_length(std::string_view text) {
  if (!text.starts_with('0')) return skip_while(text, 0, is_glsl_digit);
  if (text.size() > 2 && (text[1] == 'x' || text[1] == 'X') && is_glsl_hex_digit(text[2]))
    return skip_while(text, 2, is_glsl_hex_digit);
  return skip_while(text, 0, is_glsl_octal_digit);
}

// The value of that number, saturated.
constexpr unsigned long long integer_digits_value(std::string_view text) {
  std::string_view digits = text.substr(0, integer_digits_length(text));
  unsigned base = digits.starts_with('0') ? 8 : 10;
  if (digits.size() > 2 && !is_glsl_digit(digits[1])) {
    base = 16;
    digits.remove_prefix(2);
  }
  unsigned long long value = 0;
  for (const char c : digits) {
    const unsigned digit = is_glsl_digit(c) ? c - '0' : (c >= 'a' ? c - 'a' : c - 'A') + 10;
    if (__builtin_mul_overflow(value, base, &value) || __builtin_add_overflow(value, digit, &value)) return ~0ull;
  }
  return value;
}

}  // namespace brelind
