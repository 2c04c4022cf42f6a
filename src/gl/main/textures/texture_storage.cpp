/*
 * Gives textures their storage: chains of single-sample levels, multisample images, and the
 * committed pages of sparse textures. Entry points pack their arguments into a request and an
 * operand that says how the texture was named. Single-sample commands pass through tex_storage or
 * ext_tex_storage, which order their target and format checks differently, and join in
 * define_storage; multisample ones go through texture_image_multisample. Both paths choose a pixel
 * format, test the size, answer a proxy at that point, and otherwise end in allocate, which swaps
 * the images under the texture lock. Page commitment stands apart and needs a texture that is
 * already immutable and sparse.
 */
#include "gl/main/textures/texture_storage.h"

#include <cstdio>
#include <optional>

#include "gl/formats/internal_formats.h"
#include "gl/glapi/commands.h"
#include "gl/main/state/multisample_commands.h"
#include "gl/main/textures/image_checks.h"
#include "gl/main/textures/region_axes.h"
#include "gl/main/textures/texture_image_commands.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/texture.h"
#include "util/debug/implementation_problem.h"

namespace brelind {
namespace {

// Dimensions that a command lacks are passed as 1, so a 1D request of width 64 has the size {64,
// 1, 1} and the test for an empty size works for it unchanged.
struct storage_request {
  unsigned dims;
  GLsizei levels;
  GLenum internal_format;
  texture_size size;
  const GLint* attribs = nullptr;  // pairs, ended by GL_NONE
  bool has_attribs = false;        // the command takes a list, which may be null
  // The gl* commands below leave this at its default; texture_storage_memory fills it in from its
  // caller.
  storage_placement placement;
};

// The names that storage errors are reported under: those of the checks name no kind of call, and those of
// the later steps only the list of attributes, so that all forms of a command share their texts.
struct storage_names {
  // The longest names built here, such as glTexStorageAttribs2D, take 21 characters and the
  // terminator. A longer form would be cut short by snprintf, not overflow.
  char checks[32], steps[32];
};

// Serves both glTexImage*Multisample and the storage commands, told apart by `immutable`. An
// immutable request must have a non-empty size, a format that storage accepts and a texture other
// than object 0; a mutable one may be empty, which defines the image without allocating anything.
struct multisample_request {
  unsigned dims;
  GLsizei samples;
  GLenum internal_format;
  texture_size size;
  GLboolean fixed_sample_locations;
  bool immutable = true;
  storage_placement placement;
};

// Returns false after recording an error. The first failing test decides which error the
// application sees, so the order of the tests is part of the behaviour. Needs a non-null
// operand.texture, which the later tests read.
bool check_storage(const texture_operand& operand, const storage_request& request, const char* caller) {
  gl_context& ctx = operand.ctx;
  const GLenum target = operand.target, format = request.internal_format;
  const auto refuse_because = [&](GLenum error, const char* reason) {
    return refuse(ctx, error, "%s(%s)", caller, reason);
  };
  if (request.size.is_empty()) return refuse_because(GL_INVALID_VALUE, "width, height or depth < 1");
  // target_can_be_compressed answers with the error to record, or zero if the target accepts the
  // compressed format.
  if (is_compressed_format_enum(ctx, format))
    if (const GLenum error = target_can_be_compressed(ctx, target, format))
      return refuse(ctx, error, "%s(internalformat = %s)", caller, gl_enum_name(format));
  if (request.levels < 1) return refuse_because(GL_INVALID_VALUE, "levels < 1");
  if (request.levels > max_texture_levels(ctx, target)) return refuse_because(GL_INVALID_OPERATION, "levels too large");
  // The limit above depends on the target alone, this one on the requested size. A 16x16 2D
  // texture shrinks through 8, 4 and 2 to 1, so it has room for five levels and a request for six
  // is refused.
  if (request.levels > tex_max_num_levels(target, request.size))
    return refuse_because(GL_INVALID_OPERATION, "too many levels for max texture dimension");
  // Object 0 is the default texture of a target and cannot be given immutable storage. Proxies are
  // exempt, since they only answer a question.
  if (!is_proxy_texture_target(target) && operand.texture->name == 0)
    return refuse_because(GL_INVALID_OPERATION, "texture object 0");
  // A texture with a handle is as frozen as an immutable one, because the handle refers to its
  // present state; both are reported with the same text.
  if (operand.texture->immutable || operand.texture->handle_allocated)
    return refuse_because(GL_INVALID_OPERATION, "immutable");
  return legal_teximage_target_for_format(ctx, target, format) ||
         refuse_because(GL_INVALID_OPERATION, "bad target for texture");
}

// Reads the attribute list and returns the fixed rate it asks for. A null or empty list gives the
// value for no fixed rate, and if the key is repeated the last pair wins. An unknown key or a rate
// out of range gives nullopt, which define_storage reports as GL_INVALID_VALUE.
std::optional<GLenum> requested_compression_rate(const GLint* attribs) {
  GLenum rate = GL_SURFACE_COMPRESSION_FIXED_RATE_NONE_EXT;
  for (; attribs && attribs[0] != GL_NONE; attribs += 2) {
    rate = attribs[1];
    // The rate was converted to an unsigned enum, so a negative attribute becomes a huge value and
    // fails the upper bound.
    if (attribs[0] != GL_SURFACE_COMPRESSION_EXT || rate < GL_SURFACE_COMPRESSION_FIXED_RATE_NONE_EXT ||
        rate > GL_SURFACE_COMPRESSION_FIXED_RATE_12BPC_EXT)
      return std::nullopt;
  }
  return rate;
}

// A proxy holds no data: the application asks whether a request would fit and reads the answer
// from the proxy's level sizes. The old images go first, so a request that does not fit leaves
// nothing defined and no error is recorded here.
void answer_proxy(gl_context& ctx, gl_texture_object& proxy, bool fits, int levels,
                  const image_definition& definition) {
  clear_other_texture_images(ctx, proxy, nullptr);
  if (fits) init_mipmap_chain(ctx, proxy, levels, definition);
}

// Replaces all the images of the texture. A failure leaves it mutable, and without any.
void allocate(const texture_operand& operand, int levels, const image_definition& definition,
              storage_placement placement, bool immutable, const char* caller) {
  gl_context& ctx = operand.ctx;
  gl_texture_object& texture = *operand.texture;
  // Vertices that are still queued were specified against the old images, so they are flushed
  // before those are replaced.
  flush_vertices(ctx);
  const texture_lock lock(ctx);

  clear_other_texture_images(ctx, texture, nullptr);
  // These describe the previous images, and nothing of them holds for the new ones.
  texture.external = texture.is_float = texture.is_half_float = false;
  // The chain must be defined before the allocation that backs it and before
  // set_texture_view_state, which counts the layers of the new images.
  init_mipmap_chain(ctx, texture, levels, definition);
  // An empty size skips the allocation and is no failure. It comes from glTexImage2DMultisample
  // with a width of 0, say, whose mutable image is defined but has no memory.
  if (!definition.size.is_empty() &&
      !st_alloc_texture_storage(ctx, texture, levels, definition.size, placement, caller)) {
    // The levels were defined before the allocation was tried, so they are taken back here;
    // otherwise the texture would describe images that have no storage.
    clear_other_texture_images(ctx, texture, nullptr);
  } else if (immutable) {
    set_texture_view_state(texture, levels);
  }
  // The swizzle and the completeness were worked out from the old images. Both are renewed on
  // failure too, since the images have changed then as well.
  update_texture_object_swizzle(ctx, texture);
  mark_texture_incomplete(ctx, texture);
  // A framebuffer may have any face and level attached, so the whole range is scanned and
  // positions without an image are skipped.
  for (unsigned face = 0; face < NUM_CUBE_FACES; ++face)
    for (unsigned level = 0; level < MAX_TEXTURE_LEVELS; ++level)
      if (texture.image(face, level)) notify_render_targets(ctx, texture, level, face);
}

// The common path of single-sample storage, for callers that have already settled the target and
// the format. Nothing on the texture changes until the tests are over, except that a proxy is
// redefined as the answer to its query.
void define_storage(const texture_operand& operand, const storage_request& request, const storage_names& names) {
  gl_context& ctx = operand.ctx;
  gl_texture_object& texture = *operand.texture;
  const GLenum target = operand.target;
  const char* caller = names.steps;
  // Unvalidated entry points skip these checks, but the tests below still run for them.
  if (operand.checked && !check_storage(operand, request, names.checks)) return;

  const pipe_format format = st_choose_texture_format(ctx, target, request.internal_format, GL_NONE, GL_NONE);
  const image_definition definition{request.size, request.internal_format, format};
  const bool legal = _vorl_legal_texture_dimensions(ctx, target, 0, request.size, 0);
  // The state tracker is asked about the fit only when the dimensions are legal. Keeping the two
  // results apart lets a bad size give GL_INVALID_VALUE and one that is merely too large
  // GL_OUT_OF_MEMORY.
  const bool fits = legal && st_test_proxy_tex_image(ctx, target, request.levels, 0, format, 1, request.size);
  // Must come before the errors below: for a proxy, a size that is illegal or does not fit is an
  // answer and not an error. The sparse test and the attribute list are not looked at for it.
  if (is_proxy_texture_target(target)) return answer_proxy(ctx, texture, fits, request.levels, definition);
  if (!legal) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(invalid width, height or depth)", caller);
  if (!fits) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "%s(texture too large)", caller);
  // Comes after the choice of format, because the page size of a sparse texture depends on the
  // pixel format. It records its own error.
  if (!texture_storage_sparse_check(ctx, texture, format, request.levels, request.size, caller)) return;

