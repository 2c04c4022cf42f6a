// The instruction walker, the module preamble, and the rules of the types, constants and variables section.
#include "compiler/spirv/module/preamble.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "compiler/nir/core/shader.h"
#include "compiler/spirv/extended_sets/extended_sets.h"
#include "compiler/spirv/module/constants.h"
#include "compiler/spirv/module/decorations.h"
#include "compiler/spirv/module/dispatch.h"
#include "compiler/spirv/types/types.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Reads a SPIR-V module as a stream of instructions and records what its early sections declare.
// The walker checks each instruction's length and passes it to a section's handler; when the
// handler returns false, the walk returns that position, from which the next section's walk can
// start. Handlers communicate through the translation state, above all its values by id, onto
// which names, types and decoration lists are hung. Order matters: strings, decoration groups and
// extended sets must be claimed before an instruction that refers to them, while decorations may
// name an id that is defined only later.
constexpr std::string_view non_semantic_prefix = "NonSemantic.";

// The extended instruction's set, which must have been imported.
vtn_extended_handler extended_set_of(spirv_translation_state& b, vtn_words w) {
  return vtn_value_expect(b, w[3], vtn_value_type_extension)->ext_handler;
}

// Binds the id to the handler of the first known set with this name. A known set whose option is
// switched off counts as unknown, and an unknown set is tolerated only under the non-semantic
// prefix, because its instructions can be dropped without changing the shader.
void import_extended_set(spirv_translation_state& b, vtn_words w) {
  vtn_value* set = vtn_value_claim(b, w[1], vtn_value_type_extension);
  const std::string_view name = w.string(2);
  for (const vtn_extended_set& known : vtn_extended_sets())
    if (known.name == name && (!known.option || b.options.*known.option)) {
      set->ext_handler = known.handler;
      return;
    }
  vtn_fail_if(b, !name.starts_with(non_semantic_prefix), "Unsupported extension: %s", name.data());
  // This handler doubles as a marker: the section handlers compare against it to tell whether an
  // extended instruction may be skipped.
  set->ext_handler = vtn_ignore_ext_inst;
}

// Checks the addressing model against the stage that the caller asked for, not against the
// module's own entry points, and then the memory model against the supported capabilities.
void set_memory_model(spirv_translation_state& b, vtn_words w) {
  const auto addressing = spv_addressing_model(w[1]);
  const bool kernel = b.entry_point_stage == VORL_SHADER_KERNEL;
  switch (addressing) {
    case spv_addressing_model::Logical:
      vtn_fail_if(b, kernel, "AddressingModelLogical only supported for shaders");
      b.physical_ptrs = false;
      break;
    case spv_addressing_model::Physical32:
    case spv_addressing_model::Physical64: {
      const bool wide = addressing == spv_addressing_model::Physical64;
      vtn_fail_if(b, !kernel,
                  wide ? "AddressingModelPhysical64 only supported for kernels"
                       : "AddressingModelPhysical32 only supported for kernels");
      // The pointer size in bits comes from the module, so Physical64 gives 64 and Physical32
      // gives 32.
      b.shader->info.cs.ptr_size = wide ? 64 : 32;
      b.physical_ptrs = true;
      break;
    }
    case spv_addressing_model::PhysicalStorageBuffer64:
      // Tests what the driver supports, not which capabilities the module has declared.
      vtn_fail_if(b, !b.supported_caps.get(spv_capability::PhysicalStorageBufferAddresses),
                  "AddressingModelPhysicalStorageBuffer64 not supported");
      break;
    default:
      vtn_abort_translation(b, "Unknown addressing model: %s (%u)", spirv_name_addressing_model(addressing),
                            uint32_t(addressing));
  }

  b.memory_model = spv_memory_model(w[2]);
  switch (b.memory_model) {
    case spv_memory_model::Simple:
    case spv_memory_model::GLSL450:
    case spv_memory_model::OpenCL: break;
    case spv_memory_model::Vulkan:
      vtn_fail_if(b, !b.supported_caps.get(spv_capability::VulkanMemoryModel),
                  "Vulkan memory model is unsupported by this driver");
      break;
    default: vtn_abort_translation(b, "Unsupported memory model: %s", spirv_name_memory_model(b.memory_model));
  }
}

