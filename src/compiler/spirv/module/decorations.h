// Decorations are recorded per value, as a list of records that nothing interprets when recorded; each consumer walks
// the list with a callback of its own. This header has the records, the walk and the callbacks of type instructions.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/spirv/module/state.h"

namespace brelind {

struct glsl_field_record;

// The scope of a record: a struct member (0 and above), the value itself, an execution mode, or a member name.
inline constexpr int32_t VTN_DEC_DECORATION = -1;
inline constexpr int32_t VTN_DEC_MODE = -2;
inline constexpr int32_t VTN_DEC_MEMBER_NAME_BASE = -3;  // minus the member index

struct vtn_decoration {
  vtn_decoration* next;
  int32_t scope;
  std::span<const uint32_t> operands;  // the words after the decoration or mode; a member name's text
  vtn_value* group;                    // the decoration group that the record stands for, or null
  uint32_t decoration;                 // a spv_decoration or spv_execution_mode
};

// `member` is -1 for a decoration of the value itself.
using vtn_decoration_callback = void (*)(spirv_translation_state& b, vtn_value* value, int member,
                                         const vtn_decoration* decoration, void* data);

// Every decoration of the value and its members, groups expanded, execution modes and member names skipped.
void vtn_walk_decorations(spirv_translation_state& b, vtn_value* value, vtn_decoration_callback callback, void* data);

// The walk with a lambda: `vtn_walk_decorations(b, value, [&](int member, const vtn_decoration& d) { ... });`.
template <typename Callback>
  requires std::invocable<Callback&, int, const vtn_decoration&>
void vtn_walk_decorations(spirv_translation_state& b, vtn_value* value, Callback&& callback) {
  vtn_walk_decorations(
      b, value,
      [](spirv_translation_state&, vtn_value*, int member, const vtn_decoration* decoration, void* data) {
        (*static_cast<Callback*>(data))(member, *decoration);
      },
      &callback);
}

// What OpTypeStruct gives the member callbacks.
struct vtn_member_context {
  std::span<glsl_field_record> fields;
  vtn_type* type;
};

void vtn_type_decoration_cb(spirv_translation_state& b, vtn_value* value, int member, const vtn_decoration* decoration,
                            void* data);
void vtn_struct_decoration_cb(spirv_translation_state& b, vtn_value* value, int member,
                              const vtn_decoration* decoration, void* data);
void vtn_member_decoration_cb(spirv_translation_state& b, vtn_value* value, int member,
                              const vtn_decoration* decoration, void* data);
void vtn_member_matrix_stride_cb(spirv_translation_state& b, vtn_value* value, int member,
                                 const vtn_decoration* decoration, void* data);
void vtn_array_stride_decoration_cb(spirv_translation_state& b, vtn_value* value, int member,
                                    const vtn_decoration* decoration, void* data);
// Marks a struct a block or buffer block from its own decorations.
void vtn_block_flags_from_decoration(spirv_translation_state& b, vtn_value* value, int member,
                                     const vtn_decoration* decoration, void* data);
// Adds ACCESS_NON_UNIFORM to the gl_access_qualifier at `data` on NonUniform.
void vtn_nonuniform_access(spirv_translation_state& b, vtn_value* value, int member, const vtn_decoration* decoration,
                           void* data);

// The member's matrix type, through arrays, each level a private copy for this member.
vtn_type* vtn_struct_matrix_member(spirv_translation_state& b, vtn_member_context& context, unsigned member);

}  // namespace brelind
