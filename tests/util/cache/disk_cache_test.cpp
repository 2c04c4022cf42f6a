#include "util/cache/disk_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include "support/allocation/allocation_watch.h"
#include "support/main/scoped_environment.h"
#include "support/main/temporary_folder.h"
#include "util/cache/cache_directory.h"
#include "util/cache/database_part.h"
#include "util/cache/database_store.h"
#include "util/numeric/bits.h"
#include "util/os/os_file.h"
#include "util/os/os_time.h"

namespace brelind {
namespace {

namespace fs = std::filesystem;

constexpr char multi_file[] = "VORL_DISK_CACHE_MULTI_FILE";
constexpr char single_file[] = "VORL_DISK_CACHE_SINGLE_FILE";

// Incompressible, and different for each number.
byte_vector data_of(int number, size_t size = 1000) {
  std::mt19937 random(number);
  byte_vector data(size);
  for (uint8_t& byte : data) byte = uint8_t(random());
  return data;
}

disk_cache_key key_of(int number) { return sha1_compute(&number, sizeof number); }

void overwrite(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

class disk_cache_test : public testing::Test {
 protected:
  disk_cache_test() {
    environment.set("VORL_SHADER_CACHE_DIR", folder.path());
    environment.set("VORL_DISK_CACHE_DATABASE_NUM_PARTS", "2");
  }

  static disk_cache_ptr open(const char* driver = "driver") { return disk_cache_create("gpu", driver, 0); }

  static void put(disk_cache& cache, int number, size_t size = 1000) {
    const disk_cache_key related[] = {key_of(-1)};
    disk_cache_put(cache, key_of(number), data_of(number, size), std::span(related).first(number % 2));
    disk_cache_wait_for_idle(cache);
  }
  static bool has(disk_cache& cache, int number) { return disk_cache_get(cache, key_of(number)) == data_of(number); }

  // Everything but the mapped index.
  std::map<fs::path, std::string> stored_files() const {
    std::map<fs::path, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder.path()))
      if (entry.is_regular_file() && entry.path().filename() != "index")
        files[entry.path()] = os_read_file(entry.path().c_str()).value();
    return files;
  }

  // Makes the folder hold these files and nothing else.
  void restore(const std::map<fs::path, std::string>& files) const {
    fs::remove_all(folder.path());
    for (const auto& [path, content] : files) {
      fs::create_directories(path.parent_path());
      overwrite(path, content);
    }
  }

  temporary_folder folder;
  scoped_environment environment;
};

class every_layout : public disk_cache_test, public testing::WithParamInterface<cache_layout> {
 protected:
  every_layout() {
    if (GetParam() != cache_layout::database)
      environment.set(GetParam() == cache_layout::multi_file ? multi_file : single_file, "1");
  }
};

INSTANTIATE_TEST_SUITE_P(, every_layout,
                         testing::Values(cache_layout::multi_file, cache_layout::single_file, cache_layout::database));

TEST_P(every_layout, two_processes_share_their_entries) {
  const pid_t child = fork();
  disk_cache_ptr cache = open();
  // The two ranges overlap, so that both also race for the same keys.
  const int first = child == 0 ? 0 : 20;
  for (int number = first; number < first + 40; ++number)
    disk_cache_put_nocopy(*cache, key_of(number), data_of(number));
  disk_cache_put_key(*cache, key_of(first));
  disk_cache_wait_for_idle(*cache);
  if (child == 0) {
    cache.reset();
    _exit(0);
  }

  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  for (int number = 0; number < 60; ++number) EXPECT_TRUE(has(*cache, number)) << number;
  EXPECT_FALSE(disk_cache_get(*cache, key_of(60)));
  EXPECT_TRUE(disk_cache_has_key(*cache, key_of(0)));
  EXPECT_FALSE(disk_cache_has_key(*cache, key_of(1)));
  EXPECT_FALSE(disk_cache_get(*open("another driver"), key_of(0)));
}

// A cache cleaner or another program may shorten the index at any moment. From then on this process only reads the
// cache, and nothing that it does reaches past the file's end; a cache opened afterwards has its index again.
TEST_P(every_layout, an_index_shortened_by_another_process_costs_only_speed) {
  disk_cache_ptr cache = open();
  put(*cache, 1);
  disk_cache_put_key(*cache, key_of(2));
  ASSERT_TRUE(disk_cache_has_key(*cache, key_of(2)));
  fs::path index;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder.path()))
    if (entry.path().filename() == "index") index = entry.path();
  ASSERT_FALSE(index.empty());

  const pid_t child = fork();
  if (child == 0) _exit(truncate(index.c_str(), 4096) == 0 ? 0 : 1);
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  EXPECT_FALSE(disk_cache_has_key(*cache, key_of(2)));
  disk_cache_put_key(*cache, key_of(3));
  EXPECT_FALSE(disk_cache_has_key(*cache, key_of(3)));
  put(*cache, 4);
  EXPECT_TRUE(has(*cache, 1));
  EXPECT_EQ(fs::file_size(index), 4096u) << "nothing is written to a shortened index";

  ASSERT_EQ(truncate(index.c_str(), 0), 0);
  EXPECT_FALSE(disk_cache_has_key(*cache, key_of(1)));
  cache.reset();
  disk_cache_ptr reopened = open();
  disk_cache_put_key(*reopened, key_of(5));
  EXPECT_TRUE(disk_cache_has_key(*reopened, key_of(5)));
  EXPECT_TRUE(has(*reopened, 1));
}