// Only a capability that the translator does not implement stops the translation. One that is
// implemented but that the driver does not list merely draws a warning and is enabled all the
// same. The two named first skip the implementation test and are reported as partly supported.
void enable_capability(spirv_translation_state& b, spv_capability capability) {
  const char* name = spirv_name_capability(capability);
  if (capability == spv_capability::SubgroupDispatch) {
    vtn_log_warning(b, "Not fully supported capability: %s", name);
  } else if (capability == spv_capability::OptNoneEXT) {
    vtn_log_info(b, spirv_message_level::info, 0, "Not fully supported capability: %s", name);
  } else {
    vtn_fail_if(b, !spirv_implemented_capabilities().get(capability), "Unimplemented SPIR-V capability: %s (%u)", name,
                uint32_t(capability));
  }
  if (!b.supported_caps.get(capability))
    vtn_log_warning(b, "Unsupported SPIR-V capability: %s (%u)", name, uint32_t(capability));
  b.enabled_caps.set(capability);
}

// Puts a new record at the head of the target's list, so the list runs from the last decoration in
// the module to the first. The operands are a span and not a copy, so the words behind it must
// outlive the record.
void push_decoration(spirv_translation_state& b, uint32_t target, int32_t scope, uint32_t decoration,
                     std::span<const uint32_t> operands, vtn_value* group) {
  // A lookup, not a claim or a check of the kind: decorations precede the definition of their
  // target, whose kind is not yet known here.
  vtn_value* value = vtn_value_lookup(b, target);
  vtn_decoration* record = vtn_zalloc<vtn_decoration>(b);
  *record = {.next = value->decoration, .scope = scope, .operands = operands, .group = group, .decoration = decoration};
  value->decoration = record;
}

// A member index shares the signed scope field with the negative scopes, such as those of member
// names, so it must not be negative itself. 0x7fffffff passes, while 0x80000000 would turn
// negative and is refused.
int32_t member_index(spirv_translation_state& b, uint32_t word, const char* message) {
  vtn_fail_if(b, int32_t(word) < 0, message);
  return int32_t(word);
}

}  // namespace

// Returns the instruction that the handler refused, or end when it took them all. OpNop, OpLine
// and OpNoLine are dealt with here and never reach a handler. The handler may rely on the
// instruction lying wholly inside the range and having a length that the grammar allows.
const uint32_t* vtn_walk_instructions(spirv_translation_state& b, const uint32_t* start, const uint32_t* end,
                                      vtn_instruction_handler handler) {
  // Each walk starts without a source position, so an OpLine of an earlier section does not carry
  // over.
  b.file = nullptr;
  b.line = b.col = -1;
  const uint32_t* w = start;
  while (w < end) {
    // The upper half of the first word is the length in words, the lower half the opcode:
    // 0x00040015 is four words of opcode 21, OpTypeInt.
    const uint32_t count = w[0] >> 16;
    // In bytes, so word 10 gives 40. It is set before the checks, so that it already points at
    // this instruction if one of them fails.
    b.spirv_offset = size_t(w - b.words.data()) * sizeof(uint32_t);
    // A count of zero would keep the loop on the same word forever, and one beyond the remaining
    // words would let operands be read past the end.
    vtn_fail_if(b, count < 1 || count > size_t(end - w), "%s", "count >= 1 && w + count <= end");
    const auto opcode = spv_op(w[0] & 0xffff);
    // Operands past those that the opcode takes would be read as something else by a later use, so an instruction
    // of a length that the grammar does not allow is refused before anything of it is used.
    const spirv_word_bounds allowed = spirv_op_word_bounds(opcode);
    // A zero in most means that there is no upper limit. For an opcode with both bounds at 4, a
    // count of 5 gives "takes exactly 4 words, not 5".
    vtn_fail_if(b, count < allowed.fewest || (allowed.most && count > allowed.most), "%s takes %s %u words, not %u",
                spirv_name_op(opcode),
                allowed.fewest == allowed.most ? "exactly"
                : count < allowed.fewest       ? "at least"
                                               : "at most",
                count < allowed.fewest ? allowed.fewest : allowed.most, count);
    const vtn_words words(b, {w, count});
    switch (opcode) {
      case spv_op::OpNop: break;
      case spv_op::OpLine:
        // The file name is found by id, so its OpString must have been recorded before this
        // instruction is walked.
        b.file = vtn_value_expect(b, words[1], vtn_value_type_string)->str;
        b.line = int32_t(words[2]);
        b.col = int32_t(words[3]);
        break;
      case spv_op::OpNoLine:
        b.file = nullptr;
        b.line = b.col = -1;
        break;
      default:
        // Returns w without stepping over it, so that the next section's walk sees the refused
        // instruction first.
        if (!handler(b, opcode, words)) return w;
    }
    w += count;
  }
  return end;
}

