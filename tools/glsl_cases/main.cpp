// Runs Khronos shader cases through EGL. Worker processes take cases from a shared list, so a crash or a hang fails
// one case and the run goes on.
//
// Usage: glsl-cases [--filter TEXT] [--jobs N] [--every N] [--spirv [--optimize]] [--validation-log FOLDER]
//                   [--worker-folders FOLDER] FILE.jsonl...
//
// With --spirv each case's shaders are made into SPIR-V modules by glslangValidator (and with --optimize passed
// through spirv-opt -O), and loaded in a core context; the cases that cannot be converted are counted by reason.
// With --validation-log each worker has the Vulkan validation layer write to a log of its own in FOLDER, and a case
// fails when the log grew while it ran. With --worker-folders each worker works in a folder of its own in FOLDER, so
// that what a driver writes to its working folder (zarn's modules under ZARN_DEBUG=spirv) stays apart. A case whose
// context the driver does not offer is skipped.

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <thread>

#include "examples/common/headless_context.h"
#include "shader_case.h"

namespace brelind {
namespace {

using nlohmann::json;

constexpr unsigned seconds_for_a_case = 120;

struct options {
  std::string filter;  // Only cases whose names contain this.
  int jobs = std::thread::hardware_concurrency();
  int every = 1;  // Only every nth case, for a quick sample.
  spirv_conversion conversion = spirv_conversion::none;
  bool optimize = false;
  std::string validation_folder, worker_folders;
  std::vector<std::string> files;
};

options parse_options(std::span<char*> arguments) {
  options parsed;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    const bool has_value = i + 1 < arguments.size();
    if (argument == "--filter" && has_value)
      parsed.filter = arguments[++i];
    else if (argument == "--jobs" && has_value)
      parsed.jobs = std::stoi(arguments[++i]);
    else if (argument == "--every" && has_value)
      parsed.every = std::stoi(arguments[++i]);
    else if (argument == "--spirv")
      parsed.conversion = spirv_conversion::plain;
    else if (argument == "--optimize")
      parsed.optimize = true;
    else if (argument == "--validation-log" && has_value)
      parsed.validation_folder = arguments[++i];
    else if (argument == "--worker-folders" && has_value)
      parsed.worker_folders = arguments[++i];
    else
      parsed.files.emplace_back(argument);
  }
  if (parsed.files.empty() || parsed.jobs < 1 || parsed.every < 1 ||
      (parsed.optimize && parsed.conversion == spirv_conversion::none))
    throw std::runtime_error(
        "usage: glsl-cases [--filter TEXT] [--jobs N] [--every N] [--spirv [--optimize]] [--validation-log FOLDER] "
        "[--worker-folders FOLDER] FILE.jsonl...");
  if (parsed.optimize) parsed.conversion = spirv_conversion::optimized;
  // Workers change their working folder.
  for (std::string* folder : {&parsed.validation_folder, &parsed.worker_folders})
    if (!folder->empty()) *folder = std::filesystem::absolute(*folder);
  return parsed;
}

std::vector<json> read_cases(const options& options) {
  std::vector<json> cases;
  int matches = 0;
  for (const std::string& path : options.files) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read " + path);
    for (std::string line; std::getline(file, line);) {
      if (line.find(options.filter) == std::string::npos) continue;
      json description = json::parse(line);
      const bool wanted = description["name"].get<std::string>().find(options.filter) != std::string::npos;
      if (wanted && matches++ % options.every == 0) cases.push_back(std::move(description));
    }
  }
  return cases;
}

// Zeroed memory that the workers share with their parent.
template <class T>
std::span<T> shared_array(size_t count) {
  void* memory = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  return {static_cast<T*>(memory), count};
}

// The text that a log file gained since the last look.
class log_reader {
 public:
  explicit log_reader(std::string path) : path_(std::move(path)) {}

  std::string news() {
    std::ifstream file(path_, std::ios::binary);
    if (!file.seekg(0, std::ios::end) || file.tellg() <= read_) return {};
    const std::streamoff end = file.tellg();
    std::string text(end - read_, '\0');
    file.seekg(read_).read(text.data(), text.size());
    read_ = end;
    return text;
  }

 private:
  std::string path_;
  std::streamoff read_ = 0;
};

class case_runner {
 public:
  case_runner(std::vector<json> cases, spirv_conversion conversion, std::string validation_folder,
              std::string worker_folders)
      : cases_(std::move(cases)),
        conversion_(conversion),
        validation_folder_(std::move(validation_folder)),
        worker_folders_(std::move(worker_folders)) {}

  void run(int jobs) {
    for (int i = 0; i < jobs; ++i) start_worker();
    int status;
    for (pid_t worker; (worker = wait(&status)) > 0;) {
      if (status == 0) continue;
      const char* reason = !WIFSIGNALED(status)          ? "the worker exited"
                           : WTERMSIG(status) == SIGALRM ? "timed out"
                                                         : strsignal(WTERMSIG(status));
      if (const auto culprit = std::ranges::find(records_, worker, &record::running_in); culprit != records_.end()) {
        culprit->finish({verdict::failed, reason});
        start_worker();
      } else {
        std::printf("FAIL outside any case: %s\n", reason);
        ++stray_failures_;
      }
    }
  }

