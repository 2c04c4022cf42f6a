#include "gl/records/context/debug_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>

#include "support/allocation/allocation_watch.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

using texts = std::vector<std::string>;

struct debug_output : testing::Test, test_context {
  debug_output() { gl().Enable(GL_DEBUG_OUTPUT); }

  static void insert(const char* text, GLuint id = 1, GLenum severity = GL_DEBUG_SEVERITY_HIGH) {
    gl().DebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_OTHER, id, severity, -1, text);
  }

  static texts drain() {
    texts log;
    for (char text[MAX_DEBUG_MESSAGE_LENGTH];
         gl().GetDebugMessageLog(1, sizeof text, nullptr, nullptr, nullptr, nullptr, nullptr, text);)
      log.push_back(text);
    return log;
  }
};

TEST_F(debug_output, every_error_is_posted_and_the_first_is_kept) {
  gl().Enable(0x12345);
  gl().Enablei(GL_SCISSOR_TEST, 99);
  EXPECT_EQ(take_error(), GL_INVALID_ENUM);
  EXPECT_EQ(drain(), (texts{"GL_INVALID_ENUM in glEnable(0x12345)", "GL_INVALID_VALUE in glEnablei(index=99)"}));
}

TEST_F(debug_output, an_overlong_error_is_cut_short_but_recorded) {
  gl_record_error(ctx, GL_INVALID_VALUE, "%s", std::string(5000, 'x').c_str());
  EXPECT_EQ(take_error(), GL_INVALID_VALUE);
  EXPECT_EQ(drain().at(0).size(), MAX_DEBUG_MESSAGE_LENGTH - 1);
}

// A compiler diagnostic comes from the shader compiler with high severity; its call site keeps one id, which the
// source's filters apply to, and a long text is cut short.
TEST_F(debug_output, compiler_diagnostics_keep_their_call_sites_id) {
  uint32_t site = 0;
  gl_debug_message_shader(ctx, debug_type::other, site, "first");
  gl_debug_message_shader(ctx, debug_type::other, site, std::string(5000, 'y'));
  GLenum sources[2], types[2], severities[2];
  GLuint ids[2];
  GLsizei lengths[2];
  std::string text(2 * MAX_DEBUG_MESSAGE_LENGTH, '\0');
  ASSERT_EQ(gl().GetDebugMessageLog(2, text.size(), sources, types, ids, severities, lengths, text.data()), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(sources[i], GLenum(GL_DEBUG_SOURCE_SHADER_COMPILER));
    EXPECT_EQ(types[i], GLenum(GL_DEBUG_TYPE_OTHER));
    EXPECT_EQ(severities[i], GLenum(GL_DEBUG_SEVERITY_HIGH));
  }
  EXPECT_NE(site, 0u);
  EXPECT_EQ(ids[0], site);
  EXPECT_EQ(ids[1], site);
  EXPECT_EQ(text.substr(0, lengths[0]), std::string("first") + '\0');
  EXPECT_EQ(lengths[1], GLsizei(MAX_DEBUG_MESSAGE_LENGTH));

  gl().DebugMessageControl(GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DEBUG_TYPE_OTHER, GL_DONT_CARE, 1, &ids[0], GL_FALSE);
  gl_debug_message_shader(ctx, debug_type::other, site, "muted");
  EXPECT_EQ(drain(), texts{});
}

TEST_F(debug_output, the_log_keeps_the_oldest_and_never_splits_a_message) {
  for (int i = 0; i < 11; ++i) insert(std::to_string(i).c_str(), i);
  char text[5];
  GLuint ids[3];
  EXPECT_EQ(gl().GetDebugMessageLog(3, sizeof text, nullptr, nullptr, ids, nullptr, nullptr, text), 2u);
  EXPECT_EQ(ids[1], 1u);
  EXPECT_EQ(drain(), (texts{"2", "3", "4", "5", "6", "7", "8", "9"}));
}

TEST_F(debug_output, filters_are_inherited_by_a_group_and_restored_after_it) {
  const GLuint id = 7;
  insert("low", 1, GL_DEBUG_SEVERITY_LOW);
  gl().DebugMessageControl(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_OTHER, GL_DONT_CARE, 1, &id, GL_FALSE);
  gl().PushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, 5, "group and more");
  insert("muted by id", id);
  gl().DebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_HIGH, 0, nullptr, GL_TRUE);
  insert("high again", id);
  insert("medium is still muted", id, GL_DEBUG_SEVERITY_MEDIUM);
  gl().PopDebugGroup();
  insert("muted once more", id);
  EXPECT_EQ(drain(), (texts{"group", "high again", "group"}));
}