std::string vtn_missing_entry_point_message(const spirv_translation_state& b) {
  return string_printf("Entry point not found for %s shader \"%s\"", shader_stage_name(b.entry_point_stage),
                       b.entry_point_name);
}

// Lets through OpFunction, which opens the next function, and extended instructions, which may
// stand between functions when they are non-semantic. The set of an extended instruction is not
// tested here.
void vtn_check_outside_functions(spirv_translation_state& b, spv_op opcode) {
  const bool allowed =
      opcode == spv_op::OpFunction || opcode == spv_op::OpExtInst || opcode == spv_op::OpExtInstWithForwardRefsKHR;
  vtn_fail_if(b, !allowed, "%s (opcode %u) outside a function", spirv_name_op(opcode), unsigned(opcode));
}

// The NV and EXT forms of the task and mesh models share a stage. A model without a stage gives
// VORL_SHADER_NONE, which vtn_record_entry_point turns into a failure.
gl_shader_stage vtn_stage_for_execution_model(spv_execution_model model) {
  switch (model) {
    case spv_execution_model::Vertex: return VORL_SHADER_VERTEX;
    case spv_execution_model::TessellationControl: return VORL_SHADER_TESS_CTRL;
    case spv_execution_model::TessellationEvaluation: return VORL_SHADER_TESS_EVAL;
    case spv_execution_model::Geometry: return VORL_SHADER_GEOMETRY;
    case spv_execution_model::Fragment: return VORL_SHADER_FRAGMENT;
    case spv_execution_model::GLCompute: return VORL_SHADER_COMPUTE;
    case spv_execution_model::Kernel: return VORL_SHADER_KERNEL;
    case spv_execution_model::TaskNV:
    case spv_execution_model::TaskEXT: return VORL_SHADER_TASK;
    case spv_execution_model::MeshNV:
    case spv_execution_model::MeshEXT: return VORL_SHADER_MESH;
    case spv_execution_model::RayGenerationKHR: return VORL_SHADER_RAYGEN;
    case spv_execution_model::IntersectionKHR: return VORL_SHADER_INTERSECTION;
    case spv_execution_model::AnyHitKHR: return VORL_SHADER_ANY_HIT;
    case spv_execution_model::ClosestHitKHR: return VORL_SHADER_CLOSEST_HIT;
    case spv_execution_model::MissKHR: return VORL_SHADER_MISS;
    case spv_execution_model::CallableKHR: return VORL_SHADER_CALLABLE;
    default: return VORL_SHADER_NONE;
  }
}

