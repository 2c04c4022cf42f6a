/*
 * Turns typed requests for types, constants, variables, decorations and other declarations into
 * SPIR-V instructions in the builder's sections. Scalars, vectors, matrices, images, pointers and
 * ordinary constants go through the builder's shared tables, while arrays, structs and
 * specialisation constants get a fresh id on each call. Some type requests also record the
 * capability they depend on, so callers need not add those themselves. Ids passed in as operands
 * must come from earlier calls, which keeps a type ahead of its users within the types section.
 */
#include "drivers/zarn/spirv/declarations.h"

#include <bit>
#include <vector>

namespace brelind {
namespace {

constexpr unsigned word_bits = 32;
constexpr uint32_t signed_int = 1;
constexpr uint32_t unsigned_int = 0;
// The value of OpTypeImage's Sampled operand for an image that is read and written without a
// sampler.
constexpr uint32_t storage_image = 2;
constexpr uint32_t spec_const_default = 1;

// Scoped enums do not convert to integers by themselves, so operands taken from the grammar pass
// through here.
constexpr uint32_t word(auto value) { return uint32_t(value); }

// Adds the capability that an integer type of this width needs.
void add_int_capability(spirv_builder& b, unsigned width) {
  switch (width) {
    case 8: spirv_builder_emit_cap(b, spv_capability::Int8); break;
    case 16: spirv_builder_emit_cap(b, spv_capability::Int16); break;
    case 64: spirv_builder_emit_cap(b, spv_capability::Int64); break;
    default: break;
  }
}

uint32_t integer_type(spirv_builder& b, unsigned width, uint32_t signedness) {
  // This runs on every request, also when the type already exists; the capability set absorbs the
  // repeats. A width of 32 adds nothing.
  add_int_capability(b, width);
  const uint32_t args[] = {width, signedness};
  return spirv_builder_get_type(b, spv_op::OpTypeInt, args);
}

// The words of an integer constant: the low word, and the high one above 32 bits.
uint32_t integer_const(spirv_builder& b, uint32_t type, unsigned width, uint64_t value) {
  // The low word comes first, as SPIR-V orders wide literals: a 64-bit -2 becomes {0xFFFFFFFE,
  // 0xFFFFFFFF}. Up to 32 bits the span stops after the first word, so the instruction carries one
  // literal.
  const uint32_t args[] = {uint32_t(value), uint32_t(value >> word_bits)};
  return spirv_builder_get_const(b, spv_op::OpConstant, type, std::span(args, width > word_bits ? 2 : 1));
}

// A type with a result of its own on every call.
uint32_t new_type(spirv_builder& b, spv_op op, std::initializer_list<uint32_t> head, std::span<const uint32_t> tail) {
  // The shared table is bypassed because decorations attach to an id: two structs with equal
  // members may need different offsets, and one id could not hold both.
  const uint32_t result = spirv_builder_new_id(b);
  std::vector<uint32_t> operands{result};
  operands.insert(operands.end(), head);
  operands.insert(operands.end(), tail.begin(), tail.end());
  spirv_buffer_emit(b, b.types_consts_globals, op, operands);
  return result;
}

// An instruction with a string operand: the fixed operands, the string, then the trailing operands.
void emit_with_string(spirv_builder& b, spirv_buffer& section, spv_op op, std::initializer_list<uint32_t> head,
                      std::string_view text, std::span<const uint32_t> tail = {}) {
  std::vector<uint32_t> operands(head);
  // Dividing and adding one leaves room for the terminating null: "abc" takes 1 word, but "main"
  // takes 2, the second all zero. The resize zero-fills, which supplies both the terminator and
  // the padding.
  operands.resize(operands.size() + text.size() / sizeof(uint32_t) + 1);
  // The pointer is taken after the resize and used before the insert below, as either may move the
  // vector's storage.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(operands.data() + head.size());
  // SPIR-V packs the first character into the low byte of a word: on this little-endian host, memory order.
  static_assert(std::endian::native == std::endian::little);
  std::copy(text.begin(), text.end(), bytes);
  operands.insert(operands.end(), tail.begin(), tail.end());
  spirv_buffer_emit(b, section, op, operands);
}

}  // namespace

uint32_t spirv_builder_type_void(spirv_builder& b) { return spirv_builder_get_type(b, spv_op::OpTypeVoid, {}); }
uint32_t spirv_builder_type_bool(spirv_builder& b) { return spirv_builder_get_type(b, spv_op::OpTypeBool, {}); }
uint32_t spirv_builder_type_int(spirv_builder& b, unsigned width) { return integer_type(b, width, signed_int); }
uint32_t spirv_builder_type_uint(spirv_builder& b, unsigned width) { return integer_type(b, width, unsigned_int); }

// A width of 32 needs no capability; 16 and 64 record theirs even when the type is already in the
// table.
uint32_t spirv_builder_type_float(spirv_builder& b, unsigned width) {
  if (width == 16) spirv_builder_emit_cap(b, spv_capability::Float16);
  if (width == 64) spirv_builder_emit_cap(b, spv_capability::Float64);
  const uint32_t args[] = {width};
  return spirv_builder_get_type(b, spv_op::OpTypeFloat, args);
}

uint32_t spirv_builder_type_vector(spirv_builder& b, uint32_t component_type, unsigned count) {
  const uint32_t args[] = {component_type, count};
  return spirv_builder_get_type(b, spv_op::OpTypeVector, args);
}

uint32_t spirv_builder_type_matrix(spirv_builder& b, uint32_t column_type, unsigned columns) {
  const uint32_t args[] = {column_type, columns};
  return spirv_builder_get_type(b, spv_op::OpTypeMatrix, args);
}

uint32_t spirv_builder_type_image(spirv_builder& b, uint32_t sampled_type, spv_dim dim, bool depth, bool arrayed,
                                  bool multisampled, uint32_t sampled, spv_image_format format) {
  // Multisampled storage images need a capability of their own. Subpass inputs also use Sampled =
  // 2 but are exempt from it.
  if (sampled == storage_image && multisampled && dim != spv_dim::SubpassData)
    spirv_builder_emit_cap(b, spv_capability::StorageImageMultisample);
  // The operands follow OpTypeImage's order, with the flags as 0 or 1. These seven words are the
  // longest key among the shared types here and fit the limit of 8.
  const uint32_t args[] = {sampled_type, word(dim), depth, arrayed, multisampled, sampled, word(format)};
  return spirv_builder_get_type(b, spv_op::OpTypeImage, args);
}

uint32_t spirv_builder_type_sampler(spirv_builder& b) { return spirv_builder_get_type(b, spv_op::OpTypeSampler, {}); }

uint32_t spirv_builder_type_sampled_image(spirv_builder& b, uint32_t image_type) {
  const uint32_t args[] = {image_type};
  return spirv_builder_get_type(b, spv_op::OpTypeSampledImage, args);
}

uint32_t spirv_builder_type_pointer(spirv_builder& b, spv_storage_class storage_class, uint32_t type) {
  // The storage class is part of the key, so pointers to one type in two storage classes are two
  // types.
  const uint32_t args[] = {word(storage_class), type};
  return spirv_builder_get_type(b, spv_op::OpTypePointer, args);
}

// `length_id` is the id of an integer constant, not the length itself; that constant must be made
// before this call.
uint32_t spirv_builder_type_array(spirv_builder& b, uint32_t element_type, uint32_t length_id) {
  return new_type(b, spv_op::OpTypeArray, {element_type, length_id}, {});
}

uint32_t spirv_builder_type_runtime_array(spirv_builder& b, uint32_t element_type) {
  return new_type(b, spv_op::OpTypeRuntimeArray, {element_type}, {});
}

uint32_t spirv_builder_type_struct(spirv_builder& b, std::span<const uint32_t> member_types) {
  return new_type(b, spv_op::OpTypeStruct, {}, member_types);
}

uint32_t spirv_builder_type_function(spirv_builder& b, uint32_t return_type, std::span<const uint32_t> parameters) {
  return new_type(b, spv_op::OpTypeFunction, {return_type}, parameters);
}

uint32_t spirv_builder_type_sparse_result(spirv_builder& b, uint32_t texel_type) {
  // The residency code has to be the first member of a sparse result. Asking for its type before
  // the struct also places OpTypeInt ahead of the OpTypeStruct that names it.
  const uint32_t residency = spirv_builder_type_uint(b, 32);
  return new_type(b, spv_op::OpTypeStruct, {residency, texel_type}, {});
}

uint32_t spirv_builder_const_bool(spirv_builder& b, bool value) {
  // The value lives in the opcode, so the key has no operands and true and false still get
  // separate entries.
  return spirv_builder_get_const(b, value ? spv_op::OpConstantTrue : spv_op::OpConstantFalse,
                                 spirv_builder_type_bool(b), {});
}

// The conversion to 64 bits sign-extends, and SPIR-V wants narrow signed literals that way: -1 at
// width 16 is stored as 0xFFFFFFFF, not 0x0000FFFF.
uint32_t spirv_builder_const_int(spirv_builder& b, unsigned width, int64_t value) {
  return integer_const(b, spirv_builder_type_int(b, width), width, uint64_t(value));
}

uint32_t spirv_builder_const_uint(spirv_builder& b, unsigned width, uint64_t value) {
  return integer_const(b, spirv_builder_type_uint(b, width), width, value);
}

uint32_t spirv_builder_const_float(spirv_builder& b, unsigned width, double value) {
  // Constants are keyed by bit pattern, not by numeric value, so 0.0 and -0.0 stay distinct and a
  // NaN matches a NaN with the same bits.
  const uint32_t type = spirv_builder_type_float(b, width);
  if (width == 16) {
    // One rounding, to nearest even, straight from the double.
    const uint32_t args[] = {std::bit_cast<uint16_t>(static_cast<_Float16>(value))};
    return spirv_builder_get_const(b, spv_op::OpConstant, type, args);
  }
  if (width == 64) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    // Low word first again: 1.0 has the bits 0x3FF0000000000000 and becomes {0, 0x3FF00000}.
    const uint32_t args[] = {uint32_t(bits), uint32_t(bits >> word_bits)};
    return spirv_builder_get_const(b, spv_op::OpConstant, type, args);
  }
  // Widths other than 16 and 64 end here as single precision, so 1.0 becomes 0x3F800000.
  const uint32_t args[] = {std::bit_cast<uint32_t>(float(value))};
  return spirv_builder_get_const(b, spv_op::OpConstant, type, args);
}

