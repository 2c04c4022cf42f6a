/*
 * Asks screens what a window system needs to know: renderer integers and strings, swap intervals
 * and typed options, where 0 means answered and -1 means that there is no such answer. Where an
 * option is to differ from its default, the environment is set before the screen under test is
 * made. The last test is about the blob cache instead: it links the same program on two screens in
 * turn, and put_blob and get_blob carry the results from one to the other through the global map.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "brelind/context.h"
#include "fake_loader.h"
#include "khronos/gl.h"
#include "support/main/scoped_environment.h"

namespace brelind {
namespace {

TEST(renderer_queries, answer_what_a_window_system_asks_of_a_lanepipe_screen) {
  const fake_screen screen("lanepipe");
  ASSERT_TRUE(screen.handle());
  // Room for the longest answer, a version of three numbers; the other queries are checked only in
  // the leading elements.
  unsigned values[3] = {};
  ASSERT_EQ(dri_query_renderer_integer(screen.handle(), DRI_RENDERER_VERSION, values), 0);
  EXPECT_EQ(values[0], 1u);
  EXPECT_EQ(values[1], 0u);
  EXPECT_EQ(values[2], 0u);
  ASSERT_EQ(dri_query_renderer_integer(screen.handle(), DRI_RENDERER_VENDOR_ID, values), 0);
  EXPECT_EQ(values[0], ~0u);  // No PCI device.
  ASSERT_EQ(dri_query_renderer_integer(screen.handle(), DRI_RENDERER_UNIFIED_MEMORY, values), 0);
  EXPECT_EQ(values[0], 1u);
  ASSERT_EQ(dri_query_renderer_integer(screen.handle(), DRI_RENDERER_PREFERRED_PROFILE, values), 0);
  // The answer is a mask with the API's bit set, not the API's number.
  EXPECT_EQ(values[0], 1u << DRI_API_OPENGL_CORE);
  ASSERT_EQ(dri_query_renderer_integer(screen.handle(), DRI_RENDERER_GLES1_VERSION, values), 0);
  EXPECT_EQ(values[0], 1u);
  EXPECT_EQ(values[1], 1u);
  // One past the last known query must be refused, not answered with stale values.
  EXPECT_EQ(dri_query_renderer_integer(screen.handle(), DRI_RENDERER_GLES2_VERSION + 1, values), -1);

  const char* name = nullptr;
  ASSERT_EQ(dri_query_renderer_string(screen.handle(), DRI_RENDERER_VENDOR_NAME, &name), 0);
  EXPECT_STREQ(name, "Vorl");
  EXPECT_EQ(dri_query_renderer_string(screen.handle(), DRI_RENDERER_DEVICE_NAME + 1, &name), -1);
}

TEST(renderer_queries, allow_the_swap_intervals_of_the_vblank_mode) {
  const fake_screen screen("spanpipe");
  ASSERT_TRUE(screen.handle());
  // The default mode: the interval starts at 1, and the application may choose any.
  EXPECT_EQ(dri_get_initial_swap_interval(screen.handle()), 1);
  EXPECT_TRUE(dri_valid_swap_interval(screen.handle(), 0));
  EXPECT_TRUE(dri_valid_swap_interval(screen.handle(), 3));
  // Starts as a value that differs from the expected 2, so the query must have written it. The
  // unknown option afterwards has to leave that 2 in place.
  int mode = -1;
  EXPECT_EQ(dri2BrelindConfigQueryi(screen.handle(), "vblank_mode", &mode), 0);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(dri2BrelindConfigQueryi(screen.handle(), "no_such_option", &mode), -1);
  EXPECT_EQ(mode, 2);

  // The environment overrides the option.
  scoped_environment environment;
  environment.set("vblank_mode", "0");
  // Each setting gets a new screen. With mode 0 only interval 0 is valid; with mode 3 the interval
  // starts at 1 and 0 is refused, while larger ones such as 2 still pass.
  const fake_screen never("spanpipe");
  EXPECT_EQ(dri_get_initial_swap_interval(never.handle()), 0);
  EXPECT_TRUE(dri_valid_swap_interval(never.handle(), 0));
  EXPECT_FALSE(dri_valid_swap_interval(never.handle(), 1));
  environment.set("vblank_mode", "3");
  const fake_screen always("spanpipe");
  EXPECT_EQ(dri_get_initial_swap_interval(always.handle()), 1);
  EXPECT_FALSE(dri_valid_swap_interval(always.handle(), 0));
  EXPECT_TRUE(dri_valid_swap_interval(always.handle(), 2));
}

// Each query answers only options of its own type, and leaves the value alone otherwise.
TEST(renderer_queries, answer_the_options_of_each_type) {
  scoped_environment environment;
  environment.set("vorl_no_error", "true");
  const fake_screen screen("spanpipe");
  ASSERT_TRUE(screen.handle());
  // 7 is neither true nor false, so the 1 expected below must have been written by the query.
  unsigned char flag = 7;
  EXPECT_EQ(dri2BrelindConfigQueryb(screen.handle(), "vorl_no_error", &flag), 0);
  EXPECT_EQ(flag, 1);  // As the environment set it.
  EXPECT_EQ(dri2BrelindConfigQueryb(screen.handle(), "disable_blend_func_extended", &flag), 0);
  EXPECT_EQ(flag, 0);
  const char* text = nullptr;
  EXPECT_EQ(dri2BrelindConfigQuerys(screen.handle(), "alias_shader_extension", &text), 0);
  ASSERT_TRUE(text);
  EXPECT_STREQ(text, "");

  // The successful queries above changed these, so they get recognisable values again before the
  // queries that must fail. Each of those names either an option of another type or none at all.
  flag = 7;
  text = "unchanged";
  int number = 7;
  float real = 7;
  EXPECT_EQ(dri2BrelindConfigQueryb(screen.handle(), "vblank_mode", &flag), -1);
  EXPECT_EQ(dri2BrelindConfigQueryb(screen.handle(), "no_such_option", &flag), -1);
  EXPECT_EQ(dri2BrelindConfigQuerys(screen.handle(), "vorl_no_error", &text), -1);
  EXPECT_EQ(dri2BrelindConfigQueryi(screen.handle(), "alias_shader_extension", &number), -1);
  EXPECT_EQ(dri2BrelindConfigQueryf(screen.handle(), "vblank_mode", &real), -1);
  EXPECT_EQ(dri2BrelindConfigQueryf(screen.handle(), "no_such_option", &real), -1);
  EXPECT_EQ(flag, 7);
  EXPECT_STREQ(text, "unchanged");
  EXPECT_EQ(number, 7);
  EXPECT_EQ(real, 7);

  // No device, so no other device renders for it.
  EXPECT_EQ(dri_query_compatible_render_only_device_fd(-1), -1);
  EXPECT_EQ(dri_query_compatible_render_only_device_fd(0), -1);
}

// The client's blob cache: what one screen's links put there, a later screen gets back.
std::map<std::string, std::string> blobs;
// Only blob_hits decides the test; blob_gets goes into its message, to tell a cache that was never
// asked from one that missed.
int blob_gets = 0, blob_hits = 0;

// Keys and values are binary, so the strings are built with explicit lengths and may contain zero
// bytes. They are copies, independent of the caller's buffers, and a repeated key replaces its
// value.
void put_blob(const void* key, long key_size, const void* value, long value_size) {
  blobs[std::string(static_cast<const char*>(key), key_size)] =
      std::string(static_cast<const char*>(value), value_size);
}

// Returns 0 for a miss and otherwise the size of the stored blob, even if it does not fit. A blob
// of 100 bytes asked for with room for 64 returns 100 and copies nothing, yet counts as a hit.
long get_blob(const void* key, long key_size, void* value, long value_size) {
  ++blob_gets;
  const auto found = blobs.find(std::string(static_cast<const char*>(key), key_size));
  if (found == blobs.end()) return 0;
  ++blob_hits;
  if (long(found->second.size()) <= value_size) found->second.copy(static_cast<char*>(value), found->second.size());
  return long(found->second.size());
}

// Makes its own context current, which ends with the call, and links a fixed pair of shaders. The
// sources must stay the same from call to call, or the second screen would look for other keys
// than the first one stored. Compile errors are not checked separately, since a shader that failed
// to compile makes the link fail.
bool link_a_program(const fake_screen& screen) {
  const current_context context(screen);
  if (!context.handle()) return false;
  const unsigned program = gl<unsigned()>("glCreateProgram")();
  for (const auto& [stage, source] :
       {std::pair{GL_VERTEX_SHADER, "#version 150\nin vec4 p; void main() { gl_Position = p * 0.5; }\n"},
        std::pair{GL_FRAGMENT_SHADER, "#version 150\nout vec4 c; void main() { c = vec4(0.25, 0.5, 1, 1); }\n"}}) {
    const unsigned shader = gl<unsigned(unsigned)>("glCreateShader")(stage);
    // Null lengths mean that the source ends at its terminating zero.
    gl<void(unsigned, int, const char* const*, const int*)>("glShaderSource")(shader, 1, &source, nullptr);
    gl<void(unsigned)>("glCompileShader")(shader);
    gl<void(unsigned, unsigned)>("glAttachShader")(program, shader);
  }
  gl<void(unsigned)>("glLinkProgram")(program);
  int linked = 0;
  gl<void(unsigned, unsigned, int*)>("glGetProgramiv")(program, GL_LINK_STATUS, &linked);
  return linked;
}

TEST(renderer_queries, send_compiled_shaders_to_the_clients_blob_cache) {
  blobs.clear();
  {
    // The inner scope destroys this screen before the second is made, so nothing that it held
    // itself can serve the later link.
    const fake_screen screen("lanepipe");
    ASSERT_TRUE(screen.handle());
    // The callbacks have to be in place before the link whose shaders they are to store.
    dri_set_blob_cache_funcs(screen.handle(), put_blob, get_blob);
    ASSERT_TRUE(link_a_program(screen));
  }
  ASSERT_FALSE(blobs.empty());
  // The first link may have asked the cache too, so counting starts afresh for the second.
  blob_gets = blob_hits = 0;
  const fake_screen screen("lanepipe");
  ASSERT_TRUE(screen.handle());
  dri_set_blob_cache_funcs(screen.handle(), put_blob, get_blob);
  ASSERT_TRUE(link_a_program(screen));
  EXPECT_GT(blob_hits, 0) << blob_gets << " gets";
}

}  // namespace
}  // namespace brelind