  // True when something passed and nothing failed.
  bool report() const {
    std::map<verdict, int> counts = {{verdict::failed, stray_failures_}};
    std::map<std::string, int> not_converted;
    for (size_t i = 0; i < cases_.size(); ++i) {
      ++counts[records_[i].result];
      if (records_[i].result == verdict::failed)
        std::printf("FAIL %s: %s\n", cases_[i]["name"].get<std::string>().c_str(), records_[i].reason);
      if (records_[i].result == verdict::not_converted) ++not_converted[records_[i].reason];
    }
    std::vector<std::pair<int, std::string>> by_count;
    for (const auto& [reason, count] : not_converted) by_count.emplace_back(count, reason);
    std::ranges::sort(by_count, std::greater{});
    for (const auto& [count, reason] : by_count) std::printf("not converted, %d: %s\n", count, reason.c_str());
    std::printf("%d passed, %d failed, %d skipped", counts[verdict::passed], counts[verdict::failed],
                counts[verdict::skipped]);
    if (conversion_ != spirv_conversion::none) std::printf(", %d not converted", counts[verdict::not_converted]);
    std::printf("\n");
    // A run in which nothing passed shows nothing, whatever it skipped.
    return counts[verdict::failed] == 0 && counts[verdict::passed] > 0;
  }

 private:
  struct record {
    pid_t running_in;
    verdict result;
    char reason[400];

    void finish(outcome outcome) {
      std::ranges::replace(outcome.reason, '\n', ' ');
      std::snprintf(reason, sizeof reason, "%s", outcome.reason.c_str());
      result = outcome.result;
      running_in = 0;
    }
  };

  void start_worker() {
    std::fflush(stdout);
    if (fork() != 0) return;
    work();
    // The worker's contexts are gone; ending the display too destroys the driver's screen while its Vulkan layers
    // are still loaded, rather than leaving the loader to unload them under a live instance at exit, which the leak
    // check would take for the layers' objects being lost.
    eglTerminate(eglGetDisplay(EGL_DEFAULT_DISPLAY));
    std::exit(0);
  }

  // The layer reads where to write when the driver makes its Vulkan instance, in the worker.
  std::optional<log_reader> start_validation_log() const {
    if (validation_folder_.empty()) return std::nullopt;
    std::filesystem::create_directories(validation_folder_);
    const std::string path = validation_folder_ + "/validation-" + std::to_string(getpid()) + ".log";
    std::remove(path.c_str());
    const char* debug = std::getenv("ZARN_DEBUG");
    setenv("ZARN_DEBUG", debug && *debug ? (std::string(debug) + ",validation").c_str() : "validation", 1);
    setenv("VK_KHRONOS_VALIDATION_DEBUG_ACTION", "VK_DBG_LAYER_ACTION_LOG_MSG", 1);
    setenv("VK_KHRONOS_VALIDATION_REPORT_FLAGS", "error,warn,perf", 1);
    setenv("VK_KHRONOS_VALIDATION_ENABLE_MESSAGE_LIMIT", "false", 1);
    setenv("VK_KHRONOS_VALIDATION_LOG_FILENAME", path.c_str(), 1);
    return log_reader(path);
  }

  void enter_worker_folder() const {
    if (worker_folders_.empty()) return;
    const std::filesystem::path folder = std::filesystem::path(worker_folders_) / std::to_string(getpid());
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
  }

  void work() {
    enter_worker_folder();
    std::optional<log_reader> validation = start_validation_log();
    std::map<gl_profile, headless_context> contexts;
    std::set<gl_profile> unavailable;
    for (size_t i; (i = next_++) < cases_.size();) {
      records_[i].running_in = getpid();
      alarm(seconds_for_a_case);
      // SPIR-V belongs to desktop OpenGL.
      const gl_profile profile =
          cases_[i]["context"] == "es" && conversion_ == spirv_conversion::none ? gl_profile::es : gl_profile::core;
      if (unavailable.contains(profile)) {
        records_[i].finish({verdict::skipped, "context"});
        continue;
      }
      try {
        const context_options options = {profile, case_target_size, case_target_size};
        contexts.try_emplace(profile, options).first->second.make_current();
        outcome result = run_shader_case(cases_[i], conversion_);
        if (const std::string found = validation ? validation->news() : ""; !found.empty())
          result = {verdict::failed, "validation: " + found};
        records_[i].finish(std::move(result));
      } catch (const context_unavailable&) {
        unavailable.insert(profile);
        records_[i].finish({verdict::skipped, "context"});
      } catch (const std::exception& error) {
        records_[i].finish({verdict::failed, error.what()});
      }
    }
  }

  const std::vector<json> cases_;
  const spirv_conversion conversion_;
  const std::string validation_folder_, worker_folders_;
  const std::span<record> records_ = shared_array<record>(cases_.size());
  std::atomic<size_t>& next_ = shared_array<std::atomic<size_t>>(1).front();
  int stray_failures_ = 0;
};

}  // namespace
}  // namespace brelind

int main(int argc, char** argv) try {
  const brelind::options options = brelind::parse_options({argv + 1, argv + argc});
  std::vector<nlohmann::json> cases = brelind::read_cases(options);
  if (cases.empty()) throw std::runtime_error("no case matches");
  brelind::case_runner runner(std::move(cases), options.conversion, options.validation_folder, options.worker_folders);
  runner.run(options.jobs);
  return runner.report() ? 0 : 1;
} catch (const std::exception& error) {
  std::fprintf(stderr, "glsl-cases: %s\n", error.what());
  return 2;
}
