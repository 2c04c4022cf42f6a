/*
 * Turns storage-image instructions into NIR intrinsics on an image deref, with vtn_emit_image_op
 * as the way in. An OpImageTexelPointer emits no image access: it only records image, coordinate,
 * sample and level under its result id, and a later atomic reads that record back, so the pointer
 * has to be translated first. Reads, writes and queries decode their own words instead. Both
 * routes fill an image_target and a texel_operands, and one shared tail then builds the source
 * list, checks it, sets barriers around the access and pushes the result.
 */
#include "compiler/spirv/instructions/images.h"

#include <algorithm>
#include <array>
#include <vector>

#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/opcodes.h"
#include "compiler/spirv/instructions/atomics.h"
#include "compiler/spirv/instructions/barriers.h"
#include "compiler/spirv/instructions/textures.h"
#include "compiler/spirv/module/decorations.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/pointers.h"
#include "compiler/spirv/types/types.h"

namespace brelind {
namespace {

constexpr uint32_t operand_bit(spv_image_operands operand) { return uint32_t(operand); }
constexpr uint32_t semantics_make_visible = uint32_t(spv_memory_semantics::MakeVisible);
constexpr uint32_t semantics_make_available = uint32_t(spv_memory_semantics::MakeAvailable);
constexpr uint32_t semantics_image_memory = uint32_t(spv_memory_semantics::ImageMemory);
constexpr uint32_t semantics_volatile = uint32_t(spv_memory_semantics::Volatile);
constexpr uint32_t scope_invocation = uint32_t(spv_scope::Invocation);

// What an instruction works on: the image and, for texel operations, the texel's place.
struct image_target {
  nir_deref_instr* image = nullptr;
  // Null marks a query; the emitter uses this to decide whether coordinate and sample become
  // sources.
  nir_def* coordinate = nullptr;
  nir_def* sample = nullptr;
  nir_def* level = nullptr;
  uint32_t decorated_id = 0;  // whose NonUniform decorations count
};

// What the image operands or the atomic's own words ask for. The defaults, invocation scope and no
// semantics, stand for an access that requests no availability or visibility operation.
struct texel_operands {
  uint32_t mask = 0;
  uint32_t scope = scope_invocation;
  uint32_t semantics = 0;
  gl_access_qualifier access = ACCESS_NONE;
};

// Reads the image operands of OpImageRead, OpImageSparseRead (mask at word 5) and OpImageWrite (word 4).
texel_operands read_operands(spirv_translation_state& b, vtn_words w, unsigned mask_index, bool write,
                             image_target& target) {
  // An instruction that ends before the mask word has no operands: the mask stays 0, and the
  // sample and level fall through to the defaults at the end.
  texel_operands result;
  target.sample = nullptr;
  target.level = nullptr;
  if (mask_index < w.size()) {
    result.mask = w[mask_index];
    auto has = [&](spv_image_operands op) { return (result.mask & operand_bit(op)) != 0; };
    // The arguments follow the mask in the order of its bits, so the word of one argument depends
    // on which other bits are set; the index is computed from the mask, not fixed.
    auto argument = [&](spv_image_operands op) { return w[vtn_image_operand_index(b, w, mask_index, op)]; };
    if (has(spv_image_operands::Sample)) target.sample = vtn_def_of_id(b, argument(spv_image_operands::Sample));
    // A write can only make its texel available and a read can only make it visible, so just the
    // bit that fits the direction is looked at.
    const spv_image_operands texel_scope =
        write ? spv_image_operands::MakeTexelAvailable : spv_image_operands::MakeTexelVisible;
    if (has(texel_scope)) {
      // Availability and visibility have meaning only for texels shared between invocations, which
      // is what NonPrivateTexel declares.
      vtn_fail_if(b, !has(spv_image_operands::NonPrivateTexel),
                  write ? "MakeTexelAvailable requires NonPrivateTexel to also be set."
                        : "MakeTexelVisible requires NonPrivateTexel to also be set.");
      // The scope operand is the id of a constant, not the scope itself, hence the lookup.
      result.scope = uint32_t(vtn_constant_uint(b, argument(texel_scope)));
      result.semantics = write ? semantics_make_available : semantics_make_visible;
    }
    if (has(spv_image_operands::Lod)) target.level = vtn_def_of_id(b, argument(spv_image_operands::Lod));
    if (has(spv_image_operands::VolatileTexel)) result.access |= ACCESS_VOLATILE;
    if (has(spv_image_operands::Nontemporal)) result.access |= ACCESS_NON_TEMPORAL;
  }
  // The load and store intrinsics have a fixed place for the sample, so a single-sampled access
  // fills it with an undefined 32-bit scalar; the level likewise defaults to 0.
  if (!target.sample) target.sample = b.nb.undef(1, 32);
  if (!target.level) target.level = b.nb.imm_int(0);
  return result;
}

// A nir_alu_type holds the base type and the bit size in one number, so the two are joined with
// OR: a 32-bit float texel gives nir_type_float | 32.
nir_alu_type texel_type_of(const glsl_type* type) {
  return nir_alu_type(nir_alu_type_for_glsl_base_type(type->base_type) | vtn_glsl_bit_size(type));
}

// Keeps the operands for the atomic that will use this pointer. The coordinate is widened here
// already, so the atomic can pass it on as it is, and the level is fixed at 0 because the
// instruction has no operand for one.
void emit_texel_pointer(spirv_translation_state& b, vtn_words w) {
  vtn_value* value = vtn_value_claim(b, w[2], vtn_value_type_image_pointer);
  vtn_image_pointer* pointer = vtn_zalloc<vtn_image_pointer>(b);
  pointer->image = vtn_deref_of_id(b, w[3]);
  pointer->coordinate = vtn_ssa_id_as_vec4(b, w[4]);
  pointer->sample = vtn_def_of_id(b, w[5]);
  pointer->level = b.nb.imm_int(0);
  value->image = pointer;
}

// The atomics that an image texel pointer takes: all but the flag instructions.
bool is_atomic(spv_op opcode) {
  return std::ranges::find(vtn_atomic_opcodes, opcode) != std::end(vtn_atomic_opcodes) &&
         opcode != spv_op::OpAtomicFlagTestAndSet && opcode != spv_op::OpAtomicFlagClear;
}

// Atomic loads, stores and compare-exchanges have intrinsics of their own, so they are named
// before the default case, which sends the remaining atomics to the one generic intrinsic and
// aborts on anything else.
nir_intrinsic_op intrinsic_for(spirv_translation_state& b, spv_op opcode) {
  switch (opcode) {
    case spv_op::OpImageRead:
    case spv_op::OpAtomicLoad: return nir_intrinsic_image_deref_load;
    case spv_op::OpImageSparseRead: return nir_intrinsic_image_deref_sparse_load;
    case spv_op::OpImageWrite:
    case spv_op::OpAtomicStore: return nir_intrinsic_image_deref_store;
    case spv_op::OpImageQueryFormat: return nir_intrinsic_image_deref_format;
    case spv_op::OpImageQueryOrder: return nir_intrinsic_image_deref_order;
    // Both size queries share an intrinsic and differ only in the level, which the emitter takes
    // from word 4 or sets to 0.
    case spv_op::OpImageQuerySizeLod:
    case spv_op::OpImageQuerySize: return nir_intrinsic_image_deref_size;
    case spv_op::OpImageQueryLevels: return nir_intrinsic_image_deref_levels;
    case spv_op::OpImageQuerySamples: return nir_intrinsic_image_deref_samples;
    case spv_op::OpAtomicCompareExchange:
    case spv_op::OpAtomicCompareExchangeWeak: return nir_intrinsic_image_deref_atomic_swap;
    default:
      if (is_atomic(opcode)) return nir_intrinsic_image_deref_atomic;
      vtn_abort_translation(b, "%s: %s (%u)\n", "Invalid image opcode", spirv_name_op(opcode), unsigned(opcode));
  }
}

}  // namespace

nir_def* vtn_ssa_id_as_vec4(spirv_translation_state& b, uint32_t id) {
  nir_def* value = vtn_def_of_id(b, id);
  // Padding can only widen a value, so one that is already too wide has to be refused first. A 2D
  // coordinate (x, y) becomes (x, y, undefined, undefined).
  vtn_fail_if(b, value->num_components > 4, "A coordinate or texel has more than four components");
  return vtn_pad_to_vec4(b, value);
}

void vtn_emit_image_op(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  nir_builder& nb = b.nb;
  if (opcode == spv_op::OpImageTexelPointer) return emit_texel_pointer(b, w);
  // Chosen before any operand is decoded, so an opcode with no image form aborts here.
  const nir_intrinsic_op intrinsic = intrinsic_for(b, opcode);

  image_target target;
  texel_operands operands;
  nir_def* texel = nullptr;
  uint32_t scope = scope_invocation, semantics = 0;
  if (is_atomic(opcode)) {
    // OpAtomicStore has no result type and no result id, which moves its operands two words
    // forward: pointer, scope, semantics and value are words 1 to 4, whereas for the other atomics
    // the pointer is word 3, the scope word 4 and the semantics word 5.
    const unsigned pointer_word = opcode == spv_op::OpAtomicStore ? 1 : 3;
    const vtn_image_pointer* pointer = vtn_value_expect(b, w[pointer_word], vtn_value_type_image_pointer)->image;
    target = {pointer->image, pointer->coordinate, pointer->sample, pointer->level, w[pointer_word]};
    scope = uint32_t(vtn_constant_uint(b, w[pointer_word + 1]));
    semantics = uint32_t(vtn_constant_uint(b, w[pointer_word + 2]));
    operands.access = ACCESS_COHERENT;
    if (semantics & semantics_volatile) operands.access |= ACCESS_VOLATILE;
    if (opcode == spv_op::OpAtomicStore) texel = vtn_def_of_id(b, w[4]);
  } else {
    const bool write = opcode == spv_op::OpImageWrite;
    // OpImageWrite has no result either, so its image is word 1, its coordinate word 2, its texel
    // word 3 and its operand mask word 4.
    const unsigned image_word = write ? 1 : 3;
    target.decorated_id = w[image_word];
    target.image = vtn_image_deref_of_handle(b, w[image_word], &operands.access);
    if (opcode == spv_op::OpImageRead || opcode == spv_op::OpImageSparseRead || write) {
      target.coordinate = vtn_ssa_id_as_vec4(b, w[write ? 2 : 4]);
      // read_operands returns a fresh struct, so the qualifiers that came with the image handle
      // are saved here and merged back after the assignment; otherwise the image's own access
      // flags would be lost.
      const gl_access_qualifier qualifier = operands.access;
      operands = read_operands(b, w, write ? 4 : 5, write, target);
      operands.access |= qualifier;
      scope = operands.scope;
      semantics = operands.semantics;
      if (write) texel = vtn_def_of_id(b, w[3]);
    } else if (opcode == spv_op::OpImageQuerySizeLod) {
      target.level = vtn_def_of_id(b, w[4]);
    } else if (opcode == spv_op::OpImageQuerySize) {
      target.level = nb.imm_int(0);
    }
  }
  // Has to run before args is filled, because args takes a copy of the access flags. For an atomic
  // the decorated id is the texel pointer, otherwise the image handle.
  vtn_walk_decorations(b, vtn_value_lookup(b, target.decorated_id), vtn_nonuniform_access, &operands.access);

  const glsl_type* image_type = target.image->type;
  nir_intrinsic_args args = {
      .access = operands.access, .image_array = image_type->sampler_array, .image_dim = image_type->sampler_dim};
  // The order of the sources is fixed by the intrinsic: image, coordinate and sample, then the
  // level for a load, texel and level for a store, or the data operands for an atomic. The scalar
  // check further down depends on these positions.
  std::vector<nir_operand> sources = {&target.image->def};
  const bool query = !target.coordinate;
  if (query) {
    if (intrinsic == nir_intrinsic_image_deref_size) sources.push_back(target.level);
  } else {
    sources.push_back(target.coordinate);
    sources.push_back(target.sample);
  }
  if (intrinsic == nir_intrinsic_image_deref_load || intrinsic == nir_intrinsic_image_deref_sparse_load) {
    sources.push_back(target.level);
  } else if (intrinsic == nir_intrinsic_image_deref_store) {
    vtn_fail_if(b, texel->num_components > 4, "A coordinate or texel has more than four components");
    // The store takes four components whatever the image format, so a shorter texel is padded and
    // args.components is set to 4 to match.
    sources.push_back(vtn_pad_to_vec4(b, texel));
    sources.push_back(target.level);
    args.components = 4;
    // The type comes from the texel operand, which is word 4 of an atomic store and word 3 of an
    // image write. The operand mask can change its signedness through SignExtend or ZeroExtend.
    args.src_type = vtn_apply_sign_zero_extend(
        b, texel_type_of(vtn_value_type_of(b, w[opcode == spv_op::OpAtomicStore ? 4 : 3])->type), operands.mask);
  } else if (intrinsic == nir_intrinsic_image_deref_atomic || intrinsic == nir_intrinsic_image_deref_atomic_swap) {
    args.atomic_op = vtn_atomic_op_for_opcode(b, opcode);
    // Two slots are enough for the widest case, a compare-exchange with its comparator and new
    // value; the helper returns how many it filled.
    std::array<nir_def*, 2> data{};
    const unsigned count = vtn_atomic_data_sources(b, opcode, w, data);
    for (unsigned i = 0; i < count; ++i) sources.push_back(data[i]);
  }

  // Every source after the image but the coordinate and the texel is one component.
  for (size_t i = 1; i < sources.size(); ++i) {
    const nir_def* source = sources[i].def;
    // Index 1 is the coordinate unless this is a query, and index 3 is the texel only when there
    // is one. For a load index 3 is the level and for an atomic the first data operand, both of
    // which must be scalar.
    const bool vector = (!query && i == 1) || (texel && i == 3);
    vtn_fail_if(b, !vector && source->num_components != 1, "An operand of %s must be a scalar", spirv_name_op(opcode));
  }

  uint32_t before = 0, after = 0;
  // The image-memory bit is added because the access touches image storage whether or not the
  // instruction's semantics name it. The split gives the part that must come before the access and
  // the part that must follow it.
  vtn_split_memory_semantics(b, semantics | semantics_image_memory, &before, &after);
  if (before) vtn_build_memory_barrier(b, scope, before);

  if (intrinsic == nir_intrinsic_image_deref_store) {
    nb.intrinsic(intrinsic, sources, args);
  } else {
    const vtn_type* result_type = vtn_expect_type(b, w[1]);
    const bool sparse = opcode == spv_op::OpImageSparseRead;
    const glsl_type* type = result_type->type;
    vtn_fail_if(b, !type, "The result of %s must have a data type", spirv_name_op(opcode));
    if (sparse) {
      vtn_fail_if(b, !type->is_struct_or_interface() || type->length < 2, "glsl_type_is_struct_or_ifc(type->type)");
      // A sparse read returns a struct of residency code and texel. From here on, type is the
      // texel member alone, while result_type still describes the whole struct.
      type = glsl_struct_field_type_at(type, 1);
    }
    vtn_fail_if(b, !glsl_type_is_vector_or_scalar(type), "The result must be a vector or scalar");
    // The sparse intrinsic returns the residency code as one more component after the texel: a
    // four-component texel asks for 5, with the code at index 4.
    const unsigned wanted = type->vector_elements + (sparse ? 1 : 0);
    const bool size_query = intrinsic == nir_intrinsic_image_deref_size;
    args.components = wanted;
    // Sizes are queried in at most 32 bits; for a 64-bit result type the value is widened after
    // the intrinsic.
    args.bit_size = size_query ? std::min(32u, vtn_glsl_bit_size(type)) : vtn_glsl_bit_size(type);
    if (intrinsic == nir_intrinsic_image_deref_load || sparse)
      args.dest_type = vtn_apply_sign_zero_extend(b, texel_type_of(type), operands.mask);
    // An atomic load carries no image operands, so its type is taken from the result type alone.
    if (intrinsic == nir_intrinsic_image_deref_load && opcode == spv_op::OpAtomicLoad)
      args.dest_type = texel_type_of(type);
    nir_def* result = &nb.intrinsic(intrinsic, sources, args)->def;
    if (size_query && result->bit_size != vtn_glsl_bit_size(type))
      result = nir_type_convert(nb, result, nir_type_uint, nir_alu_type(nir_type_uint | vtn_glsl_bit_size(type)));
    if (result->num_components > wanted) result = nb.trim(result, wanted);
    if (sparse) {
      vtn_ssa_value* value = vtn_ssa_value_create(b, result_type->type);
      nir_def* code = nb.channel(result, wanted - 1);
      // The residency code is brought to 32 bits for the struct's first member; the components
      // before it are the texel.
      value->elems[0]->def = code->bit_size == 32 ? code : nb.u2u(code, 32);
      value->elems[1]->def = nb.trim(result, wanted - 1);
      vtn_push_ssa_value(b, w[2], value);
    } else {
      vtn_push_def(b, w[2], result);
    }
  }
  if (after) vtn_build_memory_barrier(b, scope, after);
}

}  // namespace brelind