TEST_P(every_layout, damage_gives_a_miss_or_the_right_data) {
  constexpr size_t size = 16;
  put(*open(), 1, size);
  const std::map sound = stored_files();
  int misses = 0;
  take_largest_allocation();
  for (const auto& [path, content] : sound)
    for (size_t position = 0; position < content.size(); ++position) {
      std::string flipped = content;
      flipped[position] ^= '\x80';
      for (const std::string& damaged : {flipped, content.substr(0, position)}) {
        for (const auto& [each, original] : sound) overwrite(each, each == path ? damaged : original);
        const std::optional data = disk_cache_get(*open(), key_of(1));
        if (data) ASSERT_EQ(*data, data_of(1, size)) << path << " at " << position;
        misses += !data;
      }
    }
  EXPECT_GT(misses, 100);
  if (allocations_are_watched) EXPECT_LT(take_largest_allocation(), 1u << 20);
}

struct child_result {
  int status = -1;
  std::string log;  // what the child wrote to standard error
};

// Runs `body` in a child process, which ends with the status that it returns.
child_result run_in_child(auto body) {
  const temporary_folder logs;
  const std::string log_path = logs.path() + "/stderr";
  const pid_t child = fork();
  if (child == 0) {
    const unique_fd log = os_open(log_path.c_str(), O_WRONLY | O_CREAT);
    dup2(log.get(), STDERR_FILENO);
    _exit(body());
  }
  child_result result;
  waitpid(child, &result.status, 0);
  result.log = os_read_file(log_path.c_str()).value_or("");
  return result;
}

// Many programs exit without destroying what they made. The writes that such a process queued are all there for the
// next one. They are few and small, as a program's last links are, so that the exit's bounded wait covers them also
// on a loaded machine under a sanitiser.
TEST_P(every_layout, a_process_that_exits_without_destroying_its_cache_keeps_its_writes) {
  constexpr int count = 16;
  constexpr size_t size = 16 << 10;
  const pid_t child = fork();
  if (child == 0) {
    disk_cache_ptr cache = open();
    for (int number = 0; number < count; ++number) disk_cache_put(*cache, key_of(number), data_of(number, size));
    (void)cache.release();
    std::exit(0);
  }
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  const disk_cache_ptr cache = open();
  for (int number = 0; number < count; ++number)
    EXPECT_EQ(disk_cache_get(*cache, key_of(number)), data_of(number, size)) << number;
}

// In a child that cannot write the folder: its files are read-only, or the disk is full. Entries come back whole or
// not at all (and from a read-only folder they come back), the puts that cannot be written are dropped without a
// word, and once the folder can be written again the cache works as before.
TEST_P(every_layout, a_full_or_read_only_folder_costs_only_speed) {
  constexpr int stored = 0, tried = 40;
  const auto nobody_may_write = [&] {
    constexpr fs::perms readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    constexpr fs::perms searchable = readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder.path()))
      fs::permissions(entry.path(), entry.is_directory() ? searchable : readable);
    fs::permissions(folder.path(), searchable);
    // Permissions do not bind the superuser, so a superuser's child gives up being one.
    constexpr uid_t nobody = 65534;
    return getuid() != 0 || (setgid(nobody) == 0 && setuid(nobody) == 0);
  };
  const auto disk_is_full = [] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit file_size = {.rlim_cur = 0, .rlim_max = RLIM_INFINITY};
    return setrlimit(RLIMIT_FSIZE, &file_size) == 0;
  };
  for (const auto& [what, restrict, read_only] :
       {std::tuple<const char*, std::function<bool()>, bool>{"read-only", nobody_may_write, true},
        {"full", disk_is_full, false}}) {
    SCOPED_TRACE(what);
    fs::remove_all(folder.path());
    fs::create_directories(folder.path());
    put(*open(), stored);
    const child_result child = run_in_child([&] {
      if (!restrict()) return 2;
      for (int opened = 0; opened < 2; ++opened) {
        const disk_cache_ptr cache = open();
        if (!cache) return 3;
        if (disk_cache_takes_writes(*cache) == read_only) return 6;
        for (int number = 1; number < tried; ++number) put(*cache, number, 1000 + number * 997);
        for (int number = 0; number < tried; ++number)
          if (const std::optional data = disk_cache_get(*cache, key_of(number));
              data && *data != data_of(number, number == stored ? 1000 : 1000 + number * 997))
            return 4;
        if (read_only && !has(*cache, stored)) return 5;
      }
      return 0;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.log, "");
    fs::permissions(folder.path(), fs::perms::owner_all);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder.path()))
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    const disk_cache_ptr cache = open();
    put(*cache, tried);
    EXPECT_TRUE(has(*cache, tried));
    if (const std::optional data = disk_cache_get(*cache, key_of(stored))) EXPECT_EQ(*data, data_of(stored));
  }
}

// A disk with no room for the index leaves the cache off, without a word.
TEST_P(every_layout, a_disk_too_small_for_the_index_leaves_the_cache_off) {
  const child_result child = run_in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    constexpr rlim_t free_space = 452 << 10;
    const rlimit file_size = {.rlim_cur = free_space, .rlim_max = RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &file_size) != 0) return 2;
    for (int opened = 0; opened < 2; ++opened) {
      const disk_cache_ptr cache = open();
      if (!cache) return 3;
      put(*cache, 1);
      if (disk_cache_get(*cache, key_of(1))) return 4;
    }
    return 0;
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.log, "");
}

// Writers that are killed at any moment leave entries that come back whole or not at all, and a cache that works.
TEST_P(every_layout, writers_killed_half_way_cost_only_speed) {
  constexpr int writers = 3, numbers = 400;
  for (const int delay_us : {2000, 20000, 80000}) {
    pid_t children[writers];
    for (int writer = 0; writer < writers; ++writer) {
      children[writer] = fork();
      if (children[writer] == 0) {
        const disk_cache_ptr cache = open();
        for (int number = writer;; number = (number + writers) % numbers)
          disk_cache_put(*cache, key_of(number), data_of(number, 100 + number * 37));
      }
    }
    os_time_sleep(delay_us);
    for (const pid_t child : children) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    const disk_cache_ptr cache = open();
    for (int number = 0; number < numbers; ++number)
      if (const std::optional data = disk_cache_get(*cache, key_of(number)))
        ASSERT_EQ(*data, data_of(number, 100 + number * 37)) << number << " after " << delay_us << " us";
    put(*cache, numbers);
    EXPECT_TRUE(has(*cache, numbers)) << "after " << delay_us << " us";
  }
}