uint32_t spirv_builder_const_composite(spirv_builder& b, uint32_t type, std::span<const uint32_t> constituents) {
  return spirv_builder_get_const(b, spv_op::OpConstantComposite, type, constituents);
}

uint32_t spirv_builder_spec_const_uint(spirv_builder& b, unsigned width) {
  const uint32_t type = spirv_builder_type_uint(b, width);
  // A fresh id on each call keeps specialisation constants separate although they all start from
  // the same default; sharing would merge constants that are to be set independently.
  const uint32_t result = spirv_builder_new_id(b);
  spirv_buffer_emit(b, b.types_consts_globals, spv_op::OpSpecConstant, {type, result, spec_const_default});
  return result;
}

uint32_t spirv_builder_spec_const_composite(spirv_builder& b, uint32_t type, std::span<const uint32_t> constituents) {
  const uint32_t result = spirv_builder_new_id(b);
  std::vector<uint32_t> operands{type, result};
  operands.insert(operands.end(), constituents.begin(), constituents.end());
  spirv_buffer_emit(b, b.instructions, spv_op::OpSpecConstantComposite, operands);
  return result;
}

uint32_t spirv_builder_emit_var(spirv_builder& b, uint32_t pointer_type, spv_storage_class storage_class) {
  const uint32_t result = spirv_builder_new_id(b);
  // SPIR-V wants Function variables at the start of a function's first block, so they are
  // collected apart and spliced in when the module is joined. Variables of other storage classes
  // stand among the types and constants.
  spirv_buffer& section = storage_class == spv_storage_class::Function ? b.local_vars : b.types_consts_globals;
  spirv_buffer_emit(b, section, spv_op::OpVariable, {pointer_type, result, word(storage_class)});
  return result;
}

