// Intrinsics: variables and registers, built-in inputs, memory, barriers, atomics, subgroups, derivatives and
// geometry streams, and the constants that reach the block walker.
#include <array>

#include "drivers/zarn/compiler/emit_context.h"

namespace brelind {
namespace {

using enum spv_op;

// Translates NIR intrinsics into SPIR-V, one instruction at a time. spirv_emit_intrinsic looks in
// the built-in table first, then offers the instruction to the image translator, and last switches
// to a helper for its kind. A helper takes its operands from the value table, bitcast where the
// instruction needs another class, emits the instruction and stores the result's id with its class
// for later readers. Registers and built-in inputs get their variables on first use and keep them
// in the context. What cannot be translated is reported through spirv_unsupported, which fails the
// whole translation.
constexpr unsigned tess_outer_levels = 4;
constexpr unsigned tess_inner_levels = 2;

// Describes an intrinsic whose whole work is to load one built-in input. The class is what the
// variable is declared with when this load is the first to ask for the built-in; otherwise the
// class of the existing variable holds.
struct builtin_row {
  nir_intrinsic_op intrinsic;
  const char* name;
  spv_builtin builtin;
  nir_alu_type base;
  bool destination_size;  // typed by the destination, else one 32-bit value
};

// An intrinsic listed here never reaches the switch in spirv_emit_intrinsic. Two rows may name the
// same built-in, as both point coordinate rows do, and then load the same variable, since there is
// one variable for each built-in.
constexpr builtin_row builtin_inputs[] = {
    {nir_intrinsic_load_vertex_id, "gl_VertexId", spv_builtin::VertexIndex, nir_type_uint, false},
    {nir_intrinsic_load_instance_id, "gl_InstanceId", spv_builtin::InstanceIndex, nir_type_uint, false},
    {nir_intrinsic_load_base_vertex, "gl_BaseVertex", spv_builtin::BaseVertex, nir_type_uint, false},
    {nir_intrinsic_load_base_instance, "gl_BaseInstance", spv_builtin::BaseInstance, nir_type_uint, false},
    {nir_intrinsic_load_draw_id, "gl_DrawID", spv_builtin::DrawIndex, nir_type_uint, false},
    {nir_intrinsic_load_invocation_id, "gl_InvocationId", spv_builtin::InvocationId, nir_type_uint, false},
    {nir_intrinsic_load_primitive_id, "gl_PrimitiveIdIn", spv_builtin::PrimitiveId, nir_type_uint, false},
    {nir_intrinsic_load_sample_id, "gl_SampleId", spv_builtin::SampleId, nir_type_uint, false},
    {nir_intrinsic_load_local_invocation_index, "gl_LocalInvocationIndex", spv_builtin::LocalInvocationIndex,
     nir_type_uint, false},
    {nir_intrinsic_load_subgroup_eq_mask, "gl_SubgroupEqMask", spv_builtin::SubgroupEqMask, nir_type_uint, false},
    {nir_intrinsic_load_subgroup_ge_mask, "gl_SubgroupGeMask", spv_builtin::SubgroupGeMask, nir_type_uint, false},
    {nir_intrinsic_load_subgroup_le_mask, "gl_SubgroupLeMask", spv_builtin::SubgroupLeMask, nir_type_uint, false},
    {nir_intrinsic_load_subgroup_lt_mask, "gl_SubgroupLtMask", spv_builtin::SubgroupLtMask, nir_type_uint, false},
    {nir_intrinsic_load_subgroup_id, "gl_SubgroupId", spv_builtin::SubgroupId, nir_type_uint, false},
    {nir_intrinsic_load_subgroup_invocation, "gl_SubgroupLocalInvocationId", spv_builtin::SubgroupLocalInvocationId,
     nir_type_uint, false},
    {nir_intrinsic_load_subgroup_size, "gl_SubgroupSize", spv_builtin::SubgroupSize, nir_type_uint, false},
    {nir_intrinsic_load_global_invocation_id, "gl_GlobalInvocationID", spv_builtin::GlobalInvocationId, nir_type_uint,
     true},
    {nir_intrinsic_load_local_invocation_id, "gl_LocalInvocationID", spv_builtin::LocalInvocationId, nir_type_uint,
     true},
    {nir_intrinsic_load_workgroup_id, "gl_WorkGroupID", spv_builtin::WorkgroupId, nir_type_uint, true},
    {nir_intrinsic_load_num_workgroups, "gl_NumWorkGroups", spv_builtin::NumWorkgroups, nir_type_uint, true},
    {nir_intrinsic_load_patch_vertices_in, "gl_PatchVerticesIn", spv_builtin::PatchVertices, nir_type_int, true},
    {nir_intrinsic_load_point_coord, "gl_PointCoord", spv_builtin::PointCoord, nir_type_float, true},
    {nir_intrinsic_load_point_coord_maybe_flipped, "gl_PointCoord", spv_builtin::PointCoord, nir_type_float, true},
    {nir_intrinsic_load_sample_pos, "gl_SamplePosition", spv_builtin::SamplePosition, nir_type_float, true},
    {nir_intrinsic_load_tess_coord, "gl_TessCoord", spv_builtin::TessCoord, nir_type_float, true},
    {nir_intrinsic_load_helper_invocation, "gl_HelperInvocation", spv_builtin::HelperInvocation, nir_type_bool, true},
    {nir_intrinsic_load_front_face, "gl_FrontFacing", spv_builtin::FrontFacing, nir_type_bool, false},
    {nir_intrinsic_load_view_index, "gl_ViewIndex", spv_builtin::ViewIndex, nir_type_uint, false},
};

// Returns null for an intrinsic without a row, which sends the caller on to the image translator
// and the switch. The pointer refers to the constant table and so stays valid.
const builtin_row* find_builtin(nir_intrinsic_op op) {
  for (const builtin_row& row : builtin_inputs)
    if (row.intrinsic == op) return &row;
  return nullptr;
}

void emit_builtin_load(spirv_emit_context& ctx, nir_intrinsic_instr& intr, const builtin_row& row) {
  spirv_builder& b = ctx.b;
  switch (row.builtin) {
    // Reading the sample's number or position makes the fragment shader run once per sample, and
    // SPIR-V wants that declared as a capability.
    case spv_builtin::SampleId:
    case spv_builtin::SamplePosition: spirv_builder_emit_cap(b, spv_capability::SampleRateShading); break;
    case spv_builtin::ViewIndex:
      spirv_builder_emit_extension(b, "SPV_KHR_multiview");
      spirv_builder_emit_cap(b, spv_capability::MultiView);
      break;
    case spv_builtin::SubgroupEqMask:
    case spv_builtin::SubgroupGeMask:
    case spv_builtin::SubgroupLeMask:
    case spv_builtin::SubgroupLtMask:
    case spv_builtin::SubgroupSize:
    case spv_builtin::SubgroupLocalInvocationId:
      spirv_builder_emit_cap(b, spv_capability::SubgroupBallotKHR);
      spirv_builder_emit_extension(b, "SPV_KHR_shader_ballot");
      break;
    // SubgroupId is not among the built-ins of the ballot extension: it came with the non-uniform
    // group operations, so it takes their capability instead.
    case spv_builtin::SubgroupId: spirv_builder_emit_cap(b, spv_capability::GroupNonUniform); break;
    default: break;
  }
  // A row sized by its destination copies the shape of the NIR value, so a load of three 32-bit
  // components asks for a vector of three. The other rows ask for a scalar of 32 bits, or of bit
  // size 1 for a Boolean such as gl_FrontFacing.
  const uint32_t type = row.destination_size
                            ? spirv_value_type(ctx, row.base, intr.def.num_components, intr.def.bit_size)
                            : spirv_value_type(ctx, row.base, 1, row.base == nir_type_bool ? 1 : 32);
  // The load below uses the type and class that come back, not the ones asked for. An IO variable
  // may already hold this built-in with a type of its own, and OpLoad must name exactly the type
  // that the pointer points to.
  const spirv_builtin_variable variable = spirv_builtin_input(ctx, row.builtin, row.name, type, row.base);
  spirv_store_def(ctx, intr.def, spirv_builder_emit_load(b, variable.type, variable.id), variable.base);
}

// SPIR-V declares SampleMask as an array of 32-bit words, which a table row cannot express. An
// array of one word is declared here and its element 0, the bits of samples 0 to 31, becomes the
// result.
void emit_sample_mask_in(spirv_emit_context& ctx, nir_intrinsic_instr& intr) {
  spirv_builder& b = ctx.b;
  const uint32_t uint32 = spirv_uint_type(ctx, 1, 32);
  const uint32_t array = spirv_builder_type_array(b, uint32, spirv_uint_const(ctx, 1));
  spirv_builder_emit_array_stride(b, array, 4);
  const uint32_t variable = spirv_builtin_input(ctx, spv_builtin::SampleMask, "gl_SampleMaskIn", array).id;
  const uint32_t zero[] = {spirv_uint_const(ctx, 0)};
  const uint32_t pointer = spirv_builder_emit_access_chain(
      b, spirv_builder_type_pointer(b, spv_storage_class::Input, uint32), variable, zero);
  spirv_store_def(ctx, intr.def, spirv_builder_emit_load(b, uint32, pointer), nir_type_uint);
}

// The evaluation shader's tessellation levels, which GL reads as system values and Vulkan declares as per-patch
// arrays of floats (four outer, two inner): the array is read whole and its first elements make the result.
void emit_tess_level(spirv_emit_context& ctx, nir_intrinsic_instr& intr, spv_builtin builtin, std::string_view name,
                     unsigned length) {
  spirv_builder& b = ctx.b;
  const uint32_t scalar = spirv_value_type(ctx, nir_type_float, 1, 32);
  // Through the type cache, so that every load names the variable's own array type.
  const uint32_t array = spirv_glsl_type(ctx, glsl_array_type_get(glsl_float_type, length));
  // This has to be asked before spirv_builtin_input, which registers the variable: asked
  // afterwards, the built-in would be found each time and Patch would not be emitted. On a second
  // load the entry exists and the decoration is not repeated.
  const bool declared = ctx.builtins.contains(uint32_t(builtin));
  const uint32_t variable = spirv_builtin_input(ctx, builtin, name, array, nir_type_float).id;
  if (!declared) spirv_builder_emit_decoration(b, variable, spv_decoration::Patch);
  const uint32_t levels = spirv_builder_emit_load(b, array, variable);
  std::vector<uint32_t> components;
  // Both limits are needed, so that no element past the declared array is extracted. A read of two
  // components from the four outer levels extracts elements 0 and 1.
  for (uint32_t c = 0; c < intr.def.num_components && c < length; c++) {
    const uint32_t index[] = {c};
    components.push_back(spirv_builder_emit_composite_extract(b, scalar, levels, index));
  }
  // SPIR-V has no vector of one component, so a single level is passed on as the scalar it already
  // is.
  const uint32_t result =
      components.size() == 1
          ? components[0]
          : spirv_builder_emit_composite_construct(
                b, spirv_value_type(ctx, nir_type_float, unsigned(components.size()), 32), components);
  spirv_store_def(ctx, intr.def, result, nir_type_float);
}

// The components of a word array, read one after the other from `index` on.
uint32_t load_words(spirv_emit_context& ctx, const nir_def& dest, uint32_t base, spv_storage_class storage,
                    uint32_t first_index, uint32_t index) {
  spirv_builder& b = ctx.b;
  // The index counts elements of the destination's bit size, not bytes, so the array behind `base`
  // must have elements of that size.
  const uint32_t scalar = spirv_uint_type(ctx, 1, dest.bit_size);
  const uint32_t pointer_type = spirv_builder_type_pointer(b, storage, scalar);
  const uint32_t uint32 = spirv_uint_type(ctx, 1, 32);
  std::vector<uint32_t> components;
  for (unsigned c = 0; c < dest.num_components; c++) {
    std::vector<uint32_t> indices;
    // Zero is never a valid SPIR-V id, so it can mean that there is no outer index. Push constants
    // pass the id of a block member here, while shared and scratch arrays are indexed directly by
    // word.
    if (first_index) indices.push_back(first_index);
    indices.push_back(index);
    components.push_back(
        spirv_builder_emit_load(b, scalar, spirv_builder_emit_access_chain(b, pointer_type, base, indices)));
    // The index is an id and not a number known here, so each step emits an addition. The last
    // component needs none: three components from index 5 read words 5, 6 and 7 with two
    // additions.
    if (c + 1 < dest.num_components) index = spirv_builder_emit_op(b, OpIAdd, uint32, index, spirv_uint_const(ctx, 1));
  }
  if (components.size() == 1) return components[0];
  return spirv_builder_emit_composite_construct(b, spirv_uint_type(ctx, dest.num_components, dest.bit_size),
                                                components);
}

// Stores each component on its own, so that words outside the write mask keep their content. With
// mask 0b101 and offset 4, component 0 goes to word 4 and component 2 to word 6, and word 5 is not
// touched. The offset counts words of the value's bit size.
void store_words(spirv_emit_context& ctx, const nir_def& value, unsigned write_mask, uint32_t base,
                 spv_storage_class storage, const nir_def& offset) {
  spirv_builder& b = ctx.b;
  const uint32_t scalar = spirv_uint_type(ctx, 1, value.bit_size);
  const uint32_t pointer_type = spirv_builder_type_pointer(b, storage, scalar);
  const uint32_t uint32 = spirv_uint_type(ctx, 1, 32);
  // Offset and value are fetched ahead of the loop, so that a bitcast, where one is needed, is
  // emitted once and not for each component.
  const uint32_t offset_id = spirv_get_src_as(ctx, offset, nir_type_uint);
  const uint32_t data = spirv_get_src_as(ctx, value, nir_type_uint);
  for (unsigned c = 0; c < value.num_components; c++) {
    if (!(write_mask & (1u << c))) continue;
    const uint32_t index[] = {spirv_builder_emit_op(b, OpIAdd, uint32, offset_id, spirv_uint_const(ctx, c))};
    const uint32_t component[] = {c};
    // OpCompositeExtract accepts only composites, so a scalar value is stored as it stands.
    const uint32_t word =
        value.num_components == 1 ? data : spirv_builder_emit_composite_extract(b, scalar, data, component);
    spirv_builder_emit_store(b, spirv_builder_emit_access_chain(b, pointer_type, base, index), word);
  }
}

// The type that a deref points to, for loads; images load their (sampled) image.
uint32_t deref_value_type(spirv_emit_context& ctx, const nir_deref_instr& deref) {
  const nir_variable* var = deref.root_variable();
  // Arrays are stripped first, so that one element of an image array is treated like a single
  // image. The image type is built from the variable, not from the GLSL type alone, which is why
  // this path needs a root variable.
  if (var && glsl_type_strip_arrays(deref.type)->is_handle()) {
    const uint32_t image = spirv_image_type(ctx, *var);
    // A kernel loads the bare image even where another stage would load the image combined with
    // its sampler.
    return spirv_is_sampled(*var) && ctx.stage != VORL_SHADER_KERNEL ? spirv_builder_type_sampled_image(ctx.b, image)
                                                                     : image;
  }
  // The layout choice must match the variable's declaration. A type with strides and offsets and
  // the same type without them are two SPIR-V types, and a load that names the wrong one is
  // invalid. A deref without a root variable takes the plain type.
  return spirv_glsl_type(ctx, deref.type, var && spirv_has_explicit_layout(spirv_storage_class(var->data.mode)));
}

void emit_load_deref(spirv_emit_context& ctx, nir_intrinsic_instr& intr) {
  const nir_deref_instr& deref = *intr.deref();
  const uint32_t type = deref_value_type(ctx, deref);
  // The translation of a deref leaves its pointer in the value table, so the deref must have been
  // translated before the load that reads its slot.
  const uint32_t pointer = ctx.ssa_ids[deref.def.index];
  // The variable is declared as a Boolean although the shader reads an integer, so the GLSL type
  // cannot be used for the load. It serves as the result type of the select instead.
  if (const nir_variable* var = deref.root_variable(); var && spirv_is_integer_face(ctx, *var)) {
    // True has all bits set, so a 32-bit facing value reads 0xffffffff for a front face and 0 for
    // a back face.
    constexpr int gl_true = ~0;
    const uint32_t facing = spirv_builder_emit_load(ctx.b, spirv_builder_type_bool(ctx.b), pointer);
    const nir_alu_type base = spirv_glsl_base(deref.type);
    const unsigned bits = intr.def.bit_size;
    const uint32_t value = spirv_builder_emit_op(
        ctx.b, OpSelect, type, facing, spirv_splat_const(ctx, base, 1, bits, nir_const_value_for_int(gl_true, bits)),
        spirv_splat_const(ctx, base, 1, bits, nir_const_value_for_int(0, bits)));
    return spirv_store_def(ctx, intr.def, value, base);
  }
  // A coherent load is made atomic at device scope. Semantics 0 means relaxed: the load itself is
  // atomic but orders no other memory, which is left to barriers.
  const uint32_t result = (intr.access() & ACCESS_COHERENT)
                              ? spirv_builder_emit_op(ctx.b, OpAtomicLoad, type, pointer,
                                                      spirv_scope_const(ctx, SCOPE_DEVICE), spirv_uint_const(ctx, 0))
                              : spirv_builder_emit_load(ctx.b, type, pointer);
  // For an image the recorded class is that of its sampled type, since the GLSL base is taken from
  // the innermost scalar.
  spirv_store_def(ctx, intr.def, result, spirv_glsl_base(deref.type));
}

// Casts the value to the class of the destination, because OpStore needs matching types, and then
// stores it whole. If the write mask leaves something out, it stores component by component
// instead of reading and merging, so the components left out are not written at all.
void emit_store_deref(spirv_emit_context& ctx, nir_intrinsic_instr& intr) {
  spirv_builder& b = ctx.b;
  const nir_deref_instr& deref = *intr.deref();
  const nir_def& value = *intr.src[1].ssa;
  const nir_alu_type base = spirv_glsl_base(deref.type);
  const glsl_type* type = deref.type;
  const uint32_t pointer = ctx.ssa_ids[deref.def.index];
  const nir_variable* var = deref.root_variable();
  const spv_storage_class storage = var ? spirv_storage_class(var->data.mode) : spv_storage_class::Function;
  // The number of components that the write mask can select: 4 for a vector of four, 2 for an
  // array of two floats. Structures, matrices and arrays of anything but scalars get 0, which
  // skips the masked path and stores them whole.
  const unsigned width = glsl_type_is_vector_or_scalar(type)                            ? type->vector_elements
                         : type->is_array() && glsl_type_is_scalar(type->array_element) ? type->length
                                                                                        : 0;
  // Shifting a 32-bit one by 32 or more is undefined in C++, so such widths take all ones
  // directly. A width of 4 gives 0b1111.
  const unsigned full = width >= 32 ? ~0u : (1u << width) - 1;
  // Bits beyond the width are dropped before the comparison below. Mask 0xf on a vector of two
  // becomes 0x3, equal to `full`, and so counts as a whole store.
  const unsigned mask = intr.write_mask() & full;
  uint32_t data = spirv_get_src_as(ctx, value, base);
  // A width of 1 stays out of this path because an access chain cannot step into a scalar.
  if (width > 1 && mask != full) {
    const glsl_type* element = type->is_array() ? type->array_element : glsl_scalar_type_of(type);
    const uint32_t element_type = spirv_glsl_type(ctx, element, spirv_has_explicit_layout(storage));
    const uint32_t pointer_type = spirv_builder_type_pointer(b, storage, element_type);
    for (unsigned m = 0; m < width && m < value.num_components; m++) {
      if (!(mask & (1u << m))) continue;
      // The extract takes its index as a literal number and the access chain takes the id of a
      // constant, hence two index arrays for the same component.
      const uint32_t index[] = {m};
      const uint32_t component = spirv_builder_emit_composite_extract(b, element_type, data, index);
      const uint32_t chain[] = {spirv_uint_const(ctx, m)};
      spirv_builder_emit_store(b, spirv_builder_emit_access_chain(b, pointer_type, pointer, chain), component);
    }
    return;
  }
  // SPIR-V declares the sample mask output as an array, so the value is wrapped into an array of
  // one before the store. A sample_mask_type of 0 means that no array type was recorded, and the
  // value is then stored as it is.
  if (ctx.stage == VORL_SHADER_FRAGMENT && var && var->data.mode == nir_var_shader_out &&
      var->data.location == FRAG_RESULT_SAMPLE_MASK && ctx.sample_mask_type) {
    const uint32_t one[] = {data};
    data = spirv_builder_emit_composite_construct(b, ctx.sample_mask_type, one);
  }
  if (intr.access() & ACCESS_COHERENT)
    spirv_builder_emit_atomic_store(b, pointer, spv_scope::Device, 0, data);
  else
    spirv_builder_emit_store(b, pointer, data);
}

// Makes the register's Function variable when its first load or store is translated. That call's
// `base` fixes the class, and later calls get the same register whatever class they pass: a
// register first stored as float stays float, and an unsigned value stored later is bitcast.
// `decl` must be the result of a decl_reg, since size and array length are read from it.
spirv_register& get_register(spirv_emit_context& ctx, const nir_def& decl, nir_alu_type base) {
  auto [at, made] = ctx.registers.try_emplace(&decl);
  spirv_register& reg = at->second;
  if (made) {
    const nir_intrinsic_instr& declaration = *decl.as<nir_intrinsic_instr>();
    const unsigned bits = declaration.reg_bit_size();
    // One-bit registers are Boolean whatever the caller asks for, because OpBitcast does not work
    // on OpTypeBool.
    reg.base = bits == 1 ? nir_type_bool : base;
    uint32_t type = spirv_value_type(ctx, reg.base, declaration.reg_num_components(), bits);
    if (declaration.num_array_elems())
      type = spirv_builder_type_array(ctx.b, type, spirv_uint_const(ctx, declaration.num_array_elems()));
    reg.variable = spirv_builder_emit_var(ctx.b, spirv_builder_type_pointer(ctx.b, spv_storage_class::Function, type),
                                          spv_storage_class::Function);
  }
  return reg;
}

void emit_load_reg(spirv_emit_context& ctx, nir_intrinsic_instr& intr) {
  // The unsigned class counts only if no store or load of this register was translated before.
  // Otherwise the class chosen then comes back, and the load must use that one.
  const spirv_register& reg = get_register(ctx, *intr.src[0].ssa, nir_type_uint);
  const uint32_t type = spirv_value_type(ctx, reg.base, intr.def.num_components, intr.def.bit_size);
  spirv_store_def(ctx, intr.def, spirv_builder_emit_load(ctx.b, type, reg.variable), reg.base);
}

void emit_store_reg(spirv_emit_context& ctx, nir_intrinsic_instr& intr) {
  const nir_def& value = *intr.src[0].ssa;
  // The first store passes the value's own class, so it needs no cast; later stores are cast to
  // the class fixed by then.
  const spirv_register& reg = get_register(ctx, *intr.src[1].ssa, spirv_stored_base(ctx, value));
  spirv_builder_emit_store(ctx.b, reg.variable, spirv_get_src_as(ctx, value, reg.base));
}

void emit_push_constant_load(spirv_emit_context& ctx, nir_intrinsic_instr& intr) {
  // The offset picks a member of the block, which only a constant may do: a constant that other uses made signed is
  // declared again as unsigned rather than cast.
  const nir_def& member = *intr.src[0].ssa;
  const uint32_t offset = member.is_const() ? spirv_uint_const(ctx, uint32_t(member.const_uint()))
                                            : spirv_get_src_as(ctx, member, nir_type_uint);
  // The block is indexed twice, first by member and then by word inside the member. A load of two
  // components with component index 2 reads words 2 and 3 of that member.
  const uint32_t result = load_words(ctx, intr.def, ctx.push_constant_variable, spv_storage_class::PushConstant, offset,
                                     spirv_uint_const(ctx, intr.component()));
  spirv_store_def(ctx, intr.def, result, nir_type_uint);
}

// Builds the semantics mask from an ordering bit and one or more bits for the storage to be
// ordered, as the storage bits alone order nothing. A barrier over shared memory and storage
// buffers gives AcquireRelease with WorkgroupMemory and UniformMemory. A memory scope of none
// gives 0, whatever the modes are.
uint32_t barrier_semantics(spirv_emit_context& ctx, nir_variable_mode modes, shader_scope memory_scope) {
  if (memory_scope == SCOPE_NONE) return 0;
  using enum spv_memory_semantics;
  uint32_t semantics = uint32_t(AcquireRelease);
  if (modes & nir_var_image) semantics |= uint32_t(ImageMemory);
  if (modes & nir_var_mem_shared) semantics |= uint32_t(WorkgroupMemory);
  if (modes & nir_var_mem_ssbo) semantics |= uint32_t(UniformMemory);
  // In SPIR-V, UniformMemory also covers PhysicalStorageBuffer, the storage class through which
  // global addresses are accessed here.
  if (modes & nir_var_mem_global) semantics |= uint32_t(UniformMemory) | uint32_t(CrossWorkgroupMemory);
  // Output memory is a storage class of the Vulkan memory model only.
  if ((modes & (nir_var_shader_out | nir_var_mem_task_payload)) && ctx.info.vulkan_memory_model)
    semantics |= uint32_t(OutputMemory);
  // No storage bit was added, because the modes are empty or have no bit under this memory model,
  // as with shader outputs without the Vulkan model. The barrier then orders all four kinds of
  // memory listed here, since an ordering bit without storage would order nothing.
  if (semantics == uint32_t(AcquireRelease))
    semantics |=
        uint32_t(ImageMemory) | uint32_t(CrossWorkgroupMemory) | uint32_t(WorkgroupMemory) | uint32_t(UniformMemory);
  return semantics;
}

// The execution scope picks the instruction. Without one the result is a memory barrier, or
// nothing at all when the memory scope is none too. With one it is a control barrier, which
// carries the memory scope and semantics along.
void emit_barrier(spirv_emit_context& ctx, nir_intrinsic_instr& intr) {
  uint32_t semantics = barrier_semantics(ctx, intr.memory_modes(), intr.memory_scope());
  // A barrier that orders no memory names the narrowest scope: Vulkan refuses CrossDevice.
  shader_scope memory = intr.memory_scope() == SCOPE_NONE ? SCOPE_INVOCATION : intr.memory_scope();
  // Under the GLSL450 memory model a control shader may not name the workgroup memory scope: its control barrier
  // orders the patch's outputs by itself.
  if (ctx.stage == VORL_SHADER_TESS_CTRL && !ctx.info.vulkan_memory_model && memory == SCOPE_WORKGROUP &&
      intr.execution_scope() != SCOPE_NONE) {
    // Scope and semantics change together, so that the barrier ends up like one that orders no
    // memory. A memory barrier without an execution scope does not come here and keeps its scope.
    memory = SCOPE_INVOCATION;
    semantics = 0;
  }
  if (intr.execution_scope() == SCOPE_NONE) {
    if (intr.memory_scope() != SCOPE_NONE) spirv_builder_emit_memory_barrier(ctx.b, spirv_scope_of(memory), semantics);
  } else {
    spirv_builder_emit_control_barrier(ctx.b, spirv_scope_of(intr.execution_scope()), spirv_scope_of(memory),
                                       semantics);
  }
}

// `control` marks the fine and coarse forms, which need a capability that the plain ones do not.
// The operand is bitcast to float, since derivative instructions accept only floats.
void emit_derivative(spirv_emit_context& ctx, nir_intrinsic_instr& intr, spv_op op, bool control) {
  if (control) spirv_builder_emit_cap(ctx.b, spv_capability::DerivativeControl);
  const uint32_t type = spirv_value_type(ctx, nir_type_float, intr.def.num_components, intr.def.bit_size);
  spirv_store_def(ctx, intr.def,
                  spirv_builder_emit_op(ctx.b, op, type, spirv_get_src_as(ctx, *intr.src[0].ssa, nir_type_float)),
                  nir_type_float);
}

// The interpolation functions take a pointer to the input, not a loaded value, so the first
// operand is the deref's pointer. Centroid needs nothing more, the sample form adds an integer
// sample number and the offset form a float offset.
void emit_interpolation(spirv_emit_context& ctx, nir_intrinsic_instr& intr, glsl_std450 op) {
  spirv_builder_emit_cap(ctx.b, spv_capability::InterpolationFunction);
  const nir_deref_instr& deref = *intr.deref();
  std::vector<uint32_t> operands{ctx.ssa_ids[deref.def.index]};
  if (op == glsl_std450::InterpolateAtSample) operands.push_back(spirv_get_src_as(ctx, *intr.src[1].ssa, nir_type_int));
  if (op == glsl_std450::InterpolateAtOffset)
    operands.push_back(spirv_get_src_as(ctx, *intr.src[1].ssa, nir_type_float));
  const uint32_t type = spirv_glsl_type(ctx, deref.type);
  spirv_store_def(ctx, intr.def, spirv_builder_emit_ext_inst(ctx.b, type, ctx.glsl450, uint32_t(op), operands),
                  spirv_glsl_base(deref.type));
}

// Finds a pointer whose pointee has the atomic's class and leaves the instruction to
// spirv_emit_atomic. Shared atomics compute the pointer from an offset, while deref atomics take
// it from the value table.
void emit_memory_atomic(spirv_emit_context& ctx, nir_intrinsic_instr& intr, bool shared) {
  const nir_atomic_op op = intr.atomic_op();
  const nir_alu_type base = spirv_atomic_base(op);
  const nir_def& data = *intr.src[1].ssa;
  if (data.bit_size == 64) spirv_builder_emit_cap(ctx.b, spv_capability::Int64Atomics);
  uint32_t pointer;
  if (shared) {
    // The offset of a shared atomic is in bytes, but the array is indexed by element: offset 24
    // with 64-bit data is divided by 8 and selects element 3. Shared loads and stores differ, as
    // they use their offset as an element index unchanged.
    const uint32_t index[] = {spirv_builder_emit_op(ctx.b, OpUDiv, spirv_uint_type(ctx, 1, 32),
                                                    spirv_get_src_as(ctx, *intr.src[0].ssa, nir_type_uint),
                                                    spirv_uint_const(ctx, data.bit_size / 8))};
    pointer =
        spirv_builder_emit_access_chain(ctx.b,
                                        spirv_builder_type_pointer(ctx.b, spv_storage_class::Workgroup,
                                                                   spirv_value_type(ctx, base, 1, intr.def.bit_size)),
                                        spirv_shared_base(ctx, data.bit_size), index);
  } else {
    pointer = ctx.ssa_ids[intr.src[0].ssa->index];
    const nir_deref_instr* deref = intr.deref();
    // A float atomic needs a pointer to float, because the pointee must equal the result type.
    // Data declared as an integer is therefore reached through a bitcast of the pointer. The new
    // pointer type has StorageBuffer storage, so the deref has to point into a storage buffer.
    if (base == nir_type_float && spirv_glsl_base(deref->type) != nir_type_float) {
      uint32_t& cached = ctx.float_storage_pointer[data.bit_size == 64 ? 1 : 0];
      if (!cached)
        cached = spirv_builder_type_pointer(ctx.b, spv_storage_class::StorageBuffer,
                                            spirv_builder_type_float(ctx.b, data.bit_size));
      pointer = spirv_builder_emit_op(ctx.b, OpBitcast, cached, pointer);
    }
  }
  const uint32_t value = spirv_get_src_as(ctx, data, base);
  // Only the swap intrinsics have a third source. Zero stands for its absence, and
  // spirv_emit_atomic reads `swap` only for the compare and exchange operations.
  const uint32_t swap = intr.src.size() > 2 ? spirv_get_src_as(ctx, *intr.src[2].ssa, base) : 0;
  spirv_store_def(ctx, intr.def, spirv_emit_atomic(ctx, op, pointer, value, swap, intr.def, base), base);
}

void emit_vertex_or_primitive(spirv_emit_context& ctx, nir_intrinsic_instr& intr, bool vertex) {
  // Set when more than one stream is active: mask 0b0101 counts two and sets it, mask 0b0001
  // counts one and does not. The builder gets this flag along with the stream number.
  const bool multistream =
      ctx.stage == VORL_SHADER_GEOMETRY && std::popcount(ctx.shader.info.gs.active_stream_mask) > 1;
  if (vertex) {
    // With no output vertices declared there is nothing that an emit could write, so it is
    // dropped.
    if (!ctx.shader.info.gs.vertices_out) return;
    spirv_builder_emit_vertex(ctx.b, intr.stream_id(), multistream);
  } else {
    spirv_builder_end_primitive(ctx.b, intr.stream_id(), multistream);
  }
}

void emit_subgroup(spirv_emit_context& ctx, nir_intrinsic_instr& intr) {
  spirv_builder& b = ctx.b;
  const nir_def& source = *intr.src[0].ssa;
  switch (intr.intrinsic) {
    case nir_intrinsic_ballot: {
      spirv_builder_emit_cap(b, spv_capability::SubgroupBallotKHR);
      spirv_builder_emit_extension(b, "SPV_KHR_shader_ballot");
      const uint32_t type = spirv_uint_type(ctx, intr.def.num_components, intr.def.bit_size);
      // The condition is a Boolean and goes in as stored, since Booleans are never bitcast.
      spirv_store_def(ctx, intr.def, spirv_builder_emit_op(b, OpSubgroupBallotKHR, type, ctx.ssa_ids[source.index]),
                      nir_type_uint);
      return;
    }
    case nir_intrinsic_read_first_invocation:
    case nir_intrinsic_read_invocation: {
      spirv_builder_emit_cap(b, spv_capability::SubgroupBallotKHR);
      spirv_builder_emit_extension(b, "SPV_KHR_shader_ballot");
      // These operations only copy a value from one invocation to another, so the stored class is
      // kept. Operand and result must have the same type, and using one class for both avoids a
      // cast on either side.
      const nir_alu_type base = spirv_stored_base(ctx, source);
      const uint32_t type = spirv_value_type(ctx, base, intr.def.num_components, intr.def.bit_size);
      const uint32_t result =
          intr.intrinsic == nir_intrinsic_read_first_invocation
              ? spirv_builder_emit_op(b, OpSubgroupFirstInvocationKHR, type, ctx.ssa_ids[source.index])
              : spirv_builder_emit_op(b, OpSubgroupReadInvocationKHR, type, ctx.ssa_ids[source.index],
                                      spirv_get_src_as(ctx, *intr.src[1].ssa, nir_type_uint));
      spirv_store_def(ctx, intr.def, result, base);
      return;
    }
    // The votes come here. Whatever is neither vote_all nor vote_any becomes an all-equal vote, so
    // another intrinsic sent to this function needs a case of its own above.
    default: {
      const bool all = intr.intrinsic == nir_intrinsic_vote_all, any = intr.intrinsic == nir_intrinsic_vote_any;
      const uint32_t value = ctx.ssa_ids[source.index];
      uint32_t result;
      if (ctx.before(1, 3)) {
        // Non-uniform group operations came with SPIR-V 1.3; before it votes are an extension's.
        spirv_builder_emit_cap(b, spv_capability::SubgroupVoteKHR);
        spirv_builder_emit_extension(b, "SPV_KHR_subgroup_vote");
        const spv_op op = all ? OpSubgroupAllKHR : any ? OpSubgroupAnyKHR : OpSubgroupAllEqualKHR;
        result = spirv_builder_emit_op(b, op, spirv_builder_type_bool(b), value);
      } else {
        spirv_builder_emit_cap(b, spv_capability::GroupNonUniformVote);
        result = spirv_builder_emit_vote(b,
                                         all   ? OpGroupNonUniformAll
                                         : any ? OpGroupNonUniformAny
                                               : OpGroupNonUniformAllEqual,
                                         value);
      }
      spirv_store_def(ctx, intr.def, result, nir_type_bool);
      return;
    }
  }
}

// A global address as a pointer to unsigned values of that size.
uint32_t global_pointer(spirv_emit_context& ctx, const nir_def& address, unsigned components, unsigned bit_size) {
  // Loads and stores share this pointer, whose pointee is always unsigned. The address id is used
  // in the class it was stored with, because the bitcast to a pointer accepts either kind of
  // integer.
  spirv_builder_emit_cap(ctx.b, spv_capability::PhysicalStorageBufferAddresses);
  const uint32_t type = spirv_builder_type_pointer(ctx.b, spv_storage_class::PhysicalStorageBuffer,
                                                   spirv_uint_type(ctx, components, bit_size));
  return spirv_builder_emit_op(ctx.b, OpBitcast, type, ctx.ssa_ids[address.index]);
}

// The memory operands that make a single load or store coherent belong to the Vulkan memory model.
// Under another model the access flag is therefore not passed on.
bool coherent_global(const spirv_emit_context& ctx, const nir_intrinsic_instr& intr) {
  return ctx.info.vulkan_memory_model && (intr.access() & ACCESS_COHERENT);
}

void emit_load_global(spirv_emit_context& ctx, nir_intrinsic_instr& intr) {
  const nir_def& dest = intr.def;
  const uint32_t pointer = global_pointer(ctx, *intr.src[0].ssa, dest.num_components, dest.bit_size);
  // Access through a physical storage buffer pointer has to state an alignment. It is the size of
  // one component, 4 bytes for a vector of four 32-bit values and not 16, so the address needs to
  // be aligned to a component only.
  const uint32_t result =
      spirv_builder_emit_load_aligned(ctx.b, spirv_uint_type(ctx, dest.num_components, dest.bit_size), pointer,
                                      dest.bit_size / 8, coherent_global(ctx, intr));
  spirv_store_def(ctx, dest, result, nir_type_uint);
}

void emit_store_global(spirv_emit_context& ctx, nir_intrinsic_instr& intr) {
  const nir_def& value = *intr.src[0].ssa;
  // The sources are in the opposite order to the load's: the value comes first and the address
  // second. The value is cast to unsigned below because the pointer made here points to unsigned
  // values.
  const uint32_t pointer = global_pointer(ctx, *intr.src[1].ssa, value.num_components, value.bit_size);
  spirv_builder_emit_store_aligned(ctx.b, pointer, spirv_get_src_as(ctx, value, nir_type_uint), value.bit_size / 8,
                                   coherent_global(ctx, intr));
}

void emit_global_atomic(spirv_emit_context& ctx, nir_intrinsic_instr& intr) {
  const nir_atomic_op op = intr.atomic_op();
  const nir_def& data = *intr.src[1].ssa;
  if (data.bit_size == 64) spirv_builder_emit_cap(ctx.b, spv_capability::Int64Atomics);
  const nir_alu_type base = spirv_atomic_base(op);
  spirv_builder_emit_cap(ctx.b, spv_capability::PhysicalStorageBufferAddresses);
  // global_pointer does not serve here: it gives a pointer to unsigned, while the pointee must
  // have the atomic's class, which is float for operations such as fadd.
  const uint32_t pointer =
      spirv_builder_emit_op(ctx.b, OpBitcast,
                            spirv_builder_type_pointer(ctx.b, spv_storage_class::PhysicalStorageBuffer,
                                                       spirv_value_type(ctx, base, 1, intr.def.bit_size)),
                            ctx.ssa_ids[intr.src[0].ssa->index]);
  const uint32_t value = spirv_get_src_as(ctx, data, base);
  const uint32_t swap = intr.src.size() > 2 ? spirv_get_src_as(ctx, *intr.src[2].ssa, base) : 0;
  spirv_store_def(ctx, intr.def, spirv_emit_atomic(ctx, op, pointer, value, swap, intr.def, base), base);
}

// The size in bytes of a storage buffer of the 32-bit array. Its elements begin at the array variable's first
// buffer, so the buffer index counts from there.
void emit_ssbo_size(spirv_emit_context& ctx, nir_intrinsic_instr& intr) {
  // No result is stored on this path. That is acceptable because a failed translation yields no
  // module.
  if (!ctx.ssbo_32bit) {
    spirv_unsupported(ctx, "emit_intrinsic: size of a buffer that is not declared (%s)\n", intr.info().name);
    return;
  }
  spirv_builder& b = ctx.b;
  const nir_variable& var = *ctx.ssbo_32bit;
  const uint32_t uint32 = spirv_uint_type(ctx, 1, 32);
  uint32_t index = spirv_get_src_as(ctx, *intr.src[0].ssa, nir_type_uint);
  // With the array's first buffer at 2, buffer index 5 selects element 3. A first buffer of 0
  // needs no subtraction.
  if (const uint32_t first = var.data.driver_location)
    index = spirv_builder_emit_op(b, OpISub, uint32, index, spirv_uint_const(ctx, first));
  const spirv_buffer_layout layout = spirv_buffer_layout_of(var);
  const bool has_tail = layout.tail_stride != 0;
  uint32_t size;
  // OpArrayLength works only on an unsized array that is the last member of its block. That is the
  // tail if there is one, else the first member when it has no length. In the remaining case the
  // size is already known while translating.
  if (has_tail || !layout.head_length) {
    const uint32_t indices[] = {index};
    const uint32_t chain = spirv_builder_emit_access_chain(
        b, spirv_builder_type_pointer(b, spv_storage_class::StorageBuffer, ctx.block_types.at(&var)),
        ctx.ssbo_32bit_variable, indices);
    // This is a plain number and not an id, because OpArrayLength takes a pointer to the block and
    // the member as a literal.
    const uint32_t last_member = has_tail ? 1 : 0;
    const uint32_t length = spirv_builder_emit_op(b, OpArrayLength, uint32, chain, last_member);
    // The length counts elements and the result counts bytes. A tail of 10 elements with stride 16
    // at offset 32 gives 10 * 16 + 32 = 192. An unsized first array of 10 words of 32 bits, at
    // offset 0, gives 40.
    size = spirv_builder_emit_op(b, OpIMul, uint32, length,
                                 spirv_uint_const(ctx, has_tail ? layout.tail_stride : layout.bit_size / 8));
    if (layout.tail_offset)
      size = spirv_builder_emit_op(b, OpIAdd, uint32, size, spirv_uint_const(ctx, layout.tail_offset));
  } else {
    // A fixed array of 64 words of 32 bits gives 64 * 32 / 8 = 256 bytes, as a constant that is
    // the same for each buffer of the array.
    size = spirv_uint_const(ctx, layout.head_length * layout.bit_size / 8);
  }
  spirv_store_def(ctx, intr.def, size, nir_type_uint);
}

}  // namespace

// Signed minimum and maximum count as unsigned here too, because in SPIR-V the opcode decides how
// the bits are compared: OpAtomicSMin compares as signed on an unsigned type. Only the float
// operations need another class.
nir_alu_type spirv_atomic_base(nir_atomic_op op) {
  switch (op) {
    case nir_atomic_op_fadd:
    case nir_atomic_op_fmin:
    case nir_atomic_op_fmax:
    case nir_atomic_op_fcmpxchg: return nir_type_float;
    default: return nir_type_uint;
  }
}

uint32_t spirv_emit_atomic(spirv_emit_context& ctx, nir_atomic_op op, uint32_t pointer, uint32_t data, uint32_t swap,
                           const nir_def& dest, nir_alu_type base) {
  spirv_builder& b = ctx.b;
  const uint32_t type = spirv_value_type(ctx, base, 1, dest.bit_size);
  // Each atomic works at device scope with relaxed semantics, so it gives no order to other
  // memory; shaders get that from barriers.
  const uint32_t scope = spirv_uint_const(ctx, uint32_t(spv_scope::Device));
  const uint32_t semantics = spirv_uint_const(ctx, 0);
  const unsigned bits = dest.bit_size;
  spv_op instruction;
  switch (op) {
    case nir_atomic_op_iadd: instruction = OpAtomicIAdd; break;
    case nir_atomic_op_imin: instruction = OpAtomicSMin; break;
    case nir_atomic_op_umin: instruction = OpAtomicUMin; break;
    case nir_atomic_op_imax: instruction = OpAtomicSMax; break;
    case nir_atomic_op_umax: instruction = OpAtomicUMax; break;
    case nir_atomic_op_iand: instruction = OpAtomicAnd; break;
    case nir_atomic_op_ior: instruction = OpAtomicOr; break;
    case nir_atomic_op_ixor: instruction = OpAtomicXor; break;
    case nir_atomic_op_xchg: instruction = OpAtomicExchange; break;
    // Float atomics come from extensions. The 16-bit addition has an extension of its own, while
    // 32 and 64 bits share one; minimum and maximum use a single extension for all three sizes and
    // differ only in the capability.
    case nir_atomic_op_fadd:
      instruction = OpAtomicFAddEXT;
      if (bits == 16) {
        spirv_builder_emit_cap(b, spv_capability::AtomicFloat16AddEXT);
        spirv_builder_emit_extension(b, "SPV_EXT_shader_atomic_float16_add");
      } else {
        spirv_builder_emit_cap(b,
                               bits == 64 ? spv_capability::AtomicFloat64AddEXT : spv_capability::AtomicFloat32AddEXT);
        spirv_builder_emit_extension(b, "SPV_EXT_shader_atomic_float_add");
      }
      break;
    case nir_atomic_op_fmin:
    case nir_atomic_op_fmax:
      instruction = op == nir_atomic_op_fmin ? OpAtomicFMinEXT : OpAtomicFMaxEXT;
      spirv_builder_emit_cap(b, bits == 16   ? spv_capability::AtomicFloat16MinMaxEXT
                                : bits == 64 ? spv_capability::AtomicFloat64MinMaxEXT
                                             : spv_capability::AtomicFloat32MinMaxEXT);
      spirv_builder_emit_extension(b, "SPV_EXT_shader_atomic_float_min_max");
      break;
    case nir_atomic_op_cmpxchg:
    case nir_atomic_op_fcmpxchg:
      // The operand order is reversed between the two languages. NIR gives the value to compare
      // first, in `data`, and the new value second, in `swap`, whereas SPIR-V takes the new value
      // before the comparator. The semantics appear twice, for the equal and the unequal outcome.
      return spirv_builder_emit_op(b, OpAtomicCompareExchange, type, pointer, scope, semantics, semantics, swap, data);
    // Zero is not a valid id, but the callers may still store it, because the translation is
    // marked failed and gives no module.
    default: spirv_unsupported(ctx, "emit_atomic: not implemented (%d)\n", int(op)); return 0;
  }
  return spirv_builder_emit_op(b, instruction, type, pointer, scope, semantics, data);
}

// The three steps are tried in a fixed order, and the switch sees only what the table and the
// image translator did not take. A case whose intrinsic has a result must store it with
// spirv_store_def, since later instructions find their operands by index in the value table.
void spirv_emit_intrinsic(spirv_emit_context& ctx, nir_intrinsic_instr& intr) {
  if (const builtin_row* row = find_builtin(intr.intrinsic)) return emit_builtin_load(ctx, intr, *row);
  if (spirv_emit_image_intrinsic(ctx, intr)) return;
  spirv_builder& b = ctx.b;
  switch (intr.intrinsic) {
    case nir_intrinsic_load_sample_mask_in: return emit_sample_mask_in(ctx, intr);
    case nir_intrinsic_load_tess_level_outer:
      return emit_tess_level(ctx, intr, spv_builtin::TessLevelOuter, "gl_TessLevelOuter", tess_outer_levels);
    case nir_intrinsic_load_tess_level_inner:
      return emit_tess_level(ctx, intr, spv_builtin::TessLevelInner, "gl_TessLevelInner", tess_inner_levels);
    case nir_intrinsic_load_workgroup_size:
      // The id is 0 until a workgroup size exists as a value in the module. Without one there is
      // nothing to load, so the read is refused.
      if (!ctx.workgroup_size_id) {
        spirv_unsupported(ctx, "emit_intrinsic: fixed workgroup size read (%s)\n", intr.info().name);
        return;
      }
      return spirv_store_def(ctx, intr.def, ctx.workgroup_size_id, nir_type_uint);
    case nir_intrinsic_load_push_constant_zarn: return emit_push_constant_load(ctx, intr);
    case nir_intrinsic_load_deref: return emit_load_deref(ctx, intr);
    case nir_intrinsic_store_deref: return emit_store_deref(ctx, intr);
    // A declaration emits nothing. get_register makes the variable at the first load or store,
    // when a class can be chosen, so a register without either leaves no variable behind.
    case nir_intrinsic_decl_reg: return;
    case nir_intrinsic_load_reg: return emit_load_reg(ctx, intr);
    case nir_intrinsic_store_reg: return emit_store_reg(ctx, intr);
    case nir_intrinsic_load_shared: {
      const uint32_t index = spirv_get_src_as(ctx, *intr.src[0].ssa, nir_type_uint);
      return spirv_store_def(
          ctx, intr.def,
          load_words(ctx, intr.def, spirv_shared_base(ctx, intr.def.bit_size), spv_storage_class::Workgroup, 0, index),
          nir_type_uint);
    }
    case nir_intrinsic_store_shared:
      return store_words(ctx, *intr.src[0].ssa, intr.write_mask(), spirv_shared_base(ctx, intr.src[0].ssa->bit_size),
                         spv_storage_class::Workgroup, *intr.src[1].ssa);
    // Each bit size has a scratch array of its own, so data must be loaded with the same bit size
    // with which it was stored.
    case nir_intrinsic_load_scratch: {
      const uint32_t index = spirv_get_src_as(ctx, *intr.src[0].ssa, nir_type_uint);
      return spirv_store_def(
          ctx, intr.def,
          load_words(ctx, intr.def, spirv_scratch_array(ctx, intr.def.bit_size), spv_storage_class::Private, 0, index),
          nir_type_uint);
    }
    case nir_intrinsic_store_scratch:
      return store_words(ctx, *intr.src[0].ssa, intr.write_mask(), spirv_scratch_array(ctx, intr.src[0].ssa->bit_size),
                         spv_storage_class::Private, *intr.src[1].ssa);
    case nir_intrinsic_shared_atomic:
    case nir_intrinsic_shared_atomic_swap: return emit_memory_atomic(ctx, intr, true);
    case nir_intrinsic_deref_atomic:
    case nir_intrinsic_deref_atomic_swap: return emit_memory_atomic(ctx, intr, false);
    case nir_intrinsic_barrier: return emit_barrier(ctx, intr);
    case nir_intrinsic_load_global:
    case nir_intrinsic_load_global_constant: return emit_load_global(ctx, intr);
    case nir_intrinsic_store_global: return emit_store_global(ctx, intr);
    case nir_intrinsic_global_atomic:
    case nir_intrinsic_global_atomic_swap: return emit_global_atomic(ctx, intr);
    case nir_intrinsic_get_ssbo_size: return emit_ssbo_size(ctx, intr);
    case nir_intrinsic_terminate:
      // A call is used in place of a kill instruction. A kill would end the current block, whereas
      // after a call more instructions can follow in it. The discard function must already have
      // its id by now.
      spirv_builder_function_call(b, spirv_builder_type_void(b), ctx.discard_function, {});
      return;
    case nir_intrinsic_demote:
      spirv_builder_emit_cap(b, spv_capability::DemoteToHelperInvocation);
      // Demotion became part of the core language in SPIR-V 1.6, so the extension is named only
      // for older targets; the capability is needed in both cases.
      if (ctx.before(1, 6)) spirv_builder_emit_extension(b, "SPV_EXT_demote_to_helper_invocation");
      return spirv_builder_emit_demote(b);
    case nir_intrinsic_is_helper_invocation:
      // The query did not enter the core language together with demotion, so its extension is
      // named for each target version.
      spirv_builder_emit_extension(b, "SPV_EXT_demote_to_helper_invocation");
      spirv_builder_emit_cap(b, spv_capability::DemoteToHelperInvocation);
      return spirv_store_def(ctx, intr.def, spirv_builder_emit_is_helper_invocation(b), nir_type_bool);
    case nir_intrinsic_begin_invocation_interlock: return spirv_builder_emit_interlock(b, false);
    case nir_intrinsic_end_invocation_interlock: return spirv_builder_emit_interlock(b, true);
    case nir_intrinsic_emit_vertex: return emit_vertex_or_primitive(ctx, intr, true);
    case nir_intrinsic_end_primitive: return emit_vertex_or_primitive(ctx, intr, false);
    case nir_intrinsic_ddx: return emit_derivative(ctx, intr, OpDPdx, false);
    case nir_intrinsic_ddy: return emit_derivative(ctx, intr, OpDPdy, false);
    case nir_intrinsic_ddx_fine: return emit_derivative(ctx, intr, OpDPdxFine, true);
    case nir_intrinsic_ddy_fine: return emit_derivative(ctx, intr, OpDPdyFine, true);
    case nir_intrinsic_ddx_coarse: return emit_derivative(ctx, intr, OpDPdxCoarse, true);
    case nir_intrinsic_ddy_coarse: return emit_derivative(ctx, intr, OpDPdyCoarse, true);
    case nir_intrinsic_interp_deref_at_centroid:
      return emit_interpolation(ctx, intr, glsl_std450::InterpolateAtCentroid);
    case nir_intrinsic_interp_deref_at_sample: return emit_interpolation(ctx, intr, glsl_std450::InterpolateAtSample);
    case nir_intrinsic_interp_deref_at_offset: return emit_interpolation(ctx, intr, glsl_std450::InterpolateAtOffset);
    case nir_intrinsic_ballot:
    case nir_intrinsic_read_first_invocation:
    case nir_intrinsic_read_invocation:
    case nir_intrinsic_vote_all:
    case nir_intrinsic_vote_any:
    case nir_intrinsic_vote_feq:
    case nir_intrinsic_vote_ieq: return emit_subgroup(ctx, intr);
    case nir_intrinsic_shader_clock: {
      spirv_builder_emit_cap(b, spv_capability::ShaderClockKHR);
      spirv_builder_emit_extension(b, "SPV_KHR_shader_clock");
      // The clock instruction returns either one 64-bit value or two 32-bit ones, and the shape of
      // the destination selects between them.
      const uint32_t type = spirv_uint_type(ctx, intr.def.num_components, intr.def.bit_size);
      return spirv_store_def(
          ctx, intr.def, spirv_builder_emit_op(b, OpReadClockKHR, type, spirv_scope_const(ctx, intr.memory_scope())),
          nir_type_uint);
    }
    case nir_intrinsic_is_sparse_resident_zarn:
      spirv_builder_emit_cap(b, spv_capability::SparseResidency);
      // A sparse instruction yields a residency code beside its texel. The code is kept in a table
      // of its own under the index of the same value, so it is looked up there and not among the
      // ordinary ids.
      return spirv_store_def(
          ctx, intr.def,
          spirv_builder_emit_op(b, OpImageSparseTexelsResident, spirv_builder_type_bool(b),
                                ctx.ssa_residency.empty() ? 0 : ctx.ssa_residency[intr.src[0].ssa->index]),
          nir_type_bool);
    default: spirv_unsupported(ctx, "emit_intrinsic: not implemented (%s)\n", intr.info().name); return;
  }
}

}  // namespace brelind