// Runs `body` in a child process that is killed if it takes longer than a blocked open would take to be noticed.
child_result run_bounded(auto body) {
  return run_in_child([&] {
    constexpr unsigned seconds = 10;
    alarm(seconds);
    return body();
  });
}

// A named pipe in place of any file of the cache (an entry, the index, a database file, the temporary file of the
// next write) is not opened, which would wait for ever for its other end: the entry misses, and the next put replaces
// the pipe with the entry.
TEST_P(every_layout, a_named_pipe_in_place_of_a_file_is_passed_over) {
  put(*open(), 1);
  std::map<fs::path, std::string> sound;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder.path()))
    if (entry.is_regular_file()) sound[entry.path()] = os_read_file(entry.path().c_str()).value();
  std::vector<fs::path> pipes;
  for (const auto& [path, content] : sound) pipes.push_back(path);
  if (GetParam() == cache_layout::multi_file) {
    const std::string name = sha1_format_hex(key_of(2));
    pipes.push_back(fs::path(folder.path()) / "vorl_shader_cache" / name.substr(0, 2) / (name.substr(2) + ".tmp"));
  }

  for (const fs::path& pipe : pipes) {
    SCOPED_TRACE(pipe);
    restore(sound);
    fs::create_directories(pipe.parent_path());
    fs::remove(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), S_IRUSR | S_IWUSR), 0);
    const child_result child = run_bounded([&] {
      const disk_cache_ptr cache = open();
      if (const std::optional data = disk_cache_get(*cache, key_of(1)); data && *data != data_of(1)) return 2;
      put(*cache, 1);
      put(*cache, 2);
      return has(*cache, 1) && has(*cache, 2) ? 0 : 3;
    });
    EXPECT_EQ(child.status, 0) << child.log;
  }
}

// Flips a bit in one byte of every 61, from `first` on.
std::string flip_bits_from(size_t first, std::string content) {
  constexpr size_t step = 61;
  for (size_t at = first; at < content.size(); at += step) content[at] ^= '\x10';
  return content;
}

// Damage costs one run: a run that misses an entry puts it again, and the run after finds it. All the stored files
// are damaged at once, by bits flipped all through them or by cutting them to a third; or only the data and not its
// index, so that the damage is found as an entry is read.
TEST_P(every_layout, damaged_entries_are_written_again) {
  constexpr int count = 24;
  // With one part, no other takes the puts of the run that finds the part damaged.
  environment.set("VORL_DISK_CACHE_DATABASE_NUM_PARTS", "1");
  // Puts what it misses, and counts what it finds.
  const auto run = [&] {
    const disk_cache_ptr cache = open();
    int hits = 0;
    for (int number = 0; number < count; ++number)
      if (has(*cache, number))
        ++hits;
      else
        put(*cache, number);
    return hits;
  };
  ASSERT_EQ(run(), 0);
  const std::map sound = stored_files();

  using damage = std::string (*)(std::string);
  const damage flip_bits = [](std::string content) { return flip_bits_from(0, std::move(content)); };
  const damage cut = [](std::string content) { return content.substr(0, content.size() / 3); };
  const damage keep = [](std::string content) { return content; };
  // Past the headers of the files and of the first record.
  const damage flip_bits_in_records = [](std::string content) { return flip_bits_from(100, std::move(content)); };
  const std::tuple<const char*, damage, damage> damages[] = {
      {"bits flipped", flip_bits, flip_bits},
      {"cut to a third", cut, cut},
      {"bits flipped in the records of the data", flip_bits_in_records, keep},
      {"the data cut to a third", cut, keep},
  };
  for (const auto& [what, data_damage, index_damage] : damages) {
    SCOPED_TRACE(what);
    std::map<fs::path, std::string> damaged;
    for (const auto& [path, content] : sound) {
      const bool is_index = path.extension() == ".idx" || path.filename().string().ends_with("_idx.kdx");
      damaged[path] = (is_index ? index_damage : data_damage)(content);
    }
    restore(damaged);
    EXPECT_LT(run(), count);
    EXPECT_EQ(run(), count);
  }
}

class bounded_layout : public every_layout {};

INSTANTIATE_TEST_SUITE_P(, bounded_layout, testing::Values(cache_layout::multi_file, cache_layout::database));

TEST_P(bounded_layout, eviction_keeps_the_limit_and_removal_works) {
  environment.set("VORL_SHADER_CACHE_MAX_SIZE", "32K");
  const disk_cache_ptr cache = open();
  for (int number = 0; number < 100; ++number) put(*cache, number);

  size_t total = 0;
  for (const auto& [path, content] : stored_files()) total += path.extension() == ".idx" ? 0 : content.size();
  EXPECT_LE(total, 32u * 1024 + 40);
  ASSERT_TRUE(has(*cache, 99));

  const auto count_present = [&] {
    int present = 0;
    for (int number = 0; number < 100; ++number) present += has(*cache, number);
    return present;
  };
  const int before = count_present();
  disk_cache_remove(*cache, key_of(99));
  EXPECT_FALSE(has(*cache, 99));
  EXPECT_EQ(count_present(), before - 1);
  EXPECT_GT(before, 4);
}