  // The list is read last, so a request with both a bad size and a bad attribute is reported for
  // its size.
  const std::optional<GLenum> rate = requested_compression_rate(request.attribs);
  if (!rate) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(invalid attrib value)", caller);
  texture.compression_rate = *rate;
  allocate(operand, request.levels, definition, request.placement, true, caller);
}

bool check_storage_format(gl_context& ctx, GLenum format, const char* caller) {
  return is_legal_tex_storage_format(ctx, format) ||
         refuse(ctx, GL_INVALID_ENUM, "%s(internalformat = %s)", caller, gl_enum_name(format));
}

// After the checks of the command's target and format.
void store_levels(const texture_operand& operand, const storage_request& request) {
  // For two dimensions with a list, `checks` becomes glTexStorage2D and `steps`
  // glTexStorageAttribs2D. The buffers live until define_storage returns, which is as long as the
  // pointers to them are used.
  storage_names names;
  std::snprintf(names.checks, sizeof names.checks, "glTexStorage%uD", request.dims);
  std::snprintf(names.steps, sizeof names.steps, "glTexStorage%s%uD", request.has_attribs ? "Attribs" : "",
                request.dims);
  define_storage(operand, request, names);
}

// Used by the forms that bind a target and by those that give a name without one. The target is
// tested before the format, so a request that is wrong in both is reported for its target.
void tex_storage(const texture_operand& operand, const storage_request& request) {
  gl_context& ctx = operand.ctx;
  if (!operand.accept_target(_vorl_is_legal_tex_storage_target(ctx, request.dims, operand.target),
                             "%s(illegal target=%s)"))
    return;
  if (operand.checked && !check_storage_format(ctx, request.internal_format, operand.caller)) return;
  store_levels(operand, request);
}

// The forms that name a texture and its target have it looked up, or made, first; then they check the format, and
// refuse a target that takes no storage of the dimension as a wrong use of that texture.
void ext_tex_storage(const texture_operand& operand, const storage_request& request) {
  gl_context& ctx = operand.ctx;
  // A missing texture ends the command with no error recorded here. This form has no unvalidated
  // variant, so it tests the format without looking at operand.checked.
  if (!operand.texture || !check_storage_format(ctx, request.internal_format, operand.caller)) return;
  if (!_vorl_is_legal_tex_storage_target(ctx, request.dims, operand.target))
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(illegal target=%s)", operand.caller,
                           gl_enum_name(operand.target));
  store_levels(operand, request);
}

