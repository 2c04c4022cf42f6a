/*
 * Turns each call into one SPIR-V instruction and appends it to the builder, so the order of calls
 * is the order of instructions in the module. Emitters that yield a value reserve a result id, lay
 * out the words as type, result, operands, and return that id for later instructions to name.
 * Types and constants needed on the way come from the declarations, which have sections of their
 * own, so asking for one in the middle of a block does not disturb the body. The caller keeps the
 * structure: function, label, block contents, a terminator for each block, then function end.
 */
#include "drivers/zarn/spirv/instructions.h"

#include <vector>

#include "drivers/zarn/spirv/declarations.h"

namespace brelind {
namespace {

// Turns scoped enums, which do not convert implicitly, into operand words; on a value that is
// already a uint32_t, such as a semantics mask, it changes nothing.
constexpr uint32_t word(auto value) { return uint32_t(value); }

// Scopes, semantics and indices are 32-bit unsigned constants.
uint32_t literal_id(spirv_builder& b, uint32_t value) { return spirv_builder_const_uint(b, 32, value); }

// The coherent load and store name Device scope with a signed constant.
uint32_t device_scope(spirv_builder& b) { return spirv_builder_const_int(b, 32, word(spv_scope::Device)); }

void emit_function_code(spirv_builder& b, spv_op op, std::span<const uint32_t> operands) {
  spirv_buffer_emit(b, b.instructions, op, operands);
}
// A braced list does not convert to a span, so fixed operand lists come through this overload. A
// bare {} also lands here and gives an instruction with no operands.
void emit_function_code(spirv_builder& b, spv_op op, std::initializer_list<uint32_t> operands) {
  spirv_buffer_emit(b, b.instructions, op, operands);
}

// An instruction with a result: type, result, the fixed operands, then a list.
uint32_t emit_with_list(spirv_builder& b, spv_op op, uint32_t type, std::initializer_list<uint32_t> head,
                        std::span<const uint32_t> tail) {
  // The opcode is passed apart from the operands, so the vector starts with the type. With type 7,
  // new id 50, head {20} and tail {30, 31}, the operands are 7, 50, 20, 30, 31.
  const uint32_t result = spirv_builder_new_id(b);
  std::vector<uint32_t> operands{type, result};
  operands.insert(operands.end(), head);
  operands.insert(operands.end(), tail.begin(), tail.end());
  emit_function_code(b, op, operands);
  return result;
}

// The image-operands mask, always written, and the operand ids in increasing order of its bits.
class image_operand_words {
 public:
  // Word 0 is the mask and exists from the start, so with nothing added the instruction carries a
  // mask of 0, which SPIR-V reads as no image operands.
  image_operand_words() : words_{0} {}
  // The ids are appended without sorting, while SPIR-V reads them from the lowest mask bit up, so
  // callers must add in increasing bit order. Lod (0x2) with id 12 and then Sample (0x40) with id
  // 15 give 0x42, 12, 15. One bit may bring several ids, as Grad does with two.
  void add(spv_image_operands bit, std::initializer_list<uint32_t> ids) {
    words_[0] |= word(bit);
    words_.insert(words_.end(), ids);
  }
  // The span points into this object's vector, so it must not be used after another add or after
  // the object is gone.
  std::span<const uint32_t> words() const { return words_; }

