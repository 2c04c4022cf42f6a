/*
 * Parses values by hand, taking pieces off the front of a string_view until nothing is left. Each
 * helper moves the view past what it accepted, so the order of the calls is the grammar: sign,
 * prefix, digits, then the rest. driconf_parse_value rejects numbers with text left over, and
 * driconf_parse_range runs it on both sides of a colon.
 */
#include "util/config/option_value.h"

#include <cmath>

namespace brelind {
namespace {

// In bytes; longer strings are cut off, not rejected.
constexpr size_t max_string_length = 1024;

// The `take_` functions remove what they recognise from the front of the text.

std::string_view take_while(std::string_view& text, std::string_view characters) {
  // If every character belongs to the set, the search gives npos and substr takes the whole text.
  const std::string_view taken = text.substr(0, text.find_first_not_of(characters));
  text.remove_prefix(taken.size());
  return taken;
}

bool take_prefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

void take_whitespace(std::string_view& text) { take_while(text, " \f\n\r\t\v"); }

// True for a minus.
bool take_sign(std::string_view& text) { return !take_prefix(text, "+") && take_prefix(text, "-"); }

std::string_view take_digits(std::string_view& text, unsigned radix) {
  constexpr std::string_view digits = "0123456789abcdefABCDEF";
  // For radix 8 the set is "01234567", so of "08" only the zero is taken, and the 8 left over
  // makes the caller reject the value.
  return take_while(text, radix == 16 ? digits : digits.substr(0, radix));
}

int32_t integer_from(bool negative, std::string_view digits, unsigned radix) {
  // Unsigned, so that overflow wraps: "4294967295" becomes -1.
  uint32_t value = 0;
  for (char digit : digits)
    value = value * radix + (digit >= 'a' ? digit - 'a' + 10 : digit >= 'A' ? digit - 'A' + 10 : digit - '0');
  return int32_t(negative ? -value : value);
}

std::optional<double> take_integer(std::string_view& text) {
  const bool negative = take_sign(text);
  const bool hexadecimal = take_prefix(text, "0x") || take_prefix(text, "0X");
  // The zero is only looked at, not removed, so a plain "0" still has a digit to read. "010" gives
  // 8 and "0x10" gives 16.
  const unsigned radix = hexadecimal ? 16 : text.starts_with('0') ? 8 : 10;
  const std::string_view digits = take_digits(text, radix);
  // The zero of a bare "0x" counts as a digit.
  if (digits.empty() && !hexadecimal) return std::nullopt;
  return integer_from(negative, digits, radix);
}

std::optional<int32_t> take_exponent(std::string_view& text) {
  // No exponent counts as 0, whereas an "e" without digits, as in "1e", makes the number invalid.
  if (!take_prefix(text, "e") && !take_prefix(text, "E")) return 0;
  const bool negative = take_sign(text);
  const std::string_view digits = take_digits(text, 10);
  return digits.empty() ? std::nullopt : std::optional(integer_from(negative, digits, 10));
}

std::optional<double> take_float(std::string_view& text) {
  const bool negative = take_sign(text);
  const std::string_view whole = take_digits(text, 10);
  const std::string_view fraction = take_prefix(text, ".") ? take_digits(text, 10) : "";
  const std::optional exponent = take_exponent(text);
  if (!exponent || (whole.empty() && fraction.empty())) return std::nullopt;

  float value = 0;
  // The weight of the first digit. For "12.5" it is 10, and the digits add 10, 2 and 0.5. For
  // "2.5e1" it is also 10, giving 20 + 5. Without whole digits it starts at 0.1, as in ".5".
  auto scale = float(std::pow(10.0, double(whole.size()) - 1 + *exponent));
  for (std::string_view digits : {whole, fraction})
    for (char digit : digits) {
      value += float(digit - '0') * scale;
      scale *= 0.1f;
    }
  return negative ? -value : value;
}

}  // namespace

std::optional<driconf_option_value> driconf_parse_value(driconf_option_type type, std::string_view text) {
  // Leading space is dropped for every type; trailing space is accepted only after numbers, so
  // "true " is no boolean.
  take_whitespace(text);
  if (type == driconf_option_type::string)
    return driconf_option_value{0, std::string(text.substr(0, max_string_length))};
  if (type == driconf_option_type::boolean) {
    if (text != "true" && text != "false") return std::nullopt;
    return driconf_option_value{double(text == "true")};
  }
  const std::optional number = type == driconf_option_type::floating ? take_float(text) : take_integer(text);
  take_whitespace(text);
  // "12px" fails here, since "px" is left over.
  if (!number || !text.empty()) return std::nullopt;
  return driconf_option_value{*number};
}

std::optional<driconf_range> driconf_parse_range(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == text.npos) return std::nullopt;
  const std::optional start = driconf_parse_value(driconf_option_type::integer, text.substr(0, colon));
  const std::optional end = driconf_parse_value(driconf_option_type::integer, text.substr(colon + 1));
  // Equal ends must be refused, because such a range would allow every version. "1:2:3" fails too,
  // as its second part "2:3" is no integer.
  if (!start || !end || start->number >= end->number) return std::nullopt;
  return driconf_range{start->number, end->number};
}

}  // namespace brelind
