// Threads that build the code of fragment variants while the draws that need them are binned. Whoever needs a
// variant's code before they have got to it builds it itself, so none of them is ever waited for.
//
// Code built for a draw that waits is made quickly; the optimised code that replaces it is built afterwards, once no
// such build is left, on a queue of low priority, which stops at process exit. A first build whose variant has left
// every cache and scene is dropped, so that the queues hold no more than the caches do. So is a replacement of quick
// code that has left them, but for the last few that the disk cache would keep: the programs that the end of a
// context deletes leave them, and the builders finish them for the next run as they close. A forked child has none of
// the builders: there the thread that closes them builds what the disk cache keeps by itself.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "util/memory/ref.h"
#include "util/threads/process_life.h"
#include "util/threads/work_queue.h"

namespace brelind {

struct lp_fs_variant;

class lp_build_threads {
 public:
  // As many threads for each kind of build; with none, everything is built where it is needed, optimised at once.
  explicit lp_build_threads(unsigned thread_count);
  // What no thread has begun is dropped, but for replacements that the disk cache would keep, which are finished.
  ~lp_build_threads();
  lp_build_threads(const lp_build_threads&) = delete;
  lp_build_threads& operator=(const lp_build_threads&) = delete;

  // Whether first builds are made quickly and replaced later.
  bool has_threads() const { return !threads_.empty(); }

  // The variant's code has been deferred. Where it runs the code of `source`, the builders take it up once that code
  // is built, unless nothing else is waiting.
  void add(ref<lp_fs_variant> variant, ref<lp_fs_variant> source = {});
  // The variant's code replaces quick code, and is deferred too.
  void add_replacement(ref<lp_fs_variant> variant);

 private:
  void work();
  // Hands the replacements that wait to the queue once no first build is left.
  void release_replacements(std::unique_lock<std::mutex>& lock);
  // Builds the next replacement; false when there is none.
  bool build_replacement();
  // Takes out of `replacements_` what has been built, and sets aside those whose quick code has left every cache and
  // scene.
  void sort_out_replacements();
  // Keeps a replacement that nothing would take for the disk cache, dropping the oldest past `max_set_aside`.
  void set_aside(ref<lp_fs_variant> variant);

  std::mutex mutex_;  // guards the queues, the count and `is_closing_`
  std::condition_variable arrived_;
  struct first_build {
    ref<lp_fs_variant> variant, source;
  };
  std::deque<first_build> queue_;
  std::deque<ref<lp_fs_variant>> replacements_;
  size_t held_replacements_ = 0;  // at the end of `replacements_`, not yet handed to the queue
  // Replacements that only the disk cache would want, built as the builders close; each holds its whole shader.
  std::deque<ref<lp_fs_variant>> set_aside_;
  static constexpr size_t max_set_aside = 32;
  unsigned first_builds_running_ = 0;
  bool is_closing_ = false;
  std::vector<std::thread> threads_;
  process_stamp started_;
  work_queue replacing_;
};

}  // namespace brelind
