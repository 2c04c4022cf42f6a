/*
 * Decides whether a context may use a family of formats or types, from the context's version, its
 * API and its extensions. The answer is worked out afresh on each call and nothing is cached. The
 * checks in format_validation.cpp ask here by family rather than naming extensions themselves, so
 * changing one case changes each check that relies on it.
 */
#include "gl/formats/format_features.h"

#include "gl/records/context/context_profile.h"

namespace brelind {

bool has_format_feature(const context_profile& ctx, format_feature feature) {
  using enum format_feature;
  using enum gl_extension;
  // 30 stands for version 3.0, of desktop GL and of OpenGL ES alike. Cases that ask is_es(30)
  // instead mean ES 3.0 only, and leave desktop contexts to their extensions.
  const bool version_3 = ctx.version >= 30;
  // There is no default: a new enumerator needs a case here, or control runs off the end of a
  // function that must return a value.
  switch (feature) {
    case always: return true;
    case never: return false;
    case legacy: return !ctx.is_core();
    case rg: return version_3 || ctx.has(ARB_texture_rg) || ctx.has(EXT_texture_rg);
    case half_float: return version_3 || ctx.has(ARB_texture_float) || ctx.has(OES_texture_half_float);
    case single_float: return version_3 || ctx.has(ARB_texture_float) || ctx.has(OES_texture_float);
    case integer: return version_3 || ctx.has(EXT_texture_integer);
    case rgb10_a2ui: return ctx.is_es(30) || ctx.has(ARB_texture_rgb10_a2ui);
    case snorm: return ctx.is_es(30) || ctx.has(EXT_texture_snorm);
    case srgb: return version_3 || ctx.has(EXT_texture_sRGB);
    case srgb_r8: return ctx.has(EXT_texture_sRGB_R8);
    case srgb_rg8: return ctx.has(EXT_texture_sRGB_RG8);
    case packed_float: return version_3 || ctx.has(EXT_packed_float);
    case shared_exponent: return version_3 || ctx.has(EXT_texture_shared_exponent);
    case rgb565: return ctx.is_es() || ctx.has(ARB_ES2_compatibility);
    case depth_float: return version_3 || ctx.has(ARB_depth_buffer_float);
    case stencil8: return ctx.has(ARB_texture_stencil8) || ctx.has(OES_texture_stencil8);
    case ycbcr: return ctx.has(VORL_ycbcr_texture);

    case s3: return ctx.has(S3_s3tc);
    case dxt1: return ctx.has(EXT_texture_compression_s3tc) || ctx.has(EXT_texture_compression_dxt1);
    case s3tc: return ctx.has(EXT_texture_compression_s3tc);
    // The sRGB forms need S3TC itself and then either of two extensions; neither of those is
    // enough alone.
    case s3tc_srgb:
      return ctx.has(EXT_texture_compression_s3tc) &&
             (ctx.has(EXT_texture_sRGB) || ctx.has(EXT_texture_compression_s3tc_srgb));
    case rgtc: return ctx.has(EXT_texture_compression_rgtc);
    case latc: return ctx.has(EXT_texture_compression_latc);
    case latc_3dc: return ctx.has(ATI_texture_compression_3dc);
    case fxt1: return ctx.has(THREE_DFX_texture_compression_FXT1);
    case etc1: return ctx.has(OES_compressed_ETC1_RGB8_texture);
    case etc2: return ctx.is_es(30) || ctx.has(ARB_ES3_compatibility);
    case bptc: return ctx.has(ARB_texture_compression_bptc) || ctx.has(EXT_texture_compression_bptc);
    case astc: return ctx.has(KHR_texture_compression_astc_ldr);
    case astc_3d: return ctx.has(KHR_texture_compression_astc_ldr) && ctx.has(OES_texture_compression_astc);
    case atc: return ctx.has(AMD_compressed_ATC_texture);

    case norm16: return ctx.has(EXT_texture_norm16);
    // Unlike single_float, the version does not count here: OpenGL ES 3.0 brings float textures
    // with sized internal formats, while unsized ones still depend on the extension.
    case unsized_float: return ctx.has(OES_texture_float);
    case unsized_half_float: return ctx.has(OES_texture_half_float);
    case unsized_rgb10: return ctx.has(EXT_texture_type_2_10_10_10_REV);
    case float_linear: return ctx.has(OES_texture_float_linear);
    case render_half_float: return ctx.has(EXT_color_buffer_half_float);
    case render_half_float_or_float: return ctx.has(EXT_color_buffer_half_float) || ctx.has(EXT_color_buffer_float);
    case render_float: return ctx.has(EXT_color_buffer_float);
    case render_snorm: return ctx.has(EXT_render_snorm);
    case render_snorm16: return ctx.has(EXT_render_snorm) && ctx.has(EXT_texture_norm16);
  }
}

}  // namespace brelind
