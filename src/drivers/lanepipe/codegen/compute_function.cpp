#include "drivers/lanepipe/codegen/compute_function.h"

#include "compiler/nir/core/shader.h"
#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/core/coroutine.h"
#include "pipe/brelvm/sample/generators.h"
#include "pipe/brelvm/shader/translate.h"

namespace brelind {
namespace {

constexpr unsigned entry_parameters = 6;
using workgroup_arguments = std::array<jit_value, entry_parameters>;

bool has_workgroup_barrier(const nir_shader& shader) {
  for (const nir_function_impl& impl : shader.impls())
    for (const nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>())
      if (instr.intrinsic == nir_intrinsic_barrier && instr.execution_scope() >= SCOPE_WORKGROUP) return true;
  return false;
}

struct compute_generator {
  jit_module_state& state;
  const nir_shader& shader;
  const lp_resource_keys& keys;
  const unsigned length = brelvm_native_lanes();
  const std::array<uint16_t, 3> declared = shader.info.workgroup_size;
  // 0 if the launch decides.
  const unsigned fixed_invocations = shader.info.workgroup_size_variable ? 0 : declared[0] * declared[1] * declared[2];

  std::array<jit_value, 3> block_size(const jit_ptr<lp_cs_jit_context>& context) const {
    const auto along = [&](unsigned axis) {
      return fixed_invocations ? state.u32(declared[axis]) : context.at(&lp_cs_jit_context::block_size)[axis].get();
    };
    return {along(0), along(1), along(2)};
  }

  jit_value invocations(const jit_ptr<lp_cs_jit_context>& context) const {
    const auto [x, y, z] = block_size(context);
    return brelvm_vec_min(x * y * z, LP_MAX_WORKGROUP_INVOCATIONS);
  }

  jit_value subgroups(const jit_ptr<lp_cs_jit_context>& context) const {
    return (invocations(context) + (length - 1)) / length;
  }

  std::array<jit_value, 3> local_ids(const jit_value& first, const std::array<jit_value, 3>& size) const {
    const jit_value lanes = state.lane_indices(jit_u32.lanes(length)), i = first + lanes;
    const auto [width, height, depth] = size;
    if (shader.info.derivative_group == DERIVATIVE_GROUP_QUADS)
      return {((i & ~3) / 2 + i % 2) % width, ((i / width & ~1) + i / 2 % 2) % height, i / width / height};
    // Where no subgroup spans two rows, y and z are scalars.
    if (fixed_invocations && declared[0] % length == 0)
      return {first % width + lanes, first / width % height, first / width / height};
    return {i % width, i / width % height, i / width / height};
  }

  void emit_subgroup(const workgroup_arguments& arguments, const jit_value& index, brelvm_coroutine* coroutine) const {
    const auto& [context_address, resources, x, y, z, shared] = arguments;
    const jit_ptr<lp_cs_jit_context> context(context_address);
    const jit_value first = index * length, lanes = state.lane_indices(jit_u32.lanes(length));
    const bool all_full = fixed_invocations && fixed_invocations % length == 0;
    brelvm_mask_state mask(all_full ? lanes.like(-1) : first + lanes < invocations(context));

    const auto grid = context.at(&lp_cs_jit_context::grid_size);
    const brelvm_soa_sampler sampler(keys.units);
    const brelvm_soa_image image(keys.images);
    const brelvm_shader_params params{.mask = &mask,
                                      .resources = jit_resources_ptr(resources),
                                      .system_values = {.thread_id = local_ids(first, block_size(context)),
                                                        .block_id = {x, y, z},
                                                        .grid_size = {grid[0].get(), grid[1].get(), grid[2].get()},
                                                        .block_size = block_size(context),
                                                        .work_dim = context.get(&lp_cs_jit_context::work_dim),
                                                        .subgroup_id = index,
                                                        .num_subgroups = subgroups(context)},
                                      .sampler = &sampler,
                                      .image = &image,
                                      .shared_ptr = shared,
                                      .shared_size = context.get(&lp_cs_jit_context::shared_size),
                                      .kernel_args_ptr = context.get(&lp_cs_jit_context::kernel_args),
                                      .coroutine = coroutine};
    brelvm_shader_outputs outputs;
    nir_to_llvm_soa(state, shader, params, outputs);
    mask.end();
  }

  // Takes the entry's parameters, then the frames, the subgroup's index and the number of subgroups.
  jit_value define_coroutine() const {
    jit_signature signature = {{jit_pointer}, jit_signature_of<lp_cs_jit_function>().parameters};
    signature.parameters.insert(signature.parameters.end(), {jit_pointer, jit_u32, jit_u32});
    jit_function function(state, "cs_co_variant", signature, jit_linkage::internal);
    const jit_value index = function.parameter(entry_parameters + 1);
    brelvm_coroutine coroutine(function, function.parameter(entry_parameters), index,
                               function.parameter(entry_parameters + 2));
    emit_subgroup(function.parameters<entry_parameters>(), index, &coroutine);
    return function.address();
  }

  void define_entry() const {
    jit_function function(state, LP_CS_ENTRY, jit_signature_of<lp_cs_jit_function>());
    const workgroup_arguments arguments = function.parameters<entry_parameters>();
    const jit_value count = subgroups(jit_ptr<lp_cs_jit_context>(arguments[0]));
    if (count.is_one() || !has_workgroup_barrier(shader)) {
      for (const jit_value& index : jit_range(0, count)) emit_subgroup(arguments, index, nullptr);
      return;
    }
    const jit_value coroutine = define_coroutine();
    brelvm_coroutine_group group(count, LP_MAX_WORKGROUP_INVOCATIONS / length);
    std::vector<jit_value> passed(arguments.begin(), arguments.end());
    passed.insert(passed.end(), {group.frames(), group.index(), count});
    group.started(brelvm_call(coroutine, {jit_pointer}, passed)[0]);
  }
};

}  // namespace

void lp_generate_compute(jit_module_state& state, const nir_shader& shader, const lp_resource_keys& keys) {
  compute_generator{state, shader, keys}.define_entry();
}

}  // namespace brelind
