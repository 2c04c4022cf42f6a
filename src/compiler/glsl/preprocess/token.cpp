/*
 * Appends formatted messages to the run's log, makes integer tokens and counts the work done; an
 * error sets a flag and returns, while passing the work limit throws.
 */
#include "compiler/glsl/preprocess/token.h"

#include <cstdarg>

#include "compiler/glsl/preprocess/grammar.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// 33,554,432 units, summed over the whole run.
constexpr size_t work_limit = size_t{1} << 25;

void report(std::string& log, const pp_location& at, const char* severity, const char* format, va_list arguments) {
  log += string_printf("%u:%u(%u): preprocessor %s: ", at.source, at.line, at.column, severity);
  log += string_vprintf(format, arguments);
  log += '\n';
}

}  // namespace

void pp_run::error(const pp_location& location, const char* format, ...) {
  result.error = true;
  va_list arguments;
  va_start(arguments, format);
  report(result.info_log, location, "error", format, arguments);
  va_end(arguments);
}

void pp_run::warning(const pp_location& location, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  report(result.info_log, location, "warning", format, arguments);
  va_end(arguments);
}

pp_token pp_run::integer_token(int64_t value, const pp_location& location) {
  // The literal has static storage, so the text of a 1 takes no space in the run; other values
  // need keep().
  const std::string_view text = value == 1 ? std::string_view("1") : keep(std::to_string(value));
  return {.type = PP_INTEGER, .location = location, .text = text};
}

void pp_run::spend(size_t amount, const pp_location& location) {
  spent_ += amount;
  // A total equal to the limit still passes.
  if (spent_ > work_limit) throw pp_limit_exceeded{location, "memory exhausted"};
}

}  // namespace brelind
