/*
 * Derives the shader's push-constant declaration from the C++ struct, so that offsets and sizes
 * come from one place. A table records each member's name, byte offset and size, and one function
 * walks it to add the struct variable to a shader.
 */
#include "drivers/zarn/draw/push_constants.h"

#include <climits>

#include "compiler/nir/core/shader.h"

namespace brelind {
namespace {

struct push_constant_member {
  const char* name;
  size_t offset;
  size_t size;
};

#define ZARN_MEMBER(field) {#field, offsetof(zarn_gfx_push_constant, field), sizeof(zarn_gfx_push_constant::field)}

// In the order of zarn_gfx_push_constant_member.
constexpr push_constant_member members[] = {
    ZARN_MEMBER(draw_mode_is_indexed),
    ZARN_MEMBER(draw_id),
    ZARN_MEMBER(framebuffer_is_layered),
    ZARN_MEMBER(default_inner_level),
    ZARN_MEMBER(default_outer_level),
    ZARN_MEMBER(line_stipple_pattern),
    ZARN_MEMBER(viewport_scale),
    ZARN_MEMBER(line_width),
    ZARN_MEMBER(half_lod_magnification_masks),
};

#undef ZARN_MEMBER

// Checks the count alone; the order has to be kept by hand when a member is added.
static_assert(std::size(members) == ZARN_GFX_PUSHCONST_MAX);

}  // namespace

void zarn_add_gfx_push_constant_block(nir_shader* shader) {
  glsl_field_record fields[ZARN_GFX_PUSHCONST_MAX];
  for (unsigned i = 0; i < ZARN_GFX_PUSHCONST_MAX; i++) {
    const push_constant_member& member = members[i];
    // Sizes are turned into words: default_outer_level, 16 bytes at offset 20, becomes an array of
    // 4.
    fields[i].type = glsl_array_type_get(glsl_uint_type, unsigned(member.size / sizeof(uint32_t)), sizeof(uint32_t));
    fields[i].name = member.name;
    fields[i].offset = int(member.offset);
  }
  nir_variable* var =
      nir_variable_create(shader, nir_var_mem_push_const, glsl_struct_type_get(fields, "struct"), "gfx_pushconst");
  // Far from every location that an application or the IO lowering can give.
  var->data.location = INT_MAX;
}

}  // namespace brelind
