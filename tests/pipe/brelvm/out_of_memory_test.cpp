// Memory that runs out while a module is generated or compiled, in our code or in LLVM's, fails that module alone:
// the constructs that close as the failure leaves them emit nothing and throw nothing, and what LLVM was changing is
// never used again, so the modules made afterwards are as they would have been.
#include <optional>

#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#endif

#include "pipe/brelvm/core/compiler.h"
#include "pipe/brelvm/core/exit_gate.h"
#include "pipe/brelvm/core/flow.h"
#include "pipe/brelvm/core/function.h"
#include "support/allocation/allocation_watch.h"

namespace brelind {
namespace {

using sum_function = int(int);

// The first build of a process may run on a builder thread when memory has already run out; the gate that it passes
// must be had without memory, or the thread ends the process. Run in a process of its own, where no build came first.
TEST(out_of_memory, the_first_build_passes_the_exit_gate_without_memory) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations cannot be made to fail in this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        {
          const scoped_failing_allocations failing;
          const exit_gate_pass pass;
          if (!pass) std::_Exit(2);
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// What LLVM held on the stack of a call that a failed allocation ended is never freed, by design: the leak checker
// does not report what is allocated while one exists.
class leaks_unreported {
 public:
  leaks_unreported() {
#if __has_feature(address_sanitizer)
    __lsan_disable();
#endif
  }
  ~leaks_unreported() {
#if __has_feature(address_sanitizer)
    __lsan_enable();
#endif
  }
  leaks_unreported(const leaks_unreported&) = delete;
  leaks_unreported& operator=(const leaks_unreported&) = delete;
};

// The sum of 3 * i + 1 for each i below the parameter, through a loop, an if and a helper function, so that every
// construct that closes in a destructor is open when the allocations start to fail.
void generate_sum(jit_module_state& state, std::optional<scoped_failing_allocations>& failing, size_t allowed) {
  jit_function function(state, "sum", jit_signature_of<sum_function>());
  const jit_value count = function.parameter(0);
  const jit_var total(state.i32(0));
  failing.emplace(allowed);
  for (const jit_value& i : jit_range(0, count)) {
    jit_value term = i * 3;
    if (jit_if odd{(i & 1) == 1}) {
      jit_function helper(state, "one", jit_signature_of<int()>(), jit_linkage::internal);
      helper.emit_return({state.i32(1)});
    }
    total.store(total.load() + term + 1);
  }
  function.emit_return({total.load()});
}

int expected_sum(int count) { return 3 * count * (count - 1) / 2 + count; }

// Builds and runs a module with nothing failing.
int sum_of(int count) {
  brelvm_cached_code cache;
  std::optional<scoped_failing_allocations> none;
  const brelvm_built_module built =
      brelvm_load_or_compile("sum", cache, [&](jit_module_state& state) { generate_sum(state, none, SIZE_MAX); });
  EXPECT_TRUE(built.compiled) << built.module->error();
  const auto sum = built.module->function_address<sum_function>("sum");
  return sum ? sum(count) : -1;
}

TEST(out_of_memory, while_generating_fails_the_module_and_leaves_the_next_one_whole) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations cannot be made to fail";
  bool any_failed = false, completed = false;
  for (size_t allowed = 0; !completed; ++allowed) {
    SCOPED_TRACE(testing::Message() << allowed << " allocations before the failures");
    brelvm_cached_code cache;
    std::optional<scoped_failing_allocations> failing;
    std::optional<leaks_unreported> unreported(std::in_place);
    const brelvm_built_module built = brelvm_load_or_compile("failing", cache, [&](jit_module_state& state) {
      generate_sum(state, failing, allowed);
      // What compile() needs is not the generation's to refuse.
      failing.reset();
    });
    unreported.reset();
    completed = !failing;
    failing.reset();
    any_failed |= !built.compiled;
    EXPECT_EQ(built.compiled, completed);
    EXPECT_EQ(built.module->is_abandoned(), !completed);
    if (built.compiled) EXPECT_EQ(built.module->function_address<sum_function>("sum")(5), expected_sum(5));
    ASSERT_EQ(sum_of(7), expected_sum(7));
  }
  EXPECT_TRUE(any_failed);
}

TEST(out_of_memory, while_compiling_fails_the_module_and_leaves_the_next_one_whole) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations cannot be made to fail";
  // The optimiser and the code generator allocate thousands of times; the failures start ever later.
  bool any_failed = false, compiled = false;
  for (size_t allowed = 0; !compiled; allowed = allowed * 5 / 4 + 1) {
    SCOPED_TRACE(testing::Message() << allowed << " allocations before the failures");
    for (const bool quick : {false, true}) {
      brelvm_cached_code cache;
      jit_module_state state("failing", &cache);
      state.quick = quick;
      std::optional<scoped_failing_allocations> unused;
      generate_sum(state, unused, SIZE_MAX);
      unused.reset();
      {
        const leaks_unreported unreported;
        const scoped_failing_allocations failing(allowed);
        compiled = state.compile();
      }
      any_failed |= !compiled;
      if (compiled) EXPECT_EQ(state.function_address<sum_function>("sum")(9), expected_sum(9));
      ASSERT_EQ(sum_of(6), expected_sum(6));
    }
  }
  EXPECT_TRUE(any_failed);
}

// A machine's code generator passes are set up at its first object. LLVM's tables, which grow before they get their
// memory, are left half changed when it runs out part way through, and tearing the passes down then frees what was
// never allocated: the object fails, and the next machine makes its objects as before. Each try builds for the first
// x86-64 generation, which nothing else in this program targets, so that no machine of the pool comes set up.
TEST(out_of_memory, while_setting_up_the_code_generator_fails_the_object_and_leaves_the_next_one_whole) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations cannot be made to fail";
  util_cpu_caps first_generation{};
  first_generation.has_sse = first_generation.has_sse2 = true;
  bool any_failed = false, emitted = false;
  for (size_t allowed = 0; !emitted; ++allowed) {
    SCOPED_TRACE(testing::Message() << allowed << " allocations before the failures");
    jit_module_state state("failing");
    std::optional<scoped_failing_allocations> unused;
    generate_sum(state, unused, SIZE_MAX);
    unused.reset();
    std::vector<uint8_t> object;
    std::string error;
    try {
      const leaks_unreported unreported;
      const scoped_failing_allocations failing(allowed);
      brelvm_compiler compiler(first_generation, true);
      emitted = compiler.emit(state.module(), object, error);
      ASSERT_TRUE(emitted) << error;
    } catch (const std::bad_alloc&) {
      // The code generator changes the IR as it goes.
      state.abandon_ir();
      any_failed = true;
    }
  }
  EXPECT_TRUE(any_failed);
  EXPECT_EQ(sum_of(4), expected_sum(4));
}

}  // namespace
}  // namespace brelind
