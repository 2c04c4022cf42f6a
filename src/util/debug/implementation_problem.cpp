/*
 * Formats a problem, adds the version and the tracker, and prints it to standard error, for the
 * first 50 calls of the process.
 */
#include "util/debug/implementation_problem.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "util/debug/log.h"
#include "util/text/string_format.h"
#include "util/version.h"

namespace brelind {

void report_implementation_problem(const char* format, ...) {
  constexpr unsigned max_reports = 50;
  static std::atomic<uint64_t> reports;
  // The old count is compared, so 0 to 49 pass. The increment is atomic: threads racing here
  // cannot share a number.
  if (reports++ >= max_reports) return;

  va_list args;
  va_start(args, format);
  // The problem's own text is cut where the line's buffer ends.
  constexpr size_t longest_text = 4095;
  std::string text = string_vprintf(format, args);
  va_end(args);
  if (text.size() > longest_text) text.resize(longest_text);
  print_message(message_stream::standard_error,
                "Vorl " BRELIND_VERSION " implementation error: %s\nPlease report it at %s\n", text.c_str(),
                BRELIND_ISSUE_TRACKER);
}

}  // namespace brelind
