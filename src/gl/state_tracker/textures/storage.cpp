// Textures whose levels are all allocated at once: immutable storage, views of it, and sparse pages.
#include "gl/formats/format_info.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/objects/external_objects.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/textures/compressed_fallback.h"
#include "gl/state_tracker/textures/resources.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

constexpr GLenum first_fixed_rate = GL_SURFACE_COMPRESSION_FIXED_RATE_1BPC_EXT;
// The rates from 1 to 12 bits per component have consecutive values, which makes 12.
constexpr unsigned num_fixed_rates = GL_SURFACE_COMPRESSION_FIXED_RATE_12BPC_EXT - first_fixed_rate + 1;

uint8_t compression_rate_of(GLenum rate) {
  // The subtraction is unsigned, so a value below the first rate wraps to a huge number and fails
  // the test as well. 1BPC gives 1 and 4BPC gives 4.
  if (rate - first_fixed_rate < num_fixed_rates) return rate - first_fixed_rate + 1;
  return rate == GL_SURFACE_COMPRESSION_FIXED_RATE_DEFAULT_EXT ? PIPE_COMPRESSION_FIXED_RATE_DEFAULT
                                                               : PIPE_COMPRESSION_FIXED_RATE_NONE;
}

// To the next count that the driver has. One sample would not be multisampled at all.
bool round_up_samples(const st_context& st, pipe_resource& templ) {
  const unsigned limit = std::max(st.ctx->consts.max_samples, 1u);
  // Counts up from the request: 3 samples become 4 where the driver has 4 but not 3, and 1 starts
  // at 2 if the limit allows. A request above the limit never enters the loop and fails.
  for (unsigned samples = std::max<unsigned>(templ.nr_samples, std::min(limit, 2u)); samples <= limit; ++samples) {
    templ.nr_samples = templ.nr_storage_samples = samples;
    // The template must carry the new count before this test, because use_of reads it from there.
    if (st_supports_format(st, templ.format, use_of(templ, PIPE_BIND_SAMPLER_VIEW))) return true;
  }
  return false;
}

// `templ` is a copy, so the flags added here do not reach the caller. Null on failure.
ref<pipe_resource> create_storage(const st_context& st, const gl_texture_object& texture, pipe_resource templ,
                                  storage_placement placement) {
  // Imported memory already exists: the resource is laid over it at the given offset, and its
  // tiling has to match the one the memory was written with. Sparse pages and fixed-rate
  // compression concern just the storage allocated below.
  if (placement.memory) {
    templ.bind |= PIPE_BIND_SHARED;
    if (texture.tiling == GL_LINEAR_TILING_EXT) templ.bind |= PIPE_BIND_LINEAR;
    if (texture.tiling == GL_CONST_BW_TILING_VORL) templ.bind |= PIPE_BIND_CONST_BANDWIDTH;
    return ref<pipe_resource>::adopt(
        st.screen->resource_from_memobj(st.screen, templ, placement.memory->memory, placement.offset));
  }
  if (texture.is_sparse) templ.flags |= PIPE_RESOURCE_FLAG_SPARSE;
  templ.compression_rate = compression_rate_of(texture.compression_rate);
  return st_texture_create(st, templ);
}

// `blocks_of(level)` gives what the faces of a level share as their compressed_data.
void share_resource(gl_texture_object& texture, const ref<pipe_resource>& resource, unsigned levels, auto blocks_of) {
  texture.driver_resource = resource;
  for (unsigned level = 0; level < levels; ++level) {
    const std::shared_ptr<uint8_t[]> blocks = blocks_of(level);
    for (unsigned face = 0; face < texture_face_count(texture.target); ++face) {
      gl_texture_image& image = *texture.image(face, level);
      image.resource = resource;
      image.compressed_data = blocks;
      image.num_samples = resource->nr_samples;
    }
  }
  // The whole chain sits in one resource, so the object is marked as validated and drawing need
  // not gather its levels first.
  texture.validated_first_level = 0;
  texture.validated_last_level = texture.last_level = levels - 1;
  texture.needs_validation = false;
}

// Whether that many levels (one image when it is 0) stay within the limit on texture memory.
bool test_proxy_teximage_size(const gl_context& ctx, GLenum target, unsigned num_levels, pipe_format format,
                              unsigned num_samples, texture_size size) {
  // Wide enough that neither the sum over the levels nor the products with faces and samples can
  // overflow.
  unsigned __int128 bytes = 0;
  unsigned level = 0;
  // The body runs before the test, so 0 levels still count one image. The loop shrinks `size`,
  // which is a copy, and also ends where no smaller level exists.
  do bytes += format_image_size(format, size.width, size.height, size.depth);
  while (++level < num_levels && next_mipmap_level_size(target, size));
  constexpr unsigned megabyte = 1 << 20;
  // The division rounds down. A 1024 by 1024 image of 4 bytes per texel is 4 MiB, and as a cube
  // map 24.
  return bytes * texture_face_count(target) * std::max(num_samples, 1u) / megabyte <= ctx.consts.max_texture_megabytes;
}

}  // namespace