TEST_F(disk_cache_test, size_limits) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"512", 512ull << 30}, {"512M", 512 << 20}, {"10k", 10 << 10},
      {"7G", 7ull << 30},    {"3x", 3ull << 30},  {"0K", 1 << 30},
      {"big", 1 << 30},      {"-5", 1 << 30},     {" 7", 1 << 30},
      {"+7", 1 << 30},       {"", 1 << 30},       {"99999999999999999999999", UINT64_MAX / (1 << 30) * (1ull << 30)}};
  for (const auto& [text, bytes] : cases) {
    environment.set("VORL_SHADER_CACHE_MAX_SIZE", text);
    EXPECT_EQ(cache_size_limit(), bytes) << text;
  }
}

TEST_F(disk_cache_test, statistics_are_printed_when_the_cache_is_destroyed) {
  environment.set("VORL_SHADER_CACHE_SHOW_STATS", "1");
  disk_cache_ptr cache = open();
  put(*cache, 1);
  EXPECT_TRUE(has(*cache, 1));
  for (int missing : {2, 3}) EXPECT_FALSE(has(*cache, missing));
  testing::internal::CaptureStdout();
  cache.reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "disk shader cache:  hits = 1, misses = 2\n");
}

// The folder and the deprecated variables are the cache's only words, each on standard error as it stands; a cache
// without a folder is still made, and stores nothing.
TEST_F(disk_cache_test, only_the_folder_and_deprecated_names_are_told) {
  const std::string file = folder.path() + "/file";
  overwrite(file, "");
  const std::string nowhere = "/proc/brelind_no_cache";
  const int refused = ::mkdir(nowhere.c_str(), S_IRWXU) == 0 ? 0 : errno;
  ASSERT_NE(refused, 0);
  const struct {
    const char* variable;
    std::string value;
    std::string told;
    bool stores;
  } cases[] = {
      {"VORL_SHADER_CACHE_DIR", file, "Cannot use " + file + " for shader cache (not a directory)---disabling.\n",
       false},
      {"VORL_SHADER_CACHE_DIR", nowhere,
       "Failed to create " + nowhere + " for shader cache (" + std::strerror(refused) + ")---disabling.\n", false},
      {"VORL_GLSL_CACHE_DIR", folder.path(),
       "*** VORL_GLSL_CACHE_DIR is deprecated; use VORL_SHADER_CACHE_DIR instead ***\n", true},
  };
  for (const auto& [variable, value, told, stores] : cases) {
    SCOPED_TRACE(value);
    environment.unset("VORL_SHADER_CACHE_DIR");
    environment.set(variable, value);
    testing::internal::CaptureStderr();
    disk_cache_ptr cache = open();
    ASSERT_TRUE(cache);
    put(*cache, 1);
    EXPECT_EQ(has(*cache, 1), stores);
    cache.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), told);
    environment.unset(variable);
  }
}

TEST_F(disk_cache_test, an_entry_has_the_documented_bytes) {
  const entry_codec codec({"g", "make_check_uncompressed", 2});
  using namespace std::string_view_literals;
  const byte_span expected = bytes_of(
      "\1make_check_uncompressed\0g\0\10\2\0\0\0\0\0\0\0"
      "\0\0\0\0\xD9\xC6\x0B\x34\11\0\0\0"
      "123456789"sv);
  EXPECT_EQ(codec.encode(bytes_of("123456789"), {}), byte_vector(expected.begin(), expected.end()));
}

// Files exchanged under each other's names, or one grown to 4 GiB of holes, are misses that cost no memory, and the
// next put replaces them.
TEST_F(disk_cache_test, a_multi_file_entry_that_is_not_its_key_is_refused_and_replaced) {
  environment.set(multi_file, "1");
  disk_cache_ptr cache = open();
  put(*cache, 1);
  put(*cache, 2);
  std::vector<fs::path> entries;
  for (const auto& [path, content] : stored_files())
    if (path.filename() != "marker") entries.push_back(path);
  ASSERT_EQ(entries.size(), 2u);
  const std::string first = os_read_file(entries[0].c_str()).value();
  overwrite(entries[0], os_read_file(entries[1].c_str()).value());
  overwrite(entries[1], first);
  EXPECT_FALSE(disk_cache_get(*cache, key_of(1)));
  EXPECT_FALSE(disk_cache_get(*cache, key_of(2)));
  put(*cache, 1);
  put(*cache, 2);
  EXPECT_TRUE(has(*cache, 1) && has(*cache, 2));

  // Beyond the cache's limit, and within it but far beyond what the entry's head says.
  for (const uint64_t grown : {uint64_t(4) << 30, uint64_t(64) << 20}) {
    SCOPED_TRACE(grown);
    for (const fs::path& entry : entries) fs::resize_file(entry, grown);
    take_largest_allocation();
    EXPECT_FALSE(disk_cache_get(*cache, key_of(1)));
    if (allocations_are_watched) EXPECT_LT(take_largest_allocation(), 1u << 20);
    put(*cache, 1);
    put(*cache, 2);
    EXPECT_TRUE(has(*cache, 1) && has(*cache, 2));
    for (const fs::path& entry : entries) EXPECT_LT(fs::file_size(entry), 1u << 20) << "the put kept the damage";
  }
}

// Whoever holds the lock on an entry's temporary file is writing that entry: another writer leaves the file, the entry
// and the total to it.
TEST_F(disk_cache_test, a_multi_file_writer_leaves_a_locked_entry_to_its_owner) {
  environment.set(multi_file, "1");
  const disk_cache_ptr cache = open();
  const fs::path tree = fs::path(folder.path()) / "vorl_shader_cache";
  const std::string name = sha1_format_hex(key_of(1));
  const fs::path entry = tree / name.substr(0, 2) / name.substr(2), temporary = entry.string() + ".tmp";
  fs::create_directories(entry.parent_path());
  overwrite(temporary, "half written");
  const auto total = [&] { return load_unaligned<uint64_t>(os_read_file((tree / "index").c_str()).value().data()); };
  const uint64_t before = total();
  {
    const unique_fd owner = os_open(temporary.c_str(), O_RDWR);
    ASSERT_EQ(flock(owner.get(), LOCK_EX | LOCK_NB), 0);
    put(*cache, 1);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(os_read_file(temporary.c_str()), "half written");
    EXPECT_EQ(total(), before);
  }
  put(*cache, 1);
  EXPECT_TRUE(has(*cache, 1));
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_GT(total(), before);
}

