/*
 * Checks how a context gets its OpenGL version and what goes with it: version strings, primitive
 * modes, shading language versions, environment overrides, driver identities and the extension
 * list. The calculations that need no context are fed tables of extensions and constants; the
 * others run on a context whose state is changed after it is built and then asked for again.
 * Versions are numbers of major times ten plus minor, with 0 for no version. Overrides are
 * process-wide state, so a test either gives each value a child process or puts the state back
 * when it ends.
 */
#include "gl/main/context/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string_view>
#include <tuple>
#include <vector>

#include "gl/main/context/extension_strings.h"
#include "support/gl/test_context.h"
#include "support/main/scoped_environment.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

using enum gl_extension;

// Each row takes one extension away from a full set and expects, for each API, the highest version
// that can be reached without it. A version counts only if the ones below it are met too, so a
// single gap caps the result however much is supported above it.
TEST(version, stops_below_the_first_missing_extension) {
  // Without ARB_uniform_buffer_object the compatibility API falls to 30 and ES to 20, but core
  // falls to 0, because it has no version that low to settle for. ARB_color_buffer_float holds
  // back the compatibility API alone: 21 there, against 45 and 32 for the others.
  const struct {
    gl_extension missing;
    unsigned compat, core, es;
  } cases[] = {{AMD_pinned_memory, 45, 45, 32},
               {ARB_clip_control, 44, 44, 32},
               {ARB_arrays_of_arrays, 42, 42, 30},
               {ARB_color_buffer_float, 21, 45, 32},
               {ARB_uniform_buffer_object, 30, 0, 20},
               {OES_texture_buffer, 45, 45, 31},
               // OpenGL ES 3.2 asks for KHR_robustness, not for the access behaviour that OpenGL 4.3 asks for.
               {KHR_robust_buffer_access_behavior, 42, 42, 32}};
  for (const auto& c : cases) {
    // The set is built anew for each row, so that no more than one extension is missing at a time.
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
  // With the language version that enable_everything sets, the answer stays at 45 although the
  // extensions for 4.6 are there. Both language constants are raised, since the compatibility API
  // is asked below as well.
  constants.glsl_version = constants.glsl_version_compat = 460;
  EXPECT_EQ(compute_api_version(extensions, constants, gl_api::core), 46u);
  EXPECT_EQ(compute_api_version(extensions, constants, gl_api::compat), 46u);
  // The pipeline statistics queries and contexts without errors are core features of 4.6.
  for (const gl_extension missing :
       {ARB_gl_spirv, ARB_shader_atomic_counter_ops, ARB_pipeline_statistics_query, KHR_no_error}) {
    // A copy for each round keeps the gaps apart: 45 then shows that this one extension is enough
    // to lose 4.6.
    context_extensions without = extensions;
    without[missing] = false;
    EXPECT_EQ(compute_api_version(without, constants, gl_api::core), 45u) << extension_name(missing);
  }
}

// The modes are a mask with one bit for each primitive mode. 0x7fff and 0x7c7f differ in bits 7, 8
// and 9, which are GL_QUADS, GL_QUAD_STRIP and GL_POLYGON, the modes that only the compatibility
// profile still has.
TEST(version, decides_the_string_and_the_primitive_modes) {
  const std::tuple<gl_api, const char*, uint32_t> cases[] = {
      {gl_api::compat, "4.5 (Compatibility Profile) Vorl ", 0x7fff},
      {gl_api::core, "4.5 (Core Profile) Vorl ", 0x7c7f},
      {gl_api::es2, "OpenGL ES 3.2 Vorl ", 0x7c7f}};
  for (const auto& [api, prefix, modes] : cases) {
    test_context context(api);
    // Only the start is compared, so what follows the prefix is free to change.
    EXPECT_TRUE(context.ctx.version_string.starts_with(prefix)) << context.ctx.version_string;
    EXPECT_EQ(context.ctx.supported_prim_modes, modes);
  }
}

TEST(version, overrides_are_parsed) {
  // The number and the suffix are parsed apart: "3.3FC" gives 33 and the forward-compatible flag,
  // and leaves the compatibility flag off.
  const version_override forward = parse_version_override(gl_api::compat, "V", "3.3FC");
  EXPECT_TRUE(forward.version == 33 && forward.forward_compatible && !forward.compatibility);
  testing::internal::CaptureStderr();
  // A suffix that ES does not take is reported, but the number before it still counts, so the
  // version is 31. Text without a number is reported too and gives 0.
  EXPECT_EQ(parse_version_override(gl_api::es2, "V", "3.1COMPAT").version, 31u);
  EXPECT_EQ(parse_version_override(gl_api::core, "V", "abc").version, 0u);
  // The whole text is compared, so an additional message or another order would fail. The name
  // passed in, here V, is what the message shows.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error: invalid value for V: 3.1COMPAT\nerror: invalid value for V: abc\n");
}

// An OpenGL ES context that the driver cannot support is refused: it keeps version 0 and gets no version string.
TEST(version, an_unsupported_es_context_gets_no_string) {
  test_context context(gl_api::es2);
  gl_context& ctx = context.ctx;
  const unsigned version = ctx.version;
  // Building the context already gave it a version and a string. Both are cleared before the
  // calculation is run again, so that the checks below see what a refused context is left with.
  ctx.version = 0;
  ctx.version_string.clear();
  ctx.extensions[ARB_vertex_shader] = false;
  ctx.extensions[ARB_half_float_vertex] = false;
  testing::internal::CaptureStderr();
  compute_context_version(ctx);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Incomplete OpenGL ES 2.0 support."), std::string::npos);
  EXPECT_EQ(ctx.version, 0u);
  EXPECT_EQ(ctx.version_string, "");
  // The context gets its first version back before it is destroyed, so that its teardown does not
  // meet a context without one.
  ctx.version = version;
}

// The desktop versions come from the GLSL version, with the context's profile from 150 on, as a #version directive
// names them; the ES ones from the API and version or from the ES-compatibility extensions.
TEST(version, shading_language_versions_follow_the_glsl_version_and_the_api) {
  // The API version bounds the ES entries: version 30 leaves out "320 es" and "310 es". The
  // desktop entries depend on glsl_version whatever the API, so the ES 2.0 row with 120 lists
  // "120" too, while the ES 3.0 row with 100 lists no desktop version.
  const struct {
    gl_api api;
    unsigned version, glsl_version;
    bool es_compatibility;
    std::vector<std::string_view> expected;
  } cases[] = {
      {gl_api::core, 0, 330, false, {"330 core", "150 core", "140", "130", "120", ""}},
      {gl_api::core,
       0,
       460,
       false,
       {"460 core", "450 core", "440 core", "430 core", "420 core", "410 core", "400 core", "330 core", "150 core",
        "140", "130", "120", ""}},
      {gl_api::compat, 0, 130, true, {"130", "120", "", "320 es", "310 es", "300 es", "100"}},
      {gl_api::es2, 32, 0, false, {"320 es", "310 es", "300 es", "100"}},
      {gl_api::es2, 30, 100, false, {"300 es", "100"}},
      {gl_api::es2, 20, 120, false, {"120", "", "100"}},
  };
  for (const auto& c : cases) {
    test_context context(c.api, c.version);
    gl_context& ctx = context.ctx;
    // Set after the context is built, replacing the value from its construction; the list is
    // worked out from the constants at the time of the call.
    ctx.consts.glsl_version = c.glsl_version;
    // The flags are assigned in both directions, so the result does not depend on which of them
    // the test context had on.
    for (const gl_extension extension :
         {ARB_ES2_compatibility, ARB_ES3_compatibility, ARB_ES3_1_compatibility, ARB_ES3_2_compatibility})
      ctx.extensions[extension] = c.es_compatibility;
    // The list holds C strings, so it is turned into string views below; comparing the pointers
    // would compare addresses and not text.
    const std::vector<const char*> versions = get_shading_language_versions(ctx);
    EXPECT_EQ(std::vector<std::string_view>(versions.begin(), versions.end()), c.expected)
        << "API " << int(c.api) << " version " << ctx.version << " GLSL " << c.glsl_version;
  }
}

// The overrides are read once per process, so each value gets a process of its own.
TEST(version, overrides_set_the_version_the_profile_and_the_string) {
  // The threadsafe style starts the test program again for each child. A plain fork would inherit
  // an override that an earlier test had already caused to be read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A row can change the API as well as the version: "3.3FC" turns a compatibility context into a
  // core one, and "4.2COMPAT" does the opposite. "2.1FC" keeps its number and loses only the
  // suffix. Version 0 means that no override took effect, either because the text is bad or
  // because the variable belongs to the other API family, which is not reported.
  const struct override_case {
    const char* variable;
    const char* value;
    gl_api requested, api;
    unsigned version;
    bool forward_compatible;
    const char* string_start;
    const char* report;  // what standard error shows
  } cases[] = {
      {"VORL_GL_VERSION_OVERRIDE", "3.3FC", gl_api::compat, gl_api::core, 33, true, "3.3 (Core Profile) Vorl ", "^$"},
      {"VORL_GL_VERSION_OVERRIDE", "2.1FC", gl_api::compat, gl_api::compat, 21, false, "2.1 Vorl ",
       "error: invalid value for VORL_GL_VERSION_OVERRIDE: 2.1FC\n$"},
      {"VORL_GL_VERSION_OVERRIDE", "3.1", gl_api::compat, gl_api::compat, 31, false, "3.1 Vorl ", "^$"},
      {"VORL_GL_VERSION_OVERRIDE", "4.2COMPAT", gl_api::core, gl_api::compat, 42, false,
       "4.2 (Compatibility Profile) Vorl ", "^$"},
      {"VORL_GL_VERSION_OVERRIDE", "abc", gl_api::core, gl_api::core, 0, false, "",
       "error: invalid value for VORL_GL_VERSION_OVERRIDE: abc\n$"},
      {"VORL_GLES_VERSION_OVERRIDE", "3.1COMPAT", gl_api::es2, gl_api::es2, 31, false, "OpenGL ES 3.1 Vorl ",
       "error: invalid value for VORL_GLES_VERSION_OVERRIDE: 3.1COMPAT\n$"},
      {"VORL_GL_VERSION_OVERRIDE", "3.0", gl_api::es2, gl_api::es2, 0, false, "", "^$"},
  };
  const auto apply = [](const override_case& c) {
    // This runs in the child, so the variable never reaches the environment of the parent or of
    // the next row.
    setenv(c.variable, c.value, true);
    const bool as_expected = [&c] {
      // A bare context without a version, so a version found in it afterwards can only come from
      // the override.
      const auto ctx = std::make_unique<gl_context>();
      ctx->api = c.requested;
      apply_version_override(*ctx);
      const bool forward_compatible = ctx->consts.context_flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT;
      // The version is held twice, in the context and in its extensions, and the override has to
      // set both alike.
      return ctx->api == c.api && ctx->version == c.version && ctx->extensions.version == c.version &&
             forward_compatible == c.forward_compatible && ctx->version_string.starts_with(c.string_start);
    }();
    // The child exits without unwinding, so the context is gone before it does.
    std::exit(as_expected ? 0 : 1);
  };
  // The pattern is matched against the child's standard error, and "^$" demands that it printed
  // nothing.
  for (const override_case& c : cases)
    EXPECT_EXIT(apply(c), testing::ExitedWithCode(0), c.report) << c.variable << "=" << c.value;
}

// Each desktop API reads the variable for itself, once, so a bad value is told once for each.
TEST(version, a_bad_override_is_told_once_for_each_desktop_api) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto ask = [] {
    setenv("VORL_GL_VERSION_OVERRIDE", "abc", true);
    // Each API is asked twice, in turn. Reading the variable at every call would give four
    // messages, and sharing one reading between the APIs would give one; two is the expected
    // number.
    for (const gl_api api : {gl_api::compat, gl_api::core, gl_api::compat, gl_api::core}) {
      gl_api asked = api;
      unsigned version = 0;
      context_constants constants;
      // A bad value must not count as an override, so a true result ends the child with the
      // failing status.
      if (apply_version_override_contextless(asked, version, constants)) std::exit(1);
    }
    std::exit(0);
  };
  // The pattern is anchored at both ends, so a third message fails the test as surely as a missing
  // one.
  EXPECT_EXIT(ask(), testing::ExitedWithCode(0),
              "^error: invalid value for VORL_GL_VERSION_OVERRIDE: abc\n"
              "error: invalid value for VORL_GL_VERSION_OVERRIDE: abc\n$");
}