void spirv_builder_emit_extension(spirv_builder& b, std::string_view name) {
  emit_with_string(b, b.extensions, spv_op::OpExtension, {}, name);
}

// The returned id names the instruction set in later OpExtInst instructions. Each call writes
// another import, so the caller should keep the id.
uint32_t spirv_builder_import(spirv_builder& b, std::string_view name) {
  const uint32_t result = spirv_builder_new_id(b);
  emit_with_string(b, b.imports, spv_op::OpExtInstImport, {result}, name);
  return result;
}

// A module has exactly one memory model and each call appends one, so this is to be called once.
void spirv_builder_emit_mem_model(spirv_builder& b, spv_addressing_model addressing, spv_memory_model memory) {
  spirv_buffer_emit(b, b.memory_model, spv_op::OpMemoryModel, {word(addressing), word(memory)});
}

void spirv_builder_emit_entry_point(spirv_builder& b, spv_execution_model model, uint32_t function,
                                    std::string_view name, std::span<const uint32_t> interface) {
  // The interface ids follow the name's padding: with "main" the operands are model, function, two
  // name words, then the ids.
  emit_with_string(b, b.entry_points, spv_op::OpEntryPoint, {word(model), function}, name, interface);
}

void spirv_builder_emit_exec_mode(spirv_builder& b, uint32_t entry, spv_execution_mode mode) {
  spirv_buffer_emit(b, b.execution_modes, spv_op::OpExecutionMode, {entry, word(mode)});
}

