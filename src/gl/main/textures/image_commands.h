// The bodies of the commands that specify and update texture images. Each takes its texture as a texture_operand,
// and so serves the bound, the named and the EXT_direct_state_access forms alike.
#pragma once

#include "gl/main/textures/image_checks.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/pixels/clipping.h"
#include "util/function_ref.h"

namespace brelind {

void tex_image(const texture_operand& operand, image_request request, const client_pixels& pixels);
void compressed_tex_image(const texture_operand& operand, const image_request& request,
                          const compressed_pixels& pixels);
void copy_tex_image(const texture_operand& operand, const image_request& request, GLint x, GLint y);

void tex_sub_image(const texture_operand& operand, const sub_image_request& request, const client_pixels& pixels);
void compressed_tex_sub_image(const texture_operand& operand, const sub_image_request& request, GLenum format,
                              const compressed_pixels& pixels);
void copy_tex_sub_image(const texture_operand& operand, sub_image_request request, GLint x, GLint y);

// Gives an image a new definition, lets `fill` allocate and write it unless it is empty, and tells all who depend on
// it.
void replace_tex_image(const texture_operand& operand, int level, const image_definition& definition,
                       function_ref<void(gl_texture_image&)> fill);

// What is left of an image without its border, which we do not store.
texture_size strip_texture_border(GLenum target, texture_size size, GLint border);

}  // namespace brelind
