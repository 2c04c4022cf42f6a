// Every build of machine code passes this gate, on whatever thread, so that neither exit nor fork finds one half made.
// LLVM's own statics are torn down at exit, those that it made on first use before the exit handlers that were
// registered earlier; so the gate's handler is registered again once the code generator has been set up (before the
// first build of the process) and after the first build of each kind. From then on it runs before those statics go:
// it waits for the builds in flight, and no build starts after it. A fork waits for the builds in flight too, while
// new ones wait for it: a child never finds LLVM half way through a change by a thread that it does not have. It waits
// for as long as the threads that build go on using the processor, however slowly a busy machine lets them run.
#pragma once

#include <condition_variable>
#include <mutex>

namespace brelind {

class exit_gate {
 public:
  // Made in place, so that a build thread that asks first when memory has run out gets it all the same; never
  // destroyed, as builds may still ask for it.
  static exit_gate& get();

  // False once the process is exiting, when nothing more may be built, and in a child forked while builds would not
  // end. A thread may pass again while it is inside.
  bool enter();
  // `quick` for code made with fast instruction selection; `compiled` unless the build only loaded code.
  void leave(bool quick, bool compiled = true);

  // This child was forked while a build would not end, and the thread that ran it is the parent's.
  bool lost_builds_in_fork();

  // Registers the exit handler again, to run before every static made until now.
  void close_before_statics_made_so_far();

  // Tells the debug log, once a process, that a build was refused as the process exits.
  static void note_refusal();

 private:
  exit_gate();
  void close();
  void settle_for_fork();
  void resume_after_fork(bool in_child);
  struct builder;
  void add_builder();
  void remove_builder();
  long long processor_time_of_builders() const;

  std::mutex mutex_;  // guards everything below
  std::condition_variable left_;
  std::condition_variable forked_;
  unsigned running_ = 0;
  builder* builders_ = nullptr;  // the threads inside
  static thread_local builder own_builder_;
  bool exiting_ = false;
  bool forking_ = false;
  bool builds_left_behind_ = false;   // a build was in flight as the process forked
  bool builds_crossed_fork_ = false;  // so this child, or a process that it was forked from, builds nothing
  bool registered_[2] = {};
};

// One build through the gate, which it leaves when it goes. It builds nothing when it is closed.
class exit_gate_pass {
 public:
  exit_gate_pass() : gate_(exit_gate::get()), open_(gate_.enter()) {}
  exit_gate_pass(const exit_gate_pass&) = delete;
  exit_gate_pass& operator=(const exit_gate_pass&) = delete;
  ~exit_gate_pass() {
    if (open_) gate_.leave(quick, compiled);
  }

  explicit operator bool() const { return open_; }

  bool quick = false;     // the code is made with fast instruction selection
  bool compiled = false;  // set once the build has compiled code rather than only loaded it

 private:
  exit_gate& gate_;
  const bool open_;
};

}  // namespace brelind
