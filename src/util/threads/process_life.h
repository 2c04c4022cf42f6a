// What the library's threads, and the state that they share, do when the process forks or exits.
//
// A forked child has only the thread that called fork(). An owner of threads keeps a `process_stamp` made as it
// starts them; where the stamp says that this is a forked child, it forgets them and what they hold instead of
// stopping them: it never joins, wakes or waits for them (`forget_thread`), nor takes a lock that they may have held.
// Process-wide state that a child goes on using registers `process_on_fork` handlers: those of `fork_step::drain` and
// then `fork_step::settle` let the work in flight end and hold off new work before those of `fork_step::lock` take
// the locks whose records the child must find whole; the child's handlers then reset them.
//
// The library's exit handlers call `process_begin_exit` before anything else. From then on `process_is_exiting` is
// true, and background work starts nothing new, but finishes or drops what it holds, so that exit never waits for a
// thread that cannot end.
#pragma once

#include <cstdint>
#include <thread>

namespace brelind {

// Changes in each forked child; read as the stamp is made.
class process_stamp {
 public:
  process_stamp();
  // The process forked after the stamp was made, and this is the child (or a child of it).
  bool is_forked_child() const;

 private:
  uint64_t generation_;
};

enum class fork_step : uint8_t {
  drain,   // first: waits for jobs in flight that may still need to build code, as rendering does
  settle,  // before any lock is taken: may wait for work in flight, which may need those locks to end
  lock,    // takes the locks whose records the child goes on using
};

// Plain functions over process-wide state, called around every fork() of the process; any may be null. Handlers of
// one step are called in the order registered before the fork and in the reverse order after it, the steps likewise.
// Registering the same handlers again adds nothing. Registered at most `max_fork_handlers` times a process.
struct fork_handlers {
  void (*prepare)() = nullptr;
  void (*in_parent)() = nullptr;
  void (*in_child)() = nullptr;
  bool operator==(const fork_handlers&) const = default;
};
inline constexpr unsigned max_fork_handlers = 16;
void process_on_fork(fork_step step, const fork_handlers& handlers);

void process_begin_exit();
bool process_is_exiting();

// In a forked child, where the thread does not exist: leaves it without joining or detaching it, its stack and its
// descriptor lost with it.
void forget_thread(std::thread& thread);

}  // namespace brelind
