// The check of glSpecializeShader: the entry point and the SpecIds that the application names, read from the
// preamble and the constants without building a shader.
#include "compiler/spirv/module/decorations.h"
#include "compiler/spirv/module/preamble.h"
#include "compiler/spirv/module/spirv_to_nir.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Answers whether a SPIR-V module can be specialized as asked, by running the shared instruction
// walker three times over its words. The first pass stops at the first instruction that is no
// preamble, the second starts there and covers types and constants, and the third only pairs up
// function boundaries. The passes share the translation state: decorations recorded in the first
// are looked up in the second, which marks the caller's specialization entries as found. A broken
// rule leaves the passes as an exception, which the entry function turns into a result code.
bool preamble_op(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  switch (opcode) {
    case spv_op::OpSourceContinued:
    case spv_op::OpSource:
    case spv_op::OpSourceExtension:
    case spv_op::OpString:
    // Strings have to be recorded although no shader is built, because the walker resolves the
    // file operand of OpLine through them.
    case spv_op::OpModuleProcessed: vtn_record_source_text(b, opcode, w); return true;
    case spv_op::OpEntryPoint: vtn_record_entry_point(b, w); return true;
    // Group decorations are recorded too, so that SpecIds given through a group are found.
    case spv_op::OpDecorate:
    case spv_op::OpDecorationGroup:
    case spv_op::OpGroupDecorate:
    case spv_op::OpGroupMemberDecorate: vtn_record_decoration(b, opcode, w); return true;
    case spv_op::OpName:
    // Accepted without being recorded, since none of these can give a constant its SpecId; the
    // walker has still checked their lengths.
    case spv_op::OpMemberDecorate:
    // Extended instructions before the functions are non-semantic, such as debug information.
    case spv_op::OpExtInst:
    case spv_op::OpExtInstWithForwardRefsKHR:
    case spv_op::OpMemberName:
    case spv_op::OpExtension:
    case spv_op::OpExtInstImport:
    case spv_op::OpMemoryModel:
    case spv_op::OpExecutionMode:
    case spv_op::OpExecutionModeId:
    case spv_op::OpCapability:
    case spv_op::OpDecorateId:
    case spv_op::OpDecorateString:
    case spv_op::OpMemberDecorateString: return true;
    default: return false;
  }
}

bool constant_op(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  switch (opcode) {
    case spv_op::OpUndef:
    case spv_op::OpVariable:
    case spv_op::OpTypeForwardPointer:
    case spv_op::OpExtInst:
    case spv_op::OpExtInstWithForwardRefsKHR: return true;
    case spv_op::OpConstantTrue:
    case spv_op::OpConstantFalse:
    case spv_op::OpConstant:
    case spv_op::OpConstantComposite:
    case spv_op::OpConstantNull:
    // Composites are claimed like plain constants, without a search for a SpecId, which belongs to
    // scalar specialization constants.
    case spv_op::OpSpecConstantComposite: vtn_value_claim(b, w[2], vtn_value_type_constant); return true;
    case spv_op::OpConstantSampler:
      vtn_value_claim(b, w[2], vtn_value_type_constant);
      vtn_abort_translation(b, "OpConstantSampler requires Kernel Capability");
    case spv_op::OpSpecConstantTrue:
    case spv_op::OpSpecConstantFalse:
    case spv_op::OpSpecConstant:
    case spv_op::OpSpecConstantOp: {
      vtn_value* value = vtn_value_claim(b, w[2], vtn_value_type_constant);
      vtn_walk_decorations(b, value, [&](int member, const vtn_decoration& d) {
        // Member -1 stands for the value as a whole, the only scope that makes sense for a
        // constant.
        vtn_fail_if(b, member != -1, "A specialization constant has a member decoration");
        if (spv_decoration(d.decoration) != spv_decoration::SpecId || d.operands.empty()) return;
        for (spirv_specialization& entry : b.validated)
          if (entry.id == d.operands[0]) {
            // With SpecId 7 on the constant, the entry whose id is 7 is marked here; entry_found
            // is read back by gl_spirv_validate after the walks.
            entry.found_in_module = true;
            break;
          }
      });
      return true;
    }
    default:
      // A preamble instruction this late is an error, whereas OpFunction is merely no type
      // declaration, so the false below ends the walk at the first function.
      vtn_fail_if(b, vtn_is_preamble_opcode(opcode), "Invalid opcode types and variables section");
      return vtn_is_type_declaration(opcode);
  }
}