// Marks and names the function of every OpEntryPoint, but selects only the one that matches the
// requested name and stage. An execution model without a stage fails the module even when it
// belongs to an entry point that was not asked for.
void vtn_record_entry_point(spirv_translation_state& b, vtn_words w) {
  uint32_t name_words = 0;
  const char* name = w.string(3, &name_words);
  vtn_value* function = vtn_value_lookup(b, w[2]);
  function->is_entry_point = true;
  function->name = name;

  const auto model = spv_execution_model(w[1]);
  const gl_shader_stage stage = vtn_stage_for_execution_model(model);
  vtn_fail_if(b, stage == VORL_SHADER_NONE, "Unsupported execution model: %s (%u)", spirv_name_execution_model(model),
              uint32_t(model));
  // Both must match, since a module may use one name for entry points of different stages.
  if (std::strcmp(name, b.entry_point_name) != 0 || stage != b.entry_point_stage) return;

  // A second match would make the choice ambiguous, so it is refused instead of replacing the
  // first.
  vtn_fail_if(b, b.entry_point, "%s", "b->entry_point == NULL");
  b.entry_point = function;
  // The interface ids follow the name, whose length varies: "main" with its NUL takes two words,
  // so they start at word 5.
  const std::span<const uint32_t> interface = w.from(3 + name_words);
  std::span<uint32_t> ids = vtn_zalloc_array<uint32_t>(b, interface.size());
  std::ranges::copy(interface, ids.begin());
  // Sorts a copy, because the module's words are const.
  std::ranges::sort(ids);
  b.interface_ids = ids;
}

// Turns each form of decoration, execution mode and member name into records on the target's
// single list, where the scope tells them apart: a member's index, or one of the values set aside
// for decorations, modes and member names.
void vtn_record_decoration(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  switch (opcode) {
    case spv_op::OpDecorationGroup: vtn_value_claim(b, w[1], vtn_value_type_decoration_group); break;
    case spv_op::OpDecorate:
    case spv_op::OpDecorateId:
    case spv_op::OpDecorateString: push_decoration(b, w[1], VTN_DEC_DECORATION, w[2], w.from(3), nullptr); break;
    case spv_op::OpMemberDecorate:
    case spv_op::OpMemberDecorateString:
      push_decoration(b, w[1], member_index(b, w[2], "Member argument of OpMemberDecorate too large"), w[3], w.from(4),
                      nullptr);
      break;
    case spv_op::OpExecutionMode:
    // Execution modes have a scope of their own, since their numbers overlap with those of
    // decorations.
    case spv_op::OpExecutionModeId: push_decoration(b, w[1], VTN_DEC_MODE, w[2], w.from(3), nullptr); break;
    case spv_op::OpMemberName: {
      const int32_t member = member_index(b, w[2], "Member argument of OpMemberName too large");
      // The name's scope counts down from the base, which leaves the last few indices none.
      vtn_fail_if(b, member > VTN_DEC_MEMBER_NAME_BASE - std::numeric_limits<int32_t>::min(),
                  "Member argument of OpMemberName too large");
      // The record's operands are the name's words, checked to hold their NUL.
      uint32_t name_words = 0;
      w.string(3, &name_words);
      // Member 0 gets the base itself and member 2 the base minus 2, so no two members share a
      // scope. The decoration number is not used for a name and stays 0.
      push_decoration(b, w[1], VTN_DEC_MEMBER_NAME_BASE - member, 0, w.from(3).first(name_words), nullptr);
      break;
    }
    case spv_op::OpGroupDecorate: {
      vtn_value* group = vtn_value_expect(b, w[1], vtn_value_type_decoration_group);
      // The record links to the group instead of copying its decorations, so the 0 and the empty
      // operands carry no meaning of their own.
      for (uint32_t target : w.from(2)) push_decoration(b, target, VTN_DEC_DECORATION, 0, {}, group);
      break;
    }
    case spv_op::OpGroupMemberDecorate: {
      vtn_value* group = vtn_value_expect(b, w[1], vtn_value_type_decoration_group);
      const std::span<const uint32_t> pairs = w.from(2);
      // With an odd count, the last round of the loop would read one past the end: of three words,
      // i = 2 would need pairs[3].
      vtn_fail_if(b, pairs.size() % 2 != 0, "OpGroupMemberDecorate takes pairs of a target and a member");
      for (size_t i = 0; i < pairs.size(); i += 2)
        push_decoration(b, pairs[i],
                        member_index(b, pairs[i + 1], "Member argument of OpGroupMemberDecorate too large"), 0, {},
                        group);
      break;
    }
    default: vtn_abort_translation(b, "%s: %s (%u)\n", "Unhandled opcode", spirv_name_op(opcode), unsigned(opcode));
  }
}

