#include "gl/main/context/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "gl/main/context/extension_strings.h"
#include "support/gl/test_context.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

using enum gl_extension;

TEST(version, stops_below_the_first_missing_extension) {
  const struct {
    gl_extension missing;
    unsigned compat, core, es;
  } cases[] = {{AMD_pinned_memory, 45, 45, 32},        {ARB_clip_control, 44, 44, 32},
               {ARB_arrays_of_arrays, 42, 42, 30},     {ARB_color_buffer_float, 21, 45, 32},
               {ARB_uniform_buffer_object, 30, 0, 20}, {OES_texture_buffer, 45, 45, 31}};
  for (const auto& c : cases) {
    context_extensions extensions;
    context_constants constants;
    enable_everything(extensions, constants);
    extensions[c.missing] = false;
    SCOPED_TRACE(extension_name(c.missing));
    EXPECT_EQ(compute_api_version(extensions, constants, gl_api::compat), c.compat);
    EXPECT_EQ(compute_api_version(extensions, constants, gl_api::core), c.core);
    EXPECT_EQ(compute_api_version(extensions, constants, gl_api::es2), c.es);
  }
}

TEST(version, reaches_4_6_with_spirv_and_the_language) {
  context_extensions extensions;
  context_constants constants;
  enable_everything(extensions, constants);
  EXPECT_EQ(compute_api_version(extensions, constants, gl_api::core), 45u);
  constants.glsl_version = constants.glsl_version_compat = 460;
  EXPECT_EQ(compute_api_version(extensions, constants, gl_api::core), 46u);
  EXPECT_EQ(compute_api_version(extensions, constants, gl_api::compat), 46u);
  for (const gl_extension missing : {ARB_gl_spirv, ARB_pipeline_statistics_query, ARB_shader_atomic_counter_ops}) {
    context_extensions without = extensions;
    without[missing] = false;
    EXPECT_EQ(compute_api_version(without, constants, gl_api::core), 45u) << extension_name(missing);
  }
}

TEST(version, decides_the_string_and_the_primitive_modes) {
  const std::tuple<gl_api, const char*, uint32_t> cases[] = {
      {gl_api::compat, "4.5 (Compatibility Profile) Vorl ", 0x7fff},
      {gl_api::core, "4.5 (Core Profile) Vorl ", 0x7c7f},
      {gl_api::es2, "OpenGL ES 3.2 Vorl ", 0x7c7f}};
  for (const auto& [api, prefix, modes] : cases) {
    test_context context(api);
    EXPECT_TRUE(context.ctx.version_string.starts_with(prefix)) << context.ctx.version_string;
    EXPECT_EQ(context.ctx.supported_prim_modes, modes);
  }
}

TEST(version, overrides_are_parsed) {
  const version_override forward = parse_version_override(gl_api::compat, "V", "3.3FC");
  EXPECT_TRUE(forward.version == 33 && forward.forward_compatible && !forward.compatibility);
  testing::internal::CaptureStderr();
  EXPECT_EQ(parse_version_override(gl_api::es2, "V", "3.1COMPAT").version, 31u);
  EXPECT_EQ(parse_version_override(gl_api::core, "V", "abc").version, 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Vorl: error: invalid value for V: 3.1COMPAT\nVorl: error: invalid value for V: abc\n");
}

TEST(extensions, overrides_act_on_shared_flags_and_append_unknown_names) {
  test_context context(gl_api::core);
  gl_context& ctx = context.ctx;
  process_extension_overrides() = parse_extension_override(" -GL_NV_depth_clamp  +GL_new -GL_absent -GL_KHR_debug");
  const scope_exit restore([] { process_extension_overrides() = {}; });
  apply_extension_overrides(ctx.extensions);

  EXPECT_FALSE(ctx.has(ARB_depth_clamp));
  EXPECT_TRUE(ctx.has(KHR_debug));
  const std::string text = compute_extension_string(ctx);
  EXPECT_TRUE(text.starts_with("GL_EXT_abgr GL_ARB_framebuffer_sRGB ") && text.ends_with(" GL_new ")) << text;
  EXPECT_EQ(std::ranges::count(text, ' '), get_extension_count(ctx));
  EXPECT_STREQ(get_enabled_extension(ctx, get_extension_count(ctx) - 1), "GL_new");
  EXPECT_EQ(get_enabled_extension(ctx, get_extension_count(ctx)), nullptr);
}

// Unknown names are kept up to a limit, which is reported once; GL_EXTENSIONS is ordered by year and can be cut at
// one, while the indexed names stay complete and in the order of the names.
TEST(extensions, the_string_follows_the_year_limit_and_the_indexed_names_do_not) {
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += "GL_unknown_" + std::to_string(i) + " ";
  testing::internal::CaptureStderr();
  process_extension_overrides() = parse_extension_override(seventeen);
  const std::string reports = testing::internal::GetCapturedStderr();
  const scope_exit restore([] {
    process_extension_overrides() = {};
    unsetenv("VORL_EXTENSION_MAX_YEAR");
  });
  EXPECT_EQ(process_extension_overrides().unknown_names.size(), 16u);
  EXPECT_EQ(reports.find("too many unknown"), reports.rfind("too many unknown")) << reports;
  EXPECT_NE(reports.find("too many unknown"), std::string::npos) << reports;

  test_context context;
  gl_context& ctx = context.ctx;
  const unsigned count = get_extension_count(ctx);
  const auto listed_before = [&](std::string_view first, std::string_view second) {
    std::optional<unsigned> first_at, second_at;
    for (unsigned i = 0; i < count; ++i) {
      if (get_enabled_extension(ctx, i) == first) first_at = i;
      if (get_enabled_extension(ctx, i) == second) second_at = i;
    }
    return first_at && second_at && *first_at < *second_at;
  };
  EXPECT_TRUE(listed_before("GL_EXT_EGL_sync", "GL_EXT_abgr"));
  EXPECT_STREQ(get_enabled_extension(ctx, count - 1), "GL_unknown_15");

  setenv("VORL_EXTENSION_MAX_YEAR", "2000", true);
  const std::string text = compute_extension_string(ctx);
  std::istringstream names(text);
  unsigned listed = 0;
  for (std::string name; names >> name; ++listed)
    if (const std::optional<gl_extension> known = find_extension(name))
      EXPECT_LE(extension_info(*known).year, 2000u) << name;
  EXPECT_GT(listed, 16u);
  EXPECT_LT(listed, count);
  EXPECT_EQ(get_extension_count(ctx), count);

  setenv("VORL_EXTENSION_MAX_YEAR", "abc", true);
  EXPECT_TRUE(compute_extension_string(ctx).starts_with("GL_unknown_0 GL_unknown_1 "));
  EXPECT_EQ(std::ranges::count(compute_extension_string(ctx), ' '), 16);
}

}  // namespace
}  // namespace brelind