// A driver without an identity gives zeros; none of the three writes past its size, a LUID being shorter than a UUID.
TEST(version, identities_come_from_the_screen_or_are_zero) {
  test_context context;
  pipe_screen& screen = context.screen;
  // The three hooks are kept and put back at the end, because the test replaces them on the screen
  // that the context goes on using.
  const auto saved = std::tuple(screen.get_driver_uuid, screen.get_device_uuid, screen.get_device_luid);
  // The hook writes one byte only. The other bytes of the answer must then have been zeroed by the
  // query itself, which the check of the bytes after the first relies on.
  screen.get_driver_uuid = [](pipe_screen*, char* uuid) { uuid[0] = 'd'; };
  screen.get_device_uuid = nullptr;
  screen.get_device_luid = nullptr;
  // Neither zero nor the byte that the hook writes, so a byte that still has this value was not
  // written.
  constexpr char untouched = 0x55;
  const struct {
    void (*query)(const gl_context&, void*);
    size_t size;
    char first;
  } cases[] = {{gl_get_driver_uuid, GL_UUID_SIZE_EXT, 'd'},
               {gl_get_device_uuid, GL_UUID_SIZE_EXT, 0},
               {gl_get_device_luid, GL_LUID_SIZE_EXT, 0}};
  for (const auto& c : cases) {
    // One byte longer than a UUID, which leaves a guard byte behind the UUIDs and a longer guarded
    // tail behind the shorter LUID.
    std::array<char, GL_UUID_SIZE_EXT + 1> bytes;
    bytes.fill(untouched);
    c.query(context.ctx, bytes.data());
    EXPECT_EQ(bytes[0], c.first);
    EXPECT_TRUE(std::all_of(bytes.begin() + 1, bytes.begin() + c.size, [](char byte) { return byte == 0; }));
    EXPECT_TRUE(std::all_of(bytes.begin() + c.size, bytes.end(), [](char byte) { return byte == untouched; }));
  }
  std::tie(screen.get_driver_uuid, screen.get_device_uuid, screen.get_device_luid) = saved;
}