// Keeps the source language and the strings; the other source instructions are accepted and
// dropped.
void vtn_record_source_text(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  switch (opcode) {
    case spv_op::OpSource: {
      constexpr const char* languages[] = {"unknown", "ESSL", "GLSL", "OpenCL C", "OpenCL C++", "HLSL"};
      const uint32_t language = w[1];
      // The file operand is optional, and only an instruction of more than three words has it.
      const char* file = w.size() > 3 ? vtn_value_expect(b, w[3], vtn_value_type_string)->str : "";
      // A language number past the table is logged as "unknown" and does not fail, as it is only
      // information.
      vtn_log_info(b, spirv_message_level::info, 0, "Parsing SPIR-V from %s %u source file %s",
                   language < std::size(languages) ? languages[language] : "unknown", w[2], file);
      b.source_lang = spv_source_language(language);
      break;
    }
    // Claimed so that a later OpLine or OpSource can find the text by this id.
    case spv_op::OpString: vtn_value_claim(b, w[1], vtn_value_type_string)->str = w.string(2); break;
    default: break;
  }
}

// Returns false at the first instruction that does not belong to the preamble, which ends its walk
// there. The walk must come before that of the types, whose handler refuses preamble instructions.
bool vtn_handle_preamble(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  switch (opcode) {
    case spv_op::OpSourceContinued:
    case spv_op::OpSource:
    case spv_op::OpSourceExtension:
    case spv_op::OpString:
    case spv_op::OpModuleProcessed: vtn_record_source_text(b, opcode, w); return true;
    case spv_op::OpName: vtn_value_lookup(b, w[1])->name = w.string(2); return true;
    case spv_op::OpMemberName:
    case spv_op::OpExecutionMode:
    case spv_op::OpExecutionModeId:
    case spv_op::OpDecorate:
    case spv_op::OpMemberDecorate:
    case spv_op::OpDecorationGroup:
    case spv_op::OpGroupDecorate:
    case spv_op::OpGroupMemberDecorate:
    case spv_op::OpDecorateId:
    case spv_op::OpDecorateString:
    case spv_op::OpMemberDecorateString: vtn_record_decoration(b, opcode, w); return true;
    case spv_op::OpExtension:
      if (std::string_view(w.string(1)) == "SPV_NV_mesh_shader") b.shader->info.mesh.nv = true;
      return true;
    case spv_op::OpExtInstImport: import_extended_set(b, w); return true;
    case spv_op::OpExtInst:
    // An instruction of an ignored set is passed over; one of any other set gives false and so
    // ends the walk.
    case spv_op::OpExtInstWithForwardRefsKHR: return extended_set_of(b, w) == vtn_ignore_ext_inst;
    case spv_op::OpMemoryModel: set_memory_model(b, w); return true;
    case spv_op::OpEntryPoint: vtn_record_entry_point(b, w); return true;
    case spv_op::OpCapability: enable_capability(b, spv_capability(w[1])); return true;
    default: return false;
  }
}