// Returns false if the command must stop. On success operand.texture is non-null, the target is a
// multisample one with the right number of dimensions, and at least one sample is asked for;
// texture_image_multisample relies on this.
bool check_multisample(const texture_operand& operand, const multisample_request& request) {
  gl_context& ctx = operand.ctx;
  const char* caller = operand.caller;
  const GLenum target = operand.target, format = request.internal_format;
  // A texture that was named but is absent ends the command with no error recorded here. Without a
  // texture at a binding, the checks go on, and the target test below refuses it.
  if (!operand.texture && operand.named_by != texture_operand::binding) return false;
  // Mutable images may be empty, so this applies to immutable storage alone. It comes even before
  // the test that multisample textures are supported.
  if (request.immutable && request.size.is_empty())
    return refuse(ctx, GL_INVALID_VALUE, "glTexStorage%uDMultisample(width=%d,height=%d,depth=%d)", request.dims,
                  request.size.width, request.size.height, request.size.depth);
  if (!has_texture_target(ctx, TEXTURE_2D_MULTISAMPLE_INDEX))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(unsupported)", caller);
  if (request.samples < 1) return refuse(ctx, GL_INVALID_VALUE, "%s(samples < 1)", caller);
  // Whatever names its texture, by name alone or with a target, takes neither a proxy nor another kind of texture,
  // and refuses them as an operation on the wrong texture.
  const bool by_binding = operand.named_by == texture_operand::binding;
  // The dimensions are compared so that, for instance, glTexStorage2DMultisample refuses a
  // multisample array, which needs the 3D command.
  if (!operand.texture || !is_multisample_target(target) || get_texture_dimensions(target) != request.dims ||
      (!by_binding && is_proxy_texture_target(target)))
    return refuse(ctx, by_binding ? GL_INVALID_ENUM : GL_INVALID_OPERATION, "%s(target=%s)", caller,
                  gl_enum_name(target));
  if (request.immutable && !is_legal_tex_storage_format(ctx, format))
    return refuse(ctx, GL_INVALID_ENUM, "%s(internalformat=%s not legal for immutable-format)", caller,
                  gl_enum_name(format));
  // Samples are written by rendering and cannot be uploaded, so the format has to be renderable
  // for mutable and immutable images alike.
  return is_renderable_texture_format(ctx, format) ||
         refuse(ctx, GL_INVALID_ENUM, "%s(internalformat=%s)", caller, gl_enum_name(format));
}

