// The driconf options that concern the GL layer and the GLSL compiler, read once for each screen.
// Every field is named like its option; an empty string means that the option is not set.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace brelind {

struct driconf_option_cache;

struct frontend_options {
  bool disable_blend_func_extended = false;
  bool disable_glsl_line_continuations = false;
  bool disable_arb_gpu_shader5 = false;
  bool disable_uniform_array_resize = false;
  std::string alias_shader_extension;
  bool allow_vertex_texture_bias = false;
  bool force_compat_shaders = false;
  bool force_glsl_extensions_warn = false;
  int force_glsl_version = 0;
  bool allow_extra_pp_tokens = false;
  bool allow_glsl_extension_directive_midshader = false;
  bool allow_glsl_120_subset_in_110 = false;
  bool allow_glsl_builtin_const_expression = false;
  bool allow_glsl_relaxed_es = false;
  bool allow_glsl_builtin_variable_redeclaration = false;
  bool allow_higher_compat_version = false;
  bool allow_glsl_compat_shaders = false;
  bool glsl_ignore_write_to_readonly_var = false;
  bool glsl_zero_init = false;
  bool vs_position_always_invariant = false;
  bool vs_position_always_precise = false;
  bool force_glsl_abs_sqrt = false;
  bool allow_glsl_cross_stage_interpolation_mismatch = false;
  bool do_dce_before_clip_cull_analysis = false;
  bool allow_draw_out_of_order = false;
  bool glthread_nop_check_framebuffer_status = false;
  bool ignore_map_unsynchronized = false;
  bool ignore_discard_framebuffer = false;
  bool force_integer_tex_nearest = false;
  int reuse_gl_names = 0;
  bool force_gl_map_buffer_synchronized = false;
  bool force_gl_depth_component_type_int = false;
  bool transcode_etc = false;
  bool transcode_astc = false;
  bool allow_compressed_fallback = false;
  std::string force_gl_vendor;
  std::string force_gl_renderer;
  std::string vorl_extension_override;
  bool allow_multisampled_copyteximage = false;

  std::array<uint8_t, 20> options_sha1{};  // of every option of the screen, not only those above
};

frontend_options dri_read_frontend_options(const driconf_option_cache& cache);

}  // namespace brelind