// Expects the type at w[1] to be declared already and hangs it on the value of the result id at
// w[2]. It returns true in both cases, so it never stops a walk when used as a handler.
bool vtn_record_result_type(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  if (!spirv_op_has_result_type(opcode)) return true;
  vtn_type* type = vtn_expect_type(b, w[1]);
  vtn_value_lookup(b, w[2])->type = type;
  return true;
}

bool vtn_handle_types_consts_vars(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  // Comes before the dispatch, so that the handlers below find the type on the result's value.
  vtn_record_result_type(b, opcode, w);
  if (vtn_is_preamble_opcode(opcode)) vtn_abort_translation(b, "Invalid opcode types and variables section");
  switch (opcode) {
    case spv_op::OpExtInst:
    case spv_op::OpExtInstWithForwardRefsKHR: return extended_set_of(b, w) == vtn_ignore_ext_inst;
    case spv_op::OpConstantTrue:
    case spv_op::OpConstantFalse:
    case spv_op::OpConstant:
    case spv_op::OpConstantComposite:
    case spv_op::OpConstantNull:
    case spv_op::OpSpecConstantTrue:
    case spv_op::OpSpecConstantFalse:
    case spv_op::OpSpecConstant:
    case spv_op::OpSpecConstantComposite:
    case spv_op::OpSpecConstantOp:
    case spv_op::OpConstantCompositeReplicateEXT:
    case spv_op::OpSpecConstantCompositeReplicateEXT: vtn_handle_constant(b, opcode, w); return true;
    case spv_op::OpUndef: vtn_handle_undef(b, w); return true;
    case spv_op::OpConstantSampler:
    // These two go through the opcode table of the function bodies instead of a handler of this
    // section.
    case spv_op::OpVariable: vtn_body_handler_for(b, opcode)(b, opcode, w); return true;
    default:
      // OpFunction arrives here and gives false, which ends the section at the first function.
      if (!vtn_is_type_declaration(opcode)) return false;
      vtn_handle_type(b, opcode, w);
      return true;
  }
}

// Extended instructions are left out although vtn_handle_preamble accepts some, because
// non-semantic ones may also appear in later sections, where this test would refuse them.
bool vtn_is_preamble_opcode(spv_op opcode) {
  switch (opcode) {
    case spv_op::OpSourceContinued:
    case spv_op::OpSource:
    case spv_op::OpSourceExtension:
    case spv_op::OpName:
    case spv_op::OpMemberName:
    case spv_op::OpString:
    case spv_op::OpModuleProcessed:
    case spv_op::OpExtension:
    case spv_op::OpExtInstImport:
    case spv_op::OpMemoryModel:
    case spv_op::OpEntryPoint:
    case spv_op::OpExecutionMode:
    case spv_op::OpExecutionModeId:
    case spv_op::OpCapability:
    case spv_op::OpDecorate:
    case spv_op::OpMemberDecorate:
    case spv_op::OpDecorationGroup:
    case spv_op::OpGroupDecorate:
    case spv_op::OpGroupMemberDecorate:
    case spv_op::OpDecorateId:
    case spv_op::OpDecorateString:
    case spv_op::OpMemberDecorateString: return true;
    default: return false;
  }
}

// The core type opcodes are numbered without gaps from OpTypeVoid, 19, to OpTypeForwardPointer,
// 39. The extension types lie far outside that range and have to be named one by one.
bool vtn_is_type_declaration(spv_op opcode) {
  return (opcode >= spv_op::OpTypeVoid && opcode <= spv_op::OpTypeForwardPointer) ||
         opcode == spv_op::OpTypeCooperativeMatrixKHR || opcode == spv_op::OpTypeRayQueryKHR ||
         opcode == spv_op::OpTypeAccelerationStructureKHR;
}

// Reports success without reading its words. Its address serves as the marker of ignored sets, so
// it must stay a distinct function.
bool vtn_ignore_ext_inst(spirv_translation_state&, uint32_t, vtn_words) { return true; }

}  // namespace brelind
