/*
 * Turns the extension list into a compile-time array of full GL names in the order of
 * gl_extension, so that one index serves both directions. extension_name indexes it, and
 * find_extension searches it by halves and turns the position back into the enumerator.
 * init_extension_flags gives a context its starting flags; it clears everything first, so flags
 * found by asking the driver have to be set after it.
 */
#include "compiler/program/extensions.h"

#include <algorithm>

namespace brelind {
namespace {

constexpr auto names = [] {
  std::array<std::string_view, gl_extension_count> list{
#define EXTENSION(name, ...) "GL_" #name,
#include "compiler/program/extension_list.inc"
#undef EXTENSION
  };
  // The one name that is no identifier.
  list[unsigned(gl_extension::THREE_DFX_texture_compression_FXT1)] = "GL_3DFX_texture_compression_FXT1";
  return list;
}();
// The binary search in find_extension needs this order. The 3DFX name sorts by its digit, ahead of
// names that go on with a letter, so its row has to stand there too.
static_assert(std::ranges::is_sorted(names));

using enum gl_extension;

constexpr gl_extension supported_by_every_driver[] = {
    always_on,
    ARB_ES2_compatibility,
    ARB_draw_elements_base_vertex,
    ARB_explicit_attrib_location,
    ARB_explicit_uniform_location,
    ARB_fragment_coord_conventions,
    ARB_fragment_program,
    ARB_fragment_shader,
    ARB_half_float_vertex,
    ARB_internalformat_query,
    ARB_internalformat_query2,
    ARB_map_buffer_range,
    ARB_occlusion_query,
    ARB_sync,
    ARB_vertex_program,
    ARB_vertex_shader,
    ATI_fragment_shader,
    ATI_texture_env_combine3,
    EXT_EGL_image_storage,
    EXT_gpu_program_parameters,
    EXT_provoking_vertex,
    EXT_stencil_two_side,
    EXT_texture_env_dot3,
    NV_copy_image,
    NV_fog_distance,
    NV_texture_env_combine4,
    NV_texture_rectangle,
    OES_EGL_image,
    OES_EGL_image_external,
    OES_draw_texture,
    VORL_framebuffer_flip_y,
    VORL_pack_invert,
    VORL_window_pos,
};

}  // namespace

// The views come from string literals, so data() is null-terminated. always_on has no name and
// would index one past the end.
const char* extension_name(gl_extension extension) { return names[unsigned(extension)].data(); }

std::optional<gl_extension> find_extension(std::string_view name) {
  const auto found = std::ranges::lower_bound(names, name);
  if (found == names.end() || *found != name) return std::nullopt;
  return gl_extension(found - names.begin());
}

void init_extension_flags(context_extensions& extensions) {
  extensions.flags = {};
  extensions.srgb_rendering = false;
  // Indexing goes through the table's flag column, so names that share a flag with one listed here
  // come on as well.
  for (gl_extension extension : supported_by_every_driver) extensions[extension] = true;
}

}  // namespace brelind