uint32_t spirv_builder_emit_exec_mode_literal(spirv_builder& b, uint32_t entry, spv_execution_mode mode,
                                              uint32_t literal) {
  // The literal follows the opcode word, the entry and the mode.
  constexpr uint32_t literal_offset = 3;
  // The index must be taken before the emit, which moves num_words on. With 3 words already there
  // it is 6. It is at least 3, so it cannot be confused with the 0 that means no patchable
  // literal.
  const auto index = uint32_t(b.execution_modes.num_words + literal_offset);
  spirv_buffer_emit(b, b.execution_modes, spv_op::OpExecutionMode, {entry, word(mode), literal});
  return index;
}

void spirv_builder_emit_exec_mode_literal3(spirv_builder& b, uint32_t entry, spv_execution_mode mode,
                                           const std::array<uint32_t, 3>& literals) {
  spirv_buffer_emit(b, b.execution_modes, spv_op::OpExecutionMode,
                    {entry, word(mode), literals[0], literals[1], literals[2]});
}

void spirv_builder_emit_exec_mode_id3(spirv_builder& b, uint32_t entry, spv_execution_mode mode,
                                      const std::array<uint32_t, 3>& ids) {
  // OpExecutionModeId takes ids of constants where OpExecutionMode takes literals, so a size given
  // this way can depend on specialisation constants.
  spirv_buffer_emit(b, b.execution_modes, spv_op::OpExecutionModeId, {entry, word(mode), ids[0], ids[1], ids[2]});
}

// SPIR-V places OpSource ahead of the names, and both share the debug section in call order, so
// call this before spirv_builder_emit_name.
void spirv_builder_emit_source(spirv_builder& b, spv_source_language language, uint32_t version) {
  spirv_buffer_emit(b, b.debug, spv_op::OpSource, {word(language), version});
}

void spirv_builder_emit_name(spirv_builder& b, uint32_t target, std::string_view name) {
  emit_with_string(b, b.debug, spv_op::OpName, {target}, name);
}

// The target may be defined later than this call: decorations have their own section, which is
// joined ahead of the types and the code.
void spirv_builder_emit_decoration_args(spirv_builder& b, uint32_t target, spv_decoration decoration,
                                        std::span<const uint32_t> literals) {
  std::vector<uint32_t> operands{target, word(decoration)};
  operands.insert(operands.end(), literals.begin(), literals.end());
  spirv_buffer_emit(b, b.decorations, spv_op::OpDecorate, operands);
}

void spirv_builder_emit_decoration(spirv_builder& b, uint32_t target, spv_decoration decoration) {
  spirv_builder_emit_decoration_args(b, target, decoration, {});
}

// The offset is in bytes and `member` counts from 0. It applies to this struct id alone, since
// spirv_builder_type_struct gives every struct its own.
void spirv_builder_emit_member_offset(spirv_builder& b, uint32_t structure, uint32_t member, uint32_t offset) {
  spirv_buffer_emit(b, b.decorations, spv_op::OpMemberDecorate,
                    {structure, member, word(spv_decoration::Offset), offset});
}

}  // namespace brelind