// Defines the single level of a multisample texture, mutable or immutable. Every test that can
// refuse a real texture comes before allocate, so a refused command leaves its images as they
// were.
void texture_image_multisample(const texture_operand& operand, const multisample_request& request) {
  if (!check_multisample(operand, request)) return;
  gl_context& ctx = operand.ctx;
  gl_texture_object& texture = *operand.texture;
  const char* caller = operand.caller;
  const GLenum target = operand.target;
  const texture_size size = request.size;

  // Holds the GL error for an unsupported sample count, or zero. It is kept and not reported at
  // once, because for a proxy it is just one more reason to answer that the request does not fit.
  const GLenum sample_error =
      check_sample_count(ctx, texture.target, request.internal_format, request.samples, request.samples);
  const pipe_format format = st_choose_texture_format(ctx, target, request.internal_format, GL_NONE, GL_NONE);
  const image_definition definition{size, request.internal_format, format, unsigned(request.samples),
                                    request.fixed_sample_locations != GL_FALSE};
  const bool legal = _vorl_legal_texture_dimensions(ctx, target, 0, size, 0);
  // The driver's test is reached only with legal dimensions and an accepted sample count.
  const bool fits = legal && !sample_error && st_test_proxy_tex_image(ctx, target, 1, 0, format, request.samples, size);
  if (is_proxy_texture_target(target)) return answer_proxy(ctx, texture, fits, 1, definition);

  // A bad sample count also makes `fits` false, so it has to be reported before the test of
  // `fits`, which would turn it into GL_OUT_OF_MEMORY.
  if (sample_error) return gl_record_error(ctx, sample_error, "%s(samples=%d)", caller, request.samples);
  if (request.immutable && texture.name == 0)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(texture object 0)", caller);
  if (!legal)
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s(invalid width=%d or height=%d)", caller, size.width, size.height);
  if (!fits) return gl_record_error(ctx, GL_OUT_OF_MEMORY, "%s(texture too large)", caller);
  // Applies to glTexImage*Multisample too: once storage is immutable or a handle exists, the
  // images cannot be redefined by a mutable command either.
  if (texture.immutable || texture.handle_allocated)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(immutable)", caller);
  if (texture_storage_sparse_check(ctx, texture, format, 1, size, caller))
    allocate(operand, 1, definition, request.placement, request.immutable, caller);
}

