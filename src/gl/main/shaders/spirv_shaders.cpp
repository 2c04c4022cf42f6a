// glShaderBinary and glSpecializeShader: shaders given as SPIR-V modules (ARB_gl_spirv).
#include <cstring>
#include <string>
#include <vector>

#include "compiler/program/shader_object.h"
#include "compiler/spirv/module/spirv_to_nir.h"
#include "gl/glapi/commands.h"
#include "gl/main/shaders/shader_objects.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

// Attaches one copy of the binary to every shader, which then waits for glSpecializeShader.
void shader_binary_spirv(gl_context& ctx, std::span<const ref<shader_object>> shaders, const void* binary,
                         GLsizei length) {
  // A zero length reaches here as a null binary, so an empty upload gets the same GL_INVALID_VALUE
  // as a missing pointer. SPIR-V is a stream of 32-bit words, so a length of 10 is refused (10 % 4
  // = 2) while 20 gives five words.
  if (!binary || length % sizeof(uint32_t) != 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glShaderBinary");
  ref<spirv_module> module = make_ref<spirv_module>();
  module->words.resize(size_t(length) / sizeof(uint32_t));
  // The bytes are copied into word storage, so the caller's buffer need not be aligned and may be
  // reused once the command returns.
  std::memcpy(module->words.data(), binary, size_t(length));
  for (const ref<shader_object>& shader : shaders) {
    // The words are shared by every shader, but each gets its own spirv_shader_data, because
    // glSpecializeShader later writes an entry point and constants that belong to one shader only.
    ref<spirv_shader_data> data = make_ref<spirv_shader_data>();
    data->module = module;
    shader->spirv_data = std::move(data);
    // Failed doubles as the state of waiting for specialization: glSpecializeShader accepts a
    // shader only while it has this status.
    shader->compile_status = shader_compile_status::failed;
    // GLSL source and NIR from an earlier use are dropped, so nothing of them remains beside the
    // new module.
    shader->source.reset();
    shader->fallback_source.reset();
    shader->compiled_nir.clear();
  }
}

}  // namespace

void glShaderBinary(GLsizei count, const GLuint* names, GLenum binary_format, const void* binary, GLsizei length) {
  gl_context& ctx = current_context();
  // This has to come before the vector is sized, since a negative count cast to size_t would ask
  // for an enormous allocation.
  if (count < 0 || length < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glShaderBinary(count or length < 0)");
  std::vector<ref<shader_object>> shaders(static_cast<size_t>(count));
  // All names are resolved before any shader is touched, so one bad name leaves the whole list
  // unchanged.
  for (GLsizei i = 0; i < count; ++i)
    if (!(shaders[i] = lookup_shader_checked(ctx, names[i], "glShaderBinary"))) return;
  // One binary holds at most one shader of each stage.
  for (GLsizei i = 0; i < count; ++i)
    for (GLsizei j = 0; j < i; ++j)
      if (shaders[i]->stage == shaders[j]->stage)
        return gl_record_error(ctx, GL_INVALID_OPERATION, "glShaderBinary(more than one shader of a stage)");
  if (binary_format != GL_SHADER_BINARY_FORMAT_SPIR_V)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glShaderBinary(format)");
  if (!ctx.extensions[gl_extension::ARB_gl_spirv])
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glShaderBinary(SPIR-V)");
  // An empty list is accepted, but only after the format and extension checks, so those errors are
  // still reported for it.
  if (count == 0) return;
  shader_binary_spirv(ctx, shaders, length ? binary : nullptr, length);
}

void glSpecializeShader(GLuint name, const GLchar* entry_point, GLuint count, const GLuint* ids, const GLuint* values) {
  gl_context& ctx = current_context();
  if (!ctx.extensions[gl_extension::ARB_gl_spirv])
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glSpecializeShaderARB");
  const ref<shader_object> shader = lookup_shader_checked(ctx, name, "glSpecializeShaderARB");
  if (!shader) return;
  if (!shader->spirv_data) return gl_record_error(ctx, GL_INVALID_OPERATION, "glSpecializeShaderARB(not SPIR-V)");
  // With a count of zero both arrays may be null, as the loop that reads them then never runs.
  if (!entry_point || (count && (!ids || !values)))
    return gl_record_error(ctx, GL_INVALID_VALUE, "glSpecializeShaderARB(null pointer)");
  // A successful call sets the status to compiled, so a second one is refused until glShaderBinary
  // attaches a module again; a refused module leaves it failed and can be retried.
  if (shader->compile_status != shader_compile_status::failed)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glSpecializeShaderARB(already specialized)");

  std::vector<spirv_specialization> constants(count);
  for (GLuint i = 0; i < count; ++i) constants[i] = {.id = ids[i], .value = values[i]};
  const std::vector<uint32_t>& words = shader->spirv_data->module->words;
  std::string reason;
  const gl_spirv_result result = gl_spirv_validate(words, constants, shader->stage, entry_point, &reason);
  // The info log says why a module is refused.
  if (result != gl_spirv_result::accepted) shader->info_log = std::move(reason);
  switch (result) {
    case gl_spirv_result::parse_failure:
      return gl_record_error(ctx, GL_INVALID_VALUE,
                             "glSpecializeShaderARB(failed to parse entry point \"%s\" for shader)", entry_point);
    case gl_spirv_result::entry_point_not_found:
      return gl_record_error(ctx, GL_INVALID_VALUE,
                             "glSpecializeShaderARB(could not find entry point \"%s\" for shader)", entry_point);
    case gl_spirv_result::unknown_specialization:
      // Reports the first constant whose id the module lacks; the flag is read back from the same
      // entries that were handed to gl_spirv_validate.
      for (const spirv_specialization& constant : constants)
        if (!constant.found_in_module)
          return gl_record_error(ctx, GL_INVALID_VALUE,
                                 "glSpecializeShaderARB(constant \"%i\" does not exist in shader)", int(constant.id));
      return;
    case gl_spirv_result::accepted: break;
  }
  // Reached only for an accepted module, so a refused call leaves the stored entry point and
  // constants as they were.
  spirv_shader_data& data = *shader->spirv_data;
  data.entry_point = entry_point;
  data.spec_constants.clear();
  for (const spirv_specialization& constant : constants)
    data.spec_constants.push_back({constant.id, uint32_t(constant.value)});
  shader->compile_status = shader_compile_status::compiled;
}

}  // namespace brelind
