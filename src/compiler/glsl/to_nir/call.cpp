// Calls: of the shader's functions, which take pointers to temporaries, and of the built-ins that are one intrinsic.
#include <cassert>

#include "compiler/glsl/to_nir/translator.h"

namespace brelind {
namespace {

constexpr nir_variable_mode buffer_memory = nir_var_mem_ssbo | nir_var_mem_global;
constexpr nir_variable_mode all_memory = buffer_memory | nir_var_image | nir_var_mem_shared;

// The rows tell which kinds of memory a barrier orders and for which invocations.
// translate_plain_intrinsic() searches them by id, so their order does not matter.
constexpr struct barrier_intrinsic {
  ir_intrinsic_id id;
  shader_scope memory_scope;
  nir_variable_mode modes;
  // With the default a barrier orders memory without making invocations wait for each other. Only
  // the row of subgroup_barrier sets it.
  shader_scope execution_scope = SCOPE_NONE;
} barriers[] = {
    {ir_intrinsic_memory_barrier, SCOPE_DEVICE, all_memory},
    {ir_intrinsic_group_memory_barrier, SCOPE_WORKGROUP, all_memory},
    {ir_intrinsic_memory_barrier_atomic_counter, SCOPE_DEVICE, nir_var_mem_ssbo},
    {ir_intrinsic_memory_barrier_buffer, SCOPE_DEVICE, buffer_memory},
    {ir_intrinsic_memory_barrier_image, SCOPE_DEVICE, nir_var_image},
    {ir_intrinsic_memory_barrier_shared, SCOPE_DEVICE, nir_var_mem_shared},
    {ir_intrinsic_subgroup_barrier, SCOPE_SUBGROUP, all_memory, SCOPE_SUBGROUP},
    {ir_intrinsic_subgroup_memory_barrier, SCOPE_SUBGROUP, all_memory},
    {ir_intrinsic_subgroup_memory_barrier_buffer, SCOPE_SUBGROUP, buffer_memory},
    {ir_intrinsic_subgroup_memory_barrier_shared, SCOPE_SUBGROUP, nir_var_mem_shared},
    {ir_intrinsic_subgroup_memory_barrier_image, SCOPE_SUBGROUP, nir_var_image},
};

// Those whose sources are just the arguments.
constexpr struct plain_intrinsic {
  // The macros below spell both names of a row: COUNTER(increment, inc) pairs
  // ir_intrinsic_atomic_counter_increment with nir_intrinsic_atomic_counter_inc_deref.
  ir_intrinsic_id id;
  nir_intrinsic_op op;
} plain_intrinsics[] = {
#define RENAMED(id, op) {ir_intrinsic_##id, nir_intrinsic_##op},
#define SAME(id) RENAMED(id, id)
#define COUNTER(id, op) RENAMED(atomic_counter_##id, atomic_counter_##op##_deref)
    // clang-format off
    COUNTER(read, read) COUNTER(increment, inc) COUNTER(predecrement, pre_dec) COUNTER(add, add) COUNTER(and, and)
    COUNTER(or, or) COUNTER(xor, xor) COUNTER(min, min) COUNTER(max, max) COUNTER(exchange, exchange)
    COUNTER(comp_swap, comp_swap)
    SAME(shader_clock) SAME(begin_invocation_interlock) SAME(end_invocation_interlock)
    SAME(vote_all) SAME(vote_any) RENAMED(vote_eq, vote_ieq)
    SAME(ballot) SAME(inverse_ballot) RENAMED(ballot_bit_extract, ballot_bitfield_extract)
    RENAMED(ballot_bit_count, ballot_bit_count_reduce) RENAMED(ballot_inclusive_bit_count, ballot_bit_count_inclusive)
    RENAMED(ballot_exclusive_bit_count, ballot_bit_count_exclusive) SAME(ballot_find_lsb) SAME(ballot_find_msb)
    SAME(read_invocation) SAME(read_first_invocation) RENAMED(helper_invocation, is_helper_invocation)
    SAME(is_sparse_texels_resident) SAME(elect) SAME(shuffle) SAME(shuffle_xor) SAME(shuffle_up) SAME(shuffle_down)
    SAME(quad_broadcast) SAME(quad_swap_horizontal) SAME(quad_swap_vertical) SAME(quad_swap_diagonal)
// clang-format on
#undef COUNTER
#undef SAME
#undef RENAMED
};

// Memory and image atomics share the mapping, as ATOMIC expands to one case label for each. `type`
// is the type the built-in returns, which decides between the float, signed and unsigned forms.
nir_atomic_op atomic_operation(ir_intrinsic_id id, const glsl_type* type) {
#define ATOMIC(name)                      \
  case ir_intrinsic_memory_atomic_##name: \
  case ir_intrinsic_image_atomic_##name
  // clang-format off
  switch (id) {
    ATOMIC(add): return type->is_any_float() ? nir_atomic_op_fadd : nir_atomic_op_iadd;
    ATOMIC(and): return nir_atomic_op_iand;
    ATOMIC(or): return nir_atomic_op_ior;
    ATOMIC(xor): return nir_atomic_op_ixor;
    ATOMIC(min): return by_type(type, nir_atomic_op_fmin, nir_atomic_op_imin, nir_atomic_op_umin);
    ATOMIC(max): return by_type(type, nir_atomic_op_fmax, nir_atomic_op_imax, nir_atomic_op_umax);
    ATOMIC(comp_swap): return type->is_any_float() ? nir_atomic_op_fcmpxchg : nir_atomic_op_cmpxchg;
    case ir_intrinsic_image_atomic_inc_wrap: return nir_atomic_op_inc_wrap;
    case ir_intrinsic_image_atomic_dec_wrap: return nir_atomic_op_dec_wrap;
    // Covers the exchanges, and also image loads, stores and queries, since
    // translate_image_access() asks for an operation whatever the access is.
    default: return nir_atomic_op_xchg;
  }
    // clang-format on
#undef ATOMIC
}

nir_intrinsic_op image_operation(ir_intrinsic_id id) {
  switch (id) {
    case ir_intrinsic_image_load: return nir_intrinsic_image_deref_load;
    case ir_intrinsic_image_sparse_load: return nir_intrinsic_image_deref_sparse_load;
    case ir_intrinsic_image_store: return nir_intrinsic_image_deref_store;
    case ir_intrinsic_image_size: return nir_intrinsic_image_deref_size;
    case ir_intrinsic_image_samples: return nir_intrinsic_image_deref_samples;
    // Compare-and-swap has an opcode of its own because it takes two data values. The other
    // atomics share the default opcode and differ in the atomic_op argument.
    case ir_intrinsic_image_atomic_comp_swap: return nir_intrinsic_image_deref_atomic_swap;
    default: return nir_intrinsic_image_deref_atomic;
  }
}

// The component count and bit size for an intrinsic's result. A vec3 gives 3 components of 32
// bits, a sparse load of a vec4 gives 5, and void leaves both at their defaults.
nir_intrinsic_args result_shape(const glsl_type* type) {
  // The structure of a sparse load: the texel, and one more component for the residency code.
  if (type->is_struct())
    return {.components = glsl_struct_field_type_by_name(type, "texel")->vector_elements + 1u, .bit_size = 32};
  if (type->is_void()) return {};
  return {.components = type->vector_elements, .bit_size = nir_value_bit_size(type)};
}

}  // namespace

// Passes one pointer for the result, if there is one, and then one for each parameter in order;
// the callee must declare its parameters in the same way. Arguments are copied into temporaries
// before the call, and results are copied out of them after it.
void nir_translator::translate_function_call(const ir_call& call) {
  std::vector<nir_def*> pointers;
  std::vector<std::pair<ir_rvalue*, nir_deref_instr*>> copies_back;
  nir_deref_instr* result = call.return_deref ? new_local(call.return_deref->type, "return_tmp") : nullptr;
  if (result) pointers.push_back(&result->def);

  auto parameter = call.callee->parameters.begin();
  for (ir_rvalue& argument : call.actual_parameters) {
    // Formal and actual parameters are walked in step, so the call must have as many arguments as
    // the callee has parameters.
    const ir_variable& formal = *parameter++;
    const bool is_written = formal.is_written_parameter();
    // Samplers, images and other opaque handles have no value that could be stored in a temporary,
    // so the callee gets the deref of the argument itself.
    if (!is_written && glsl_type_contains_opaque_handle(formal.type)) {
      pointers.push_back(&translate_deref(argument)->def);
      continue;
    }
    nir_deref_instr* copy = new_local(formal.type, "param");
    copy->var->data.precision = formal.precision;
    // An `out` parameter starts with no value from the caller; `in` and `inout` ones are filled
    // here.
    if (formal.mode != ir_var_function_out) assign(copy, argument);
    if (is_written) copies_back.emplace_back(&argument, copy);
    pointers.push_back(&copy->def);
  }
  b.call(functions_.search_data(call.callee), {pointers.data(), pointers.size()});
  // Added last, so the return value is stored after the written parameters.
  if (result) copies_back.emplace_back(call.return_deref, result);
  // The stores run in parameter order. When one variable is passed to two `out` parameters, the
  // later one decides its final value.
  for (const auto& [target, copy] : copies_back) assign(translate_deref(*target), copy);
}

// Handles atomics on buffer and shared memory. The first argument names the memory and must stay
// an address, so it is turned into a deref instead of being loaded.
nir_intrinsic_instr* nir_translator::translate_memory_atomic(const ir_call& call) {
  auto argument = call.actual_parameters.begin();
  ir_rvalue* target = &*argument++;
  std::optional<unsigned> component;
  // Swizzles are peeled from the outside in, carrying along which component is meant. For v.yzw.y
  // the outer mask gives 1 and the inner mask maps 1 to component 2, the z of v.
  for (; const auto* swizzle = target->as<ir_swizzle>(); target = swizzle->val)
    component = swizzle->mask.components[component.value_or(0)];
  nir_deref_instr* deref = translate_deref(*target);
  // A scalar can carry a swizzle as well, but it has no elements to index, so its deref is used
  // whole.
  if (component && glsl_type_is_true_vector(deref->type)) deref = b.deref_array(deref, *component);

  const ir_intrinsic_id id = call.callee->intrinsic_id;
  const nir_intrinsic_args args{.access = deref_access_flags(deref),
                                .atomic_op = atomic_operation(id, call.callee->return_type)};
  // For a compare-and-swap this is the value to compare with; the new value is the argument after
  // it. Translating it in a statement of its own fixes the order in which the two are emitted.
  nir_def* data = translate_value(&*argument++);
  if (id != ir_intrinsic_memory_atomic_comp_swap) return b.intrinsic(nir_intrinsic_deref_atomic, {deref, data}, args);
  return b.intrinsic(nir_intrinsic_deref_atomic_swap, {deref, data, translate_value(&*argument)}, args);
}

// Gathers the sources by position: the image, the coordinate, the sample index, the data values,
// and last a level of detail where the opcode has room for one more source.
nir_intrinsic_instr* nir_translator::translate_image_access(const ir_call& call) {
  constexpr unsigned coordinate_size = 4;
  const ir_intrinsic_id id = call.callee->intrinsic_id;
  const nir_intrinsic_op op = image_operation(id);
  auto argument = call.actual_parameters.begin();
  nir_deref_instr* image = translate_deref(*argument++);

  nir_intrinsic_args args = result_shape(call.callee->return_type);
  args.access = deref_access_flags(image);
  // Set for loads, stores and queries too, where the value is merely the default of
  // atomic_operation().
  args.atomic_op = atomic_operation(id, call.callee->return_type);
  args.image_dim = image->type->sampler_dim;
  args.image_array = image->type->sampler_array;
  args.dest_type = args.src_type = nir_alu_type_for_glsl_base_type(image->type->sampled_type);

  std::vector<nir_operand> sources{image};
  // Size and sample-count queries have the image as their sole argument, so they get neither a
  // coordinate nor a sample index.
  if (argument != call.actual_parameters.end()) {
    // The opcode takes four coordinate components whatever the image's dimension, so shorter
    // coordinates are padded.
    sources.push_back(b.pad(translate_value(&*argument++), coordinate_size));
    // The sample index keeps its place even for images that are not multisampled. With an
    // undefined value there, the data values that follow stay in the right position.
    sources.push_back(args.image_dim == GLSL_SAMPLER_DIM_MS ? translate_value(&*argument++) : b.undef(1, 32));
  }
  while (argument != call.actual_parameters.end()) sources.push_back(translate_value(&*argument++));
  // What is left is the level of detail.
  if (sources.size() < nir_intrinsic_infos[op].num_srcs) sources.push_back(0);
  return b.intrinsic(op, {sources.data(), sources.size()}, args);
}

// Splits the id into a family and an operation by arithmetic instead of a table of ids. This
// relies on the ids running family by family, with the operations in the same order in each.
nir_intrinsic_instr* nir_translator::translate_scan(const ir_call& call) {
  // The last family is the clustered one: it uses the reduce opcode again and differs by its
  // cluster size.
  static constexpr nir_intrinsic_op families[] = {nir_intrinsic_reduce, nir_intrinsic_inclusive_scan,
                                                  nir_intrinsic_exclusive_scan, nir_intrinsic_reduce};
  const glsl_type* type = call.callee->return_type;
  const nir_op operations[] = {type->is_any_float() ? nir_op_fadd : nir_op_iadd,
                               type->is_any_float() ? nir_op_fmul : nir_op_imul,
                               by_type(type, nir_op_fmin, nir_op_imin, nir_op_umin),
                               by_type(type, nir_op_fmax, nir_op_imax, nir_op_umax),
                               nir_op_iand,
                               nir_op_ior,
                               nir_op_ixor};
  // There are seven operations to a family. An index of 7 gives 7 / 7 = 1 and 7 % 7 = 0, an
  // inclusive scan with addition; an index of 23 gives 3 and 2, a clustered minimum.
  const unsigned index = call.callee->intrinsic_id - ir_intrinsic_reduce_add;
  nir_intrinsic_args args = result_shape(type);
  args.reduction_op = operations[index % std::size(operations)];
  // A second argument is the cluster size. It becomes a constant index of the instruction instead
  // of a source, so it has to be a constant expression.
  if (!call.actual_parameters.is_singular())
    args.cluster_size = required_constant(*call.actual_parameters.last()).value.u[0];
  return b.intrinsic(families[index / std::size(operations)], {translate_value(call.actual_parameters.first())}, args);
}

// Handles what translate_call() did not send elsewhere. Barriers are looked up first because they
// are built from scopes and modes, without sources or a result.
nir_intrinsic_instr* nir_translator::translate_plain_intrinsic(const ir_call& call) {
  const ir_intrinsic_id id = call.callee->intrinsic_id;
  if (const auto* barrier = std::ranges::find(barriers, id, &barrier_intrinsic::id); barrier != std::end(barriers))
    return b.barrier({.execution_scope = barrier->execution_scope,
                      .memory_modes = barrier->modes,
                      .memory_scope = barrier->memory_scope,
                      .memory_semantics = NIR_MEMORY_ACQ_REL});

  const plain_intrinsic* row = std::ranges::find(plain_intrinsics, id, &plain_intrinsic::id);
  assert(row != std::end(plain_intrinsics) && "every intrinsic that the library declares has a row");
  nir_intrinsic_op op = row->op;
  // The table holds the integer comparison. Floats need their own, since 0.0 and -0.0 are equal
  // but have different bits, and a NaN does not equal itself.
  if (id == ir_intrinsic_vote_eq && call.actual_parameters.first()->type->is_any_float()) op = nir_intrinsic_vote_feq;
  std::vector<nir_operand> sources;
  // Atomic counters are opaque, so they are passed by deref; other arguments are passed by value.
  for (ir_rvalue& argument : call.actual_parameters)
    sources.push_back(argument.type->is_atomic_uint() ? &translate_deref(argument)->def : translate_value(&argument));

  nir_intrinsic_args args = result_shape(call.callee->return_type);
  // Where the result has a fixed size, the count of components is that of a source.
  if (nir_intrinsic_infos[op].dest_components) args.components = 0;
  // Set alike for every row that gets here, whether or not the intrinsic uses a memory scope.
  args.memory_scope = SCOPE_SUBGROUP;
  return b.intrinsic(op, {sources.data(), sources.size()}, args);
}

// Sorts calls by ranges of ids, so the enumeration must keep each group together. The first range
// has no lower bound and holds because functions without an intrinsic id have returned already; a
// new id placed inside a range is sent to that range's method.
void nir_translator::translate_call(const ir_call& call) {
  const ir_intrinsic_id id = call.callee->intrinsic_id;
  if (id == ir_intrinsic_none) return translate_function_call(call);
  nir_intrinsic_instr* intrinsic;
  if (id <= ir_intrinsic_memory_atomic_comp_swap)
    intrinsic = translate_memory_atomic(call);
  else if (id >= ir_intrinsic_image_load && id <= ir_intrinsic_image_sparse_load)
    intrinsic = translate_image_access(call);
  else if (id >= ir_intrinsic_reduce_add && id <= ir_intrinsic_clustered_xor)
    intrinsic = translate_scan(call);
  else
    intrinsic = translate_plain_intrinsic(call);
  // Calls without a return deref, such as those of void built-ins, leave nothing to store.
  if (call.return_deref) store_result(translate_deref(*call.return_deref), &intrinsic->def);
}

}  // namespace brelind
