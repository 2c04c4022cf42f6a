#include <gtest/gtest.h>

#include <algorithm>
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

template <class Member>
Member stub(Member gl_dispatch_table::*, const char* name) {
  return reinterpret_cast<Member>(_vorl_glapi_get_proc_address(name));
}

TEST(dispatch, names_resolve_to_evenly_spaced_stubs) {
  const auto address = [](const char* name) { return reinterpret_cast<char*>(_vorl_glapi_get_proc_address(name)); };
  for (int slot = 0; const gl_command& command : gl_commands()) {
    ASSERT_EQ(_vorl_glapi_get_proc_offset(command.name), slot) << command.name;
    ASSERT_EQ(address(command.name), address("glNewList") + 32 * slot++);
  }
  const std::pair<const char*, int> cases[] = {{"glBegin", 7},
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
    EXPECT_EQ(address(name) == nullptr, slot < 0);
  }
  EXPECT_EQ(_vorl_glapi_get_dispatch_table_size(), 1934u);
}

TEST(dispatch, stubs_pass_register_and_stack_arguments_unchanged) {
  static std::vector<double> seen;
  gl_dispatch_table table{};
  table.Map2d = [](GLenum a, GLdouble b, GLdouble c, GLint d, GLint e, GLdouble f, GLdouble g, GLint h, GLint i,
                   const GLdouble* j) {
    seen = {double(a), b, c, double(d), double(e), f, g, double(h), double(i), *j};
  };
  table.BlitFramebuffer = [](auto... arguments) { seen = {double(arguments)...}; };
  _vorl_glapi_set_dispatch(&table);
  const std::vector<double> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  stub(&gl_dispatch_table::Map2d, "glMap2d")(1, 2, 3, 4, 5, 6, 7, 8, 9, &expected[9]);
  EXPECT_EQ(std::exchange(seen, {}), expected);
  stub(&gl_dispatch_table::BlitFramebuffer, "glBlitFramebufferEXT")(1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
  EXPECT_EQ(seen, expected);
  _vorl_glapi_set_dispatch(nullptr);
}

TEST(dispatch, the_current_context_and_table_belong_to_the_calling_thread) {
  int context = 0;
  gl_dispatch_table table{};
  _vorl_glapi_set_context(&context);
  _vorl_glapi_set_dispatch(&table);
  EXPECT_EQ(_vorl_glapi_get_context(), &context);
  EXPECT_EQ(_vorl_glapi_tls_Context, &context);
  EXPECT_EQ(_vorl_glapi_get_dispatch(), &table);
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
  const auto is_enabled = stub(&gl_dispatch_table::IsEnabled, "glIsEnabled");
  test_context context;
  EXPECT_TRUE(is_enabled(GL_DITHER));
  std::thread([&] { EXPECT_FALSE(is_enabled(GL_DITHER)); }).join();
  make_current(nullptr, nullptr, nullptr);
  EXPECT_FALSE(is_enabled(GL_DITHER));
}

TEST(dispatch, commands_are_installed_by_api_and_version) {
  const struct {
    gl_api api;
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
               {gl_api::es1, 11, "glEnableClientState", true},
               {gl_api::es1, 11, "glColor4f", true},
               {gl_api::es1, 11, "glMaterialfv", true},
               {gl_api::es1, 11, "glGetClipPlanex", true},
               {gl_api::es1, 11, "glGenFramebuffersOES", true},
               {gl_api::es1, 11, "glColor3f", false},
               {gl_api::es1, 11, "glBegin", false},
               {gl_api::es1, 11, "glCreateShader", false},
               {gl_api::es1, 11, "glDrawBuffers", false}};
  for (const auto& c : cases) {
    test_context context(c.api, c.version);
    const int slot = _vorl_glapi_get_proc_offset(c.name);
    EXPECT_EQ(gl().slots()[slot] != refusing_dispatch().slots()[slot], c.installed) << c.name;
    EXPECT_EQ(gl().slots().back()(), 0);
    EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  }
}

// Whether a row's availability covers a context of this API and version.
bool offered(const gl_command& command, gl_api api, unsigned version) {
  if (api == gl_api::es1) return command.in_es1 && command.availability != gl_availability::none;
  const bool es = api == gl_api::es2;
  switch (command.availability) {
    case gl_availability::none: return false;
    case gl_availability::compat: return api == gl_api::compat;
    case gl_availability::desktop: return !es;
    case gl_availability::all: return true;
    case gl_availability::desktop_es30: return !es || version >= 30;
    case gl_availability::desktop_es31: return !es || version >= 31;
    case gl_availability::desktop_es32: return !es || version >= 32;
    case gl_availability::es_only: return es;
    case gl_availability::es31_only: return es && version >= 31;
    case gl_availability::core_es30: return api == gl_api::core || (es && version >= 30);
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
    std::string missing;
    const std::span commands = gl_commands();
    for (size_t slot = 0; slot < commands.size(); ++slot)
      if (offered(commands[slot], api, context.ctx.version) &&
          gl().slots()[slot] == refusing_dispatch().slots()[slot] && !left_out(commands[slot].name))
        missing += std::string(" ") + commands[slot].name;
    EXPECT_TRUE(missing.empty()) << "API " << int(api) << ":" << missing;
  }
}

validation installed_form;
void exhaust_memory() { throw std::bad_alloc(); }

const entry_family family([](gl_dispatch_table& table, validation form) {
  installed_form = form;
  table.VDPAUFiniNV = guarded<exhaust_memory>;
});

TEST(dispatch, families_obey_the_table_and_exceptions_become_errors) {
  for (const auto& [api, error] : {std::pair{gl_api::core, GL_OUT_OF_MEMORY}, {gl_api::es2, GL_INVALID_OPERATION}}) {
    test_context context(api);
    gl().VDPAUFiniNV();
    EXPECT_EQ(context.take_error(), error);
    EXPECT_EQ(installed_form, validation::on);
  }
  test_context context({.no_error = true});
  EXPECT_EQ(installed_form, validation::off);
}

}  // namespace
}  // namespace brelind
