#include "pipe/interface/frontend_options.h"

#include <cstdint>
#include <string>

#include "util/config/driconf.h"
#include "util/hash/digest.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

void read_option(const driconf_option_cache& cache, const char* name, bool& value) {
  value = driconf_query_bool(cache, name);
}

void read_option(const driconf_option_cache& cache, const char* name, int& value) {
  value = driconf_query_int(cache, name);
}

void read_option(const driconf_option_cache& cache, const char* name, std::string& value) {
  if (const char* text = driconf_query_string(cache, name)) value = text;
}

// Every option in the table's slot order, each value in the form of its type: the same values in the same slots give
// the same digest.
sha1_digest digest_of(const driconf_option_cache& cache) {
  std::string text;
  for (const auto& [name, option] : cache.options) {
    const double number = option.value.number;
    switch (option.type) {
      case driconf_option_type::floating: string_buffer_printf(text, "%s:%f,", name.c_str(), number); break;
      case driconf_option_type::integer:
      case driconf_option_type::enumeration: string_buffer_printf(text, "%s:%d,", name.c_str(), int32_t(number)); break;
      case driconf_option_type::boolean:
        string_buffer_printf(text, "%s:%u,", name.c_str(), unsigned(number != 0));
        break;
      case driconf_option_type::string:
        string_buffer_printf(text, "%s:%s,", name.c_str(), option.value.string.c_str());
        break;
      case driconf_option_type::section: break;
    }
  }
  return sha1_compute(text.data(), text.size());
}

}  // namespace

frontend_options dri_read_frontend_options(const driconf_option_cache& cache) {
  frontend_options options;
#define READ(name) read_option(cache, #name, options.name)
  READ(disable_blend_func_extended);
  READ(disable_glsl_line_continuations);
  READ(disable_arb_gpu_shader5);
  READ(disable_uniform_array_resize);
  READ(alias_shader_extension);
  READ(allow_vertex_texture_bias);
  READ(force_compat_shaders);
  READ(force_glsl_extensions_warn);
  READ(force_glsl_version);
  READ(allow_extra_pp_tokens);
  READ(allow_glsl_extension_directive_midshader);
  READ(allow_glsl_120_subset_in_110);
  READ(allow_glsl_builtin_const_expression);
  READ(allow_glsl_relaxed_es);
  READ(allow_glsl_builtin_variable_redeclaration);
  READ(allow_higher_compat_version);
  READ(allow_glsl_compat_shaders);
  READ(glsl_ignore_write_to_readonly_var);
  READ(glsl_zero_init);
  READ(vs_position_always_invariant);
  READ(vs_position_always_precise);
  READ(force_glsl_abs_sqrt);
  READ(allow_glsl_cross_stage_interpolation_mismatch);
  READ(do_dce_before_clip_cull_analysis);
  READ(allow_draw_out_of_order);
  READ(glthread_nop_check_framebuffer_status);
  READ(ignore_map_unsynchronized);
  READ(ignore_discard_framebuffer);
  READ(force_integer_tex_nearest);
  READ(reuse_gl_names);
  READ(force_gl_map_buffer_synchronized);
  READ(force_gl_depth_component_type_int);
  READ(transcode_etc);
  READ(transcode_astc);
  READ(allow_compressed_fallback);
  READ(force_gl_vendor);
  READ(force_gl_renderer);
  READ(vorl_extension_override);
  READ(allow_multisampled_copyteximage);
#undef READ
  options.options_sha1 = digest_of(cache);
  return options;
}

}  // namespace brelind
