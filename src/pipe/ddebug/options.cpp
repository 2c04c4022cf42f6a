// The grammar of BRELIND_DDEBUG: "[<timeout in ms>] [(always|apitrace <call#)] [flush] [transfers] [verbose]",
// words separated by white space, in any order.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "pipe/ddebug/ddebug_objects.h"

namespace brelind {
namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)); }

// Whether the text at `cursor` is the keyword, as a whole word; if so the cursor moves past it and one blank.
bool take_keyword(const char*& cursor, std::string_view keyword) {
  if (std::string_view(cursor).substr(0, keyword.size()) != keyword) return false;
  const char after = cursor[keyword.size()];
  if (after && !is_space(after)) return false;
  cursor += keyword.size() + (after ? 1 : 0);
  return true;
}

// An unsigned number in any base, ending at a blank or the end; a minus sign negates it modulo 2^32.
bool take_number(const char*& cursor, uint32_t& value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(cursor, &end, 0);
  if (end == cursor || (*end && !is_space(*end))) return false;
  // strtoull takes the blanks and the sign before the digits; a text of them alone takes no digit.
  const char* digit = cursor;
  while (is_space(*digit) || *digit == '+' || *digit == '-') ++digit;
  if (!std::isdigit(static_cast<unsigned char>(*digit))) return false;
  value = uint32_t(parsed);
  cursor = end;
  return true;
}

}  // namespace

std::variant<ddebug_options, std::string> ddebug_parse_options(const char* text) {
  ddebug_options options;
  const char* cursor = text;
  for (;;) {
    while (is_space(*cursor)) ++cursor;
    if (!*cursor) return options;
    if (take_keyword(cursor, "always")) {
      if (options.dump_mode == ddebug_dump_mode::apitrace) return "ddebug: both 'always' and 'apitrace' specified";
      options.dump_mode = ddebug_dump_mode::always;
    } else if (take_keyword(cursor, "flush")) {
      options.flush_always = true;
    } else if (take_keyword(cursor, "transfers")) {
      options.transfers = true;
    } else if (take_keyword(cursor, "verbose")) {
      options.verbose = true;
    } else if (take_keyword(cursor, "apitrace")) {
      if (options.dump_mode != ddebug_dump_mode::hangs)
        return "ddebug: 'apitrace' can only appear once and not mixed with 'always'";
      if (!take_number(cursor, options.apitrace_dump_call)) return "ddebug: expected call number after 'apitrace'";
      options.dump_mode = ddebug_dump_mode::apitrace;
    } else if (!take_number(cursor, options.timeout_ms)) {
      return "ddebug: bad options: " + std::string(cursor);
    }
  }
}

void ddebug_print_help(FILE* stream) {
  static constexpr const char* lines[] = {
      "Brelind driver debugger",
      "",
      "Usage:",
      "",
      "  BRELIND_DDEBUG=\"[<timeout in ms>] [(always|apitrace <call#)] [flush] [transfers] [verbose]\"",
      "  BRELIND_DDEBUG_SKIP=[count]",
      "",
      "Dump context and driver information of draw calls into",
      "$HOME/ddebug_dumps/. By default, watch for GPU hangs and only dump information",
      "about draw calls related to the hang.",
      "",
      "<timeout in ms>",
      "  Change the default timeout for GPU hang detection (default=1000ms).",
      "  Setting this to 0 will disable GPU hang detection entirely.",
      "",
      "always",
      "  Dump information about all draw calls.",
      "",
      "transfers",
      "  Also dump and do hang detection on transfers.",
      "",
      "apitrace <call#>",
      "  Dump information about the draw call corresponding to the given",
      "  apitrace call number and exit.",
      "",
      "flush",
      "  Flush after every draw call.",
      "",
      "verbose",
      "  Write additional information to stderr.",
      "",
      "BRELIND_DDEBUG_SKIP=count",
      "  Skip dumping on the first count draw calls (only relevant with 'always').",
      "",
  };
  for (const char* line : lines) std::fprintf(stream, "%s\n", line);
}

void ddebug_parse_call_number(std::string_view marker, uint32_t& call_number) {
  if (marker.empty()) return;
  const std::string text(marker);
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno == 0) call_number = uint32_t(value);
}

}  // namespace brelind
