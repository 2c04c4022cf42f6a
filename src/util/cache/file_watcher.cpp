#include "util/cache/file_watcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "util/byte_stream.h"
#include "util/threads/thread.h"

namespace brelind {

file_watcher::file_watcher(const char* path, std::function<void()> rewritten)
    : rewritten_(std::move(rewritten)),
      events_(inotify_init1(IN_CLOEXEC)),
      watch_(inotify_add_watch(events_.get(), path, IN_CLOSE_WRITE | IN_DELETE_SELF)) {
  if (watch_ >= 0) thread_ = thread_create_signals_blocked([this] { run(); });
}

file_watcher::~file_watcher() {
  if (!thread_.joinable()) return;
  // A forked child shares the parent's watch, and has no thread.
  if (started_.is_forked_child()) {
    forget_thread(thread_);
    return;
  }
  // The kernel answers with IN_IGNORED, which ends the thread.
  inotify_rm_watch(events_.get(), watch_);
  thread_.join();
}

void file_watcher::run() const {
  constexpr size_t events_per_read = 10;
  uint8_t buffer[events_per_read * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (ssize_t size; (size = TEMP_FAILURE_RETRY(read(events_.get(), buffer, sizeof buffer))) > 0;) {
    for (byte_reader events(buffer, size_t(size)); !events.at_end() && !events.overrun();) {
      const auto event = events.read_object<inotify_event>();
      events.read_bytes(event.len);
      if (event.mask & IN_CLOSE_WRITE) rewritten_();
      if (event.mask & (IN_DELETE_SELF | IN_IGNORED)) return;
    }
  }
}

}  // namespace brelind
