// How a run ends, as the application tests read it: by the program itself, by the time limit, or by a stop request,
// with what the program printed kept in each case.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "program.h"

namespace brelind {
namespace {

using namespace std::chrono_literals;

// Prints, then waits far longer than any test here lets it.
const std::vector<std::string> waits_after_printing = {"/bin/sh", "-c", "echo before; exec sleep 120"};

TEST(running, a_program_that_exits_gives_its_status_and_all_it_printed) {
  const outcome result = run({"/bin/sh", "-c", "echo out; echo error >&2; exit 3"});
  EXPECT_FALSE(result.timed_out);
  EXPECT_FALSE(result.stopped);
  ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
  EXPECT_EQ(WEXITSTATUS(result.status), 3);
  EXPECT_EQ(result.output, "out\nerror\n");
}

TEST(running, the_time_limit_or_a_stop_request_ends_a_program_that_would_go_on) {
  struct ending {
    const char* name;
    std::chrono::seconds limit;
    std::chrono::milliseconds stop_after;  // When to ask it to stop: zero for never, below zero before it starts.
    bool timed_out, stopped;
  };
  for (const ending& test : {ending{"limit", 1s, 0ms, true, false}, ending{"stop", 60s, 500ms, false, true},
                             ending{"stop before it starts", 60s, -1ms, false, true}}) {
    SCOPED_TRACE(test.name);
    std::stop_source stop;
    if (test.stop_after < 0ms) stop.request_stop();
    std::jthread requester([&, after = test.stop_after] {
      if (after <= 0ms) return;
      std::this_thread::sleep_for(after);
      stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const outcome result = run(waits_after_printing, test.limit, stop.get_token());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(result.timed_out, test.timed_out);
    EXPECT_EQ(result.stopped, test.stopped);
    EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGKILL) << result.status;
    if (test.stop_after >= 0ms) EXPECT_EQ(result.output, "before\n");
  }
}

}  // namespace
}  // namespace brelind
