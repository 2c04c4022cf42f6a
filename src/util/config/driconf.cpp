/*
 * Builds option caches in two stages and answers queries on them. The first stage takes each table
 * row's default, or a legal value from the environment. The second copies that cache and lets each
 * configuration file, from the system's to the user's, write over it for one target. Queries look
 * up by name and convert the stored number or string without checking the option's type.
 */
#include "util/config/driconf.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "util/config/config_file.h"
#include "util/config/diagnostics.h"
#include "util/config/option_value.h"
#include "util/debug/log.h"
#include "util/os/env_options.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

// The environment value must both parse and lie in the row's range. A string always passes the
// second test: its number is 0 and a row made by driconf_string has equal range ends.
driconf_option_value initial_value(const driconf_option_description& row) {
  if (const char* text = os_getenv(row.name)) {
    const std::optional value = driconf_parse_value(row.type, text);
    if (value && row.range.allows(value->number)) {
      driconf_attention("default value of option %s overridden by environment.", row.name);
      return *value;
    }
    print_message(message_stream::standard_error, "illegal environment value for %s: \"%s\".  Ignoring.\n", row.name,
                  text);
  }
  return {row.default_number, row.default_string};
}

// The filter for scandir. The strict comparison leaves out a file named just ".conf".
int has_config_name(const dirent* entry) {
  constexpr std::string_view suffix = ".conf";
  const std::string_view name = entry->d_name;
  return name.size() > suffix.size() && name.ends_with(suffix);
}

bool is_file_or_link(const dirent& entry, const std::string& path) {
  // Some file systems do not report the type, and only then is stat needed. A link is accepted
  // without a look at its target; stat, in contrast, follows links.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG || entry.d_type == DT_LNK;
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::vector<std::string> config_files_in(const std::string& directory) {
  dirent** found = nullptr;
  // The sorting matters: files are applied in this order, so with "00-a.conf" and "10-b.conf" the
  // second wins.
  const int count = scandir(directory.c_str(), &found, has_config_name, alphasort);
  // A directory that cannot be read counts as one without files.
  if (count < 0) return {};
  const std::span entries(found, size_t(count));
  // scandir allocates each entry and the array separately, so both are freed, also when building a
  // path throws.
  const scope_exit free_entries([&] {
    for (dirent* entry : entries) std::free(entry);
    std::free(found);
  });

  std::vector<std::string> paths;
  for (const dirent* entry : entries)
    if (std::string path = directory + '/' + entry->d_name; is_file_or_link(*entry, path)) paths.push_back(path);
  return paths;
}

// Later files override earlier ones.
std::vector<std::string> config_files() {
  const char* chosen = os_getenv("DRIRC_CONFIGDIR");
  // A chosen directory replaces the system directory and /etc/drirc as well, while the file in the
  // home directory is read in either case.
  std::vector paths = config_files_in(chosen ? chosen : "/usr/share/drirc.d");
  if (!chosen) paths.push_back("/etc/drirc");
  if (const char* home = os_getenv("HOME")) paths.push_back(std::string(home) + "/.drirc");
  return paths;
}

// Does not look at the type: a string option has the number 0 here unless its row says otherwise.
double query_number(const driconf_option_cache& cache, std::string_view name) {
  const auto* option = cache.options.search(name);
  return option ? option->data.value.number : 0;
}

}  // namespace

driconf_option_cache driconf_parse_option_info(std::span<const driconf_option_description> rows,
                                               std::span<const driconf_option_description> driver_rows) {
  // Section rows are left out because they have no name to serve as a key. The driver's table
  // comes second so that its rows replace common ones.
  driconf_option_cache cache;
  for (const std::span table : {rows, driver_rows})
    for (const driconf_option_description& row : table)
      if (row.type != driconf_option_type::section) cache.options.insert(row.name, {row.type, initial_value(row)});
  return cache;
}

driconf_option_cache driconf_parse_config_files(const driconf_option_cache& defaults, const driconf_target& target) {
  // Works on a copy, so one set of defaults can serve several targets.
  driconf_option_cache cache = defaults;
  for (const std::string& path : config_files()) driconf_apply_file(cache, target, path.c_str());
  return cache;
}

bool driconf_check_option(const driconf_option_cache& cache, std::string_view name, driconf_option_type type) {
  const auto* option = cache.options.search(name);
  return option && option->data.type == type;
}

bool driconf_query_bool(const driconf_option_cache& cache, std::string_view name) {
  return query_number(cache, name) != 0;
}

int32_t driconf_query_int(const driconf_option_cache& cache, std::string_view name) {
  // Exact for integers and enumerations, which a double holds fully. A fraction is cut off, so 2.7
  // gives 2.
  return int32_t(query_number(cache, name));
}

float driconf_query_float(const driconf_option_cache& cache, std::string_view name) {
  return float(query_number(cache, name));
}

// The pointer leads into the cache and is good only while the cache lives and the option is not
// changed.
const char* driconf_query_string(const driconf_option_cache& cache, std::string_view name) {
  const auto* option = cache.options.search(name);
  return option ? option->data.value.string.c_str() : nullptr;
}

}  // namespace brelind