TEST(extensions, overrides_act_on_shared_flags_and_append_unknown_names) {
  test_context context(gl_api::core);
  gl_context& ctx = context.ctx;
  // The spare spaces are part of the test. GL_NV_depth_clamp shares its flag with ARB_depth_clamp,
  // so removing one name removes both. GL_KHR_debug stays on although it is asked to go, and
  // removing the unknown GL_absent has no effect.
  process_extension_overrides() = parse_extension_override(" -GL_NV_depth_clamp  +GL_new -GL_absent -GL_KHR_debug");
  const scope_exit restore([] { process_extension_overrides() = {}; });
  // The context was built before the overrides were set, so they have to be applied to its flags
  // by hand.
  apply_extension_overrides(ctx.extensions);

  EXPECT_FALSE(ctx.has(ARB_depth_clamp));
  EXPECT_TRUE(ctx.has(KHR_debug));
  const std::string text = compute_extension_string(ctx);
  EXPECT_TRUE(text.starts_with("GL_EXT_abgr GL_ARB_framebuffer_sRGB ") && text.ends_with(" GL_new ")) << text;
  // Each name is followed by a space, the last one too, so the number of spaces is the number of
  // names.
  EXPECT_EQ(std::ranges::count(text, ' '), get_extension_count(ctx));
  EXPECT_STREQ(get_enabled_extension(ctx, get_extension_count(ctx) - 1), "GL_new");
  // Indices run from 0 to the count less one; the first index past them gives null and not a name.
  EXPECT_EQ(get_enabled_extension(ctx, get_extension_count(ctx)), nullptr);
}