// A 3D texture has one limit for its three sides. Others compare width and height with the 2D
// limit, and arrays compare their layers with a limit of their own.
bool exceeds_sparse_limits(const context_constants& limits, GLenum target, texture_size size) {
  if (target == GL_TEXTURE_3D)
    return std::max({size.width, size.height, size.depth}) > limits.max_sparse_3d_texture_size;
  // A 1D array counts its layers in its height.
  const GLsizei layers = target == GL_TEXTURE_1D_ARRAY ? size.height : size.depth;
  return std::max(size.width, size.height) > limits.max_sparse_texture_size ||
         (is_array_texture_target(target) && layers > limits.max_sparse_array_texture_layers);
}

// Commits or releases the memory behind a region of one level. The region has to lie within the
// level and start on a page boundary on each axis.
void texture_page_commitment(const texture_operand& operand, GLint level, const pipe_box& region, bool commit) {
  if (!operand.accept_target(operand.texture && operand.target == operand.texture->target, "%s(target)")) return;
  gl_context& ctx = operand.ctx;
  gl_texture_object& texture = *operand.texture;
  const char* caller = operand.caller;
  if (!texture.immutable || !texture.is_sparse)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(immutable sparse texture)", caller);
  if (level < 0 || level >= texture.view_num_levels)
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s(level %d)", caller, level);

  // Face 0 stands for the other faces, since the levels of an immutable texture were defined
  // together with one size and format per level.
  const gl_texture_image& image = *texture.image(0, level);
  // Without a page size for this format the page counts as a single texel, so no offset can fall
  // inside it.
  const texture_size page =
      st_get_sparse_texture_virtual_page_size(ctx, texture.target, image.pixel_format, texture.virtual_page_size_index)
          .value_or(texture_size{1, 1, 1});
  // The faces of a cube map are addressed as depth. A 256x256 cube map has image depth 1 and six
  // faces, so its extent is 256x256x6, and zoffset 2 with depth 3 means faces 2 to 4.
  const texture_size extent{image.width, image.height, image.depth * GLint(texture_face_count(texture.target))};
  const auto axes = region_axes(region, extent, {unsigned(page.width), unsigned(page.height), unsigned(page.depth)});
  // Bounds are tested on all axes before any alignment, so a region that is both out of range and
  // misaligned is reported for its range.
  for (const auto& axis : axes) {
    if (axis.offset < 0 || axis.size < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(negative region)", caller);
    if (axis.exceeds_image()) return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(exceed max size)", caller);
  }
  for (const auto& axis : axes)
    if (axis.starts_inside_block())
      return gl_record_error(ctx, GL_INVALID_VALUE, "%s(offset multiple of page size)", caller);
  // An uneven end is a different error from an uneven start: GL_INVALID_OPERATION here,
  // GL_INVALID_VALUE above.
  for (const auto& axis : axes)
    if (axis.ends_inside_block()) return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(alignment)", caller);
  st_texture_page_commitment(ctx, texture, level, region, commit);
}

}  // namespace

bool _vorl_is_legal_tex_storage_target(const gl_context& ctx, unsigned dims, GLenum target) {
  // A wrong count can come only from the calling code and not from the application, so it is
  // reported as an implementation problem and not as a GL error.
  if (dims < 1 || dims > 3) {
    report_implementation_problem("invalid dims=%u in _vorl_is_legal_tex_storage_target()", dims);
    return false;
  }
  // A cube map is two-dimensional storage for six faces at once. So the whole cube is accepted
  // with dims 2, and a single face is refused below.
  if (target == GL_TEXTURE_CUBE_MAP) return dims == 2;
  return !is_cube_face(target) && legal_teximage_target(ctx, dims, target);
}