// The way back from compression_rate_of: 4 gives 4BPC again. Anything above 12 is reported as the
// default rate.
GLenum st_compression_rate_to_gl_enum(unsigned rate) {
  if (rate == PIPE_COMPRESSION_FIXED_RATE_NONE) return GL_SURFACE_COMPRESSION_FIXED_RATE_NONE_EXT;
  return rate <= num_fixed_rates ? first_fixed_rate + rate - 1 : GL_SURFACE_COMPRESSION_FIXED_RATE_DEFAULT_EXT;
}

// Needs image (0, 0) to be set up, as the template is made from it. The sample count is settled
// before the old resource is released, so an unsupported count leaves the texture as it was.
bool st_alloc_texture_storage(gl_context& ctx, gl_texture_object& texture, GLsizei levels, texture_size size,
                              storage_placement placement, const char* caller) {
  const st_context& st = *ctx.st;
  pipe_resource templ = st_image_template(st, *texture.image(0, 0), size);
  templ.last_level = levels - 1;
  if (templ.nr_samples && !round_up_samples(st, templ))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(format/samplecount not supported)", caller);

  st_release_texture_resource(ctx, texture);
  const ref<pipe_resource> resource = create_storage(st, texture, templ, placement);
  if (!resource) return refuse(ctx, GL_OUT_OF_MEMORY, "%s", caller);
  share_resource(texture, resource, levels, [&](unsigned level) {
    // The blocks for the faces of a level are allocated together, through the image of face 0.
    return st_alloc_compressed_data(st, *texture.image(0, level), texture_face_count(texture.target));
  });
  // Read back from the resource, since the driver decides how many levels are sparse and which
  // rate it really used.
  texture.num_sparse_levels = resource->nr_sparse_levels;
  texture.compression_rate = st_compression_rate_to_gl_enum(resource->compression_rate);
  return true;
}

void st_texture_view(gl_context& ctx, gl_texture_object& view, gl_texture_object& source) {
  if (!source.driver_resource) return;
  share_resource(view, source.driver_resource, view.view_num_levels, [&](unsigned level) {
    // Both minimum levels count from the start of the resource. For a source that starts at level
    // 1 and a view that starts at 3, level 0 of the view is level 2 of the source.
    return source.image(0, level + view.view_min_level - source.view_min_level)->compressed_data;
  });
  // The view may reinterpret the resource in another format. Marking it so makes
  // st_get_sampler_view_format use surface_format.
  view.surface_based = true;
  view.surface_format = st_gl_format_to_pipe_format(*ctx.st, view.image(0, 0)->pixel_format);
}

// Whether such a texture could be created, without creating it. An empty one fits in any case, and
// a driver without the hook is judged by the estimate of memory.
bool st_test_proxy_tex_image(gl_context& ctx, GLenum target, unsigned levels, int level, pipe_format format,
                             unsigned samples, texture_size size, const gl_texture_object* texture) {
  if (size.is_empty()) return true;
  if (!ctx.screen->can_create_resource) return test_proxy_teximage_size(ctx, target, levels, format, samples, size);

  pipe_resource templ =
      st_texture_template(st_gl_target_to_pipe_target(target), st_gl_format_to_pipe_format(*ctx.st, format), size, 0);
  if (is_multisample_target(target)) templ.nr_samples = templ.nr_storage_samples = samples;
  if (!levels)
    levels = level == 0 && texture && !texture->sampler.uses_mipmaps() ? 1 : tex_max_num_levels(target, size);
  templ.last_level = levels - 1;
  return ctx.screen->can_create_resource(ctx.screen, templ);
}

std::optional<texture_size> st_get_sparse_texture_virtual_page_size(gl_context& ctx, GLenum target, pipe_format format,
                                                                    int index) {
  const auto query = ctx.screen->get_sparse_texture_virtual_page_size;
  texture_size page;
  if (!query ||
      query(ctx.screen, st_gl_target_to_pipe_target(target), is_multisample_target(target),
            st_gl_format_to_pipe_format(*ctx.st, format), index, 1, &page.width, &page.height, &page.depth) <= index)
    return std::nullopt;
  return page;
}

// Needs a driver_resource. A driver that cannot commit the pages is reported as out of memory.
void st_texture_page_commitment(gl_context& ctx, gl_texture_object& texture, int level, const pipe_box& region,
                                bool commit) {
  if (!ctx.pipe->resource_commit(ctx.pipe, texture.driver_resource.get(), level, region, commit))
    gl_record_error(ctx, GL_OUT_OF_MEMORY, "glTexPageCommitmentARB(out of memory)");
}

}  // namespace brelind
