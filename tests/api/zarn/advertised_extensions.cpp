// What each driver's contexts advertise and answer beyond their version: an extension whose shaders need a later
// version than the context's is not listed, and the names of one that is not listed are GL_INVALID_ENUM. zarn runs on
// the CPU Vulkan device, or on the desktop device that BRELIND_VULKAN_TEST_DEVICE names.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "egl_fixture.h"
#include "support/vulkan/vulkan_device.h"

namespace brelind {
namespace {

using api_name = std::string_view;  // "compat", "core" or "es2"

// Desktop extensions whose shaders or stages need a later version than OpenGL 2.1: 10 * major + minor.
const struct {
  const char* extension;
  int least_version;
} least_versions[] = {
    {"GL_ARB_gpu_shader5", 32},
    {"GL_ARB_bindless_texture", 40},
    {"GL_ARB_compute_shader", 42},
    {"GL_ARB_shader_image_load_store", 30},
    {"GL_ARB_shader_image_size", 30},
    {"GL_ARB_shader_atomic_counters", 30},
    {"GL_ARB_shader_atomic_counter_ops", 30},

    {"GL_ARB_gpu_shader_fp64", 32},
};

// Rows of what a driver's context of one API and version lists.
const struct {
  const char* driver;
  api_name api;
  int version;
  const char* extension;
  bool advertised;
} advertised_cases[] = {
    {"lanepipe", "core", 46, "GL_ARB_gpu_shader5", true},
    {"lanepipe", "core", 46, "GL_ARB_bindless_texture", true},
    {"lanepipe", "core", 46, "GL_ARB_compute_shader", true},
    {"lanepipe", "compat", 46, "GL_ARB_gl_spirv", true},
    {"spanpipe", "core", 33, "GL_ARB_compute_shader", false},
    {"spanpipe", "core", 33, "GL_ARB_shader_image_load_store", true},
    {"spanpipe", "compat", 33, "GL_ARB_shader_atomic_counters", true},
    {"zarn", "compat", 21, "GL_ARB_gpu_shader5", false},
    {"zarn", "compat", 21, "GL_ARB_bindless_texture", false},
    {"zarn", "compat", 21, "GL_ARB_shader_image_load_store", false},
    {"zarn", "compat", 21, "GL_ARB_shader_atomic_counters", false},
    {"zarn", "compat", 21, "GL_ARB_shader_ballot", false},
    // Its commands and SPIR-V modules need nothing that OpenGL 2.1 lacks here.
    {"zarn", "compat", 21, "GL_ARB_gl_spirv", true},
    {"zarn", "compat", 21, "GL_ARB_shader_storage_buffer_object", true},
    {"zarn", "es2", 20, "GL_OES_standard_derivatives", true},
};

// Rows of the names that a driver's context of one API answers, or refuses with GL_INVALID_ENUM.
const struct {
  const char* driver;
  api_name api;
  int version;
  GLenum pname;
  bool answered;
} query_cases[] = {
    {"lanepipe", "core", 46, GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, true},
    {"spanpipe", "core", 33, GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, false},
    {"spanpipe", "core", 33, GL_MAX_COMPUTE_SHARED_MEMORY_SIZE, false},
    {"spanpipe", "core", 33, GL_MAX_COMPUTE_UNIFORM_BLOCKS, false},
    {"spanpipe", "core", 33, GL_MAX_IMAGE_UNITS, true},
    {"spanpipe", "core", 33, GL_MAX_TESS_GEN_LEVEL, false},
    {"spanpipe", "core", 33, GL_MAX_GEOMETRY_OUTPUT_VERTICES, true},
    {"zarn", "compat", 21, GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, false},
    {"zarn", "compat", 21, GL_MAX_IMAGE_UNITS, false},
    {"zarn", "compat", 21, GL_MAX_FRAGMENT_IMAGE_UNIFORMS, false},
    {"zarn", "compat", 21, GL_MAX_COMBINED_ATOMIC_COUNTERS, false},
    {"zarn", "compat", 21, GL_MAX_ATOMIC_COUNTER_BUFFER_BINDINGS, false},
    {"zarn", "compat", 21, GL_MAX_GEOMETRY_SHADER_INVOCATIONS, false},
    {"zarn", "compat", 21, GL_MAX_GEOMETRY_OUTPUT_VERTICES, false},
    {"zarn", "compat", 21, GL_MIN_FRAGMENT_INTERPOLATION_OFFSET, false},
    {"zarn", "compat", 21, GL_MAX_VERTEX_STREAMS, false},
    {"zarn", "compat", 21, GL_MAX_TESS_GEN_LEVEL, false},
    {"zarn", "compat", 21, GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, true},
};

// The version of the current context, from its version string, which every version has.
int context_version() {
  const auto* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  int major = 0, minor = 0;
  if (!text || std::sscanf(text, "%d.%d", &major, &minor) != 2) std::sscanf(text, "OpenGL ES %d.%d", &major, &minor);
  return 10 * major + minor;
}

// Through the one extension string where the context has it (OpenGL 2.1 and OpenGL ES 2.0 have no other), else
// through the indexed names (the core profile has only those).
bool lists(std::string_view name) {
  const auto* listed = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (!listed) {
    glGetError();
    return has_extension(name);
  }
  for (std::string_view rest = listed; !rest.empty();) {
    const size_t end = std::min(rest.find(' '), rest.size());
    if (rest.substr(0, end) == name) return true;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

class advertised_extensions : public each_driver {
 protected:
  void SetUp() override {
    if (GetParam() == "zarn") {
      REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
      if (desktop_device_gl_version() == 0) environment_.set("LIBGL_ALWAYS_SOFTWARE", "1");
    }
    each_driver::SetUp();
  }

  // The rows of other drivers, or of another version than the one this driver offers on this device, are not asked.
  template <class Row>
  bool applies(const Row& row) const {
    return GetParam() == row.driver && (GetParam() != "zarn" || desktop_device_gl_version() == 0);
  }

  void make_current(api_name api) {
    release_pbuffer_context();
    make_current_on_pbuffer(8, api == "es2"    ? context_api::es2
                               : api == "core" ? context_api::core
                                               : context_api::desktop);
  }
};

TEST_P(advertised_extensions, need_no_later_version_than_the_context) {
  for (const auto api : {context_api::desktop, context_api::core}) {
    // The CPU Vulkan device gives no core profile.
    if (api == context_api::core && GetParam() == "zarn" && desktop_device_gl_version() < 32) continue;
    release_pbuffer_context();
    ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(8, api));
    const int version = context_version();
    for (const auto& row : least_versions)
      if (version < row.least_version) EXPECT_FALSE(lists(row.extension)) << row.extension << " at " << version;
  }
}

TEST_P(advertised_extensions, are_those_of_the_table) {
  for (const auto& row : advertised_cases) {
    if (!applies(row)) continue;
    ASSERT_NO_FATAL_FAILURE(make_current(row.api));
    ASSERT_EQ(context_version(), row.version) << row.api;
    EXPECT_EQ(lists(row.extension), row.advertised) << row.api << " " << row.extension;
  }
}

TEST_P(advertised_extensions, bring_the_names_that_are_answered) {
  for (const auto& row : query_cases) {
    if (!applies(row)) continue;
    ASSERT_NO_FATAL_FAILURE(make_current(row.api));
    ASSERT_EQ(context_version(), row.version) << row.api;
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint values[4] = {};
    glGetIntegerv(row.pname, values);
    EXPECT_EQ(glGetError(), row.answered ? GLenum(GL_NO_ERROR) : GLenum(GL_INVALID_ENUM))
        << row.api << " " << std::hex << row.pname;
  }
}

// Rows of entry points that a context without the extension refuses with the error that it gives, or accepts.
const struct {
  const char* driver;
  api_name api;
  int version;
  const char* call;
  GLenum (*run)();  // the error that the call records
  GLenum error;
} entry_point_cases[] = {
    {"spanpipe", "core", 33, "glCreateShader(GL_COMPUTE_SHADER)",
     [] {
       glCreateShader(GL_COMPUTE_SHADER);
       return glGetError();
     },
     GL_INVALID_ENUM},
    {"lanepipe", "core", 46, "glCreateShader(GL_COMPUTE_SHADER)",
     [] {
       glDeleteShader(glCreateShader(GL_COMPUTE_SHADER));
       return glGetError();
     },
     GL_NO_ERROR},
    {"zarn", "compat", 21, "glGetTexParameteriv(GL_IMAGE_FORMAT_COMPATIBILITY_TYPE)",
     [] {
       GLint value = 0;
       glGetTexParameteriv(GL_TEXTURE_2D, GL_IMAGE_FORMAT_COMPATIBILITY_TYPE, &value);
       return glGetError();
     },
     GL_INVALID_ENUM},
    {"spanpipe", "core", 33, "glGetTexParameteriv(GL_IMAGE_FORMAT_COMPATIBILITY_TYPE)",
     [] {
       GLint value = 0;
       glGetTexParameteriv(GL_TEXTURE_2D, GL_IMAGE_FORMAT_COMPATIBILITY_TYPE, &value);
       return glGetError();
     },
     GL_NO_ERROR},
    {"zarn", "compat", 21, "glGetActiveAtomicCounterBufferiv",
     [] {
       const GLuint program = glCreateProgram();
       GLint value = 0;
       glGetActiveAtomicCounterBufferiv(program, 0, GL_ATOMIC_COUNTER_BUFFER_BINDING, &value);
       const GLenum error = glGetError();
       glDeleteProgram(program);
       return error;
     },
     GL_INVALID_OPERATION},
};

TEST_P(advertised_extensions, refuse_the_entry_points_of_those_not_listed) {
  for (const auto& row : entry_point_cases) {
    if (!applies(row)) continue;
    ASSERT_NO_FATAL_FAILURE(make_current(row.api));
    ASSERT_EQ(context_version(), row.version) << row.api;
    while (glGetError() != GL_NO_ERROR) {
    }
    EXPECT_EQ(row.run(), row.error) << row.api << " " << row.call;
  }
}

// Rows of fragment shaders that a driver's context compiles or refuses: a context that lists an extension lets a shader
// of any language version enable it, and one that does not list it refuses it.
const struct {
  const char* driver;
  api_name api;
  int version;
  const char* source;
  bool compiles;
} shader_cases[] = {
    {"lanepipe", "core", 46,
     "#version 330\n#extension GL_ARB_bindless_texture : require\n#ifndef GL_ARB_bindless_texture\n#error\n#endif\n"
     "void main() {}",
     true},
    {"lanepipe", "core", 46, "#version 140\n#extension GL_ARB_gpu_shader5 : require\nvoid main() {}", true},
    {"lanepipe", "compat", 46, "#version 120\n#extension GL_ARB_shader_image_load_store : require\nvoid main() {}",
     true},
    {"zarn", "compat", 21, "#version 120\n#extension GL_ARB_bindless_texture : require\nvoid main() {}", false},
    {"zarn", "compat", 21, "#version 120\n#extension GL_ARB_gpu_shader5 : require\nvoid main() {}", false},
    {"zarn", "compat", 21, "#version 120\n#extension GL_ARB_shader_image_load_store : require\nvoid main() {}", false},
    {"zarn", "compat", 21, "#version 120\n#extension GL_ARB_shader_ballot : require\nvoid main() {}", false},
    {"zarn", "compat", 21, "#version 120\n#if GL_ARB_shader_atomic_counters\n#error\n#endif\nvoid main() {}", true},
};

TEST_P(advertised_extensions, let_shaders_of_any_version_enable_those_listed) {
  for (const auto& row : shader_cases) {
    if (!applies(row)) continue;
    ASSERT_NO_FATAL_FAILURE(make_current(row.api));
    ASSERT_EQ(context_version(), row.version) << row.api;
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(shader, 1, &row.source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    glDeleteShader(shader);
    EXPECT_EQ(compiled == GL_TRUE, row.compiles) << row.api << "\n" << row.source;
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, advertised_extensions, testing::Values("lanepipe", "spanpipe", "zarn"));

}  // namespace
}  // namespace brelind
