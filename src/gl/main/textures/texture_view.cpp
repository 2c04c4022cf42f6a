// glTextureView, and the classes of formats that can stand for one another.

#include "gl/formats/internal_formats.h"
#include "gl/glapi/commands.h"
#include "gl/main/textures/texture_image_commands.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/main/textures/texture_storage.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/texture.h"

namespace brelind {
namespace {

// `formats` refers to an array that lives as long as the object it was written in, so rows belong
// in static tables like those below. A format may stand in one class only, because the search
// stops at its first match.
struct view_class {
  GLenum name;
  std::initializer_list<GLenum> formats;
};

// clang-format off
const view_class common_classes[] = {
    {GL_VIEW_CLASS_128_BITS, {GL_RGBA32F, GL_RGBA32UI, GL_RGBA32I}},
    {GL_VIEW_CLASS_96_BITS, {GL_RGB32F, GL_RGB32UI, GL_RGB32I}},
    {GL_VIEW_CLASS_64_BITS, {GL_RGBA16F, GL_RG32F, GL_RGBA16UI, GL_RG32UI, GL_RGBA16I, GL_RG32I, GL_RGBA16,
                             GL_RGBA16_SNORM}},
    {GL_VIEW_CLASS_48_BITS, {GL_RGB16, GL_RGB16_SNORM, GL_RGB16F, GL_RGB16UI, GL_RGB16I}},
    {GL_VIEW_CLASS_32_BITS, {GL_RG16F, GL_R11F_G11F_B10F, GL_R32F, GL_RGB10_A2UI, GL_RGBA8UI, GL_RG16UI, GL_R32UI,
                             GL_RGBA8I, GL_RG16I, GL_R32I, GL_RGB10_A2, GL_RGBA8, GL_RG16, GL_RGBA8_SNORM,
                             GL_RG16_SNORM, GL_SRGB8_ALPHA8, GL_RGB9_E5}},
    {GL_VIEW_CLASS_24_BITS, {GL_RGB8, GL_RGB8_SNORM, GL_SRGB8, GL_RGB8UI, GL_RGB8I}},
    {GL_VIEW_CLASS_16_BITS, {GL_R16F, GL_RG8UI, GL_R16UI, GL_RG8I, GL_R16I, GL_RG8, GL_R16, GL_RG8_SNORM, GL_SRG8_EXT,
                             GL_R16_SNORM}},
    {GL_VIEW_CLASS_8_BITS, {GL_R8UI, GL_R8I, GL_R8, GL_R8_SNORM, GL_SR8_EXT}},
    {GL_VIEW_CLASS_RGTC1_RED, {GL_COMPRESSED_RED_RGTC1, GL_COMPRESSED_SIGNED_RED_RGTC1}},
    {GL_VIEW_CLASS_RGTC2_RG, {GL_COMPRESSED_RG_RGTC2, GL_COMPRESSED_SIGNED_RG_RGTC2}},
    {GL_VIEW_CLASS_BPTC_UNORM, {GL_COMPRESSED_RGBA_BPTC_UNORM, GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM}},
    {GL_VIEW_CLASS_BPTC_FLOAT, {GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT}},
};
// Kept apart from the common classes because these count only if the context has both S3TC and
// sRGB textures. Each row pairs a linear format with its sRGB twin.
const view_class s3tc_classes[] = {
    {GL_VIEW_CLASS_S3TC_DXT1_RGB, {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT}},
    {GL_VIEW_CLASS_S3TC_DXT1_RGBA, {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT}},
    {GL_VIEW_CLASS_S3TC_DXT3_RGBA, {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT}},
    {GL_VIEW_CLASS_S3TC_DXT5_RGBA, {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT}},
};
// clang-format on

// The classes of OpenGL ES are never shown to an application, so the first member of each can serve as its name.
GLenum es_view_class(const gl_context& ctx, GLenum format) {
  // The sRGB ASTC enumerants repeat the order of the linear ones at a fixed distance, 0x20, so one
  // subtraction finds the linear twin.
  constexpr GLenum srgb_astc_distance = GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4 - GL_COMPRESSED_RGBA_ASTC_4x4;
  // Uncompressed formats have their classes in the common table, so one that was not found there
  // has none.
  if (!is_compressed_format_enum(ctx, format)) return 0;
  // The ETC2 and EAC enumerants come in pairs: linear and sRGB, or unsigned and signed.
  if (is_etc2_format_enum(format)) return format & ~1u;
  if (!is_astc_format_enum(format)) return 0;
  // sRGB 5x5 is 0x93D2 and becomes 0x93B2, linear 5x5. Formats are thus compatible only if their
  // block size is the same.
  return format >= GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4 ? format - srgb_astc_distance : format;
}

// Says whether a texture of target `source` can be seen as `view`. The relation is not symmetric:
// a 2D array can be viewed as a cube map, but a 2D texture, which has a single layer, cannot.
bool targets_compatible(GLenum source, GLenum view) {
  switch (source) {
    case GL_TEXTURE_1D:
    case GL_TEXTURE_1D_ARRAY: return view == GL_TEXTURE_1D || view == GL_TEXTURE_1D_ARRAY;
    case GL_TEXTURE_CUBE_MAP:
    case GL_TEXTURE_2D_ARRAY:
    case GL_TEXTURE_CUBE_MAP_ARRAY:
      if (is_cube_map_texture_target(view)) return true;
      // Sources with layers accept the cube targets and also whatever a 2D source accepts.
      [[fallthrough]];
    case GL_TEXTURE_2D: return view == GL_TEXTURE_2D || view == GL_TEXTURE_2D_ARRAY;
    case GL_TEXTURE_3D:
    case GL_TEXTURE_RECTANGLE: return view == source;
    default: return is_multisample_target(source) && is_multisample_target(view);
  }
}

// The arguments as the application gave them. Levels and layers count from the start of the
// source, which may be a view itself, and the two counts may reach past its end.
struct view_request {
  GLenum target, internal_format;
  GLuint min_level, num_levels, min_layer, num_layers;
};

// Tests the two names before anything is read from the objects. The source must be immutable, and
// the view a generated name that has no target yet, since a view receives its target here.
bool check_objects(gl_context& ctx, const gl_texture_object* view, GLuint name, const gl_texture_object* source,
                   GLuint source_name) {
  if (!source) return refuse(ctx, GL_INVALID_VALUE, "glTextureView(origtexture = %u)", source_name);
  if (!source->immutable) return refuse(ctx, GL_INVALID_OPERATION, "glTextureView(origtexture not immutable)");
  if (name == 0) return refuse(ctx, GL_INVALID_VALUE, "glTextureView(texture = 0)");
  if (!view) return refuse(ctx, GL_INVALID_OPERATION, "glTextureView(texture = %u non-gen name)", name);
  return !view->target || refuse(ctx, GL_INVALID_OPERATION, "glTextureView(texture = %u already bound)", name);
}

// Needs a source that passed check_objects. After it, min_level and min_layer are below the
// source's counts, which keeps the subtractions in glTextureView from wrapping round.
bool check_against_source(gl_context& ctx, const gl_texture_object& source, const view_request& request) {
  if (tex_target_to_index(ctx, request.target) < 0 || !targets_compatible(source.target, request.target))
    return refuse(ctx, GL_INVALID_OPERATION, "glTextureView(illegal target=%s)", gl_enum_name(request.target));
  // The message gives levels of the underlying storage, so the source's own offset is added to the
  // number from the request.
  if (request.min_level >= source.view_num_levels)
    return refuse(ctx, GL_INVALID_VALUE, "glTextureView(new minlevel (%d) > orig minlevel (%d) + orig numlevels (%d))",
                  source.view_min_level + request.min_level, int{source.view_min_level}, int{source.view_num_levels});
  if (request.min_layer >= source.view_num_layers)
    return refuse(ctx, GL_INVALID_VALUE, "glTextureView(new minlayer (%d) > orig minlayer (%d) + orig numlayers (%d))",
                  source.view_min_layer + request.min_layer, int{source.view_min_layer}, int{source.view_num_layers});
  const GLenum source_format = source.image(0, 0)->internal_format;
  return texture_view_formats_compatible(ctx, source_format, request.internal_format) ||
         refuse(ctx, GL_INVALID_OPERATION, "glTextureView(internalformat %s not compatible with origtexture %s)",
                gl_enum_name(request.internal_format), gl_enum_name(source_format));
}

// Works out the size of the view's first level from the matching source image. The layers go where
// the target keeps them: 4 layers of a 64x64 image are {64, 64, 4} as a 2D array, while a 1D array
// has them in its height. A cube map has depth 1, its layers being faces.
texture_size view_size(GLenum target, const gl_texture_image& image, GLsizei layers) {
  if (target == GL_TEXTURE_3D) return image.size();
  if (target == GL_TEXTURE_1D) return {image.width, 1, 1};
  if (target == GL_TEXTURE_1D_ARRAY) return {image.width, layers, 1};
  return {image.width, image.height, is_array_texture_target(target) ? layers : 1};
}

// `levels` and `layers` are what the source has left of those that were asked for.
bool check_shape(gl_context& ctx, const view_request& request, unsigned levels, unsigned layers,
                 const image_definition& definition) {
  const GLenum target = request.target;
  // The cube tests come before the one for zero layers, so a cube map with none is
  // GL_INVALID_VALUE. A cube map array with none passes the remainder test and is refused below as
  // GL_INVALID_OPERATION.
  if (target == GL_TEXTURE_CUBE_MAP && layers != NUM_CUBE_FACES)
    return refuse(ctx, GL_INVALID_VALUE, "glTextureView(clamped numlayers %d != 6)", layers);
  if (target == GL_TEXTURE_CUBE_MAP_ARRAY && layers % NUM_CUBE_FACES)
    return refuse(ctx, GL_INVALID_VALUE, "glTextureView(clamped numlayers %d is not a multiple of 6)", layers);
  // min_level was already found to be in range, so this can be zero only if num_levels was.
  if (!levels) return refuse(ctx, GL_INVALID_OPERATION, "glTextureView(invalid minlevels or numlevels)");
  if (!layers) return refuse(ctx, GL_INVALID_OPERATION, "glTextureView(invalid minlayers or numlayers)");
  if (!_vorl_legal_texture_dimensions(ctx, target, 0, definition.size, 0))
    return refuse(ctx, GL_INVALID_OPERATION, "glTextureView(invalid width or height or depth)");
  if (!st_test_proxy_tex_image(ctx, target, 1, 0, definition.pixel_format, definition.num_samples, definition.size))
    return refuse(ctx, GL_INVALID_OPERATION, "glTextureView(invalid texture size)");
  // Tests the count that was asked for and not the clamped one: a 2D view with num_layers 5 is
  // refused even if the source has a single layer left.
  return request.num_layers == 1 || is_array_texture_target(target) || target == GL_TEXTURE_CUBE_MAP ||
         refuse(ctx, GL_INVALID_VALUE, "glTextureView(numlayers %d != 1)", request.num_layers);
}

}  // namespace

// Returns the class name, or 0 for a format in no class. The common table comes first, then the
// tables that depend on extensions or on OpenGL ES.
GLenum lookup_view_class(const gl_context& ctx, GLenum format) {
  const auto search = [&](std::span<const view_class> classes) {
    const auto found =
        std::ranges::find_if(classes, [&](auto& row) { return std::ranges::count(row.formats, format); });
    return found != classes.end() ? found->name : 0;
  };
  if (const GLenum name = search(common_classes)) return name;
  if (ctx.extensions[gl_extension::EXT_texture_compression_s3tc] && ctx.extensions[gl_extension::EXT_texture_sRGB])
    if (const GLenum name = search(s3tc_classes)) return name;
  return ctx.is_es(30) ? es_view_class(ctx, format) : 0;
}

bool texture_view_formats_compatible(const gl_context& ctx, GLenum a, GLenum b) {
  // Equal formats are compatible even without a class, as with depth formats, which stand in no
  // table.
  if (a == b) return true;
  const GLenum name = lookup_view_class(ctx, a);
  // Two formats without a class both give 0, so the name must be non-zero before it is compared.
  return name && name == lookup_view_class(ctx, b);
}

template <validation V>
void glTextureView(GLuint name, GLenum target, GLuint source_name, GLenum internal_format, GLuint min_level,
                   GLuint num_levels, GLuint min_layer, GLuint num_layers) {
  gl_context& ctx = current_context();
  const ref<gl_texture_object> view = lookup_texture(ctx, name);
  const ref<gl_texture_object> source = lookup_texture(ctx, source_name);
  const view_request request{target, internal_format, min_level, num_levels, min_layer, num_layers};
  // check_objects must run first, since it proves that the source exists before it is
  // dereferenced.
  if (V == validation::on && (!check_objects(ctx, view.get(), name, source.get(), source_name) ||
                              !check_against_source(ctx, *source, request)))
    return;

  // A count beyond the end is cut and is not an error. With 10 levels in the source, min_level 3
  // and num_levels 20 give min(20, 7) = 7.
  const unsigned levels = std::min(num_levels, source->view_num_levels - min_level);
  const unsigned layers = std::min(num_layers, source->view_num_layers - min_layer);
  const gl_texture_image& image = *source->image(0, min_level);
  // The source's layout may have been chosen to suit its data, and a view has to agree with it.
  const pipe_format format = internal_format == image.internal_format
                                 ? image.pixel_format
                                 : st_choose_texture_format(ctx, target, internal_format, GL_NONE, GL_NONE);
  // Ends the command without touching the view or recording an error here.
  if (format == PIPE_FORMAT_NONE) return;
  const image_definition definition{view_size(target, image, layers), internal_format, format, image.num_samples,
                                    image.fixed_sample_locations};
  if (V == validation::on && !check_shape(ctx, request, levels, layers, definition)) return;

  const texture_lock lock(ctx);
  // The target is set before the chain is built, because until now the view has had none.
  set_texture_target(*view, target);
  init_mipmap_chain(ctx, *view, levels, definition);
  // set_texture_view_state does not fit here: it would start the view at level and layer 0 of its
  // own storage.
  view->immutable = true;
  view->immutable_levels = source->immutable_levels;
  // Offsets add up for a view of a view: if the source starts at level 2 of the storage and
  // min_level is 3, this view starts at level 5.
  view->view_min_level = source->view_min_level + min_level;
  view->view_min_layer = source->view_min_layer + min_layer;
  view->view_num_levels = levels;
  view->view_num_layers = layers;
  // Comes last, when the view's range, target and images are in place for the state tracker to
  // read.
  st_texture_view(ctx, *view, *source);
}

}  // namespace brelind