bool is_legal_tex_storage_format(const gl_context& ctx, GLenum format) {
  // The numbers 1 to 4 are old names for a count of components that glTexImage still takes.
  // Storage needs a sized format, so they are refused, and so is 0.
  const bool is_component_count = format <= 4;
  // A generic compressed format leaves the choice to the driver and maps to a different,
  // uncompressed one; a format that maps to itself is specific enough. A negative base format
  // means that this context does not know it.
  return !is_component_count && !is_unsized_format_enum(format) &&
         generic_compressed_format_to_uncompressed(format) == format && texture_base_format_enum(ctx, format) >= 0;
}

void texture_storage_memory(gl_context& ctx, unsigned dims, gl_texture_object& texture, GLenum target, GLsizei levels,
                            GLenum internal_format, texture_size size, storage_placement placement, bool dsa) {
  // There is no attribute list here, so both names are the same. The operand points into this
  // buffer, which outlives the call.
  storage_names names;
  std::snprintf(names.checks, sizeof names.checks, "glTex%s%sStorage%uD", dsa ? "ture" : "",
                placement.memory ? "Mem" : "", dims);
  std::snprintf(names.steps, sizeof names.steps, "%s", names.checks);
  define_storage({ctx, ref(&texture), target, names.checks, texture_operand::binding},
                 {dims, levels, internal_format, size, nullptr, false, placement}, names);
}

void texture_storage_ms_memory(gl_context& ctx, unsigned dims, gl_texture_object* texture, GLenum target,
                               GLsizei samples, GLenum internal_format, texture_size size, bool fixed_sample_locations,
                               storage_placement placement, const char* caller) {
  // A texture that is passed in counts as given by name, so an unsuitable target is
  // GL_INVALID_OPERATION for it and GL_INVALID_ENUM for a bound one.
  texture_image_multisample(texture ? texture_operand{ctx, ref(texture), target, caller, texture_operand::name}
                                    : bound_texture(target, caller),
                            {dims, samples, internal_format, size, fixed_sample_locations, true, placement});
}

bool texture_storage_sparse_check(gl_context& ctx, const gl_texture_object& texture, pipe_format format, GLsizei levels,
                                  texture_size size, const char* caller) {
  if (!texture.is_sparse) return true;
  const GLenum target = texture.target;
  const std::optional<texture_size> page =
      st_get_sparse_texture_virtual_page_size(ctx, target, format, texture.virtual_page_size_index);
  // No page size means that the page size index set on the texture does not exist for this target
  // and format.
  if (!page) return refuse(ctx, GL_INVALID_OPERATION, "%s(sparse index = %d)", caller, texture.virtual_page_size_index);
  if (exceeds_sparse_limits(ctx.consts, target, size))
    return refuse(ctx, GL_INVALID_VALUE, "%s(exceed max sparse size)", caller);
  // Without the extension, the base level must consist of whole pages. With pages 128 wide, a
  // width of 200 leaves 72 texels over and is refused.
  if (!ctx.has(gl_extension::ARB_sparse_texture2) &&
      (size.width % page->width || size.height % page->height || size.depth % page->depth))
    return refuse(ctx, GL_INVALID_VALUE, "%s(sparse page size)", caller);

  // Where the hardware cannot keep the small levels of arrays and cube maps in a shared tail, the
  // smallest level requested must still fill whole pages.
  const bool needs_whole_pages = !ctx.consts.sparse_texture_full_array_cube_mipmaps && !is_multisample_target(target) &&
                                 (is_array_texture_target(target) || target == GL_TEXTURE_CUBE_MAP);
  // With pages 128 wide and 3 levels, the width must be a multiple of 128 << 2 = 512. So 1024
  // passes, its last level being 256 wide, and 256 is refused. Needs levels of at least 1.
  if (needs_whole_pages && (size.width % (page->width << (levels - 1)) || size.height % (page->height << (levels - 1))))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(sparse array align)", caller);
  return true;
}

