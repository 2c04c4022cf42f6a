// The rows of the constant tables in which components declare their driconf options.
#pragma once

#include <cstdint>
#include <span>

namespace brelind {

enum class driconf_option_type { boolean, enumeration, integer, floating, string, section };

// Both ends are included. Equal ends mean that every value is allowed.
struct driconf_range {
  double start = 0;
  double end = 0;

  constexpr bool allows(double value) const { return start == end || (start <= value && value <= end); }
};

struct driconf_enum_description {
  int32_t value;
  const char* text;
};

// Made with the functions below. The texts only document the option.
struct driconf_option_description {
  const char* description;
  const char* name;
  driconf_option_type type;
  double default_number = 0;  // exact for every boolean, integer and float
  driconf_range range = {};
  const char* default_string = "";
  std::span<const driconf_enum_description> enumerators = {};
};

// A heading, which defines no option.
constexpr driconf_option_description driconf_section(const char* title) {
  return {title, nullptr, driconf_option_type::section};
}

constexpr driconf_option_description driconf_bool(const char* name, bool value, const char* description) {
  return {description, name, driconf_option_type::boolean, double(value)};
}

constexpr driconf_option_description driconf_int(const char* name, int32_t value, driconf_range range,
                                                 const char* description) {
  return {description, name, driconf_option_type::integer, double(value), range};
}

constexpr driconf_option_description driconf_enum(const char* name, int32_t value, driconf_range range,
                                                  const char* description,
                                                  std::span<const driconf_enum_description> enumerators = {}) {
  return {description, name, driconf_option_type::enumeration, double(value), range, "", enumerators};
}

constexpr driconf_option_description driconf_float(const char* name, float value, driconf_range range,
                                                   const char* description) {
  // The ends are compared with single-precision values, so they are rounded the same way.
  return {description, name, driconf_option_type::floating, value, {float(range.start), float(range.end)}};
}

constexpr driconf_option_description driconf_string(const char* name, const char* value, const char* description) {
  return {.description = description, .name = name, .type = driconf_option_type::string, .default_string = value};
}

}  // namespace brelind
