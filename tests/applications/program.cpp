#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace brelind {

std::filesystem::path find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/bin:/bin";
  while (!folders.empty()) {
    const size_t end = std::min(folders.find(':'), folders.size());
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(0, end)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    folders.remove_prefix(std::min(end + 1, folders.size()));
  }
  return {};
}

std::filesystem::path launcher() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "brelind-run";
}

outcome run(const std::vector<std::string>& command, std::chrono::seconds time_limit) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  std::vector<char*> arguments;
  for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  pid_t process = 0;
  const int spawned = posix_spawn(&process, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);

  outcome result;
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  pollfd readable = {pipe_ends[0], POLLIN, 0};
  char buffer[4096];
  while (spawned == 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&readable, 1, int(left.count())) != 1) {
      result.timed_out = true;
      kill(process, SIGKILL);
      break;
    }
    const ssize_t length = read(pipe_ends[0], buffer, sizeof buffer);
    if (length <= 0) break;
    result.output.append(buffer, length);
  }
  close(pipe_ends[0]);
  if (spawned == 0) waitpid(process, &result.status, 0);
  return result;
}

}  // namespace brelind