// Unknown names are kept up to a limit, which is reported once; GL_EXTENSIONS is ordered by year and can be cut at
// one, while the indexed names stay complete and in the order of the names.
TEST(extensions, the_string_follows_the_year_limit_and_the_indexed_names_do_not) {
  std::string seventeen;
  // One name more than the limit of 16, numbered so that the one left out, GL_unknown_16, can be
  // told from those kept.
  for (int i = 0; i < 17; ++i) seventeen += "GL_unknown_" + std::to_string(i) + " ";
  testing::internal::CaptureStderr();
  process_extension_overrides() = parse_extension_override(seventeen);
  const std::string reports = testing::internal::GetCapturedStderr();
  const scope_exit restore([] { process_extension_overrides() = {}; });
  scoped_environment environment;
  EXPECT_EQ(process_extension_overrides().unknown_names.size(), 16u);
  // Finding the same place from the front and from the back means that there is at most one
  // message. Both searches also agree when there is none, so the next check is needed as well.
  EXPECT_EQ(reports.find("too many unknown"), reports.rfind("too many unknown")) << reports;
  EXPECT_NE(reports.find("too many unknown"), std::string::npos) << reports;

  // Built after the overrides are set, so it takes them up without a call to apply them.
  test_context context;
  gl_context& ctx = context.ctx;
  const unsigned count = get_extension_count(ctx);
  const auto listed_before = [&](std::string_view first, std::string_view second) {
    std::optional<unsigned> first_at, second_at;
    for (unsigned i = 0; i < count; ++i) {
      if (get_enabled_extension(ctx, i) == first) first_at = i;
      if (get_enabled_extension(ctx, i) == second) second_at = i;
    }
    // A name that is not listed makes the answer false, so a missing extension cannot pass as one
    // in the right order.
    return first_at && second_at && *first_at < *second_at;
  };
  // In byte order a capital E comes before a small a. The string ordered by year begins with
  // GL_EXT_abgr instead, as the test above shows, so this pair tells the two orders apart.
  EXPECT_TRUE(listed_before("GL_EXT_EGL_sync", "GL_EXT_abgr"));
  EXPECT_STREQ(get_enabled_extension(ctx, count - 1), "GL_unknown_15");

  environment.set("VORL_EXTENSION_MAX_YEAR", "2000");
  const std::string text = compute_extension_string(ctx);
  std::istringstream names(text);
  // Unknown names have no year and are counted without a check. More than 16 in all therefore
  // means that known extensions are left too, and fewer than count means that some were cut.
  unsigned listed = 0;
  for (std::string name; names >> name; ++listed)
    if (const std::optional<gl_extension> known = find_extension(name))
      EXPECT_LE(extension_info(*known).year, 2000u) << name;
  EXPECT_GT(listed, 16u);
  EXPECT_LT(listed, count);
  EXPECT_EQ(get_extension_count(ctx), count);

  // A value that is not a number cuts all the known extensions and leaves the 16 unknown names.
  // The variable is read again at each call, so the same context gives a new string.
  environment.set("VORL_EXTENSION_MAX_YEAR", "abc");
  EXPECT_TRUE(compute_extension_string(ctx).starts_with("GL_unknown_0 GL_unknown_1 "));
  EXPECT_EQ(std::ranges::count(compute_extension_string(ctx), ' '), 16);
}

}  // namespace
}  // namespace brelind
