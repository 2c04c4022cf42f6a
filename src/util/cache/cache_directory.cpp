/*
 * Turns environment variables and the user's home into a cache directory, creates it, and keeps a
 * marker file whose modification time tells how recently a default directory was used.
 * open_cache_directory resolves the path, makes the directories and refreshes the marker;
 * delete_stale_multi_file_cache reads that time to decide on removal. Both do nothing when the
 * cache is disabled, and both leave the marker alone when the user chose the directory.
 */
#include "util/cache/cache_directory.h"

#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "util/debug/log.h"
#include "util/os/env_options.h"
#include "util/os/os_file.h"
#include "util/os/os_process.h"

namespace brelind {
namespace {

constexpr uint64_t kibibyte = 1 << 10, mebibyte = 1 << 20, gibibyte = 1 << 30;

constexpr time_t day = 24 * 60 * 60;
constexpr time_t marker_refresh_age = day;
// Counted from the marker, which may lag the last use by up to marker_refresh_age.
constexpr time_t stale_age = 7 * day;

struct renamed_variable {
  const char* name;
  const char* old_name;

  bool is_set() const { return os_getenv(name) || os_getenv(old_name); }

  const char* get() const {
    if (const char* value = os_getenv(name)) return value;
    const char* value = os_getenv(old_name);
    if (value)
      print_message(message_stream::standard_error, "*** %s is deprecated; use %s instead ***\n", old_name, name);
    return value;
  }
};

constexpr renamed_variable directory_variable{"VORL_SHADER_CACHE_DIR", "VORL_GLSL_CACHE_DIR"};
constexpr renamed_variable disable_variable{"VORL_SHADER_CACHE_DISABLE", "VORL_GLSL_CACHE_DISABLE"};
constexpr renamed_variable size_variable{"VORL_SHADER_CACHE_MAX_SIZE", "VORL_GLSL_CACHE_MAX_SIZE"};

bool cache_enabled() {
  // Without its optimisation of inputs and outputs, the linker makes programs that other runs must not find.
  return !process_is_privileged() && !parse_bool_option_string(disable_variable.get(), false) &&
         !debug_get_bool_option("VORL_GLSL_DISABLE_IO_OPT", false);
}

std::optional<std::string> home_directory() {
  if (const char* home = os_getenv("HOME")) return home;

  constexpr long min_buffer_size = 512;
  // sysconf gives -1 where there is no fixed limit, which would otherwise become a huge size. The
  // loop below doubles the buffer for as long as ERANGE reports it too small.
  std::string buffer(size_t(std::max(sysconf(_SC_GETPW_R_SIZE_MAX), min_buffer_size)), '\0');
  passwd user, *found = nullptr;
  while (getpwuid_r(getuid(), &user, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
  // pw_dir points into buffer, so it is copied before the buffer goes.
  return found ? std::optional<std::string>(user.pw_dir) : std::nullopt;
}

std::optional<std::string> base_directory() {
  // A process can have been given privileges without its identity changing; the secure lookup knows.
  if (secure_getenv(directory_variable.name) || secure_getenv(directory_variable.old_name))
    return directory_variable.get();
  if (const char* base = secure_getenv("XDG_CACHE_HOME")) return base;
  const std::optional home = home_directory();
  return home ? std::optional(*home + "/.cache") : std::nullopt;
}

// With the base /home/u/.cache, the database layout gives /home/u/.cache/vorl_shader_cache_db.
// Only the single-file layout uses the identity, so the others may be given an empty one.
std::optional<std::string> layout_directory(cache_layout layout, const cache_identity& identity) {
  std::optional path = base_directory();
  if (!path) return std::nullopt;
  path->append("/vorl_shader_cache");
  if (layout == cache_layout::database) path->append("_db");
  if (layout == cache_layout::single_file)
    path->append("_sf/").append(identity.driver_id).append("/").append(identity.gpu_name);
  return path;
}

bool make_directory(const char* path) {
  struct stat status;
  if (stat(path, &status) == 0) {
    if (S_ISDIR(status.st_mode)) return true;
    print_message(message_stream::standard_error, "Cannot use %s for shader cache (not a directory)---disabling.\n",
                  path);
    return false;
  }
  // Another process may create the directory after the stat above, so EEXIST counts as success.
  if (mkdir(path, S_IRWXU) == 0 || errno == EEXIST) return true;
  print_message(message_stream::standard_error, "Failed to create %s for shader cache (%s)---disabling.\n", path,
                std::strerror(errno));
  return false;
}

std::string marker_path(const std::string& directory) { return directory + "/marker"; }

std::optional<time_t> marker_age(const std::string& directory) {
  struct stat status;
  if (stat(marker_path(directory).c_str(), &status) != 0) return std::nullopt;
  return std::time(nullptr) - status.st_mtime;
}

// A new marker is fresh already; an existing one gets the current time only once it is more than a
// day old, so other openings merely stat it.
void touch_marker(const std::string& directory) {
  const std::optional age = marker_age(directory);
  if (!age)
    open_cache_file(marker_path(directory), O_WRONLY | O_CREAT);
  else if (*age > marker_refresh_age)
    utimensat(AT_FDCWD, marker_path(directory).c_str(), nullptr, 0);
}

// Never follows a symbolic link.
void remove_tree(const std::string& path) {
  constexpr int max_open_directories = 4;
  const auto remove_entry = [](const char* entry, const struct stat*, int, FTW*) {
    std::remove(entry);
    return 0;
  };
  // FTW_DEPTH visits a directory after its contents, since only an empty one can be removed.
  nftw(path.c_str(), remove_entry, max_open_directories, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

cache_layout chosen_cache_layout() {
  if (debug_get_bool_option("VORL_DISK_CACHE_SINGLE_FILE", false)) return cache_layout::single_file;
  return debug_get_bool_option("VORL_DISK_CACHE_MULTI_FILE", false) ? cache_layout::multi_file : cache_layout::database;
}

uint64_t cache_size_limit() {
  const char* text = size_variable.get();
  if (!text) return gibibyte;
  // Digits and nothing before them: no blank, no sign.
  const std::string_view digits(text);
  uint64_t count = 0;
  const auto [suffix, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // from_chars leaves count at zero on overflow, which the next line would take for a missing
  // size.
  if (error == std::errc::result_out_of_range) count = UINT64_MAX;
  if (error == std::errc::invalid_argument || count == 0) return gibibyte;
  // suffix may stand at the terminating null, which like any other character means gibibytes:
  // "512M" is 512 * 1048576 = 536870912 bytes, "2" is 2 GiB.
  const uint64_t unit = *suffix == 'K' || *suffix == 'k'   ? kibibyte
                        : *suffix == 'M' || *suffix == 'm' ? mebibyte
                                                           : gibibyte;
  // Clamped before multiplying, so the product cannot wrap: in gibibytes the count stops at 2^34 -
  // 1 = 17179869183.
  return std::min(count, UINT64_MAX / unit) * unit;
}

std::optional<std::string> open_cache_directory(cache_layout layout, const cache_identity& identity) {
  std::optional path = cache_enabled() ? layout_directory(layout, identity) : std::nullopt;
  if (!path || !make_cache_directories(*path)) return std::nullopt;
  // A directory the user chose is not deleted as stale, so it needs no marker.
  if (!directory_variable.is_set()) touch_marker(*path);
  return path;
}

void delete_stale_multi_file_cache() {
  if (directory_variable.is_set() || !cache_enabled()) return;
  const std::optional path = layout_directory(cache_layout::multi_file, {});
  // A missing marker counts as age zero, so a directory without one is kept.
  if (path && marker_age(*path).value_or(0) >= stale_age) remove_tree(*path);
}

unique_fd open_cache_file(const std::string& path, int flags) {
  unique_fd file = os_open_regular(path.c_str(), flags);
  // Tried once more only. cache_index::open reads errno after an empty result, so a step added
  // before the return must preserve it.
  if (!file && errno == ENXIO && (flags & O_CREAT) && unlink(path.c_str()) == 0)
    file = os_open_regular(path.c_str(), flags);
  return file;
}

// Works from the top down: "/a/b" gives "/a", then "/a/b" once find returns npos. Searching from
// position 1 skips the leading slash, so an absolute path does not begin with an empty name.
bool make_cache_directories(const std::string& path) {
  for (size_t end = 0; end != path.npos;) {
    end = path.find('/', end + 1);
    if (!make_directory(path.substr(0, end).c_str())) return false;
  }
  return true;
}

}  // namespace brelind
