// Calls a function, on a thread of its own, each time a file has been rewritten, until the file is deleted.
#pragma once

#include <functional>
#include <thread>

#include "util/os/os_file.h"
#include "util/threads/process_life.h"

namespace brelind {

class file_watcher {
 public:
  // Does nothing when the file cannot be watched. `rewritten` must not throw.
  file_watcher(const char* path, std::function<void()> rewritten);
  ~file_watcher();

 private:
  void run() const;

  std::function<void()> rewritten_;
  unique_fd events_;
  int watch_;
  std::thread thread_;
  process_stamp started_;
};

}  // namespace brelind
