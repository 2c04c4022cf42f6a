#include "util/config/common_options.h"

namespace brelind {
namespace {

constexpr driconf_option_description common_options[] = {
driconf_section("Performance"),
driconf_bool("vorl_glthread_driver", false, "Enable offloading GL driver work to a separate thread"),
driconf_int("vorl_glthread_app_profile", -1, {-1, 1}, "Set an app profile enablement for glthread"),
driconf_bool("vorl_no_error", false, "Disable GL driver error checking"),

driconf_section("Image Quality"),
driconf_enum("pp_celshade", 0, {0, 1}, "A post-processing filter to cel-shade the output"),
driconf_enum("pp_nored", 0, {0, 1}, "A post-processing filter to remove the red channel"),
driconf_enum("pp_nogreen", 0, {0, 1}, "A post-processing filter to remove the green channel"),
driconf_enum("pp_noblue", 0, {0, 1}, "A post-processing filter to remove the blue channel"),
driconf_int("pp_jimenezmlaa", 0, {0, 32}, "Morphological anti-aliasing based on Jimenez' MLAA. 0 to disable, 8 for default quality"),
driconf_int("pp_jimenezmlaa_color", 0, {0, 32}, "Morphological anti-aliasing based on Jimenez' MLAA. 0 to disable, 8 for default quality. Color version, usable with 2d GL apps"),

driconf_section("Debugging"),
driconf_bool("force_glsl_extensions_warn", false, "Force GLSL extension default behavior to 'warn'"),
driconf_bool("disable_glsl_line_continuations", false, "Disable backslash-based line continuations in GLSL source"),
driconf_bool("disable_blend_func_extended", false, "Disable dual source blending"),
driconf_bool("disable_arb_gpu_shader5", false, "Disable GL_ARB_gpu_shader5"),
driconf_bool("disable_uniform_array_resize", false, "Disable the glsl optimisation that resizes uniform arrays"),
driconf_string("alias_shader_extension", "", "Allow  alias for shader extensions"),
driconf_bool("allow_vertex_texture_bias", false, "Allow GL2 vertex shaders to have access to texture2D/textureCube with bias variants"),
driconf_int("force_glsl_version", 0, {0, 999}, "Force a default GLSL version for shaders that lack an explicit #version line"),
driconf_bool("allow_extra_pp_tokens", false, "Allow extra tokens at end of preprocessor directives."),
driconf_bool("allow_glsl_extension_directive_midshader", false, "Allow GLSL #extension directives in the middle of shaders"),
driconf_bool("allow_glsl_120_subset_in_110", false, "Allow a subset of GLSL 1.20 in GLSL 1.10 as needed by SPECviewperf13"),
driconf_bool("allow_glsl_builtin_const_expression", false, "Allow builtins as part of constant expressions"),
driconf_bool("allow_glsl_relaxed_es", false, "Allow some relaxation of GLSL ES shader restrictions"),
driconf_bool("allow_glsl_builtin_variable_redeclaration", false, "Allow GLSL built-in variables to be redeclared verbatim"),
driconf_bool("allow_glsl_cross_stage_interpolation_mismatch", false, "Allow interpolation qualifier mismatch across shader stages"),
driconf_bool("do_dce_before_clip_cull_analysis", false, "Use dead code elimitation before checking for invalid Clip*/CullDistance variables usage."),
driconf_bool("allow_higher_compat_version", false, "Allow a higher compat profile (version 3.1+) for apps that request it"),
driconf_bool("allow_glsl_compat_shaders", false, "Allow in GLSL: #version xxx compatibility"),
driconf_bool("force_glsl_abs_sqrt", false, "Force computing the absolute value for sqrt() and inversesqrt()"),
driconf_bool("glsl_correct_derivatives_after_discard", false, "Implicit and explicit derivatives after a discard behave as if the discard didn't happen"),
driconf_bool("glsl_ignore_write_to_readonly_var", false, "Forces the GLSL compiler to ignore writes to readonly vars rather than throwing an error"),
driconf_bool("allow_draw_out_of_order", true, "Allow out-of-order draw optimizations. Set when Z fighting doesn't have to be accurate."),
driconf_bool("glthread_nop_check_framebuffer_status", false, "glthread always returns GL_FRAMEBUFFER_COMPLETE to prevent synchronization."),
driconf_bool("force_compat_profile", false, "Force an OpenGL compatibility context"),
driconf_bool("force_compat_shaders", false, "Force OpenGL compatibility shaders"),
driconf_int("reuse_gl_names", -1, {-1, 1}, "GL names reuse: 1=enable, 0=disable, -1=default"),
driconf_bool("force_gl_map_buffer_synchronized", false, "Override GL_MAP_UNSYNCHRONIZED_BIT."),
driconf_bool("force_gl_depth_component_type_int", false, "Override GL_DEPTH_COMPONENT type from unsigned short to unsigned int"),
driconf_bool("transcode_etc", false, "Transcode ETC formats to DXTC if unsupported"),
driconf_bool("transcode_astc", false, "Transcode ASTC formats to DXTC if unsupported"),
driconf_bool("allow_compressed_fallback", true, "Allow fallback to uncompressed formats for unsupported compressed formats"),
driconf_string("force_gl_vendor", "", "Override GPU vendor string."),
driconf_string("force_gl_renderer", "", "Override GPU renderer string."),
driconf_int("override_vram_size", -1, {-1, INT32_MAX}, "Override the VRAM size advertised to the application in MiB (-1 = default)"),
driconf_string("glx_extension_override", "", "Allow enabling/disabling a list of GLX extensions"),
driconf_string("vorl_extension_override", "", "Allow enabling/disabling a list of extensions"),
driconf_string("indirect_gl_extension_override", "", "Allow enabling/disabling a list of indirect-GL extensions"),
driconf_bool("force_protected_content_check", false, "Reject image import if protected_content attribute doesn't match"),
driconf_bool("ignore_map_unsynchronized", false, "Ignore GL_MAP_UNSYNCHRONIZED_BIT, workaround for games that use it incorrectly"),
driconf_bool("force_direct_glx_context", false, "Force direct GLX context (even if indirect is requested)"),
driconf_bool("allow_invalid_glx_destroy_window", false, "Allow passing an invalid window into glXDestroyWindow"),
driconf_bool("keep_native_window_glx_drawable", false, "Keep GLX drawable created from native window when switch context"),
driconf_bool("ignore_discard_framebuffer", false, "Ignore glDiscardFramebuffer/glInvalidateFramebuffer, workaround for games that use it incorrectly"),
driconf_bool("allow_multisampled_copyteximage", false, "Allow CopyTexSubImage and other to copy sampled framebuffer"),

driconf_section("Miscellaneous"),
driconf_bool("always_have_depth_buffer", false, "Create all visuals with a depth buffer"),
driconf_bool("glsl_zero_init", false, "Force uninitialized variables to default to zero"),
driconf_bool("vs_position_always_invariant", false, "Force the vertex shader's gl_Position output to be considered 'invariant'"),
driconf_bool("vs_position_always_precise", false, "Force the vertex shader's gl_Position output to be considered 'precise'"),
driconf_bool("allow_rgb10_configs", true, "Allow exposure of visuals and fbconfigs with rgb10a2 formats"),
driconf_bool("force_integer_tex_nearest", false, "Force integer textures to use nearest filtering"),
};

}  // namespace

std::span<const driconf_option_description> driconf_common_options() { return common_options; }

}  // namespace brelind
