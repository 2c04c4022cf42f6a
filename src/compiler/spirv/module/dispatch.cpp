/*
 * Flattens the family list into a constant table indexed by opcode, so that finding a handler
 * costs one bounds check and one array lookup. When the options ask for source locations, a debug
 * instruction with the current SPIR-V offset, file, line and column goes in just before the
 * handler runs. The file names are NIR strings kept in the translation state, while the table is
 * constant and holds nothing that belongs to one translation.
 */
#include "compiler/spirv/module/dispatch.h"

#include <algorithm>
#include <array>

#include "compiler/nir/core/builder.h"
#include "compiler/spirv/extended_sets/opencl_std.h"
#include "compiler/spirv/instructions/alu.h"
#include "compiler/spirv/instructions/atomics.h"
#include "compiler/spirv/instructions/composites.h"
#include "compiler/spirv/instructions/cooperative_matrices.h"
#include "compiler/spirv/instructions/images.h"
#include "compiler/spirv/instructions/matrix_ops.h"
#include "compiler/spirv/instructions/memory_ops.h"
#include "compiler/spirv/instructions/misc_ops.h"
#include "compiler/spirv/instructions/ray_tracing.h"
#include "compiler/spirv/instructions/subgroups.h"
#include "compiler/spirv/instructions/textures.h"
#include "compiler/spirv/module/functions.h"

namespace brelind {
namespace {

// Each family adds one line.
// clang-format off
constexpr const vtn_body_family* families[] = {
    &vtn_misc_body_family,
    &vtn_barrier_body_family,
    &vtn_ignored_body_family,
    &vtn_memory_body_family,
    &vtn_alu_body_family,
    &vtn_bitcast_body_family,
    &vtn_integer_dot_body_family,
    &vtn_composite_body_family,
    &vtn_function_call_family,
    &vtn_atomic_body_family,
    &vtn_image_body_family,
    &vtn_texture_body_family,
    &vtn_image_query_body_family,
    &vtn_subgroup_body_family,
    &vtn_cmat_body_family,
    &vtn_ray_tracing_body_family,
    &vtn_opencl_group_async_family,
};
// clang-format on

constexpr auto handlers = [] {
  std::array<vtn_body_handler, spirv_opcode_limit> table{};
  for (const vtn_body_family* family : families)
    for (spv_op opcode : family->opcodes) {
      // The lambda runs during constant evaluation, where reaching a throw is a compile error.
      // Slots that no family claims stay null, which is what the lookup tests for.
      if (table[size_t(opcode)]) throw "an opcode belongs to two families";
      table[size_t(opcode)] = family->handler;
    }
  return table;
}();

// The string of the file name, built once per function at its start, where it dominates every use.
nir_def* file_name(spirv_translation_state& b) {
  nir_def*& name = b.strings[b.file];
  // The name is a reference into b.strings, so the string stored below is found again by later
  // locations with the same file.
  if (!name) {
    nir_builder start(nir_before_impl(b.nb.impl));
    name = nir_build_string(start, b.file);
  }
  return name;
}

void emit_source_location(spirv_translation_state& b) {
  nir_debug_info_instr* location = nir_debug_info_instr_create(b.shader, nir_debug_info_src_loc, 0);
  location->spirv_offset = unsigned(b.spirv_offset);
  // Without a file the instruction carries only the SPIR-V offset.
  if (b.file) {
    nir_instr_init_src(location, &location->filename, file_name(b));
    location->line = unsigned(std::max(b.line, 1));
    location->column = unsigned(std::max(b.col, 0));
  }
  nir_builder_instr_insert(b.nb, location);
}

}  // namespace

vtn_body_handler vtn_body_handler_for(spirv_translation_state& b, spv_op opcode) {
  // The size test must come before the index, since an opcode can lie past the end of the table.
  const vtn_body_handler handler = size_t(opcode) < handlers.size() ? handlers[size_t(opcode)] : nullptr;
  vtn_fail_if(b, !handler, "%s: %s (%u)\n", "Unhandled opcode", spirv_name_op(opcode), unsigned(opcode));
  return handler;
}

bool vtn_dispatch_body_op(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  if (b.options.emit_source_locations) emit_source_location(b);
  vtn_body_handler_for(b, opcode)(b, opcode, w);
  return true;
}

}  // namespace brelind
