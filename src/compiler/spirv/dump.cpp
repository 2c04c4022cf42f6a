// Printing the value table and the module, for VORL_SPIRV_DEBUG.
#include <cstdio>

#include "compiler/nir/core/print.h"
#include "compiler/spirv/ssa_value.h"
#include "compiler/spirv/state.h"
#include "compiler/spirv/types.h"

namespace brelind {

// Writes one line per id, with the kind of value and the details that its kind has. Ids start at
// 1, since 0 is no valid SPIR-V id, and value_id_bound is itself excluded.
void vtn_dump_values(spirv_translation_state& b, std::FILE* file) {
  std::fprintf(file, "=== SPIR-V values\n");
  for (uint32_t id = 1; id < b.value_id_bound; ++id) {
    const vtn_value& value = b.values[id];
    std::fprintf(file, "%8u = %s", id, vtn_value_type_name(value.value_type));
    switch (value.value_type) {
      case vtn_value_type_type: {
        const vtn_type* type = value.type;
        std::fprintf(file, " %s", vtn_base_type_name(type->base_type));
        // The pointee is shown by its id and not expanded, so types that point back to themselves
        // print in finite space. A 0 means that no pointee is set.
        if (type->base_type == vtn_base_type_pointer)
          std::fprintf(file, " deref=%u %s", type->pointed ? type->pointed->id : 0,
                       spirv_name_storage_class(type->storage_class));
        if (type->type) std::fprintf(file, " glsl_type=%s", type->type->name);
        break;
      }
      case vtn_value_type_constant:
        std::fprintf(file, " type=%u", value.type ? value.type->id : 0);
        if (value.is_null_constant) std::fprintf(file, " null");
        if (value.is_undef_constant) std::fprintf(file, " undef");
        break;
      case vtn_value_type_ssa:
        // An SSA entry may have no value yet, and then the line ends after its kind.
        if (value.ssa) std::fprintf(file, " glsl_type=%s", value.ssa->type ? value.ssa->type->name : "");
        break;
      default: break;
    }
    std::fprintf(file, "\n");
  }
  std::fprintf(file, "===\n");
}

// The library is built without a disassembler; `spirv-dis` on a dump (VORL_SPIRV_DUMP_PATH) shows the module.
void spirv_print_assembly(std::FILE* file, std::span<const uint32_t>) {
  std::fprintf(file, "Failed to disassemble SPIR-V:\nthe library has no disassembler; dump the module instead\n");
}

}  // namespace brelind
