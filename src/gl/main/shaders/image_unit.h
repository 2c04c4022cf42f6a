// Image units, through which shaders load from and store to one level of a texture; the formats that they can
// have are in gl/formats/image_formats.h.
#pragma once

namespace brelind {

struct gl_context;
struct gl_texture_object;

// For a texture that is being deleted: the units that hold it return to their defaults.
void unbind_texture_from_image_units(gl_context& ctx, const gl_texture_object& texture);

}  // namespace brelind