// An index overwritten with random bytes, or with a total that no disk could hold, is recounted from the entries
// that are there: none of them is evicted for it, and the total is theirs.
TEST_F(disk_cache_test, a_damaged_multi_file_index_is_recounted) {
  environment.set(multi_file, "1");
  constexpr int stored = 20;
  const fs::path index = fs::path(folder.path()) / "vorl_shader_cache/index";
  const auto measured = [&] {
    uint64_t total = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(index.parent_path())) {
      struct stat status;
      if (entry.is_regular_file() && entry.path().parent_path() != index.parent_path() &&
          stat(entry.path().c_str(), &status) == 0)
        total += uint64_t(status.st_blocks) * S_BLKSIZE;
    }
    return total;
  };
  const auto stored_total = [&] { return load_unaligned<uint64_t>(os_read_file(index.c_str()).value().data()); };

  const std::string sound = [&] {
    const disk_cache_ptr cache = open();
    for (int number = 0; number < stored; ++number) put(*cache, number);
    return os_read_file(index.c_str()).value();
  }();
  std::string random_bytes(sound.size(), '\0');
  std::ranges::generate(random_bytes, std::mt19937(7));
  std::string impossible_total = sound;
  store_unaligned(impossible_total.data(), uint64_t(0xF8D6'2A39'0C1E'4000));
  for (const auto& [what, damaged] : {std::pair{"random", random_bytes}, {"total", impossible_total}}) {
    SCOPED_TRACE(what);
    overwrite(index, damaged);
    const disk_cache_ptr cache = open();
    EXPECT_EQ(stored_total(), measured());
    for (int number = stored; number < 2 * stored; ++number) put(*cache, number);
    for (int number = 0; number < 2 * stored; ++number) EXPECT_TRUE(has(*cache, number)) << number;
    EXPECT_EQ(stored_total(), measured());
    disk_cache_put_key(*cache, key_of(-2));
    EXPECT_TRUE(disk_cache_has_key(*cache, key_of(-2)));
    EXPECT_FALSE(disk_cache_has_key(*cache, key_of(-3)));
  }
}

// A put that finds the cache full deletes the least recently read tenth of one subdirectory (at least one file), and
// never a file that a writer is still filling.
TEST_F(disk_cache_test, eviction_takes_the_oldest_tenth_and_spares_temporary_files) {
  environment.set(multi_file, "1");
  constexpr uint64_t limit = 32 << 10;
  environment.set("VORL_SHADER_CACHE_MAX_SIZE", "32K");
  constexpr int added = 7;
  ASSERT_NE(key_of(added)[0], 0) << "the new entry must lie in another subdirectory";
  const fs::path tree = fs::path(folder.path()) / "vorl_shader_cache";
  const std::pair<int, int> cases[] = {{25, 2}, {20, 2}, {11, 1}, {10, 1}, {1, 1}};
  for (const auto& [entries, evicted] : cases) {
    SCOPED_TRACE(entries);
    fs::remove_all(tree);
    open();
    const fs::path subdirectory = tree / "00";
    fs::create_directory(subdirectory);
    // The least recently read first, so that the temporary files would be the first to go.
    std::vector<fs::path> files;
    for (const char* name : {"first.tmp", "second.tmp"}) files.push_back(subdirectory / name);
    for (int number = 0; number < entries; ++number) files.push_back(subdirectory / ("entry" + std::to_string(number)));
    for (size_t age = 0; age < files.size(); ++age) {
      overwrite(files[age], std::string(4096, 'x'));
      const timespec accessed = {.tv_sec = time_t(1'000'000 + age)}, times[2] = {accessed, accessed};
      ASSERT_EQ(utimensat(AT_FDCWD, files[age].c_str(), times, 0), 0);
    }
    // Full, so that one batch makes room for the new entry.
    {
      const unique_fd index = os_open((tree / "index").c_str(), O_WRONLY);
      ASSERT_TRUE(os_write_at(index.get(), 0, &limit, sizeof limit));
    }
    put(*open(), added);

    std::vector<fs::path> kept;
    for (const fs::path& file : files)
      if (fs::exists(file)) kept.push_back(file);
    const size_t temporary_files = 2;
    EXPECT_EQ(std::vector(files.begin(), files.begin() + temporary_files),
              std::vector(kept.begin(), kept.begin() + temporary_files));
    EXPECT_EQ(std::vector(files.begin() + temporary_files + evicted, files.end()),
              std::vector(kept.begin() + temporary_files, kept.end()));
  }
}

// The marker says when the cache was last used, to a day.
TEST_F(disk_cache_test, the_marker_is_touched_once_a_day) {
  environment.unset("VORL_SHADER_CACHE_DIR");
  environment.set("XDG_CACHE_HOME", folder.path());
  open();
  const fs::path marker = fs::path(folder.path()) / "vorl_shader_cache_db/marker";
  ASSERT_TRUE(fs::exists(marker));
  using namespace std::chrono_literals;
  for (const auto& [age, touched] : {std::pair{24h - 1min, false}, {24h + 1min, true}}) {
    const fs::file_time_type now = fs::file_time_type::clock::now();
    fs::last_write_time(marker, now - age);
    open();
    EXPECT_EQ(fs::last_write_time(marker) > now - 1h, touched) << std::chrono::minutes(age).count() << " minutes";
  }
}

TEST_F(disk_cache_test, a_stale_multi_file_tree_is_deleted) {
  environment.unset("VORL_SHADER_CACHE_DIR");
  environment.set("XDG_CACHE_HOME", folder.path());
  environment.set(multi_file, "1");
  put(*open(), 1);
  environment.unset(multi_file);

  const fs::path tree = fs::path(folder.path()) / "vorl_shader_cache";
  fs::create_directory(tree.parent_path() / "precious");
  overwrite(tree.parent_path() / "precious/file", "");
  fs::create_directory_symlink("../precious", tree / "link");
  for (int days : {6, 8}) {
    fs::last_write_time(tree / "marker", fs::file_time_type::clock::now() - std::chrono::days(days));
    open();
    EXPECT_EQ(fs::exists(tree), days < 7);
  }
  EXPECT_TRUE(fs::exists(tree.parent_path() / "precious/file"));
}

TEST_F(disk_cache_test, callbacks_work_without_a_directory_and_bad_values_miss) {
  static std::string blob;
  environment.set("VORL_SHADER_CACHE_DISABLE", "1");
  const disk_cache_ptr cache = open();
  EXPECT_FALSE(disk_cache_takes_writes(*cache));  // until the callbacks come
  disk_cache_set_callbacks(
      *cache,
      [](const void*, long, const void* value, long size) { blob.assign(static_cast<const char*>(value), size); },
      [](const void*, long, void* value, long size) {
        if (long(blob.size()) <= size) blob.copy(static_cast<char*>(value), blob.size());
        return long(blob.size());
      });
  EXPECT_TRUE(disk_cache_takes_writes(*cache));
  put(*cache, 1);
  EXPECT_TRUE(has(*cache, 1));
  EXPECT_TRUE(stored_files().empty());

  std::string wrong_size = blob;
  ++wrong_size[0];
  for (const std::string& bad : {blob.substr(0, 3), wrong_size, blob + std::string(70000, '\0')}) {
    blob = bad;
    EXPECT_FALSE(disk_cache_get(*cache, key_of(1)));
  }
}

TEST_F(disk_cache_test, read_only_databases_attach_by_name_and_by_a_watched_list) {
  const fs::path directory = fs::path(folder.path()) / "vorl_shader_cache_sf/driver/gpu";
  environment.set(single_file, "1");
  for (int number : {1, 2}) {
    put(*open(), number);
    for (const char* suffix : {".kdx", "_idx.kdx"})
      fs::rename(directory / (std::string("kdx_cache") + suffix), directory / (std::to_string(number) + suffix));
  }
  environment.unset(single_file);
  environment.set("VORL_DISK_CACHE_COMBINE_RW_WITH_RO_KDX", "1");
  environment.set("VORL_DISK_CACHE_READ_ONLY_KDX_DBS", "missing,1");
  environment.set("VORL_DISK_CACHE_READ_ONLY_KDX_DBS_DYNAMIC_LIST", directory / "list");
  overwrite(directory / "list", "1\n");

  const disk_cache_ptr cache = open();
  EXPECT_TRUE(has(*cache, 1));
  EXPECT_FALSE(has(*cache, 2));
  overwrite(directory / "list", "1\n2\n");
  for (int tries = 0; tries < 2000 && !has(*cache, 2); ++tries) os_time_sleep(5000);
  EXPECT_TRUE(has(*cache, 2));
}

// Pipes named as read-only databases, or as the list of them, are not opened, and are left where they are.
TEST_F(disk_cache_test, pipes_named_as_read_only_databases_are_passed_over) {
  const fs::path directory = fs::path(folder.path()) / "vorl_shader_cache_sf/driver/gpu";
  environment.set(single_file, "1");
  put(*open(), 1);
  const fs::path pipes[] = {directory / "pipe.kdx", directory / "pipe_idx.kdx", directory / "list"};
  for (const fs::path& pipe : pipes) ASSERT_EQ(mkfifo(pipe.c_str(), S_IRUSR | S_IWUSR), 0);
  environment.set("VORL_DISK_CACHE_READ_ONLY_KDX_DBS", "pipe");
  environment.set("VORL_DISK_CACHE_READ_ONLY_KDX_DBS_DYNAMIC_LIST", pipes[2]);
  const child_result child = run_bounded([&] { return has(*open(), 1) ? 0 : 2; });
  EXPECT_EQ(child.status, 0) << child.log;
  for (const fs::path& pipe : pipes) EXPECT_TRUE(fs::is_fifo(pipe)) << pipe;
}

// Both files of a single-file database, byte for byte: a 16-byte header, then records of the key's hexadecimal text
// and a payload header {size, format 1, CRC-32, uncompressed size}; the index record's payload is the offset of the
// data record's payload header.
TEST_F(disk_cache_test, a_single_file_database_has_the_documented_bytes) {
  environment.set(single_file, "1");
  put(*open(), 1);
  const fs::path directory = fs::path(folder.path()) / "vorl_shader_cache_sf/driver/gpu";
  const std::string data = os_read_file((directory / "kdx_cache.kdx").c_str()).value();
  const std::string index = os_read_file((directory / "kdx_cache_idx.kdx").c_str()).value();

  using namespace std::string_literals;
  const std::string header = "\x81KALDOMIREDB\0\0\0\6"s;
  const std::string key_text = sha1_format_hex(key_of(1));
  const auto word = [](uint64_t value, size_t size) { return std::string(reinterpret_cast<char*>(&value), size); };
  ASSERT_GT(data.size(), header.size() + 56);
  const std::string payload = data.substr(header.size() + 56);
  const auto n = uint32_t(payload.size());
  EXPECT_EQ(data.substr(0, header.size() + 56),
            header + key_text + word(n, 4) + word(1, 4) + word(crc32_checksum(payload.data(), n), 4) + word(n, 4));
  EXPECT_EQ(index, header + key_text + word(8, 4) + word(1, 4) + word(0, 4) + word(8, 4) + word(header.size() + 40, 8));
}

// Only versions 5 and 6 are read. A database of another version, listed or one's own, is left as it is: one's own may
// be another library's, so the cache then stores nothing. (A header that is not of the format at all is damage, which
// `damaged_entries_are_written_again` covers.)
TEST_F(disk_cache_test, a_single_file_database_of_another_version_is_not_read) {
  environment.set(single_file, "1");
  put(*open(), 1);
  const fs::path directory = fs::path(folder.path()) / "vorl_shader_cache_sf/driver/gpu";
  const std::map sound = stored_files();
  environment.set("VORL_DISK_CACHE_READ_ONLY_KDX_DBS", "listed");
  for (const auto& [version, readable] : {std::pair{4, false}, {5, true}, {6, true}, {7, false}}) {
    SCOPED_TRACE(version);
    restore(sound);
    std::string patched = sound.at(directory / "kdx_cache_idx.kdx");
    patched[15] = char(version);
    overwrite(directory / "listed_idx.kdx", patched);
    fs::copy_file(directory / "kdx_cache.kdx", directory / "listed.kdx");
    overwrite(directory / "kdx_cache_idx.kdx", patched);
    const disk_cache_ptr cache = open();
    EXPECT_EQ(has(*cache, 1), readable);
    EXPECT_EQ(os_read_file((directory / "listed_idx.kdx").c_str()), patched);
    fs::remove(directory / "listed.kdx");
    put(*cache, 2);
    EXPECT_EQ(has(*open(), 2), readable);
    if (!readable) EXPECT_EQ(os_read_file((directory / "kdx_cache_idx.kdx").c_str()), patched);
  }
}

// Ten listed read-only databases: the first eight that open are attached, in the order given.
TEST_F(disk_cache_test, at_most_eight_read_only_databases_are_attached) {
  const fs::path directory = fs::path(folder.path()) / "vorl_shader_cache_sf/driver/gpu";
  environment.set(single_file, "1");
  std::string names = "missing";
  for (int number = 0; number < 10; ++number) {
    put(*open(), number);
    for (const char* suffix : {".kdx", "_idx.kdx"})
      fs::rename(directory / (std::string("kdx_cache") + suffix), directory / (std::to_string(number) + suffix));
    names += "," + std::to_string(number);
  }
  environment.set("VORL_DISK_CACHE_READ_ONLY_KDX_DBS", names + ",0");
  put(*open(), 10);  // a writable database of its own does not take a listed one's place

  const disk_cache_ptr cache = open();
  for (int number = 0; number <= 10; ++number) EXPECT_EQ(has(*cache, number), number < 8 || number == 10) << number;
}

TEST_F(disk_cache_test, the_single_file_index_recovers_from_a_torn_record) {
  environment.set(single_file, "1");
  put(*open(), 1);
  std::ofstream(folder.path() + "/vorl_shader_cache_sf/driver/gpu/kdx_cache_idx.kdx", std::ios::app) << "0123abc";
  put(*open(), 2);
  EXPECT_TRUE(has(*open(), 1) && has(*open(), 2));
}

TEST_F(disk_cache_test, a_database_without_parts_stores_nothing) {
  environment.set("VORL_DISK_CACHE_DATABASE_NUM_PARTS", "0");
  const disk_cache_ptr cache = open();
  put(*cache, 1);
  EXPECT_FALSE(has(*cache, 1));
}

TEST_F(disk_cache_test, writes_go_on_after_a_part_is_found_damaged) {
  const disk_cache_ptr cache = open();
  put(*cache, 1);
  fs::resize_file(folder.path() + "/vorl_shader_cache_db/part0/vorl_cache.db", 100);
  EXPECT_FALSE(has(*cache, 1));
  put(*cache, 2);
  EXPECT_TRUE(has(*cache, 2));
}

// Looking up makes no parts, and a part that another cache makes later is found.
TEST_F(disk_cache_test, a_miss_makes_no_parts_and_finds_those_made_since) {
  const disk_cache_ptr reader = open();
  EXPECT_FALSE(has(*reader, 1));
  const std::string parts = folder.path() + "/vorl_shader_cache_db";
  EXPECT_FALSE(fs::exists(parts + "/part0") || fs::exists(parts + "/part1"));
  put(*open(), 1);
  EXPECT_TRUE(has(*reader, 1));
}

TEST_F(disk_cache_test, compaction_drops_what_no_user_has_read_lately) {
  const auto writer = disk_cache_db::open(folder.path(), 4200), reader = disk_cache_db::open(folder.path(), 4200);
  for (int number = 0; number < 4; ++number) writer->write(key_of(number), data_of(number));
  ASSERT_TRUE(reader->read(key_of(1)));
  writer->write(key_of(4), data_of(4));
  for (int number = 0; number < 5; ++number)
    EXPECT_EQ(reader->read(key_of(number)) == data_of(number), number == 1 || number == 4) << number;
}

// A miss is answered from memory while the index is as it was read, so what others append, or files rewritten to the
// same size a clock tick later, must show at the next read.
TEST_F(disk_cache_test, a_part_sees_what_others_wrote_after_it_missed) {
  constexpr uint64_t size = 1 << 20;
  const temporary_folder other;
  disk_cache_db::open(other.path(), size)->write(key_of(2), data_of(2));
  const auto writer = disk_cache_db::open(folder.path(), size), reader = disk_cache_db::open(folder.path(), size);
  EXPECT_FALSE(reader->read(key_of(1)));
  writer->write(key_of(1), data_of(1));
  EXPECT_EQ(reader->read(key_of(1)), data_of(1));

  EXPECT_FALSE(reader->read(key_of(2)));
  constexpr int64_t past_a_clock_tick = 50'000;
  os_time_sleep(past_a_clock_tick);
  for (const char* file : {database_data_file, database_index_file})
    overwrite(folder.path() + file, os_read_file((other.path() + file).c_str()).value());
  EXPECT_EQ(reader->read(key_of(2)), data_of(2));
  EXPECT_FALSE(reader->read(key_of(1)));
}

// Other processes, and other builds, read the part's files. A second write of a key appends nothing.
TEST_F(disk_cache_test, a_database_part_has_the_documented_bytes) {
  const auto part = disk_cache_db::open(folder.path(), 1 << 20);
  const auto read = [&](const char* file) { return os_read_file((folder.path() + file).c_str()).value(); };
  constexpr size_t header_size = 20;
  const std::string data_header = read(database_data_file), index_header = read(database_index_file);
  ASSERT_EQ(data_header.size(), header_size);
  EXPECT_EQ(index_header, data_header);
  using namespace std::string_view_literals;
  EXPECT_EQ(data_header.substr(0, 12), "VORL_DB\0\1\0\0\0"sv);
  EXPECT_NE(load_unaligned<uint64_t>(&data_header[12]), 0u);
  EXPECT_FALSE(part->read(key_of(1)));

  const byte_span payload = bytes_of("123456789");
  part->write(key_of(1), payload);
  part->write(key_of(1), bytes_of("another payload"));
  const disk_cache_key key = key_of(1);
  const std::string data = read(database_data_file), index = read(database_index_file);
  // The complement of the standard CRC-32 of "123456789", 0xCBF43926.
  constexpr uint32_t check_value = 0x340BC6D9;
  std::string record(reinterpret_cast<const char*>(key.data()), key.size());
  record.append(reinterpret_cast<const char*>(&check_value), 4).append("\11\0\0\0"sv).append("123456789");
  EXPECT_EQ(data, data_header + record);
  ASSERT_EQ(index.size(), header_size + 28);
  EXPECT_EQ(index.substr(0, header_size), data_header);
  EXPECT_EQ(index.substr(header_size, 8), record.substr(0, 8));
  EXPECT_EQ(load_unaligned<uint32_t>(&index[header_size + 8]), payload.size());
  EXPECT_NE(load_unaligned<uint64_t>(&index[header_size + 12]), 0u);
  EXPECT_EQ(load_unaligned<uint64_t>(&index[header_size + 20]), header_size);
  EXPECT_EQ(part->read(key), byte_vector(payload.begin(), payload.end()));
}

// With every part full, an entry goes to the part that holds the most old data, or to the first of equals; opening a
// part deletes the files of the older layout that kept one part at the top of the folder.
TEST_F(disk_cache_test, a_full_database_writes_where_the_oldest_data_is) {
  constexpr uint64_t part_size = 4200;  // four entries
  constexpr size_t first_access_time = 20 + 12, index_record_size = 28;
  const auto set_access_times = [](const std::string& part, uint64_t time) {
    const std::string path = part + database_index_file;
    std::string index = os_read_file(path.c_str()).value();
    for (size_t at = first_access_time; at < index.size(); at += index_record_size) store_unaligned(&index[at], time);
    overwrite(path, index);
  };
  const uint64_t future = os_time_get_nano() + 1000 * nanoseconds_per_second, long_ago = 1;
  for (const auto& [second_part_time, chosen] : {std::pair{future, 0}, {long_ago, 1}}) {
    SCOPED_TRACE(chosen);
    const temporary_folder directory;
    for (const char* file : {database_data_file, database_index_file}) overwrite(directory.path() + file, "");
    database_store store(directory.path(), 2 * part_size, true);
    for (int number = 0; number < 8; ++number) store.write(key_of(number), data_of(number), 1000);
    const std::string parts[] = {directory.path() + "/part0", directory.path() + "/part1"};
    for (const char* file : {database_data_file, database_index_file})
      EXPECT_FALSE(fs::exists(directory.path() + file)) << file;
    for (int number = 0; number < 8; ++number)
      ASSERT_TRUE(disk_cache_db::open(parts[number / 4], part_size)->read(key_of(number))) << number;

    // A time yet to come has no age: the weight of a byte is one.
    set_access_times(parts[0], future);
    set_access_times(parts[1], second_part_time);
    store.write(key_of(8), data_of(8), 1000);
    for (int part = 0; part < 2; ++part)
      EXPECT_EQ(bool(disk_cache_db::open(parts[part], part_size)->read(key_of(8))), part == chosen) << part;
  }
}

TEST_F(disk_cache_test, a_part_copes_with_a_zero_checksum_and_a_time_from_before_a_reboot) {
  const auto part = disk_cache_db::open(folder.path(), 4200);
  part->write(key_of(1), data_of(1));

  const byte_vector zero_checksum(4, 0xFF);
  ASSERT_EQ(crc32_checksum(zero_checksum.data(), zero_checksum.size()), 0u);
  part->write(key_of(2), zero_checksum);
  EXPECT_FALSE(part->read(key_of(2)));
  EXPECT_TRUE(part->read(key_of(1)));

  constexpr size_t first_access_time = 20 + 12;
  const std::string index_path = folder.path() + database_index_file;
  std::string index = os_read_file(index_path.c_str()).value();
  store_unaligned(&index[first_access_time], os_time_get_nano() + 1000 * nanoseconds_per_second);
  overwrite(index_path, index);
  EXPECT_EQ(part->eviction_score(), 1028);
}

}  // namespace
}  // namespace brelind