// A group shares its filters with the one around it until it changes them; a change that cannot get its own copy
// is dropped, and the group around keeps its filters.
TEST_F(debug_output, a_filter_change_without_memory_changes_no_group) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations cannot be made to fail here";
  const GLuint id = 7;
  gl().PushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, -1, "in");
  {
    const scoped_failing_allocations failing;
    gl().DebugMessageControl(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_OTHER, GL_DONT_CARE, 1, &id, GL_FALSE);
  }
  EXPECT_EQ(take_error(), GL_OUT_OF_MEMORY);
  insert("inside", id);
  gl().PopDebugGroup();
  insert("outside", id);
  EXPECT_EQ(drain(), (texts{"in", "inside", "in", "outside"}));
}

TEST_F(debug_output, the_callback_gets_a_terminated_text_and_may_reenter) {
  texts seen;
  gl().DebugMessageCallback(
      [](GLenum, GLenum, GLuint id, GLenum, GLsizei, const GLchar* text, const void* data) {
        static_cast<texts*>(const_cast<void*>(data))->push_back(text);
        if (id == 0) insert("inner");
      },
      &seen);
  gl().DebugMessageInsert(GL_DEBUG_SOURCE_THIRD_PARTY, GL_DEBUG_TYPE_MARKER, 0, GL_DEBUG_SEVERITY_HIGH, 3, "outer");
  EXPECT_EQ(seen, (texts{"out", "inner"}));
  EXPECT_EQ(drain(), texts{});
}

// A null text reads as an empty one, whatever length comes with it.
TEST_F(debug_output, a_text_not_given_is_an_empty_one) {
  gl().DebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_OTHER, 0, GL_DEBUG_SEVERITY_HIGH, -1, nullptr);
  gl().PushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, 5, nullptr);
  gl().PopDebugGroup();
  gl().StringMarkerGREMEDY(0, nullptr);
  EXPECT_EQ(take_error(), GL_NO_ERROR);
  EXPECT_EQ(drain(), (texts{"", "", ""}));
}

TEST_F(debug_output, bad_calls_are_refused) {
  const GLuint id = 1;
  gl().DebugMessageInsert(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_OTHER, 0, GL_DEBUG_SEVERITY_HIGH, -1, "");
  EXPECT_EQ(take_error(), GL_INVALID_ENUM);
  insert(std::string(MAX_DEBUG_MESSAGE_LENGTH, 'x').c_str());
  EXPECT_EQ(take_error(), GL_INVALID_VALUE);
  gl().DebugMessageControl(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_OTHER, GL_DEBUG_SEVERITY_HIGH, 1, &id, GL_TRUE);
  EXPECT_EQ(take_error(), GL_INVALID_OPERATION);
  gl().PopDebugGroup();
  EXPECT_EQ(take_error(), GL_STACK_UNDERFLOW);
  for (unsigned depth = 1; depth <= MAX_DEBUG_GROUP_STACK_DEPTH; ++depth) {
    gl().PushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, -1, "");
    ASSERT_EQ(take_error(), depth < MAX_DEBUG_GROUP_STACK_DEPTH ? GL_NO_ERROR : GL_STACK_OVERFLOW);
  }
}

// VORL_DEBUG is read on the first error of a process, so each setting gets a process of its own. A run of one error
// from one place is logged once and then counted; the count is logged before whatever is logged next.
TEST(error_log, a_run_of_one_error_is_logged_once_and_then_counted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto raise_a_run = [](const char* setting) {
    setenv("VORL_DEBUG", setting, true);
    test_context context;
    for (int i = 0; i < 5; ++i) gl().Enable(0x12345);
    const unsigned repeats = context.ctx.error.repeats;
    gl().Enablei(GL_SCISSOR_TEST, 99);
    std::exit(int(repeats));
  };
  EXPECT_EXIT(raise_a_run("1"), testing::ExitedWithCode(4),
              "GL_INVALID_ENUM in glEnable\\(0x12345\\)\n[^\n]*4 similar GL_INVALID_ENUM errors\n"
              "[^\n]*GL_INVALID_VALUE in glEnablei\\(index=99\\)\n$");
  EXPECT_EXIT(raise_a_run("silent"), testing::ExitedWithCode(4), "^$");
}

// While debug output is on, the driver has a callback record; each kind of driver message arrives with its own
// source, type and severity, and with the id of its call site.
TEST_F(debug_output, driver_messages_arrive_while_output_is_on) {
  pipe.set_debug_callback = util_default_set_debug_callback;
  gl().Disable(GL_DEBUG_OUTPUT);
  EXPECT_EQ(pipe.debug.debug_message, nullptr);
  gl().Enable(GL_DEBUG_OUTPUT);
  ASSERT_NE(pipe.debug.debug_message, nullptr);
  EXPECT_TRUE(pipe.debug.async);
  gl().Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  EXPECT_FALSE(pipe.debug.async);

  using enum debug_message_type;
  const struct {
    debug_message_type kind;
    GLenum source, type, severity;
  } kinds[] = {
      {out_of_memory, GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_MEDIUM},
      {error, GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_MEDIUM},
      {shader_info, GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DEBUG_TYPE_OTHER, GL_DEBUG_SEVERITY_NOTIFICATION},
      {perf_info, GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_PERFORMANCE, GL_DEBUG_SEVERITY_NOTIFICATION},
      {info, GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_OTHER, GL_DEBUG_SEVERITY_NOTIFICATION},
      {fallback, GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_PERFORMANCE, GL_DEBUG_SEVERITY_NOTIFICATION},
      {conformance, GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_OTHER, GL_DEBUG_SEVERITY_NOTIFICATION},
  };
  for (const auto& k : kinds) {
    uint32_t site = 0;
    debug_callback_message(&pipe.debug, &site, k.kind, "kind %u", unsigned(k.kind));
    GLenum source, type, severity;
    GLuint id;
    char text[16];
    ASSERT_EQ(gl().GetDebugMessageLog(1, sizeof text, &source, &type, &id, &severity, nullptr, text), 1u);
    EXPECT_EQ(std::tuple(source, type, severity), std::tuple(k.source, k.type, k.severity)) << text;
    EXPECT_EQ(id, site);
    EXPECT_EQ(text, "kind " + std::to_string(unsigned(k.kind)));
  }
  gl().Disable(GL_DEBUG_OUTPUT);
  EXPECT_EQ(pipe.debug.debug_message, nullptr);
}

