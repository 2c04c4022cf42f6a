/*
 * Exercises the GL entry points from name lookup to the function that finally runs. A public name
 * resolves to a fixed stub, the stub jumps through the calling thread's current table, and that
 * table is filled according to the API, version and no-error setting of the context. Slots that a
 * context does not offer hold a refusing entry, so many tests decide whether a command is present
 * by comparing its slot with refusing_dispatch(). The current context and table are per-thread
 * state, so tests that install a local table put null back before it goes out of scope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "brelind/dispatch.h"
#include "gl/glapi/entry_point.h"
#include "gl/records/context/dispatch_tables.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

// The member pointer is never read. It only lets the compiler deduce the function pointer type, so
// the untyped address from the lookup is cast to the exact signature of that table entry, and a
// call through it is checked like a direct one.
template <class Member>
Member stub(Member gl_dispatch_table::*, const char* name) {
  return reinterpret_cast<Member>(_vorl_glapi_get_proc_address(name));
}

TEST(dispatch, names_resolve_to_evenly_spaced_stubs) {
  // Returning char* makes the addition below count bytes, not whole functions.
  const auto address = [](const char* name) { return reinterpret_cast<char*>(_vorl_glapi_get_proc_address(name)); };
  // The position in gl_commands() is itself the slot number. The first assertion reads slot and
  // the second advances it, so their order matters: the third command is expected at offset 2 and
  // at the address of glNewList plus 64 bytes.
  for (int slot = 0; const gl_command& command : gl_commands()) {
    ASSERT_EQ(_vorl_glapi_get_proc_offset(command.name), slot) << command.name;
    ASSERT_EQ(address(command.name), address("glNewList") + 32 * slot++);
  }
  // Covers both ends of the lookup: extension spellings such as glBindBufferARB resolve to a slot
  // too, while a missing prefix, wrong case or trailing letter gives -1. A null name is accepted
  // and also gives -1.
  const std::pair<const char*, int> cases[] = {{"glNewList", 0},
                                               {"glEndList", 1},
                                               {"glBegin", 7},
                                               {"glBindBufferARB", 461},
                                               {"glActiveTextureARB", 374},
                                               {"glGetnTexImage", 855},
                                               {"glInternalSetError", 1643},
                                               {"glFramebufferTextureMultisampleMultiviewOVR", 1677},
                                               {"Begin", -1},
                                               {"glbegin", -1},
                                               {"glBeginX", -1},
                                               {"gl", -1},
                                               {"", -1},
                                               {"glZ", -1},
                                               {nullptr, -1}};
  for (const auto& [name, slot] : cases) {
    EXPECT_EQ(_vorl_glapi_get_proc_offset(name), slot);
    // The two lookups have to agree: an address is null exactly when the offset is negative.
    EXPECT_EQ(address(name) == nullptr, slot < 0);
  }
  // The table is larger than the highest slot listed above, 1677, because it also holds slots
  // without a name.
  EXPECT_EQ(_vorl_glapi_get_dispatch_table_size(), 1934u);
}

TEST(dispatch, stubs_pass_register_and_stack_arguments_unchanged) {
  // Static storage lets the lambdas below write to it without a capture, and only captureless
  // lambdas convert to the plain function pointers that the table stores.
  static std::vector<double> seen;
  gl_dispatch_table table{};
  // Mixes integer, floating-point and pointer arguments. Under the x86-64 System V convention the
  // six integer or pointer values and the four doubles all travel in registers, so a stub that
  // disturbs one of either kind changes the recorded list.
  table.Map2d = [](GLenum a, GLdouble b, GLdouble c, GLint d, GLint e, GLdouble f, GLdouble g, GLint h, GLint i,
                   const GLdouble* j) {
    seen = {double(a), b, c, double(d), double(e), f, g, double(h), double(i), *j};
  };
  // Ten integers exceed the six integer registers of that convention, so the last four go on the
  // stack. A stub that moved the stack pointer before jumping would shift them.
  table.BlitFramebuffer = [](auto... arguments) { seen = {double(arguments)...}; };
  _vorl_glapi_set_dispatch(&table);
  const std::vector<double> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The tenth argument is the address of the value 10, and the lambda dereferences it, so the
  // lists match only if the pointer arrives intact.
  stub(&gl_dispatch_table::Map2d, "glMap2d")(1, 2, 3, 4, 5, 6, 7, 8, 9, &expected[9]);
  // Emptying seen here keeps the first result from satisfying the comparison after the second
  // call.
  EXPECT_EQ(std::exchange(seen, {}), expected);
  // Called by its EXT name, yet it lands in the BlitFramebuffer member, so both spellings share
  // one slot.
  stub(&gl_dispatch_table::BlitFramebuffer, "glBlitFramebufferEXT")(1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
  EXPECT_EQ(seen, expected);
  _vorl_glapi_set_dispatch(nullptr);
}

TEST(dispatch, the_current_context_and_table_belong_to_the_calling_thread) {
  // The context is handled as an opaque pointer here, so the address of any object will do as long
  // as it is distinct.
  int context = 0;
  gl_dispatch_table table{};
  _vorl_glapi_set_context(&context);
  _vorl_glapi_set_dispatch(&table);
  EXPECT_EQ(_vorl_glapi_get_context(), &context);
  EXPECT_EQ(_vorl_glapi_tls_Context, &context);
  EXPECT_EQ(_vorl_glapi_get_dispatch(), &table);
  // A new thread starts with a null context but a non-null table, so a call made there still has
  // somewhere to go. The thread then sets a context of its own, and the check after the join shows
  // that the first thread's value did not change.
  std::thread([&] {
    EXPECT_EQ(_vorl_glapi_get_context(), nullptr);
    EXPECT_NE(_vorl_glapi_get_dispatch(), nullptr);
    EXPECT_NE(_vorl_glapi_get_dispatch(), &table);
    _vorl_glapi_set_context(&table);
  }).join();
  EXPECT_EQ(_vorl_glapi_get_context(), &context);
  _vorl_glapi_set_context(nullptr);
  EXPECT_EQ(_vorl_glapi_get_context(), nullptr);
  _vorl_glapi_set_dispatch(nullptr);
  EXPECT_NE(_vorl_glapi_get_dispatch(), nullptr) << "null selects the table of empty entries";
  EXPECT_EQ(_vorl_glapi_get_dispatch(), _vorl_glapi_tls_Dispatch);
}

TEST(dispatch, a_thread_without_a_context_gets_zero) {
  // Fetched before any context exists. The one pointer serves all three calls below, because the
  // stub looks up the table at call time and not when its address is requested.
  const auto is_enabled = stub(&gl_dispatch_table::IsEnabled, "glIsEnabled");
  test_context context;
  // Dithering is initially enabled in OpenGL, so true proves that a real context answered, whereas
  // the no-op entry returns zero.
  EXPECT_TRUE(is_enabled(GL_DITHER));
  std::thread([&] { EXPECT_FALSE(is_enabled(GL_DITHER)); }).join();
  make_current(nullptr, nullptr, nullptr);
  EXPECT_FALSE(is_enabled(GL_DITHER));
}

TEST(dispatch, commands_are_installed_by_api_and_version) {
  const struct {
    gl_api api;
    // OpenGL ES versions are written as major times ten plus minor, so 31 means 3.1. The desktop
    // rows pass 0.
    unsigned version;
    const char* name;
    bool installed;
  } cases[] = {{gl_api::compat, 0, "glEnableClientState", true},
               {gl_api::core, 0, "glEnableClientState", false},
               {gl_api::core, 0, "glStringMarkerGREMEDY", true},
               {gl_api::es2, 32, "glStringMarkerGREMEDY", false},
               {gl_api::es2, 30, "glEnablei", true},
               {gl_api::es2, 20, "glEnablei", false},
               {gl_api::es2, 20, "glEnable", true},
               {gl_api::core, 0, "glAccum", false},
               {gl_api::es2, 30, "glBeginTransformFeedback", true},
               {gl_api::es2, 30, "glBindVertexBuffer", false},
               {gl_api::es2, 31, "glBindVertexBuffer", true},
               {gl_api::es2, 30, "glBufferStorageMemEXT", false},
               {gl_api::es2, 20, "glBeginTransformFeedback", false},
               {gl_api::es2, 20, "glDepthRangeIndexedfOES", false},
               {gl_api::compat, 0, "glDepthRangeIndexedfOES", false},
               {gl_api::es2, 20, "glDiscardFramebufferEXT", true},
               {gl_api::core, 0, "glDiscardFramebufferEXT", false},
               {gl_api::compat, 0, "glFramebufferParameteriVORL", false},
               {gl_api::core, 0, "glGetFramebufferParameterivVORL", true},
               {gl_api::es2, 30, "glGetFramebufferParameterivVORL", true},
               {gl_api::es1, 11, "glEnableClientState", true},
               {gl_api::es1, 11, "glColor4f", true},
               {gl_api::es1, 11, "glMaterialfv", true},
               {gl_api::es1, 11, "glGetClipPlanex", true},
               {gl_api::es1, 11, "glGetClipPlanef", true},
               {gl_api::compat, 0, "glGetClipPlanef", false},
               {gl_api::compat, 0, "glGetClipPlanex", false},
               {gl_api::compat, 0, "glClipPlanef", true},
               {gl_api::core, 0, "glTexStorage1D", true},
               {gl_api::es2, 30, "glTexStorage1D", false},
               {gl_api::es2, 32, "glTexStorage1D", false},
               {gl_api::es1, 11, "glGenFramebuffersOES", true},
               {gl_api::es1, 11, "glColor3f", false},
               {gl_api::es1, 11, "glBegin", false},
               {gl_api::es1, 11, "glCreateShader", false},
               {gl_api::es1, 11, "glDrawBuffers", false},
               // Of immediate mode, OpenGL ES and the core profile keep only the calls that set a current value.
               {gl_api::core, 0, "glVertexAttrib4f", true},
               {gl_api::core, 0, "glVertexAttribL1ui64ARB", true},
               {gl_api::core, 0, "glBegin", false},
               {gl_api::core, 0, "glVertexAttrib4fNV", false},
               {gl_api::es2, 20, "glVertexAttrib4f", true},
               {gl_api::es2, 20, "glVertexAttribI4i", false},
               {gl_api::es2, 30, "glVertexAttribI4i", true},
               {gl_api::es2, 30, "glVertexAttribI4uiv", true},
               {gl_api::es2, 32, "glVertexAttribI1i", false},
               {gl_api::es2, 32, "glVertexAttrib4Nub", false},
               {gl_api::es1, 11, "glVertexAttrib4f", false}};
  for (const auto& c : cases) {
    test_context context(c.api, c.version);
    // The offset is used directly as an index, so a name added to the cases must be one that the
    // lookup knows.
    const int slot = _vorl_glapi_get_proc_offset(c.name);
    // A slot counts as installed when it differs from the refusing entry. For glBindVertexBuffer
    // the two are equal in an ES 3.0 context and differ in an ES 3.1 one.
    EXPECT_EQ(gl().slots()[slot] != refusing_dispatch().slots()[slot], c.installed) << c.name;
    // The last slot is past the named ones, so it refuses under every API here: it returns zero
    // and records the error taken on the next line.
    EXPECT_EQ(gl().slots().back()(), 0);
    EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  }
}

// A refused command names no command: the executing flavour records the error itself, the GL thread's through the
// table's glInternalSetError, which reaches the executing one on the worker.
TEST(dispatch, refused_commands_record_an_invalid_operation) {
  test_context context(gl_api::core);
  message_log log;
  gl().Accum(GL_ACCUM, 1.0f);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("unsupported function called (unsupported extension or deprecated function?)")) << log.last();
  // Invokes the entry straight from the refusing table without making that table current. Both
  // flavours yield the same error code, so only the logged text tells them apart.
  refusing_dispatch(dispatch_refusal::gl_thread).Accum(GL_ACCUM, 1.0f);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glthread")) << log.last();
}

// The slots without a name keep the entry of their table's flavour.
TEST(dispatch, unnamed_slots_hold_the_refusing_entry) {
  test_context compatibility(gl_api::compat);
  const context_dispatch& tables = compatibility.ctx.dispatch;
  // Compiling a display list refuses in the same way as direct execution, while the table used
  // between glBegin and glEnd has a refusal of its own.
  const std::pair<const gl_dispatch_table*, dispatch_refusal> flavours[] = {
      {tables.exec.get(), dispatch_refusal::unsupported},
      {tables.begin_end.get(), dispatch_refusal::inside_begin_end},
      {tables.save.get(), dispatch_refusal::unsupported}};
  for (const auto& [table, refusal] : flavours)
    for (unsigned slot = gl_named_slot_count; slot < gl_slot_count; ++slot)
      ASSERT_EQ(table->slots()[slot], refusing_dispatch(refusal).slots()[slot]) << slot;
}

TEST(dispatch, no_error_contexts_get_the_forms_without_checks) {
  // Reads the table owned by the given context instead of the current one, so two contexts that
  // exist together can be compared.
  const auto exec_slot = [](const test_context& context, const char* name) {
    return context.ctx.dispatch.exec->slots()[_vorl_glapi_get_proc_offset(name)];
  };
  for (const gl_api api : {gl_api::compat, gl_api::es2}) {
    test_context checking(api);
    test_context trusting({.api = api, .no_error = true});
    for (const char* name : {"glClear", "glActiveTexture", "glBindBuffer"})
      EXPECT_NE(exec_slot(checking, name), exec_slot(trusting, name)) << name;
    // These commands share one entry whether or not checks are on. The last name depends on the
    // API because display lists do not exist in OpenGL ES, and two refused slots would compare
    // equal without proving anything.
    for (const char* name : {"glFinish", "glFlush", "glGetError", api == gl_api::compat ? "glNewList" : "glEnable"})
      EXPECT_EQ(exec_slot(checking, name), exec_slot(trusting, name)) << name;
  }
}

// The choice is made once per process, so each setting gets a process of its own.
TEST(dispatch, calls_without_a_context_warn_only_when_asked) {
  // The threadsafe style runs the test binary again for each death test, so the child has not yet
  // made the choice when it sets its variables.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // VORL_DEBUG wins when both are set, as the row with "silent" and "1" shows; LIBGL_DEBUG counts
  // when the first is unset.
  const struct setting {
    const char* vorl_debug;
    const char* libgl_debug;
    bool warns;
  } settings[] = {{nullptr, nullptr, false}, {"1", nullptr, true},       {"", nullptr, true},
                  {"silent", "1", false},    {nullptr, "verbose", true}, {nullptr, "silent", false}};
  const auto call = [](const setting& s) {
    // Unsetting matters as much as setting, since the child would otherwise inherit the values of
    // whoever runs the tests. Both must be in place before the first call without a context.
    for (const auto& [variable, value] : {std::pair{"VORL_DEBUG", s.vorl_debug}, {"LIBGL_DEBUG", s.libgl_debug}})
      value ? setenv(variable, value, true) : unsetenv(variable);
    const auto is_enabled = stub(&gl_dispatch_table::IsEnabled, "glIsEnabled");
    const auto get_error = stub(&gl_dispatch_table::GetError, "glGetError");
    // The exit code is the sum of the two results, so 0 means that both calls returned zero. Each
    // call warns separately, hence two lines in the expected output.
    std::exit(is_enabled(GL_DITHER) + get_error());
  };
  for (const setting& s : settings)
    EXPECT_EXIT(call(s), testing::ExitedWithCode(0), s.warns ? "^function is no-op\nfunction is no-op\n$" : "^$")
        << (s.vorl_debug ? s.vorl_debug : "(unset)") << " " << (s.libgl_debug ? s.libgl_debug : "(unset)");
}

// Whether a row's availability covers a context of this API and version.
bool offered(const gl_command& command, gl_api api, unsigned version) {
  // ES 1 is decided by its own flag, and the version ranges below do not apply to it. This early
  // return is also why es1_only can answer false in the switch.
  if (api == gl_api::es1) return command.in_es1 && command.availability != gl_availability::none;
  const bool es = api == gl_api::es2;
  switch (command.availability) {
    case gl_availability::none: return false;
    case gl_availability::compat: return api == gl_api::compat;
    case gl_availability::desktop: return !es;
    case gl_availability::all: return true;
    // The version limit binds OpenGL ES alone; a desktop context qualifies whatever its version.
    case gl_availability::desktop_es30: return !es || version >= 30;
    case gl_availability::desktop_es31: return !es || version >= 31;
    case gl_availability::desktop_es32: return !es || version >= 32;
    case gl_availability::es_only: return es;
    case gl_availability::es31_only: return es && version >= 31;
    // Compatibility contexts are excluded here, unlike in the desktop rows.
    case gl_availability::core_es30: return api == gl_api::core || (es && version >= 30);
    case gl_availability::es1_only: return false;
  }
  return false;
}

// Installed only where the driver has the operations behind them, or not built: SPIR-V specialisation, and the draws
// that only the threaded dispatch makes.
bool left_out(std::string_view name) {
  constexpr std::string_view commands[] = {"glSpecializeShader",
                                           "glDrawArraysUserBuf",
                                           "glMultiDrawArraysUserBuf",
                                           "glDrawArraysInstancedBaseInstanceDrawID",
                                           "glDrawElementsInstancedBaseVertexBaseInstanceDrawID",
                                           "glDrawElementsPacked"};
  // The list needs an exact match, the performance groups match anywhere in the name, and the last
  // group matches by prefix, so new members of those groups are covered without an edit.
  return std::ranges::find(commands, name) != std::end(commands) || name.find("PerfMonitor") != name.npos ||
         name.find("PerfQuery") != name.npos || name.find("PerfCounter") != name.npos || name.starts_with("glVDPAU");
}

// With every extension on, each command that a context's API offers has a body behind its slot.
TEST(dispatch, every_offered_command_has_a_body) {
  for (const auto [api, version] : {std::pair{gl_api::compat, 0u},
                                    {gl_api::core, 0u},
                                    {gl_api::es2, 32u},
                                    {gl_api::es2, 20u},
                                    {gl_api::es1, 11u}}) {
    test_context context(api, version);
    // Collects the names so that one failure reports all the gaps of an API at once.
    std::string missing;
    const std::span commands = gl_commands();
    // The version comes from the context and not from the pair, which holds 0 for the desktop
    // APIs.
    for (size_t slot = 0; slot < commands.size(); ++slot)
      if (offered(commands[slot], api, context.ctx.version) &&
          gl().slots()[slot] == refusing_dispatch().slots()[slot] && !left_out(commands[slot].name))
        missing += std::string(" ") + commands[slot].name;
    EXPECT_TRUE(missing.empty()) << "API " << int(api) << ":" << missing;
  }
}

// Holds the form passed in the most recent call to the family below, and keeps it until the next
// one.
validation installed_form;
void exhaust_memory() { throw std::bad_alloc(); }

// Constructed at namespace scope, so it is registered before the tests run and takes part whenever
// a context's table is filled. It writes its slot unconditionally and leaves it to the table to
// drop commands that the API does not offer.
const entry_family family([](gl_dispatch_table& table, validation form) {
  installed_form = form;
  table.VDPAUFiniNV = guarded<exhaust_memory>;
});

TEST(dispatch, families_obey_the_table_and_exceptions_become_errors) {
  // In the core profile the body runs and its std::bad_alloc becomes GL_OUT_OF_MEMORY. Under ES 2
  // the assignment has no effect, so the refusing entry answers with GL_INVALID_OPERATION.
  for (const auto& [api, error] : {std::pair{gl_api::core, GL_OUT_OF_MEMORY}, {gl_api::es2, GL_INVALID_OPERATION}}) {
    test_context context(api);
    gl().VDPAUFiniNV();
    EXPECT_EQ(context.take_error(), error);
    EXPECT_EQ(installed_form, validation::on);
  }
  // The loop leaves installed_form at on, so finding off proves that the family ran again for this
  // context.
  test_context context({.no_error = true});
  EXPECT_EQ(installed_form, validation::off);
}

}  // namespace
}  // namespace brelind