// Call it after the images are defined, since the layers are counted from level 0.
void set_texture_view_state(gl_texture_object& texture, int levels) {
  texture.immutable = true;
  texture.external = false;
  texture.immutable_levels = texture.view_num_levels = levels;
  texture.view_min_level = texture.view_min_layer = 0;
  // The slices of a 3D texture are depth and not layers, so it counts as one layer, and a count of
  // zero is raised to 1.
  texture.view_num_layers = texture.target == GL_TEXTURE_3D ? 1 : std::max(texture_layer_count(texture, 0), 1u);
  // The base level may have been set before the storage existed. With a base level of 5 and 3
  // levels it becomes 2, the last one there is.
  texture.base_level = std::min(texture.base_level, levels - 1);
}

template <validation V>
void glTexStorage1D(GLenum target, GLsizei levels, GLenum internal_format, GLsizei width) {
  tex_storage(bound_texture(target, __func__, V), {1, levels, internal_format, {width, 1, 1}});
}
template <validation V>
void glTexStorage2D(GLenum target, GLsizei levels, GLenum internal_format, GLsizei width, GLsizei height) {
  tex_storage(bound_texture(target, __func__, V), {2, levels, internal_format, {width, height, 1}});
}
template <validation V>
void glTexStorage3D(GLenum target, GLsizei levels, GLenum internal_format, GLsizei width, GLsizei height,
                    GLsizei depth) {
  tex_storage(bound_texture(target, __func__, V), {3, levels, internal_format, {width, height, depth}});
}

// tex_storage tests the format once more, after the target; by then it has passed, so the early
// test matters only for which error comes first.
template <validation V>
void glTextureStorage1D(GLuint texture, GLsizei levels, GLenum internal_format, GLsizei width) {
  // The format is checked before the name is looked up.
  if (V == validation::off || check_storage_format(current_context(), internal_format, __func__))
    tex_storage(named_texture(texture, __func__, V), {1, levels, internal_format, {width, 1, 1}});
}
template <validation V>
void glTextureStorage2D(GLuint texture, GLsizei levels, GLenum internal_format, GLsizei width, GLsizei height) {
  // The format is checked before the name is looked up.
  if (V == validation::off || check_storage_format(current_context(), internal_format, __func__))
    tex_storage(named_texture(texture, __func__, V), {2, levels, internal_format, {width, height, 1}});
}
template <validation V>
void glTextureStorage3D(GLuint texture, GLsizei levels, GLenum internal_format, GLsizei width, GLsizei height,
                        GLsizei depth) {
  // The format is checked before the name is looked up.
  if (V == validation::off || check_storage_format(current_context(), internal_format, __func__))
    tex_storage(named_texture(texture, __func__, V), {3, levels, internal_format, {width, height, depth}});
}

// The target comes from the caller and not from the texture, so these go through ext_tex_storage,
// where a target that does not suit is GL_INVALID_OPERATION.
void glTextureStorage1DEXT(GLuint texture, GLenum target, GLsizei levels, GLenum internal_format, GLsizei width) {
  ext_tex_storage(ext_texture(texture, target, __func__), {1, levels, internal_format, {width, 1, 1}});
}
void glTextureStorage2DEXT(GLuint texture, GLenum target, GLsizei levels, GLenum internal_format, GLsizei width,
                           GLsizei height) {
  ext_tex_storage(ext_texture(texture, target, __func__), {2, levels, internal_format, {width, height, 1}});
}
void glTextureStorage3DEXT(GLuint texture, GLenum target, GLsizei levels, GLenum internal_format, GLsizei width,
                           GLsizei height, GLsizei depth) {
  ext_tex_storage(ext_texture(texture, target, __func__), {3, levels, internal_format, {width, height, depth}});
}