// OpenGL ES, 1.1 as well as 2 and 3, has these commands by their KHR names, and their messages say so.
TEST(debug_output_names, es_messages_name_the_khr_commands) {
  for (const auto& [api, version] : {std::pair(gl_api::es2, 0u), std::pair(gl_api::es1, 11u)}) {
    test_context es(api, version);
    gl().Enable(GL_DEBUG_OUTPUT);
    gl().PopDebugGroup();
    gl().DebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, -1, nullptr, GL_TRUE);
    gl().DebugMessageInsert(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_OTHER, 0, GL_DEBUG_SEVERITY_HIGH, -1, "");
    gl().PushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, MAX_DEBUG_MESSAGE_LENGTH, "");
    gl().GetDebugMessageLog(1, -1, nullptr, nullptr, nullptr, nullptr, nullptr, std::string(8, '\0').data());
    EXPECT_EQ(debug_output::drain(),
              (texts{"GL_STACK_UNDERFLOW in glPopDebugGroupKHR",
                     "GL_INVALID_VALUE in glDebugMessageControlKHR(count=-1 : count must not be negative)",
                     "GL_INVALID_ENUM in bad values passed to glDebugMessageInsertKHR(source=0x8246, type=0x8251, "
                     "severity=0x9146)",
                     "GL_INVALID_VALUE in glPushDebugGroupKHR(length=4096, which is not less than "
                     "GL_MAX_DEBUG_MESSAGE_LENGTH=4096)",
                     "GL_INVALID_VALUE in glGetDebugMessageLogKHR(logSize=-1 : logSize must not be negative)"}))
        << int(api);
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Unknown enumerants are spelt in buffers of the calling thread, which another thread cannot overwrite.
TEST(enum_names, unknown_values_are_spelt_per_thread) {
  EXPECT_STREQ(gl_enum_name(GL_TEXTURE_2D), "GL_TEXTURE_2D");
  const char* mine = gl_enum_name(0x12345);
  std::thread([] {
    for (GLenum value = 0x54320; value < 0x54330; ++value) gl_enum_name(value);
  }).join();
  EXPECT_STREQ(mine, "0x12345");
}

// Every value of the registry has one name: gl.h's own first, then an unsuffixed name, then ARB before the
// other vendors. Values that the registry does not name, or names only as bits or as 64-bit values, are
// printed in hexadecimal.
TEST(enum_names, each_value_has_its_preferred_name_or_its_hexadecimal_value) {
  const struct {
    GLenum value;
    const char* name;
  } rows[] = {
      {0, "GL_NONE"},
      {1, "GL_TRUE"},
      {2, "GL_LINE_LOOP"},
      {5, "GL_TRIANGLE_STRIP"},
      {0x1400, "GL_BYTE"},
      {0x0DE1, "GL_TEXTURE_2D"},
      {0x8B31, "GL_VERTEX_SHADER"},                          // not its ARB alias
      {0x8016, "GL_REDUCE"},                                 // not its EXT alias, though gl.h has neither
      {0x80BF, "GL_TEXTURE_COMPARE_FAIL_VALUE_ARB"},         // before the registry's earlier vendor name
      {0x1A22D, "GL_MAX_VERTEX_HINT_PGI"},                   // a vendor's alone
      {103087, "GL_SECONDARY_COLOR_ARRAY_LIST_STRIDE_IBM"},  // the registry writes these in decimal
      {0x8757, "GL_YCBCR_VORL"},
      {0x8759, "GL_DEBUG_OBJECT_VORL"},
      {0x9630, "GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_NUM_VIEWS_OVR"},
      {0x12345, "0x12345"},
      {0x103087, "0x103087"},
      {0xFFFFFFFF, "0xffffffff"},
  };
  for (const auto& row : rows) EXPECT_EQ(std::string(gl_enum_name(row.value)), row.name) << std::hex << row.value;
}

}  // namespace
}  // namespace brelind
