#include <charconv>

#include "compiler/glsl/link/resource_list.h"

namespace brelind {

// "a[]" is no subscript: a name without digits between its brackets names no element.
std::optional<resource_subscript> parse_resource_name_subscript(std::string_view name) {
  if (!name.ends_with(']')) return std::nullopt;
  const size_t close = name.size() - 1;
  size_t first_digit = close;
  while (first_digit > 0 && name[first_digit - 1] >= '0' && name[first_digit - 1] <= '9') first_digit--;
  if (first_digit == 0 || name[first_digit - 1] != '[') return std::nullopt;
  const std::string_view digits = name.substr(first_digit, close - first_digit);
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  // An empty subscript names the first element.
  unsigned index = 0;
  if (!digits.empty() && std::from_chars(digits.data(), digits.data() + digits.size(), index).ec != std::errc{})
    return std::nullopt;
  return resource_subscript{name.substr(0, first_digit - 1), index};
}

}  // namespace brelind
