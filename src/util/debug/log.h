// How the library tells a human something: the tagged log, whose sinks VORL_LOG and VORL_LOG_FILE choose once per
// process; debug messages that only appear with VORL_DEBUG; and plain printing of a message as it stands to standard
// error or standard output. Safe on any thread.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace brelind {

enum class log_severity { error, warning, info, debug };

inline constexpr char log_default_tag[] = "Vorl";

// Writes the line "tag: severity: message" to every sink.
[[gnu::format(printf, 3, 4)]] void log_level(log_severity severity, const char* tag, const char* format, ...);
[[gnu::format(printf, 3, 0)]] void util_log_message_v(log_severity severity, const char* tag, const char* format,
                                                      va_list args);

// The stream of the file sink, for long texts such as shader sources.
FILE* log_get_file();

// Whether VORL_DEBUG is set and does not say "silent". The three functions after it log only then.
bool debug_log_enabled();
void debug_log_output(log_severity severity, const char* text);
void debug_log_string(const char* text);
[[gnu::format(printf, 1, 2)]] void debug_log_printf(const char* format, ...);

enum class message_stream { standard_error, standard_output };

// The message exactly as formatted, with no tag, level or newline added, whatever VORL_LOG and VORL_LOG_FILE say.
[[gnu::format(printf, 2, 3)]] void print_message(message_stream stream, const char* format, ...);

// Unconditional, to standard error, with no newline added, and cut at 4095 characters.
[[gnu::format(printf, 1, 2)]] void debug_printf(const char* format, ...);
[[gnu::format(printf, 1, 0)]] void debug_vprintf(const char* format, va_list args);

}  // namespace brelind