 private:
  std::vector<uint32_t> words_;
};

// Lod, then ConstOffset or else Offset, then Sample: the operands of fetches and gathers.
image_operand_words lod_offset_sample(uint32_t lod, uint32_t const_offset, uint32_t offset, uint32_t sample) {
  // An id of 0 means absent throughout. SPIR-V allows only one kind of offset per instruction, so
  // a constant offset wins and `offset` is then ignored.
  image_operand_words words;
  if (lod) words.add(spv_image_operands::Lod, {lod});
  if (const_offset)
    words.add(spv_image_operands::ConstOffset, {const_offset});
  else if (offset)
    words.add(spv_image_operands::Offset, {offset});
  if (sample) words.add(spv_image_operands::Sample, {sample});
  return words;
}

// With `sparse` set, the emitted value is a structure of residency code and texel rather than the
// texel itself, so callers must extract the texel before using it as `type`.
uint32_t result_type(spirv_builder& b, uint32_t type, bool sparse) {
  return sparse ? spirv_builder_type_sparse_result(b, type) : type;
}

// The offsets of the sample opcodes from OpImageSampleImplicitLod (and of the sparse ones from theirs).
constexpr uint32_t sample_explicit_lod = 1;
// These add up like bits: a projective sample with explicit lod is 4 + 1 = 5 opcodes past the
// implicit one.
constexpr uint32_t sample_dref = 2;
constexpr uint32_t sample_proj = 4;
// The opcode arithmetic in the sample emitter relies on both families being laid out alike. The
// asserts check the last member of each, 4 + 2 + 1 = 7 past the first.
static_assert(word(spv_op::OpImageSampleProjDrefExplicitLod) ==
              word(spv_op::OpImageSampleImplicitLod) + sample_proj + sample_dref + sample_explicit_lod);
static_assert(word(spv_op::OpImageSparseSampleProjDrefExplicitLod) ==
              word(spv_op::OpImageSparseSampleImplicitLod) + sample_proj + sample_dref + sample_explicit_lod);

}  // namespace

uint32_t spirv_builder_emit_op(spirv_builder& b, spv_op op, uint32_t type, std::span<const uint32_t> operands) {
  // Specialisation constants must stand at module scope, ahead of all functions, so these two
  // opcodes leave the function body for the section of types, constants and globals.
  const bool global = op == spv_op::OpSpecConstant || op == spv_op::OpSpecConstantOp;
  const uint32_t result = spirv_builder_new_id(b);
  // Operands are copied as raw words, so the caller decides for each opcode whether a word is an
  // id or a literal.
  std::vector<uint32_t> words{type, result};
  words.insert(words.end(), operands.begin(), operands.end());
  spirv_buffer_emit(b, global ? b.types_consts_globals : b.instructions, op, words);
  return result;
}

uint32_t spirv_builder_emit_unop_const(spirv_builder& b, spv_op op, uint32_t type, uint32_t literal) {
  const uint32_t result = spirv_builder_new_id(b);
  const uint32_t operand = literal_id(b, literal);
  emit_function_code(b, op, {type, result, operand});
  return result;
}

uint32_t spirv_builder_emit_vote(spirv_builder& b, spv_op op, uint32_t predicate) {
  // The type is fetched in its own statement because C++ leaves the evaluation order of call
  // arguments open; this way the ids come out in the same order with every compiler.
  const uint32_t type = spirv_builder_type_bool(b);
  return spirv_builder_emit_op(b, op, type, literal_id(b, word(spv_scope::Subgroup)), predicate);
}

uint32_t spirv_builder_emit_ext_inst(spirv_builder& b, uint32_t type, uint32_t set, uint32_t instruction,
                                     std::span<const uint32_t> operands) {
  // `set` is the id of an imported instruction set, but `instruction` is a literal number within
  // that set, not an id.
  return emit_with_list(b, spv_op::OpExtInst, type, {set, instruction}, operands);
}

// The caller supplies the function's result id, so entry points and calls can name the function
// before its body is written. `function_type` must have `return_type` as its return type, since
// SPIR-V states both.
void spirv_builder_function(spirv_builder& b, uint32_t function, uint32_t return_type, spv_function_control control,
                            uint32_t function_type) {
  emit_function_code(b, spv_op::OpFunction, {return_type, function, word(control), function_type});
}

void spirv_builder_function_end(spirv_builder& b) { emit_function_code(b, spv_op::OpFunctionEnd, {}); }

// A call to a void function gets a result id too, with the void type, because OpFunctionCall
// always has a result.
uint32_t spirv_builder_function_call(spirv_builder& b, uint32_t type, uint32_t function,
                                     std::span<const uint32_t> arguments) {
  return emit_with_list(b, spv_op::OpFunctionCall, type, {function}, arguments);
}

// Opens a block. The id is made beforehand, so branches and merges can refer to a block that comes
// later.
void spirv_builder_label(spirv_builder& b, uint32_t label) { emit_function_code(b, spv_op::OpLabel, {label}); }
void spirv_builder_return(spirv_builder& b) { emit_function_code(b, spv_op::OpReturn, {}); }
void spirv_builder_emit_branch(spirv_builder& b, uint32_t label) { emit_function_code(b, spv_op::OpBranch, {label}); }

// Must come directly before the conditional branch that ends the header block, with nothing
// emitted in between.
void spirv_builder_emit_selection_merge(spirv_builder& b, uint32_t merge, spv_selection_control control) {
  emit_function_code(b, spv_op::OpSelectionMerge, {merge, word(control)});
}

// Must be the second-last instruction of the loop header, directly before its branch. No words
// follow the control mask, so only controls that take no parameters can be passed.
void spirv_builder_emit_loop_merge(spirv_builder& b, uint32_t merge, uint32_t continue_target,
                                   spv_loop_control control) {
  emit_function_code(b, spv_op::OpLoopMerge, {merge, continue_target, word(control)});
}

void spirv_builder_emit_branch_conditional(spirv_builder& b, uint32_t condition, uint32_t true_label,
                                           uint32_t false_label) {
  emit_function_code(b, spv_op::OpBranchConditional, {condition, true_label, false_label});
}

// Kill and terminate end their block, so a new label must follow before more code. Demote is an
// ordinary instruction: the block goes on and still needs its own terminator.
void spirv_builder_emit_kill(spirv_builder& b) { emit_function_code(b, spv_op::OpKill, {}); }
void spirv_builder_emit_terminate(spirv_builder& b) { emit_function_code(b, spv_op::OpTerminateInvocation, {}); }
void spirv_builder_emit_demote(spirv_builder& b) { emit_function_code(b, spv_op::OpDemoteToHelperInvocation, {}); }

uint32_t spirv_builder_emit_is_helper_invocation(spirv_builder& b) {
  const uint32_t result = spirv_builder_new_id(b);
  emit_function_code(b, spv_op::OpIsHelperInvocationEXT, {spirv_builder_type_bool(b), result});
  return result;
}

void spirv_builder_emit_interlock(spirv_builder& b, bool end) {
  emit_function_code(b, end ? spv_op::OpEndInvocationInterlockEXT : spv_op::OpBeginInvocationInterlockEXT, {});
}

uint32_t spirv_builder_emit_undef(spirv_builder& b, uint32_t type) {
  // The braces choose the span overload with no operands, leaving just type and result.
  return spirv_builder_emit_op(b, spv_op::OpUndef, type, {});
}

uint32_t spirv_builder_emit_load(spirv_builder& b, uint32_t type, uint32_t pointer) {
  return spirv_builder_emit_op(b, spv_op::OpLoad, type, pointer);
}

uint32_t spirv_builder_emit_load_aligned(spirv_builder& b, uint32_t type, uint32_t pointer, uint32_t alignment,
                                         bool coherent) {
  if (!coherent)
    return spirv_builder_emit_op(b, spv_op::OpLoad, type, pointer, word(spv_memory_access::Aligned), alignment);
  // NonPrivatePointer has to accompany MakePointerVisible in SPIR-V.
  constexpr uint32_t access = word(spv_memory_access::Aligned) | word(spv_memory_access::MakePointerVisible) |
                              word(spv_memory_access::NonPrivatePointer);
  const uint32_t result = spirv_builder_new_id(b);
  const uint32_t scope = device_scope(b);
  // Parameters follow the mask in increasing bit order: Aligned (0x2) takes the literal alignment,
  // MakePointerVisible (0x10) takes the scope id, and NonPrivatePointer (0x20) takes nothing.
  // Swapping the last two words would make the scope id read as an alignment.
  emit_function_code(b, spv_op::OpLoad, {type, result, pointer, access, alignment, scope});
  return result;
}

void spirv_builder_emit_store(spirv_builder& b, uint32_t pointer, uint32_t object) {
  emit_function_code(b, spv_op::OpStore, {pointer, object});
}

void spirv_builder_emit_store_aligned(spirv_builder& b, uint32_t pointer, uint32_t object, uint32_t alignment,
                                      bool coherent) {
  if (!coherent) {
    emit_function_code(b, spv_op::OpStore, {pointer, object, word(spv_memory_access::Aligned), alignment});
    return;
  }
  // A store makes its write available where a load makes others' writes visible; the rest of the
  // mask and the order of alignment and scope are the same.
  constexpr uint32_t access = word(spv_memory_access::Aligned) | word(spv_memory_access::MakePointerAvailable) |
                              word(spv_memory_access::NonPrivatePointer);
  const uint32_t scope = device_scope(b);
  emit_function_code(b, spv_op::OpStore, {pointer, object, access, alignment, scope});
}

// The indices are ids, unlike the literal indices of composite extraction; those that step into a
// structure must be ids of constants.
uint32_t spirv_builder_emit_access_chain(spirv_builder& b, uint32_t type, uint32_t base,
                                         std::span<const uint32_t> indices) {
  return emit_with_list(b, spv_op::OpAccessChain, type, {base}, indices);
}

// Nothing is returned, as a store has no result. The value comes after scope and semantics, not
// next to the pointer.
void spirv_builder_emit_atomic_store(spirv_builder& b, uint32_t pointer, spv_scope scope, uint32_t semantics,
                                     uint32_t value) {
  const uint32_t scope_id = literal_id(b, word(scope));
  const uint32_t semantics_id = literal_id(b, word(semantics));
  emit_function_code(b, spv_op::OpAtomicStore, {pointer, scope_id, semantics_id, value});
}

void spirv_builder_emit_memory_barrier(spirv_builder& b, spv_scope scope, uint32_t semantics) {
  const uint32_t scope_id = literal_id(b, word(scope));
  const uint32_t semantics_id = literal_id(b, word(semantics));
  emit_function_code(b, spv_op::OpMemoryBarrier, {scope_id, semantics_id});
}

// Execution scope, memory scope and semantics are all ids in that order; swapping the two scopes
// would still be well-formed but mean something else.
void spirv_builder_emit_control_barrier(spirv_builder& b, spv_scope execution, spv_scope memory, uint32_t semantics) {
  const uint32_t execution_id = literal_id(b, word(execution));
  const uint32_t memory_id = literal_id(b, word(memory));
  const uint32_t semantics_id = literal_id(b, word(semantics));
  emit_function_code(b, spv_op::OpControlBarrier, {execution_id, memory_id, semantics_id});
}

// The indices are literal numbers written straight into the instruction, so ids must not be passed
// here.
uint32_t spirv_builder_emit_composite_extract(spirv_builder& b, uint32_t type, uint32_t composite,
                                              std::span<const uint32_t> indices) {
  return emit_with_list(b, spv_op::OpCompositeExtract, type, {composite}, indices);
}

uint32_t spirv_builder_emit_composite_construct(spirv_builder& b, uint32_t type,
                                                std::span<const uint32_t> constituents) {
  return emit_with_list(b, spv_op::OpCompositeConstruct, type, {}, constituents);
}

// Components are literals that number both vectors in one run: with two four-component vectors, 0
// to 3 pick from `vector1` and 4 to 7 from `vector2`, so 5 is the second component of `vector2`.
uint32_t spirv_builder_emit_vector_shuffle(spirv_builder& b, uint32_t type, uint32_t vector1, uint32_t vector2,
                                           std::span<const uint32_t> components) {
  return emit_with_list(b, spv_op::OpVectorShuffle, type, {vector1, vector2}, components);
}

// Uses the dynamic form, which takes its index as an id, so the number is first made into a
// constant.
uint32_t spirv_builder_emit_vector_extract(spirv_builder& b, uint32_t type, uint32_t vector, uint32_t index) {
  const uint32_t result = spirv_builder_new_id(b);
  const uint32_t index_id = literal_id(b, index);
  emit_function_code(b, spv_op::OpVectorExtractDynamic, {type, result, vector, index_id});
  return result;
}

// SPIR-V requires the result to be used in the block that made it, so it must be emitted again in
// each block that samples.
uint32_t spirv_builder_emit_sampled_image(spirv_builder& b, uint32_t type, uint32_t image, uint32_t sampler) {
  return spirv_builder_emit_op(b, spv_op::OpSampledImage, type, image, sampler);
}

// Takes the plain image back out of a sampled image, for fetches and queries that do not accept
// the combined form.
uint32_t spirv_builder_emit_image(spirv_builder& b, uint32_t type, uint32_t sampled_image) {
  return spirv_builder_emit_op(b, spv_op::OpImage, type, sampled_image);
}

// `image` is a pointer to the image variable, not a loaded image. `sample` is always written, so
// unlike the optional ids elsewhere it may not be 0: a single-sampled image needs the id of a
// constant 0.
uint32_t spirv_builder_emit_image_texel_pointer(spirv_builder& b, uint32_t texel_type, uint32_t image,
                                                uint32_t coordinate, uint32_t sample) {
  const uint32_t pointer = spirv_builder_type_pointer(b, spv_storage_class::Image, texel_type);
  return spirv_builder_emit_op(b, spv_op::OpImageTexelPointer, pointer, image, coordinate, sample);
}

uint32_t spirv_builder_emit_image_query_size(spirv_builder& b, uint32_t type, uint32_t image, uint32_t lod) {
  // A `lod` of 0 means no id, not level zero; to ask for level zero, pass the id of a constant 0.
  if (lod) return spirv_builder_emit_op(b, spv_op::OpImageQuerySizeLod, type, image, lod);
  return spirv_builder_emit_op(b, spv_op::OpImageQuerySize, type, image);
}

uint32_t spirv_builder_emit_image_query_levels(spirv_builder& b, uint32_t type, uint32_t image) {
  return spirv_builder_emit_op(b, spv_op::OpImageQueryLevels, type, image);
}

uint32_t spirv_builder_emit_image_query_lod(spirv_builder& b, uint32_t type, uint32_t sampled_image,
                                            uint32_t coordinate) {
  return spirv_builder_emit_op(b, spv_op::OpImageQueryLod, type, sampled_image, coordinate);
}

uint32_t spirv_builder_emit_image_sample(spirv_builder& b, uint32_t type, uint32_t sampled_image,
                                         const spirv_image_operands& operands) {
  const uint32_t result = spirv_builder_new_id(b);
  // Gradients count only as a pair; if either id is 0, both are ignored.
  const bool gradient = operands.dx && operands.dy;
  // The opcode is built by adding offsets to the implicit form. Projective, with a depth reference
  // and gradients, adds 4 + 1 + 2 = 7 and gives the ProjDrefExplicitLod form of the chosen family.
  // Gradients need the explicit forms just as a lod does.
  uint32_t op = word(operands.sparse ? spv_op::OpImageSparseSampleImplicitLod : spv_op::OpImageSampleImplicitLod);
  if (operands.proj) op += sample_proj;
  if (operands.lod || gradient) op += sample_explicit_lod;
  if (operands.dref) op += sample_dref;
  const uint32_t texel = result_type(b, type, operands.sparse);

  image_operand_words extra;
  // The additions run in increasing bit order and must stay so. A lod takes precedence over
  // gradients. Bias is meant for implicit-lod samples, so callers set it without lod or gradients.
  // Bias 40 with constant offset 41 gives 0x9, 40, 41.
  if (operands.bias) extra.add(spv_image_operands::Bias, {operands.bias});
  if (operands.lod)
    extra.add(spv_image_operands::Lod, {operands.lod});
  else if (gradient)
    extra.add(spv_image_operands::Grad, {operands.dx, operands.dy});
  if (operands.const_offset)
    extra.add(spv_image_operands::ConstOffset, {operands.const_offset});
  else if (operands.offset)
    extra.add(spv_image_operands::Offset, {operands.offset});
  if (operands.min_lod) extra.add(spv_image_operands::MinLod, {operands.min_lod});

  std::vector<uint32_t> words{texel, result, sampled_image, operands.coord};
  // The depth reference sits between the coordinate and the image-operands mask; after the mask it
  // would be read as an image operand.
  if (operands.dref) words.push_back(operands.dref);
  words.insert(words.end(), extra.words().begin(), extra.words().end());
  emit_function_code(b, spv_op(op), words);
  return result;
}

// Takes a plain image, not a sampled one. Of the operands, only coord, lod, the offsets, sample
// and sparse are read.
uint32_t spirv_builder_emit_image_fetch(spirv_builder& b, uint32_t type, uint32_t image,
                                        const spirv_image_operands& operands) {
  const uint32_t result = spirv_builder_new_id(b);
  const uint32_t texel = result_type(b, type, operands.sparse);
  const image_operand_words extra =
      lod_offset_sample(operands.lod, operands.const_offset, operands.offset, operands.sample);
  std::vector<uint32_t> words{texel, result, image, operands.coord};
  words.insert(words.end(), extra.words().begin(), extra.words().end());
  emit_function_code(b, operands.sparse ? spv_op::OpImageSparseFetch : spv_op::OpImageFetch, words);
  return result;
}

uint32_t spirv_builder_emit_image_gather(spirv_builder& b, uint32_t type, uint32_t sampled_image,
                                         const spirv_image_operands& operands, uint32_t component) {
  const uint32_t result = spirv_builder_new_id(b);
  const uint32_t texel = result_type(b, type, operands.sparse);
  spv_op op = operands.sparse ? spv_op::OpImageSparseGather : spv_op::OpImageGather;
  if (operands.dref) op = operands.sparse ? spv_op::OpImageSparseDrefGather : spv_op::OpImageDrefGather;
  const image_operand_words extra =
      lod_offset_sample(operands.lod, operands.const_offset, operands.offset, operands.sample);
  // The fifth word is the depth reference in the Dref forms and the component otherwise, so
  // `component` is ignored when dref is set. It must already be the id of a constant; no literal
  // is converted here.
  std::vector<uint32_t> words{texel, result, sampled_image, operands.coord, operands.dref ? operands.dref : component};
  words.insert(words.end(), extra.words().begin(), extra.words().end());
  emit_function_code(b, op, words);
  return result;
}

uint32_t spirv_builder_emit_image_read(spirv_builder& b, uint32_t type, uint32_t image, uint32_t coordinate,
                                       uint32_t lod, uint32_t sample, uint32_t offset, bool sparse) {
  const uint32_t result = spirv_builder_new_id(b);
  const uint32_t texel = result_type(b, type, sparse);
  // The 0 stands for no constant offset, so any offset given is written as Offset, even when its
  // id names a constant.
  const image_operand_words extra = lod_offset_sample(lod, 0, offset, sample);
  std::vector<uint32_t> words{texel, result, image, coordinate};
  words.insert(words.end(), extra.words().begin(), extra.words().end());
  emit_function_code(b, sparse ? spv_op::OpImageSparseRead : spv_op::OpImageRead, words);
  return result;
}

void spirv_builder_emit_image_write(spirv_builder& b, uint32_t image, uint32_t coordinate, uint32_t texel, uint32_t lod,
                                    uint32_t sample, uint32_t offset) {
  const image_operand_words extra = lod_offset_sample(lod, 0, offset, sample);
  // A write has no type or result; the texel is an input and comes before the mask.
  std::vector<uint32_t> words{image, coordinate, texel};
  words.insert(words.end(), extra.words().begin(), extra.words().end());
  emit_function_code(b, spv_op::OpImageWrite, words);
}

void spirv_builder_emit_vertex(spirv_builder& b, uint32_t stream, bool multistream) {
  // `multistream` matters for stream 0: SPIR-V allows the plain form only when there is a single
  // stream, so stream 0 of several still needs the stream form with a constant 0.
  if (stream || multistream)
    emit_function_code(b, spv_op::OpEmitStreamVertex, {literal_id(b, stream)});
  else
    emit_function_code(b, spv_op::OpEmitVertex, {});
}

// Chooses the form by the same test as the vertex emitter, so passing the same arguments to both
// keeps vertices and primitive ends on one stream.
void spirv_builder_end_primitive(spirv_builder& b, uint32_t stream, bool multistream) {
  if (stream || multistream)
    emit_function_code(b, spv_op::OpEndStreamPrimitive, {literal_id(b, stream)});
  else
    emit_function_code(b, spv_op::OpEndPrimitive, {});
}

}  // namespace brelind
