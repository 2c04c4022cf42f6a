// The marshal table of each API and version: a command is marshalled exactly when the executing table has it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

constexpr context_version api_cases[] = {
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

struct installation : testing::TestWithParam<context_version> {};

TEST_P(installation, a_command_is_marshalled_exactly_when_it_is_executed) {
  setenv("BRELIND_GLTHREAD_ANY_SCREEN", "1", 1);
  test_context context(GetParam());
  gl_context& ctx = context.ctx;
  glthread_init(ctx);
  ASSERT_TRUE(ctx.dispatch.marshal_exec);
  const gl_dispatch_table& exec = *ctx.dispatch.exec;
  const gl_dispatch_table& marshal = *ctx.dispatch.marshal_exec;
  const gl_dispatch_table& refusing = refusing_dispatch();
  std::string missing, extra;
  for (unsigned slot = 0; slot < gl_named_slot_count; ++slot) {
    const bool executed = exec.slots()[slot] != refusing.slots()[slot];
    const bool marshalled = !glthread_is_synchronous_stub(marshal, slot);
    if (executed && !marshalled && !issued_by_the_gl_thread(gl_commands()[slot].name))
      missing += std::string(" ") + gl_commands()[slot].name;
    // A command that the context lacks is refused at once; recorded, it would be refused on the worker, in order,
    // but the copies would follow what it never did.
    if (!executed && marshalled) extra += std::string(" ") + gl_commands()[slot].name;
  }
  EXPECT_EQ(missing, "") << "executed but not marshalled";
  EXPECT_EQ(extra, "") << "marshalled but not executed";
  glthread_destroy(ctx);
}

// A recorded command of each group of contexts that the generated marshalling installs, with the contexts, in the
// order of api_cases, whose marshal table records it.
struct recorded_case {
  std::string_view command;
  std::array<bool, std::size(api_cases)> recorded;
};

constexpr bool yes = true, no = false;
constexpr recorded_case recorded_cases[] = {
    {"glClear", {yes, yes, yes, yes, yes, yes}},
    {"glClearDepth", {yes, yes, no, no, no, no}},
    {"glAccum", {yes, no, no, no, no, no}},
    {"glMatrixMode", {yes, no, no, no, no, no}},
    {"glPushAttrib", {yes, no, no, no, no, no}},
    {"glClientActiveTexture", {yes, no, no, no, no, no}},
    {"glActiveTexture", {yes, yes, yes, yes, yes, yes}},
    {"glWindowPos2f", {yes, no, no, no, no, no}},
    {"glFramebufferTexture1D", {yes, yes, no, no, no, no}},
    {"glBlitFramebuffer", {yes, yes, no, yes, yes, yes}},
    {"glUniform1f", {yes, yes, yes, yes, yes, yes}},
    {"glUniform1d", {yes, yes, no, no, no, no}},
    {"glBindSampler", {yes, yes, yes, yes, yes, yes}},
    {"glColorP3ui", {yes, no, no, no, no, no}},
    {"glUniformBlockBinding", {yes, yes, no, yes, yes, yes}},
    {"glSampleMaski", {yes, yes, no, no, yes, yes}},
};

unsigned slot_named(std::string_view name) {
  for (unsigned slot = 0; slot < gl_named_slot_count; ++slot)
    if (gl_commands()[slot].name == name) return slot;
  ADD_FAILURE() << name << " has no slot";
  return 0;
}

TEST(installation, each_group_of_contexts_records_its_commands) {
  setenv("BRELIND_GLTHREAD_ANY_SCREEN", "1", 1);
  for (size_t api = 0; api < std::size(api_cases); ++api) {
    SCOPED_TRACE(api_cases[api].name);
    test_context context(api_cases[api]);
    glthread_init(context.ctx);
    ASSERT_TRUE(context.ctx.dispatch.marshal_exec);
    for (const recorded_case& entry : recorded_cases)
      EXPECT_EQ(!glthread_is_synchronous_stub(*context.ctx.dispatch.marshal_exec, slot_named(entry.command)),
                entry.recorded[api])
          << entry.command;
    glthread_destroy(context.ctx);
  }
}

// Commands that the context lacks, among those whose effect the copies follow: each is refused, and glIsEnabled,
// which the copies answer, must see nothing of it.
struct refused_case {
  const char* name;
  context_version context;
  void (*scene)();
};

const refused_case refused_cases[] = {
    {"attribute_stack_in_the_core_profile", api_cases[1],
     [] {
       gl().Enable(GL_BLEND);
       gl().PushAttrib(GL_ENABLE_BIT);
       gl().Disable(GL_BLEND);
       gl().PopAttrib();
     }},
    {"attribute_stack_in_es30", api_cases[3],
     [] {
       gl().PushAttrib(GL_ENABLE_BIT);
       gl().Enable(GL_BLEND);
       gl().PopAttrib();
     }},
    {"indexed_blend_enable_in_es20", api_cases[2], [] { gl().Enablei(GL_BLEND, 0); }},
};

TEST(installation, a_command_that_the_context_lacks_leaves_the_copies_alone) {
  setenv("BRELIND_GLTHREAD_ANY_SCREEN", "1", 1);
  for (const refused_case& refused : refused_cases) {
    SCOPED_TRACE(refused.name);
    std::vector<GLenum> errors[2];
    GLboolean blend[2];
    for (const bool threaded : {false, true}) {
      test_context context(refused.context);
      if (threaded) glthread_init(context.ctx);
      refused.scene();
      blend[threaded] = gl().IsEnabled(GL_BLEND);
      for (GLenum error; (error = gl().GetError()) != GL_NO_ERROR;) errors[threaded].push_back(error);
      glthread_destroy(context.ctx);
    }
    EXPECT_EQ(blend[1], blend[0]);
    EXPECT_EQ(errors[1], errors[0]);
    EXPECT_FALSE(errors[0].empty()) << "the context has the command";
  }
}

INSTANTIATE_TEST_SUITE_P(apis, installation, testing::ValuesIn(api_cases),
                         [](const testing::TestParamInfo<context_version>& info) { return info.param.name; });

}  // namespace
}  // namespace brelind
