/*
 * Exercises the helpers that stand between the library and the operating system: options from the
 * environment, logging, CPU detection, files, processes and shared memory. Several of them read
 * their variables once and remember the answer, so a test has to set the environment before the
 * first call. Where an earlier call could have settled the answer, the body runs through
 * expect_in_fresh_process and returns its verdict as a bool. Output is captured around the calls
 * and compared as whole text, including line ends and the points where buffers cut it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/main/fresh_process.h"
#include "support/main/scoped_environment.h"
#include "support/main/temporary_folder.h"
#include "util/debug/gpu_trace.h"
#include "util/debug/implementation_problem.h"
#include "util/debug/log.h"
#include "util/memory/image_pages.h"
#include "util/os/cpu_caps.h"
#include "util/os/env_options.h"
#include "util/os/fp_control.h"
#include "util/os/os_file.h"
#include "util/os/os_process.h"
#include "util/os/shared_memory.h"
#include "util/text/string_format.h"
#include "util/version.h"

namespace brelind {
namespace {

TEST(env_options, booleans_and_integers) {
  // The fallback is the opposite of the expected answer, so a text that is not recognised cannot
  // pass by luck.
  for (const char* text : {"1", "TRUE", "Yes", "t"}) EXPECT_TRUE(parse_bool_option_string(text, false)) << text;
  for (const char* text : {"0", "No", "F"}) EXPECT_FALSE(parse_bool_option_string(text, true)) << text;
  for (const char* text : {"2", "on", "00", ""})
    for (bool fallback : {false, true}) EXPECT_EQ(parse_bool_option_string(text, fallback), fallback) << text;

  // The prefix picks the base, so "010" is octal 8. Text after the digits is ignored, a number too
  // large stops at INT64_MAX, and text without digits gives the fallback 77. "0b2" still counts as
  // a number, because its 0 is read before the invalid digit.
  const std::pair<const char*, int64_t> integers[] = {
      {"0x10", 16},  {" -0b101", -5}, {"0b2", 0}, {"010", 8},
      {"12abc", 12}, {"abc", 77},     {"", 77},   {"99999999999999999999", INT64_MAX}};
  scoped_environment environment;
  for (const auto& [text, value] : integers) {
    environment.set("TEST_NUMBER", text);
    EXPECT_EQ(debug_get_int_option("TEST_NUMBER", 77), value) << text;
  }
}

TEST(env_options, flags) {
  // The two parsers differ on purpose in the table below. The first splits at "+" too and takes
  // "all" only as the entire text, so "all,c" is just c, 4; the second takes "all" as one name
  // among others, giving 7. Names must match in full and in case. An unset text gives the default
  // 99 in the first and 0 in the second, while an empty one is 0 in both.
  constexpr debug_flag_entry table[] = {{"a", 1}, {"b_2", 2, "second"}, {"c", 4}};
  struct {
    const char* text;
    uint64_t as_words, as_list;
  } const cases[] = {{"a,c", 5, 5}, {",,b_2 c", 6, 6}, {"a+c", 5, 0}, {"all", 7, 7},   {"all,c", 4, 7},
                     {"al", 0, 0},  {"A b", 0, 0},     {"", 0, 0},    {nullptr, 99, 0}};
  for (const auto& [text, as_words, as_list] : cases) {
    EXPECT_EQ(debug_parse_flags_option("FLAGS", text, table, 99), as_words) << text;
    EXPECT_EQ(util_parse_flag_list(text, table), as_list) << text;
  }

  testing::internal::CaptureStderr();
  // Asking for help prints the table and returns the default. Names are padded to the longest one
  // listed, here the three characters of "b_2".
  EXPECT_EQ(debug_parse_flags_option("FLAGS", "help", std::span(table).first(2), 99), 99u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "debug_parse_flags_option: help for FLAGS:\n"
            "|   a [0x0000000000000001]\n"
            "| b_2 [0x0000000000000002] second\n");
}

TEST(env_options, the_cache_remembers_an_unset_variable) {
  scoped_environment environment;
  // This question has to come before the variable is set: its empty answer is the one that must be
  // repeated afterwards.
  EXPECT_EQ(util_getenv_cached("TEST_CACHED"), nullptr);
  environment.set("TEST_CACHED", "late");
  EXPECT_EQ(util_getenv_cached("TEST_CACHED"), nullptr);
}

// The variable is read at the first question only, and every kind asked for must be on, whether or not the
// profiler is running.
TEST(gpu_trace, every_kind_asked_for_must_be_on) {
  using enum gpu_trace_kind;
  scoped_environment environment;
  // The name "print_json" turns on two kinds at once. No earlier question may have been asked in
  // this process, or this setting would come too late.
  environment.set("VORL_GPU_TRACES", "markers,print_json");
  EXPECT_TRUE(gpu_trace_enabled(markers));
  // profiler_active is not among the kinds set, yet it does not turn the answer to no; the other
  // kinds in the question decide.
  EXPECT_TRUE(gpu_trace_enabled(markers | profiler_active));
  EXPECT_TRUE(gpu_trace_enabled(print | json));
  EXPECT_FALSE(gpu_trace_enabled(profiler | profiler_active));
  EXPECT_FALSE(gpu_trace_enabled(markers | csv));
  // Still on after the variable is emptied, because the first answer is kept.
  environment.set("VORL_GPU_TRACES", "");
  EXPECT_TRUE(gpu_trace_enabled(markers));
}

// The sinks are chosen once per process, so each setting is tried in a fresh one.
TEST(log, the_environment_chooses_the_sinks_and_the_debug_messages) {
  // The process number keeps test runs side by side from sharing a log file.
  const std::string log_file = testing::TempDir() + "brelind-log-" + std::to_string(getpid());
  const std::string line = "tag: warning: abc\n";
  const struct {
    std::vector<std::pair<const char*, std::string>> settings;
    std::string on_stderr, in_file;
  } cases[] = {
      {{}, line, ""},
      {{{"VORL_LOG", "null"}}, "", ""},
      {{{"VORL_LOG", "wait"}}, line, ""},
      {{{"VORL_LOG", "syslog"}, {"VORL_LOG_FILE", log_file}}, "", line},
      {{{"VORL_DEBUG", "1"}}, line + "Vorl: info: shown\n", ""},
      {{{"VORL_DEBUG", "verbose,silent"}}, line, ""},
  };
  for (const auto& [settings, on_stderr, in_file] : cases) {
    scoped_environment environment;
    // Settings from the surrounding shell would otherwise leak into the cases that leave a
    // variable out.
    for (const char* name : {"VORL_LOG", "VORL_LOG_FILE", "VORL_DEBUG"}) environment.unset(name);
    for (const auto& [name, value] : settings) environment.set(name, value);
    expect_in_fresh_process({}, [&] {
      testing::internal::CaptureStderr();
      log_level(log_severity::warning, "tag", "abc");
      debug_log_string("shown");
      // A missing file counts as empty, which is what every case but the one with a log file
      // expects.
      const bool as_expected =
          testing::internal::GetCapturedStderr() == on_stderr && os_read_file(log_file.c_str()).value_or("") == in_file;
      // Removed before the next case, which would otherwise find this line in the file.
      std::remove(log_file.c_str());
      return as_expected;
    });
  }
}

// Printed messages go out whole and as they stand, on their own stream, whatever the log's sinks: a NUL that a "%c"
// put in one does not end it, and the debug print is cut only where its buffer ends.
TEST(log, printed_messages_go_out_whole) {
  expect_in_fresh_process({{"VORL_LOG", "null"}, {"VORL_LOG_FILE", "/dev/null"}}, [] {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    print_message(message_stream::standard_error, "unexpected '%c' (%i)\n", 0, 0);
    print_message(message_stream::standard_output, "%s", std::string(3000, 'o').c_str());
    debug_printf("%c%s", 0, std::string(5000, 'd').c_str());
    const std::string output = testing::internal::GetCapturedStdout(), error = testing::internal::GetCapturedStderr();
    using namespace std::string_literals;
    // The s suffix keeps the text behind the embedded NUL, where a plain C string would end. The
    // debug print yields 4095 characters, the NUL and 4094 letters, which with a terminator fill a
    // buffer of 4096.
    return output == std::string(3000, 'o') && error == "unexpected '\0' (0)\n"s + '\0' + std::string(4094, 'd');
  });
}

TEST(log, writes_whole_lines) {
  const std::string long_text(5000, 'x');
  testing::internal::CaptureStderr();
  log_level(log_severity::warning, "tag", "%s", long_text.c_str());
  // This message brings its own newline and gets no second one, while the one before it gets the
  // newline it lacks.
  log_level(log_severity::error, "tag", "ended\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tag: warning: " + long_text + "\ntag: error: ended\n");
}

// Two lines each, the problem's text cut where its buffer ends, and nothing after the fiftieth: the count belongs to
// the process, which is a fresh one.
TEST(implementation_problems, are_told_on_standard_error_fifty_times) {
  expect_in_fresh_process({{"VORL_LOG", "null"}}, [] {
    testing::internal::CaptureStderr();
    report_implementation_problem("%s", std::string(5000, 'x').c_str());
    // With the long one before it, this makes 51 reports. Fifty are told, the long one and
    // problems 0 to 48, at two lines each: 100 newlines, and problem 49 is missing.
    for (int i = 0; i < 50; ++i) report_implementation_problem("problem %d", i);
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::string first = "Vorl " BRELIND_VERSION " implementation error: " + std::string(4095, 'x') + "\n";
    const std::string last = "Vorl " BRELIND_VERSION " implementation error: problem 48\nPlease report it at ";
    return printed.starts_with(first + "Please report it at ") && printed.find(last) != printed.npos &&
           printed.find("problem 49") == printed.npos && std::ranges::count(printed, '\n') == 100;
  });
}

TEST(string_format, long_texts_and_conversions) {
  std::string text(300, 'x');
  // The argument points into the string being appended to, so growing the string must not free the
  // old text before it has been formatted.
  ASSERT_TRUE(string_buffer_printf(text, "%s!", text.c_str()));
  EXPECT_EQ(text, std::string(600, 'x') + '!');
  // The result is the index of the conversion's final letter: "%%" is passed over and the d stands
  // at 7. In the next line "%3%" is also a literal percent sign, so the f at 9 is found. A lone
  // "%" at the end is no conversion.
  EXPECT_EQ(printf_next_conversion("100%% %d", 0), 7u);
  EXPECT_EQ(printf_next_conversion("%d %3%5.2f", 2), 9u);
  EXPECT_FALSE(printf_next_conversion("%%d %", 0));
}

// The instruction sets that overrides can hide, and the widest vector they leave.
struct hideable_sets {
  bool sse, sse2, sse3, ssse3, sse4_1, sse4_2, avx, avx2, f16c, fma, avx512f, avx512bw, avx512vl, avx512vbmi;
  uint32_t max_vector_bits;

  explicit hideable_sets(const util_cpu_caps& cpu)
      : sse(cpu.has_sse),
        sse2(cpu.has_sse2),
        sse3(cpu.has_sse3),
        ssse3(cpu.has_ssse3),
        sse4_1(cpu.has_sse4_1),
        sse4_2(cpu.has_sse4_2),
        avx(cpu.has_avx),
        avx2(cpu.has_avx2),
        f16c(cpu.has_f16c),
        fma(cpu.has_fma),
        avx512f(cpu.has_avx512f),
        avx512bw(cpu.has_avx512bw),
        avx512vl(cpu.has_avx512vl),
        avx512vbmi(cpu.has_avx512vbmi),
        max_vector_bits(cpu.max_vector_bits) {}
  // Comparing all members catches an override that hides too much as well as one that hides too
  // little.
  bool operator==(const hideable_sets&) const = default;

  // The three functions form a chain, since hiding a set must hide those built on it: hide_sse2
  // calls hide_avx, which calls hide_avx512. A new set has to be cleared at the level it depends
  // on.
  void hide_avx512() { avx512f = avx512bw = avx512vl = avx512vbmi = false; }
  void hide_avx() {
    avx = avx2 = f16c = fma = false;
    hide_avx512();
    // Without AVX the widest vectors left are the 128-bit ones of SSE.
    max_vector_bits = 128;
  }
  void hide_sse2() {
    sse2 = sse3 = ssse3 = sse4_1 = sse4_2 = false;
    hide_avx();
  }
};

TEST(cpu_caps, an_override_hides_everything_that_depends_on_it) {
  const hideable_sets real(cpu_caps_get());
  const struct {
    const char* variable;
    const char* value;
    // Turns the real record into the expected one. The lambdas capture nothing, so they convert to
    // plain function pointers.
    void (*hide)(hideable_sets&);
  } cases[] = {
      {"BRELIND_OVERRIDE_CPU_CAPS", "sse", [](hideable_sets& sets) { sets.hide_sse2(); }},
      {"BRELIND_OVERRIDE_CPU_CAPS", "ssse3",
       [](hideable_sets& sets) {
         sets.sse4_1 = sets.sse4_2 = false;
         sets.hide_avx();
       }},
      {"BRELIND_OVERRIDE_CPU_CAPS", "sse4.1", [](hideable_sets& sets) { sets.hide_avx(); }},
      {"BRELIND_OVERRIDE_CPU_CAPS", "avx",
       [](hideable_sets& sets) {
         sets.hide_avx512();
         // Only a processor that has AVX is brought to 256 bits; one without it must keep its
         // narrower width.
         if (sets.avx) sets.max_vector_bits = 256;
       }},
      {"BRELIND_OVERRIDE_CPU_CAPS", "AVX", [](hideable_sets&) {}},  // compared exactly, so unknown
      {"BRELIND_NOSSE", "1",
       [](hideable_sets& sets) {
         // Unlike the override "sse", which leaves SSE itself on, this switch takes it away too.
         sets.sse = false;
         sets.hide_sse2();
       }},
  };
  for (const auto& [variable, value, hide] : cases) {
    scoped_environment environment;
    environment.set(variable, value);
    hideable_sets expected = real;
    hide(expected);
    // util_cpu_detect_once looks at the processor and the variables afresh on every call, so the
    // cases can run in one process.
    EXPECT_TRUE(hideable_sets(util_cpu_detect_once()) == expected) << variable << "=" << value;
  }
}

// The switch is read once per process, so the dump is looked at in a fresh one.
TEST(cpu_caps, the_dump_lists_every_field_on_standard_output) {
  expect_in_fresh_process({{"BRELIND_DUMP_CPU", "1"}}, [] {
    testing::internal::CaptureStdout();
    const util_cpu_caps cpu = util_cpu_detect_once();
    const std::string dump = testing::internal::GetCapturedStdout();
    // One line per field, so a field added to the dump must be counted here.
    constexpr int field_count = 32;
    return dump.starts_with("util_cpu_caps.nr_cpus = " + std::to_string(cpu.nr_cpus) + "\n") &&
           dump.ends_with("\nutil_cpu_caps.num_cpu_mask_bits = " + std::to_string(cpu.num_cpu_mask_bits) + "\n") &&
           std::ranges::count(dump, '\n') == field_count;
  });
}

// Detections on several threads at once each find the same L3 map, and leave that of the cached record as it was.
TEST(cpu_caps, detections_on_several_threads_agree) {
  const util_cpu_caps& cached = cpu_caps_get();
  // Copied before the threads start, so that a detection that changed the cached map would be
  // noticed at the end.
  const std::vector<cpu_mask> masks(cached.L3_affinity_mask.begin(), cached.L3_affinity_mask.end());
  constexpr int threads = 4;
  std::vector<std::unique_ptr<util_cpu_caps>> detected(threads);
  std::vector<std::thread> detecting;
  // The vector has its full size already, so each thread writes its own element and needs no lock.
  // The joins must come before the elements are read.
  for (std::unique_ptr<util_cpu_caps>& each : detected)
    detecting.emplace_back([&each] { each = std::make_unique<util_cpu_caps>(util_cpu_detect_once()); });
  for (std::thread& thread : detecting) thread.join();
  for (const std::unique_ptr<util_cpu_caps>& each : detected) {
    EXPECT_TRUE(std::ranges::equal(each->L3_affinity_mask, masks));
    EXPECT_EQ(each->cpu_to_L3, cached.cpu_to_L3);
  }
  EXPECT_TRUE(std::ranges::equal(cached.L3_affinity_mask, masks));
}

TEST(cpu_caps, agrees_with_the_compiler_runtime) {
  const util_cpu_caps& caps = cpu_caps_get();
  // The builtin may answer yes with any nonzero number, hence the conversion to bool.
  EXPECT_EQ(caps.has_sse4_1, bool(__builtin_cpu_supports("sse4.1")));
  EXPECT_EQ(caps.has_avx2, bool(__builtin_cpu_supports("avx2")));
  EXPECT_EQ(caps.has_fma, bool(__builtin_cpu_supports("fma")));
  EXPECT_EQ(caps.has_avx512bw, bool(__builtin_cpu_supports("avx512bw")));
}

TEST(fp_control, denormals_are_off_only_within_the_scope) {
  // The smallest normal float is about 1.18e-38, so both 1e-40 and its double are denormal.
  // volatile keeps the compiler from working out the products itself, which would bypass the
  // processor's mode.
  volatile float tiny = 1e-40f, doubled;
  {
    const scoped_denormals_to_zero flush;
    doubled = tiny * 2;
  }
  EXPECT_EQ(doubled, 0.0f);
  EXPECT_GT(tiny * 2, 0.0f);
}

TEST(os_process, names_and_identity) {
  // The arguments contain slashes as well, so taking what follows the last one would give "b"; the
  // known path of the executable marks where the program's name ends.
  EXPECT_EQ(process_name_from("/usr/bin/foo --data=/a/b", "/usr/bin/foo"), "foo");
  // A program started through a link keeps the name of the link.
  EXPECT_EQ(process_name_from("./link", "/usr/bin/foo"), "link");
  // Without a forward slash the name starts after the last backslash, as for a Windows program run
  // by a loader.
  EXPECT_EQ(process_name_from("C:\\games\\foo.exe", "/usr/bin/loader"), "foo.exe");
  EXPECT_EQ(build_id_for_address(reinterpret_cast<void*>(&process_name_cached)).size(), 20u);
  EXPECT_TRUE(build_id_for_address(nullptr).empty());
  EXPECT_GT(os_get_available_memory(), 0u);
}

TEST(os_file, reads_files_without_a_size_and_reports_errors) {
  // Files in /proc report a size of 0, so the reader has to go on until the end of the data
  // instead of trusting the size.
  EXPECT_GT(os_read_file("/proc/self/status").value().size(), 200u);
  // A folder can be opened for reading but not read, so the error comes from the read itself.
  EXPECT_FALSE(os_read_file("/"));
  EXPECT_EQ(memstream_capture([](FILE* stream) { std::fputs("text", stream); }), "text");
}

TEST(os_file, creates_a_file_only_where_none_exists) {
  const temporary_folder folder;
  const std::string path = folder.path() + "/made", nowhere = folder.path() + "/missing/made";
  {
    // The inner block closes the stream, which writes out its buffer before the file is read
    // below.
    const unique_stream first = os_file_create_unique(path.c_str(), 0600);
    ASSERT_TRUE(first);
    std::fputs("first", first.get());
  }
  EXPECT_FALSE(os_file_create_unique(path.c_str(), 0600));
  EXPECT_EQ(os_read_file(path.c_str()).value_or(""), "first") << "the existing file is left alone";
  struct stat status{};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // The mask drops the file type bits, leaving the permissions that were asked for.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_FALSE(os_file_create_unique(nowhere.c_str(), 0600));
}

TEST(shared_memory, import_checks_the_header) {
  const std::optional made = shared_memory_create(100, 256, "test", "ours");
  ASSERT_TRUE(made);
  EXPECT_TRUE(is_aligned(made->data.data(), 256));
  // The last of the 100 bytes. The import has to see the same memory to find the 7 there.
  made->data[99] = 7;
  EXPECT_EQ(shared_memory_import(made->fd.get(), "ours").value().data[99], 7);
  EXPECT_FALSE(shared_memory_import(made->fd.get(), "theirs"));

  auto* size_and_offset = reinterpret_cast<uint64_t*>(made->mapping.bytes().data());
  for (uint64_t& field : std::span(size_and_offset, 2)) {
    // 1 << 20 is far more than the memory made for 100 bytes, so a header with either field
    // changed must be refused. The old value goes back each time, so only one field is wrong at
    // once.
    const uint64_t sound = std::exchange(field, 1 << 20);
    EXPECT_FALSE(shared_memory_import(made->fd.get(), "ours"));
    field = sound;
  }
}

TEST(image_pages, are_zeroed_aligned_and_reach_past_the_size) {
  // The odd size does not end on a page boundary, so the last byte lies inside a partly used page.
  constexpr size_t size = least_image_pages_size + 12345;
  image_pages pages(size);
  ASSERT_TRUE(pages);
  EXPECT_TRUE(is_aligned(pages.data(), huge_page_size));
  const std::span bytes(pages.data(), size);
  EXPECT_TRUE(std::ranges::all_of(bytes, [](std::byte b) { return b == std::byte{0}; }));
  bytes.back() = std::byte{9};

  image_pages moved = std::move(pages);
  EXPECT_FALSE(pages);
  // The byte written before the move is still there, so the new owner holds the same contents.
  EXPECT_EQ(moved.data()[size - 1], std::byte{9});
  // Rounding this size up to whole huge pages would wrap past SIZE_MAX to a tiny one; the request
  // has to fail instead.
  EXPECT_FALSE(image_pages(SIZE_MAX - huge_page_size / 2));
}

}  // namespace
}  // namespace brelind
