// Debugging and tuning switches read from the environment. A malformed value silently gives the default; a reader
// that must tell the user of one calls `report_invalid_env_value`.
// To read one once per process: `static const bool dump = debug_get_bool_option("BRELIND_DUMP_CPU", false);`.
#pragma once

#include <cstdint>
#include <span>

namespace brelind {

// Null when the variable is unset.
const char* os_getenv(const char* name);
// The value at the first request for this name, valid until the process ends.
const char* util_getenv_cached(const char* name);

const char* debug_get_option(const char* name, const char* fallback);
const char* debug_get_option_cached(const char* name, const char* fallback);

// Prints "error: invalid value for VARIABLE: VALUE" and a newline to standard error.
void report_invalid_env_value(const char* variable, const char* value);

// 0, n, no, f, false and 1, y, yes, t, true, in any letter case. `text` may be null.
bool parse_bool_option_string(const char* text, bool fallback);
bool debug_get_bool_option(const char* name, bool fallback);

// Decimal, or by its prefix hexadecimal (0x), binary (0b) or octal (0).
int64_t debug_get_int_option(const char* name, int64_t fallback);

struct debug_flag_entry {
  const char* name;
  uint64_t value;
  const char* description;

  // The value may be an integer or any enumeration.
  constexpr debug_flag_entry(const char* name, auto value, const char* description = nullptr)
      : name(name), value(uint64_t(value)), description(description) {}
};

// The union of the rows named in `text`, in which anything but letters, digits and underscores separates names.
// "all" selects every row; "help" prints the table and, like a null text, gives the fallback.
uint64_t debug_parse_flags_option(const char* option_name, const char* text, std::span<const debug_flag_entry> table,
                                  uint64_t fallback);
uint64_t debug_get_flags_option(const char* name, std::span<const debug_flag_entry> table, uint64_t fallback);

// The same for a list separated by commas, blanks or newlines, any item of which may be "all". `text` may be null.
uint64_t util_parse_flag_list(const char* text, std::span<const debug_flag_entry> table);

}  // namespace brelind