// A null list is allowed and asks for no fixed rate. The flag after it makes the later errors name
// the Attribs form even then.
template <validation V>
void glTexStorageAttribs2DEXT(GLenum target, GLsizei levels, GLenum internal_format, GLsizei width, GLsizei height,
                              const GLint* attribs) {
  tex_storage(bound_texture(target, __func__, V), {2, levels, internal_format, {width, height, 1}, attribs, true});
}
template <validation V>
void glTexStorageAttribs3DEXT(GLenum target, GLsizei levels, GLenum internal_format, GLsizei width, GLsizei height,
                              GLsizei depth, const GLint* attribs) {
  tex_storage(bound_texture(target, __func__, V), {3, levels, internal_format, {width, height, depth}, attribs, true});
}

// The last field is false: the image stays mutable and may be defined again later.
void glTexImage2DMultisample(GLenum target, GLsizei samples, GLenum internal_format, GLsizei width, GLsizei height,
                             GLboolean fixed_locations) {
  texture_image_multisample(bound_texture(target, __func__),
                            {2, samples, internal_format, {width, height, 1}, fixed_locations, false});
}
void glTexImage3DMultisample(GLenum target, GLsizei samples, GLenum internal_format, GLsizei width, GLsizei height,
                             GLsizei depth, GLboolean fixed_locations) {
  texture_image_multisample(bound_texture(target, __func__),
                            {3, samples, internal_format, {width, height, depth}, fixed_locations, false});
}

// Leaves `immutable` at its default of true, as the named forms below do.
void glTexStorage2DMultisample(GLenum target, GLsizei samples, GLenum internal_format, GLsizei width, GLsizei height,
                               GLboolean fixed_locations) {
  texture_image_multisample(bound_texture(target, __func__),
                            {2, samples, internal_format, {width, height, 1}, fixed_locations});
}
void glTexStorage3DMultisample(GLenum target, GLsizei samples, GLenum internal_format, GLsizei width, GLsizei height,
                               GLsizei depth, GLboolean fixed_locations) {
  texture_image_multisample(bound_texture(target, __func__),
                            {3, samples, internal_format, {width, height, depth}, fixed_locations});
}

void glTextureStorage2DMultisample(GLuint texture, GLsizei samples, GLenum internal_format, GLsizei width,
                                   GLsizei height, GLboolean fixed_locations) {
  texture_image_multisample(named_texture(texture, __func__),
                            {2, samples, internal_format, {width, height, 1}, fixed_locations});
}
void glTextureStorage3DMultisample(GLuint texture, GLsizei samples, GLenum internal_format, GLsizei width,
                                   GLsizei height, GLsizei depth, GLboolean fixed_locations) {
  texture_image_multisample(named_texture(texture, __func__),
                            {3, samples, internal_format, {width, height, depth}, fixed_locations});
}

void glTextureStorage2DMultisampleEXT(GLuint texture, GLenum target, GLsizei samples, GLenum internal_format,
                                      GLsizei width, GLsizei height, GLboolean fixed_locations) {
  texture_image_multisample(ext_texture(texture, target, __func__),
                            {2, samples, internal_format, {width, height, 1}, fixed_locations});
}
void glTextureStorage3DMultisampleEXT(GLuint texture, GLenum target, GLsizei samples, GLenum internal_format,
                                      GLsizei width, GLsizei height, GLsizei depth, GLboolean fixed_locations) {
  texture_image_multisample(ext_texture(texture, target, __func__),
                            {3, samples, internal_format, {width, height, depth}, fixed_locations});
}

// Acts on the texture bound to the target. The form below takes a name, and both commit or release
// depending on the last argument.
void glTexPageCommitmentARB(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width,
                            GLsizei height, GLsizei depth, GLboolean commit) {
  texture_page_commitment(bound_texture(target, __func__), level,
                          box_3d(xoffset, yoffset, zoffset, width, height, depth), commit);
}
void glTexturePageCommitmentEXT(GLuint texture, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width,
                                GLsizei height, GLsizei depth, GLboolean commit) {
  texture_page_commitment(named_texture(texture, __func__), level,
                          box_3d(xoffset, yoffset, zoffset, width, height, depth), commit);
}

}  // namespace brelind
