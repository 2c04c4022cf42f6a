/*
 * Formats messages and sends them out by two routes. Tagged messages meet in util_log_message_v,
 * which writes to the sinks that open_sinks chose on first use; the debug_log functions join that
 * route after passing debug_log_enabled. print_message and debug_vprintf ignore that state and
 * write straight to a standard stream.
 */
#include "util/debug/log.h"

#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "util/enum_flags.h"
#include "util/os/env_options.h"
#include "util/os/os_process.h"

namespace brelind {
namespace {

// The longest debug message, terminator included.
constexpr size_t debug_buffer_size = 4096;

enum sink : uint64_t {
  sink_null = 0x1,
  sink_file = 0x2,
  sink_syslog = 0x4,
  sink_android = 0x8,
  sink_windbg = 0x10,
  // Covers the bits that name a sink. option_wait lies outside, so "wait" alone still gets the
  // default sink.
  any_sink = 0xFF,
  option_wait = 0x100,
};

// Only the file and syslog sinks write anything on this platform.
constexpr debug_flag_entry sink_names[] = {{"null", sink_null},       {"file", sink_file},     {"syslog", sink_syslog},
                                           {"android", sink_android}, {"windbg", sink_windbg}, {"wait", option_wait}};

struct severity_info {
  const char* name;
  int syslog_priority;
};

// In the order of log_severity, whose value is the index.
constexpr severity_info severities[] = {
    {"error", LOG_ERR}, {"warning", LOG_WARNING}, {"info", LOG_INFO}, {"debug", LOG_DEBUG}};

struct log_state {
  uint64_t sinks;
  FILE* stream = stderr;  // never closed
};

log_state open_sinks() {
  log_state state{util_parse_flag_list(os_getenv("VORL_LOG"), sink_names)};
  // "null" counts as a sink, so naming it keeps this default away; a file opened below is still
  // written to.
  if (!(state.sinks & any_sink)) state.sinks |= sink_file;

  // The variable comes from whoever starts the process, and opening the path empties the file, so
  // a privileged process must not follow it.
  const char* path = process_is_privileged() ? nullptr : os_getenv("VORL_LOG_FILE");
  if (FILE* file = path ? std::fopen(path, "we") : nullptr) {
    state.stream = file;
    state.sinks |= sink_file;
  }
  // openlog may keep the pointer instead of copying the name, so the name has to outlive this
  // call.
  if (state.sinks & sink_syslog) openlog(process_name_cached(), LOG_PID | LOG_NDELAY, LOG_USER);
  return state;
}

const log_state& current_log() {
  static const log_state state = open_sinks();
  return state;
}

// A formatted message. It cannot throw, because running out of memory is among the things that get logged.
class message_text {
 public:
  // The first pass fills the short buffer and yields the full length. It also uses up `args`, so a
  // longer text is formatted again from the copy. 1023 characters still fit the short buffer; 1024
  // need the heap.
  [[gnu::format(printf, 2, 0)]] message_text(const char* format, va_list args) {
    va_list second_pass;
    va_copy(second_pass, args);
    const int length = std::vsnprintf(short_text_, sizeof short_text_, format, args);
    if (length < 0) {
      std::strcpy(short_text_, "invalid message format");
      length_ = std::strlen(short_text_);
    } else if (const size_t size = size_t(length) + 1; size > sizeof short_text_) {
      // Marks the short text as cut before trying to allocate, so it is ready to serve if the
      // allocation fails. The mark's size includes its terminator.
      std::memcpy(std::end(short_text_) - sizeof cut_mark, cut_mark, sizeof cut_mark);
      length_ = sizeof short_text_ - 1;
      long_text_.reset(new (std::nothrow) char[size]);
      if (long_text_) {
        std::vsnprintf(long_text_.get(), size, format, second_pass);
        length_ = size_t(length);
      }
    } else {
      length_ = size_t(length);
    }
    va_end(second_pass);
  }

  const char* c_str() const { return long_text_ ? long_text_.get() : short_text_; }
  // The whole text, with any NUL that a "%c" put in it.
  std::string_view view() const { return {c_str(), length_}; }

 private:
  static constexpr char cut_mark[] = "...";

  char short_text_[1024];
  std::unique_ptr<char[]> long_text_;
  size_t length_ = 0;
};

// Flushes the other stream first, which keeps the order of the two when they go to the same place.
void write_message(message_stream stream, std::string_view text) {
  FILE* const target = stream == message_stream::standard_output ? stdout : stderr;
  std::fflush(target == stdout ? stderr : stdout);
  std::fwrite(text.data(), 1, text.size(), target);
  std::fflush(target);
}

}  // namespace

void log_level(log_severity severity, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  util_log_message_v(severity, tag, format, args);
  va_end(args);
}

void util_log_message_v(log_severity severity, const char* tag, const char* format, va_list args) {
  const log_state& log = current_log();
  const severity_info& level = severities[to_underlying(severity)];
  const message_text message(format, args);

  if (log.sinks & sink_file) {
    // Adds a newline only where the message has none, so that a message ending in one leaves no
    // blank line.
    const char* newline = std::string_view(message.c_str()).ends_with('\n') ? "" : "\n";
    std::fprintf(log.stream, "%s: %s: %s%s", tag, level.name, message.c_str(), newline);
    std::fflush(log.stream);
  }
  if (log.sinks & sink_syslog) syslog(level.syslog_priority, "%s: %s", tag, message.c_str());
}

FILE* log_get_file() { return current_log().stream; }

// The setting is read once. "silent" counts anywhere in the value, and an unset variable means
// off.
bool debug_log_enabled() {
  static const bool enabled = [] {
    const char* setting = os_getenv("VORL_DEBUG");
    return setting && !std::strstr(setting, "silent");
  }();
  return enabled;
}

void debug_log_output(log_severity severity, const char* text) {
  // The text goes through "%s" because a percent sign in it must not be read as a conversion.
  if (debug_log_enabled()) log_level(severity, log_default_tag, "%s", text);
}

void debug_log_string(const char* text) { debug_log_output(log_severity::info, text); }

void debug_log_printf(const char* format, ...) {
  // Checked here as well as in debug_log_output, to skip the formatting when nothing would be
  // written.
  if (!debug_log_enabled()) return;
  char text[debug_buffer_size] = "";
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  debug_log_string(text);
}

void debug_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  debug_vprintf(format, args);
  va_end(args);
}

void debug_vprintf(const char* format, va_list args) {
  char text[debug_buffer_size] = "";
  const int length = std::vsnprintf(text, sizeof text, format, args);
  // vsnprintf returns the length of the uncut text, or a negative number on failure: 5000 becomes
  // 4095 and -1 becomes 0.
  write_message(message_stream::standard_error, {text, std::min(size_t(std::max(length, 0)), sizeof text - 1)});
}

void print_message(message_stream stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const message_text message(format, args);
  va_end(args);
  write_message(stream, message.view());
}

}  // namespace brelind
