/*
 * Fills one constant table with the buffer, texture, mipmap and framebuffer functions that gl/main
 * implements. The table's type comes from the records side, so code that knows just that header
 * can call these functions through the table without including the gl/main headers.
 */
#include "gl/records/objects/object_hooks.h"

#include "gl/main/buffers/storage.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/main/framebuffers/renderbuffer_commands.h"
#include "gl/main/textures/internal_format_query.h"
#include "gl/main/textures/mipmap.h"
#include "gl/main/textures/texture_image_commands.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/framebuffers/renderbuffer.h"
#include "gl/records/textures/texture_object.h"

namespace brelind {

// `constinit` has the table filled before any dynamic initialisation runs, so start-up code can
// already call through it. The designated initialisers must follow the order in which object_hooks
// declares its members.
constinit const object_hooks installed_object_hooks = {
    .unmap_all_buffer_mappings = unmap_all_buffer_mappings,
    .release_texture = release,
    ._vorl_test_texobj_completeness = _vorl_test_texobj_completeness,
    .update_texture_object_swizzle = update_texture_object_swizzle,
    .init_teximage_fields = init_teximage_fields,
    .clear_other_texture_images = clear_other_texture_images,
    .notify_render_targets = notify_render_targets,
    .prepare_mipmap_levels = prepare_mipmap_levels,
    .generate_mipmap = generate_mipmap,
    .query_internal_format_default = query_internal_format_default,
    .get_read_renderbuffer_for_format = get_read_renderbuffer_for_format,
    .update_renderbuffer_surface = update_renderbuffer_surface,
    .release_renderbuffer_surfaces = release_renderbuffer_surfaces,
};

}  // namespace brelind
