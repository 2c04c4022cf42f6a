// Printing the value table and the module, for VORL_SPIRV_DEBUG.
#include <cstdio>

#if BRELIND_HAVE_SPIRV_TOOLS
#include <spirv-tools/libspirv.h>
#endif

#include "compiler/nir/core/print.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/module/state.h"
#include "compiler/spirv/types/pointers.h"
#include "compiler/spirv/types/types.h"

namespace brelind {

// Writes one entry per id, with its kind and then whatever details that kind has. Kinds without a
// case still get their line, so gaps in the table remain visible.
void vtn_dump_values(spirv_translation_state& b, std::FILE* file) {
  std::fprintf(file, "=== SPIR-V values\n");
  // SPIR-V ids start at 1, and the bound is one past the largest id.
  for (uint32_t id = 1; id < b.value_id_bound; ++id) {
    const vtn_value& value = b.values[id];
    std::fprintf(file, "%8u = %s", id, vtn_value_type_name(value.value_type));
    switch (value.value_type) {
      case vtn_value_type_type: {
        const vtn_type* type = value.type;
        std::fprintf(file, " %s", vtn_base_type_name(type->base_type));
        // A pointer type may have no pointee recorded; it then prints deref=0, which cannot be
        // mistaken for a real id.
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
      case vtn_value_type_pointer: {
        const vtn_pointer* pointer = value.pointer;
        // As for pointer types, 0 stands for a missing type, so a half-built table can still be
        // printed.
        std::fprintf(file, " ptr_type=%u", pointer->type ? pointer->type->id : 0);
        if (pointer->type && pointer->type->pointed)
          std::fprintf(file, " (pointed-)type=%u", pointer->type->pointed->id);
        // The temporary string lives until the end of the full expression, so its c_str() stays
        // valid during the call.
        if (pointer->deref) std::fprintf(file, "\n           NIR: %s", nir_instr_to_string(pointer->deref).c_str());
        break;
      }
      case vtn_value_type_ssa:
        if (value.ssa) std::fprintf(file, " glsl_type=%s", value.ssa->type ? value.ssa->type->name : "");
        break;
      default: break;
    }
    std::fprintf(file, "\n");
  }
  std::fprintf(file, "===\n");
}

// Disassembles through SPIRV-Tools when it is built in. A module that cannot be disassembled
// produces a message in the output rather than an error to the caller.
void spirv_print_assembly(std::FILE* file, std::span<const uint32_t> words, bool color) {
#if BRELIND_HAVE_SPIRV_TOOLS
  spv_context context = spvContextCreate(SPV_ENV_UNIVERSAL_1_6);
  spv_text text = nullptr;
  spv_diagnostic diagnostic = nullptr;
  uint32_t options = SPV_BINARY_TO_TEXT_OPTION_INDENT | SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES;
  if (color) options |= SPV_BINARY_TO_TEXT_OPTION_COLOR;
  // The text carries its own length, which the precision of the format uses instead of searching
  // for a terminator.
  if (spvBinaryToText(context, words.data(), words.size(), options, &text, &diagnostic) == SPV_SUCCESS)
    std::fprintf(file, "SPIR-V assembly:\n%.*s\n", int(text->length), text->str);
  else
    std::fprintf(file, "Failed to disassemble SPIR-V:\n%s\n", diagnostic ? diagnostic->error : "");
  // Runs on both outcomes: the destroy functions accept the null pointers that remain when no text
  // or no diagnostic was produced.
  spvTextDestroy(text);
  spvDiagnosticDestroy(diagnostic);
  spvContextDestroy(context);
#else
  std::fprintf(file, "Failed to disassemble SPIR-V:\nthe library was built without the SPIR-V tools\n");
#endif
}

}  // namespace brelind
