/*
 * Finds installed programs on PATH, runs them as child processes with their output captured, and
 * reads the X server's screen while they draw. run() is the base: it spawns a command and collects
 * its output until the output ends, the time limit passes or a stop is requested. run_watching()
 * puts run() on a second thread, polls the screen from the calling thread, and uses that stop
 * request to end the program. Children inherit this process's environment, so display, driver and
 * library settings must be in place before either is called.
 */
#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <thread>

#include "support/vulkan/vulkan_device.h"

extern char** environ;

namespace brelind {

// Walks the folders from left to right, and the first executable match wins. With "/usr/bin:/bin",
// end is 8, then nine characters are dropped and "/bin" is left; the last folder has no colon, so
// both min calls clamp to what remains. An empty result means not found.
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

// The launcher is looked for beside the running test binary, whatever the current folder is.
std::filesystem::path launcher() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "brelind-run";
}

// Returns the reason when the device cannot be used, before either variable here is set, and an
// empty string on success.
std::string use_unpacked_cpu_vulkan(scoped_environment& environment) {
  if (std::string why = use_unpacked_vulkan(test_vulkan_device::cpu); !why.empty()) return why;
  environment.set("LIBGL_ALWAYS_SOFTWARE", "1");
  const char* path = std::getenv("LD_LIBRARY_PATH");
  // The colon is added only before a non-empty old value, since the dynamic linker reads an empty
  // entry as the current folder.
  environment.set("LD_LIBRARY_PATH", unpacked_vulkan_folder() + (path && *path ? ":" + std::string(path) : ""));
  return {};
}

std::vector<screen_pixel> read_screen(xcb_connection_t* connection, int width, int height) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_get_image_cookie_t cookie =
      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, width, height, ~0u);
  const std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
      xcb_get_image_reply(connection, cookie, nullptr), &std::free);
  // No reply gives no pixels, so a caller that counts them gets zero and can simply try again.
  if (!image) return {};
  std::vector<screen_pixel> pixels(xcb_get_image_data_length(image.get()) / sizeof(screen_pixel));
  std::memcpy(pixels.data(), xcb_get_image_data(image.get()), pixels.size() * sizeof(screen_pixel));
  return pixels;
}

outcome run(const std::vector<std::string>& command, std::chrono::seconds time_limit, std::stop_token stop) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
  // A stop request wakes the wait for output at once.
  const int wake = eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates lose the close-on-exec flag, so the child keeps only its stdout and stderr on
  // the pipe.
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  std::vector<char*> arguments;
  for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  pid_t process = 0;
  // posix_spawn does not search PATH, so the command must begin with a path.
  const int spawned = posix_spawn(&process, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this copy stayed open, read() would never report the end of the output.
  close(pipe_ends[1]);

  outcome result;
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  enum { output_end, wake_end };
  pollfd waits[] = {{pipe_ends[0], POLLIN, 0}, {wake, POLLIN, 0}};
  char buffer[4096];
  {
    // The inner scope destroys the callback before wake is closed, so a late stop request cannot
    // write to a closed descriptor.
    const std::stop_callback on_stop(stop, [wake] {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = write(wake, &one, sizeof one);
    });
    while (spawned == 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int ready = left.count() > 0 ? poll(waits, std::size(waits), int(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        result.timed_out = true;
        break;
      }
      if (waits[wake_end].revents != 0) {
        result.stopped = true;
        break;
      }
      const ssize_t length = read(pipe_ends[0], buffer, sizeof buffer);
      if (length <= 0) break;
      result.output.append(buffer, length);
    }
  }
  if (result.timed_out || result.stopped) kill(process, SIGKILL);
  if (spawned == 0) waitpid(process, &result.status, 0);
  // Once it is gone, what it wrote before it was killed is all in the pipe; take that too, without waiting on any
  // process that it started and that still holds the pipe open.
  if (result.timed_out || result.stopped) {
    for (ssize_t length = 1; length > 0 && poll(&waits[output_end], 1, 0) == 1;) {
      length = read(pipe_ends[0], buffer, sizeof buffer);
      if (length > 0) result.output.append(buffer, length);
    }
  }
  close(pipe_ends[0]);
  close(wake);
  return result;
}

outcome run_watching(const std::vector<std::string>& command, const std::string& display,
                     std::chrono::seconds time_to_watch, const std::function<bool(xcb_connection_t*)>& watch,
                     std::chrono::seconds linger) {
  outcome result;
  std::atomic<bool> ended = false;
  std::jthread running([&](std::stop_token closing) {
    // Twice the watching time, so that the watch normally ends first and the result says stopped,
    // not timed out: 80 seconds of watching allow 160 of running.
    result = run(command, time_to_watch * 2, closing);
    ended = true;
  });
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const auto deadline = std::chrono::steady_clock::now() + time_to_watch;
  bool seen = false;
  while (!ended && std::chrono::steady_clock::now() < deadline && !seen) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    seen = watch(connection);
  }
  xcb_disconnect(connection);
  if (seen) std::this_thread::sleep_for(linger);
  running.request_stop();
  // The other thread writes result, so it may be read only after the join.
  running.join();
  return result;
}

}  // namespace brelind