// Returns false at either function boundary, so that the walk hands control back to
// check_functions_are_closed there and passes over all else.
bool inside_function(spirv_translation_state&, spv_op opcode, vtn_words) {
  return opcode != spv_op::OpFunction && opcode != spv_op::OpFunctionEnd;
}

// Each function ends with its OpFunctionEnd before the next one begins, and the last before the module ends.
void check_functions_are_closed(spirv_translation_state& b, const uint32_t* position, const uint32_t* end) {
  bool open = false;
  while ((position = vtn_walk_instructions(b, position, end, inside_function)) < end) {
    const vtn_words bound(b, {position, position[0] >> 16});  // the walk has checked that it fits
    const bool begins = bound.opcode() == spv_op::OpFunction;
    // The two flags must differ: OpFunction needs open to be false and OpFunctionEnd needs it to
    // be true. Two OpFunctions in a row give true == true at the second and fail.
    vtn_fail_if(b, begins == open,
                begins ? "A function begins before the previous one has its OpFunctionEnd"
                       : "OpFunctionEnd outside a function");
    open = begins;
    // Steps over the boundary itself; otherwise the next walk would stop at it again and report it
    // as a repeated one.
    position += bound.size();
  }
  vtn_fail_if(b, open, "The module ends inside a function, without its OpFunctionEnd");
}

// The data pointer is the caller's log string, set as message_data. A newline is added only where
// the message lacks one, so messages never run together.
void append_message(void* data, spirv_message_level, size_t, const char* message) {
  std::string& log = *static_cast<std::string*>(data);
  log += message;
  if (!log.ends_with('\n')) log += '\n';
}

}  // namespace

gl_spirv_result gl_spirv_validate(std::span<const uint32_t> words, std::span<spirv_specialization> specializations,
                                  gl_shader_stage stage, const char* entry_point_name, std::string* log) {
  try {
    // An empty set is enough, because preamble_op accepts OpCapability and OpMemoryModel without
    // comparing them with what is supported.
    const spirv_capability_flags none;
    const spirv_translation_options options{
        .supported_capabilities = &none, .message_callback = log ? append_message : nullptr, .message_data = log};
    tree_ptr<spirv_translation_state> b(vtn_builder_create(words, stage, entry_point_name, options));
    if (!b) return gl_spirv_result::parse_failure;  // the header's faults are logged by the state's creation
    try {
      const uint32_t* const end = words.data() + words.size();
      const uint32_t* position = vtn_walk_instructions(*b, words.data() + spirv_header_words, end, preamble_op);
      if (!b->entry_point) {
        vtn_log_error(*b, "%s", vtn_missing_entry_point_message(*b).c_str());
        return gl_spirv_result::entry_point_not_found;
      }
      // Must be set before the second walk, in which constant_op searches these entries.
      b->validated = specializations;
      position = vtn_walk_instructions(*b, position, end, constant_op);
      check_functions_are_closed(*b, position, end);
    } catch (const vtn_translation_failure&) {
      return gl_spirv_result::parse_failure;
    }
    // The loop goes on after a miss, so that the log names each unknown SpecId and not just the
    // first.
    bool all_found = true;
    for (const spirv_specialization& entry : specializations)
      if (!entry.found_in_module) {
        if (log) *log += string_printf("No specialization constant of the module has SpecId %u\n", entry.id);
        all_found = false;
      }
    return all_found ? gl_spirv_result::accepted : gl_spirv_result::unknown_specialization;
  } catch (const std::bad_alloc&) {
    // Reached from the state's creation as well as from the walks, as the outer try encloses both.
    if (log) *log += "Out of memory while reading the SPIR-V module\n";
    return gl_spirv_result::parse_failure;
  }
}

}  // namespace brelind
