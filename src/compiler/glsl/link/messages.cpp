/*
 * Formats the linker's errors and warnings and appends them to the program's info log, so that one
 * link can leave several messages there in the order of the calls. Both kinds go through the same
 * helper and differ in their prefix; the error kind also sets the link status to failed. Variable
 * modes are turned into words here too.
 */
#include "compiler/glsl/link/messages.h"

#include <cstdarg>

#include "compiler/glsl/link/link_program.h"
#include "compiler/nir/core/variable.h"
#include "compiler/program/shader_program.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

void append_message(shader_program& program, const char* prefix, const char* format, va_list args) {
  std::string& log = program.data->info_log;
  log += prefix;
  string_buffer_vprintf(log, format, args);
}

}  // namespace

bool linker_error_message(shader_program& program, const char* format, ...) {
  va_list args;
  va_start(args, format);
  append_message(program, "error: ", format, args);
  va_end(args);
  program.data->link_status = program_link_status::failed;
  return false;
}

void linker_warning_message(shader_program& program, const char* format, ...) {
  va_list args;
  va_start(args, format);
  append_message(program, "warning: ", format, args);
  va_end(args);
}

const char* variable_kind_name(const nir_variable& var) {
  switch (var.data.mode) {
    case nir_var_system_value:
    case nir_var_shader_in: return "shader input";
    case nir_var_uniform:
    case nir_var_image:
    case nir_var_mem_ubo: return "uniform";
    case nir_var_shader_out: return "shader output";
    case nir_var_mem_ssbo: return "buffer";
    case nir_var_shader_temp: return var.data.read_only ? "global constant" : "global variable";
    case nir_var_function_temp: return "local variable";
    case nir_var_mem_shared: return "shader shared";
    default: return "invalid variable";
  }
}

void link_no_shaders_error(const glsl_context& ctx, shader_program& program) {
  program.data->validated = false;
  // Set before the check because linker_error_message overwrites it with failed; the other way
  // round, an empty program outside the compatibility profile would end up as linked.
  program.data->link_status = program_link_status::linked;
  // Only the compatibility profile may link a program that has no shaders: it then runs fixed-function.
  if (program.shaders.empty() && ctx.extensions.api != gl_api::compat)
    linker_error_message(program, "no shaders attached to the program\n");
}

}  // namespace brelind
