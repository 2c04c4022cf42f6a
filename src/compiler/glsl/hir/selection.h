// Array subscripts, members and swizzles. Subscripts also record the highest index used, which gives implicitly sized
// arrays their size.
#pragma once

#include "compiler/glsl/hir/site.h"

namespace brelind {

// `at` is the whole subscript expression.
ir_rvalue* translate_array_index(const hir_site& at, const hir_site& index_at, ir_rvalue* array, ir_rvalue* index);
ir_rvalue* translate_field_selection(const hir_site& at, ir_rvalue* whole, const char* field);

// Checks, and notes, the size that gl_TexCoord, gl_ClipDistance or gl_CullDistance is given.
void check_builtin_array_size(const hir_site& at, std::string_view name, unsigned size);

// What a subscript, member or swizzle selects from; null for any other value.
ir_rvalue* selected_from(const ir_rvalue& value);
// The member of a named block instance that `value` is part of, or null.
const glsl_field_record* selected_block_member(const ir_rvalue& value);
// `is_lvalue`, which also refuses a subscript of a swizzle that repeats a component.
bool is_assignable(const ir_rvalue& value, const glsl_parse_state& state);

}  // namespace brelind
