// The marshal table of each API and version: a command is marshalled exactly when the executing table has it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gl/glthread/lifecycle.h"
#include "gl/glthread/marshal_runtime.h"
#include "gl/glthread/marshal_table.h"
#include "gl/records/context/dispatch_tables.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

struct api_case {
  const char* name;
  gl_api api;
  unsigned version;
};

constexpr api_case api_cases[] = {
    {"compatibility", gl_api::compat, 0},
    {"core", gl_api::core, 0},
    {"es20", gl_api::es2, 20},
    {"es30", gl_api::es2, 30},
    {"es31", gl_api::es2, 31},
    {"es32", gl_api::es2, 32},
};

// Only the GL thread itself calls these, from the worker.
bool issued_by_the_gl_thread(std::string_view name) {
  constexpr std::string_view names[] = {"glInternalSetError", "glInternalBufferSubDataCopyVORL",
                                        "glDrawElementsUserBuf", "glDrawElementsUserBufPacked",
                                        "glMultiDrawElementsUserBuf"};
  return std::ranges::find(names, name) != std::end(names);
}

struct installation : testing::TestWithParam<api_case> {};

TEST_P(installation, a_command_is_marshalled_exactly_when_it_is_executed) {
  setenv("BRELIND_GLTHREAD_ANY_SCREEN", "1", 1);
  test_context context({.api = GetParam().api}, GetParam().version);
  gl_context& ctx = context.ctx;
  glthread_init(ctx);
  ASSERT_TRUE(ctx.dispatch.marshal_exec);
  const gl_dispatch_table& exec = *ctx.dispatch.exec;
  const gl_dispatch_table& marshal = *ctx.dispatch.marshal_exec;
  const gl_dispatch_table& refusing = refusing_dispatch();
  std::vector<generic_entry> generated(gl_named_slot_count);
  for (std::span<const glthread_marshal_entry> unit : glthread_marshal_units())
    for (const glthread_marshal_entry& entry : unit) generated[entry.slot] = entry.function;
  std::string missing, extra;
  for (unsigned slot = 0; slot < gl_named_slot_count; ++slot) {
    const bool executed = exec.slots()[slot] != refusing.slots()[slot];
    const bool marshalled = !glthread_is_synchronous_stub(marshal, slot);
    if (executed && !marshalled && !issued_by_the_gl_thread(gl_commands()[slot].name))
      missing += std::string(" ") + gl_commands()[slot].name;
    // A command that the table names for the context but nothing defines is refused on the worker, in order.
    if (!executed && marshal.slots()[slot] == generated[slot] &&
        gl_commands()[slot].availability == gl_availability::none)
      extra += std::string(" ") + gl_commands()[slot].name;
  }
  EXPECT_EQ(missing, "") << "executed but not marshalled";
  EXPECT_EQ(extra, "") << "marshalled but not executed";
  glthread_destroy(ctx);
}

INSTANTIATE_TEST_SUITE_P(apis, installation, testing::ValuesIn(api_cases),
                         [](const testing::TestParamInfo<api_case>& info) { return info.param.name; });

}  // namespace
}  // namespace brelind
