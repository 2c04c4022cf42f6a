/*
 * Looks up environment variables, either afresh or through a cache that keeps the first answer
 * until exit, and turns their text into booleans, integers and flag sets. The boolean, integer and
 * flag getters read afresh and hand the text to a parser, which can also be called on text from
 * elsewhere. The cache is shared by all threads under one mutex.
 */
#include "util/os/env_options.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "util/containers/hash_table.h"
#include "util/debug/log.h"
#include "util/memory/tree_alloc.h"
#include "util/threads/simple_mutex.h"

namespace brelind {
namespace {

constexpr std::string_view every_flag = "all";

class environment_cache {
 public:
  // The first lookup of a name stores copies of name and value, so later changes to that variable
  // go unseen and the caller's string need not live on. After release the environment is read
  // directly.
  const char* get(const char* name) {
    std::lock_guard guard(mutex_);
    if (released_) return os_getenv(name);
    if (!values_) {
      values_ = tree_new<table>(nullptr);
      std::atexit([] { instance.release(); });
    }
    if (const table::entry* known = values_->search(name)) return known->data;
    return values_->insert(allocated_or_throw(tree_strdup(values_, name)), tree_strdup(values_, os_getenv(name))).data;
  }

  // Constant-initialised and never destroyed, so later exit handlers and other threads can still ask.
  static environment_cache instance;

 private:
  using table = hash_table<const char*, const char*>;

  // The strings go with the table, so pointers that `get` returned from it must not be used
  // afterwards.
  void release() {
    std::lock_guard guard(mutex_);
    tree_free(std::exchange(values_, nullptr));
    released_ = true;
  }

  simple_mutex mutex_;
  table* values_ = nullptr;  // the tree parent of its keys and values
  bool released_ = false;
};

constinit environment_cache environment_cache::instance;

// Compares whole words: in "nosse,avx" the word "sse" is not found.
bool has_word(std::string_view text, std::string_view word, bool (*is_separator)(char)) {
  while (!text.empty()) {
    const auto length = size_t(std::ranges::find_if(text, is_separator) - text.begin());
    if (text.substr(0, length) == word) return true;
    // Drops the word and its separator; the last word may have none after it, hence the limit.
    text.remove_prefix(std::min(length + 1, text.size()));
  }
  return false;
}

void print_flags_help(const char* option_name, std::span<const debug_flag_entry> table) {
  constexpr int value_digits = 16;
  int name_width = 0;
  for (const debug_flag_entry& row : table) name_width = std::max(name_width, int(std::strlen(row.name)));

  debug_printf("%s: help for %s:\n", "debug_parse_flags_option", option_name);
  for (const debug_flag_entry& row : table)
    debug_printf("| %*s [0x%0*" PRIx64 "]%s%s\n", name_width, row.name, value_digits, row.value,
                 row.description ? " " : "", row.description ? row.description : "");
}

// strtoll with automatic base, plus the binary prefix that the C library may not know.
int64_t parse_integer(const char* text, int64_t fallback) {
  const char* sign = text + std::strspn(text, " \t\n\v\f\r");
  const char* digits = sign + (*sign == '-' || *sign == '+');
  // A binary digit must follow the prefix; otherwise strtoll below takes the text and reads the
  // leading 0. "-0b101" gives -5.
  if (strncasecmp(digits, "0b", 2) == 0 && (digits[2] == '0' || digits[2] == '1')) {
    // strtoull returns its largest value on overflow, so overlong input also ends in the clamp
    // below.
    const uint64_t magnitude = std::strtoull(digits + 2, nullptr, 2);
    if (magnitude > INT64_MAX) return *sign == '-' ? INT64_MIN : INT64_MAX;
    return *sign == '-' ? -int64_t(magnitude) : int64_t(magnitude);
  }
  char* end;
  const int64_t value = std::strtoll(text, &end, 0);
  // Trailing text is ignored, so "12abc" gives 12; the fallback is for text without a leading
  // number.
  return end == text ? fallback : value;
}

}  // namespace

const char* os_getenv(const char* name) { return std::getenv(name); }

const char* util_getenv_cached(const char* name) {
  try {
    return environment_cache::instance.get(name);
  } catch (const std::bad_alloc&) {
    // Running out of memory looks to the caller like an unset variable.
    return nullptr;
  }
}

const char* debug_get_option(const char* name, const char* fallback) {
  const char* value = os_getenv(name);
  return value ? value : fallback;
}

const char* debug_get_option_cached(const char* name, const char* fallback) {
  const char* value = util_getenv_cached(name);
  return value ? value : fallback;
}

void report_invalid_env_value(const char* variable, const char* value) {
  print_message(message_stream::standard_error, "error: invalid value for %s: %s\n", variable, value);
}

// Case is ignored. Null and unrecognised words both give the fallback.
bool parse_bool_option_string(const char* text, bool fallback) {
  const auto is_one_of = [text](std::initializer_list<const char*> words) {
    return text && std::ranges::any_of(words, [text](const char* word) { return strcasecmp(text, word) == 0; });
  };
  if (is_one_of({"0", "n", "no", "f", "false"})) return false;
  return is_one_of({"1", "y", "yes", "t", "true"}) || fallback;
}

bool debug_get_bool_option(const char* name, bool fallback) {
  return parse_bool_option_string(os_getenv(name), fallback);
}

int64_t debug_get_int_option(const char* name, int64_t fallback) {
  const char* text = os_getenv(name);
  return text ? parse_integer(text, fallback) : fallback;
}

// Null and "help" give the fallback, but other text that names no row gives 0. "all" counts only
// as the entire text here.
uint64_t debug_parse_flags_option(const char* option_name, const char* text, std::span<const debug_flag_entry> table,
                                  uint64_t fallback) {
  if (!text) return fallback;
  if (std::strcmp(text, "help") == 0) {
    print_flags_help(option_name, table);
    return fallback;
  }
  // Anything but letters, digits and underscores separates, so "a-b" is two words.
  const auto is_separator = [](char c) { return c != '_' && !std::isalnum(static_cast<unsigned char>(c)); };
  uint64_t flags = 0;
  for (const debug_flag_entry& row : table)
    if (text == every_flag || has_word(text, row.name, is_separator)) flags |= row.value;
  return flags;
}

uint64_t debug_get_flags_option(const char* name, std::span<const debug_flag_entry> table, uint64_t fallback) {
  return debug_parse_flags_option(name, os_getenv(name), table, fallback);
}

// Unlike in debug_parse_flags_option, "all" may be one word among others, and just commas, spaces
// and newlines separate, so a name may contain a hyphen. Null gives 0.
uint64_t util_parse_flag_list(const char* text, std::span<const debug_flag_entry> table) {
  if (!text) return 0;
  const auto is_separator = [](char c) { return c == ',' || c == ' ' || c == '\n'; };
  const bool everything = has_word(text, every_flag, is_separator);
  uint64_t flags = 0;
  for (const debug_flag_entry& row : table)
    if (everything || has_word(text, row.name, is_separator)) flags |= row.value;
  return flags;
}

}  // namespace brelind
