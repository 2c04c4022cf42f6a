/*
 * Generates the function that runs one workgroup of a compute, task or mesh shader, with the
 * invocations of a subgroup as the lanes of its vectors. define_entry chooses between a loop that
 * finishes each subgroup before the next and, where a barrier makes them wait for one another, a
 * coroutine for each. Both use emit_subgroup, which derives the lane mask and local ids from the
 * subgroup's index, fills in the launch's values from the context and has the shader translated.
 * Mesh outputs and task launches reach memory through the entry's `io` pointer.
 */
#include "drivers/lanepipe/codegen/compute_function.h"

#include "compiler/nir/core/shader.h"
#include "drivers/lanepipe/codegen/mesh_layout.h"
#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/core/coroutine.h"
#include "pipe/brelvm/format/gather.h"
#include "pipe/brelvm/sample/generators.h"
#include "pipe/brelvm/shader/exec_mask.h"
#include "pipe/brelvm/shader/translate.h"

namespace brelind {
namespace {

// The coroutine's own parameters come straight after these, so their positions are counted from
// here.
constexpr unsigned entry_parameters = 8;
using workgroup_arguments = std::array<jit_value, entry_parameters>;

// The value of the first lane of `mask`.
jit_value first_of(const jit_value& value, const jit_value& mask) {
  // A single lane stands for all of them. For a longer value the mask needs a lane that is set,
  // which the callers ensure by testing `any` first.
  return value.length() == 1 ? value : value.lane(brelvm_first_lane(mask));
}

// Outputs go straight to the workgroup's block, where every subgroup sees them. An index beyond the maxima that the
// shader declares writes nothing and reads zero.
class mesh_outputs final : public brelvm_mesh_iface {
 public:
  mesh_outputs(const lp_mesh_layout& layout, const jit_value& block) : layout_(layout), block_(block) {}

  jit_value fetch_output(const brelvm_io_address& at) override {
    const auto [offset, inside] = place(at);
    // Lanes outside read at offset 0, which is inside the block, so the gather touches only valid
    // memory. What they read there is then replaced by zero.
    const jit_value offsets = brelvm_vec_select(inside, offset, 0).as_int();
    return brelvm_vec_select(inside, brelvm_gather(jit_f32, block_, offsets.broadcast(inside.length())), 0.0f);
  }

  void store_output(const brelvm_io_address& at, const jit_value& vector, const jit_value& mask) override {
    const auto [offset, inside] = place(at);
    const jit_value offsets = brelvm_vec_select(inside, offset, 0).broadcast(vector.length());
    // Moving the offset to 0 is not enough for a store: unless these lanes also left the mask,
    // they would overwrite the counts at the start of the block.
    brelvm_masked_scatter(vector, block_ + offsets, mask & inside.broadcast(vector.length()));
  }

  void set_counts(const jit_value& vertices, const jit_value& primitives, const jit_value& mask) override {
    // With no lane running, the counts stay as they are. The vertex count takes the first word of
    // the block and the primitive count the second.
    const jit_if any(mask.any());
    block_.store(first_of(vertices, mask).to(jit_u32));
    (block_ + sizeof(uint32_t)).store(first_of(primitives, mask).to(jit_u32));
  }

 private:
  struct placed {
    jit_value offset, inside;
  };

  placed place(const brelvm_io_address& at) const {
    // An output addressed without an index belongs to element 0.
    const jit_value index = at.vertex.exists() ? at.vertex : at.slot.like(0);
    const jit_value is_primitive = at.slot >= layout_.vertex_outputs;
    // Vertices follow the counts, and each begins with a header that its output slots come after.
    const jit_value vertex = index * layout_.vertex_size() +
                             (lp_mesh_layout::counts_bytes + sizeof(draw_vertex_header)) + at.slot * sizeof(draw_vec4);
    // Slots are numbered with the vertex outputs first: with four of those, slot 5 is the second
    // vector of a primitive. Both offsets are computed for every lane, and this one means nothing
    // where the slot is a vertex output; the select below drops it there.
    const jit_value primitive = index * uint32_t(layout_.primitive_stride()) + uint32_t(layout_.primitives_offset()) +
                                (at.slot - layout_.vertex_outputs) * sizeof(draw_vec4);
    const jit_value offset = brelvm_vec_select(is_primitive, primitive, vertex) + at.channel * sizeof(float);
    // Only the index is checked, against the maximum for its kind of output. Slot and channel are
    // taken as given.
    const jit_value inside =
        index < brelvm_vec_select(is_primitive, index.like(layout_.max_primitives), index.like(layout_.max_vertices));
    return {offset, inside};
  }

  // Borrowed from the generator, whose layout has to outlive this object.
  const lp_mesh_layout& layout_;
  const jit_value block_;
};

// The last launch of a workgroup holds: the lowering of task shaders leaves one on every path.
class task_launch final : public brelvm_task_iface {
 public:
  explicit task_launch(const jit_value& counts) : counts_(counts) {}

  void launch(const std::array<jit_value, 3>& groups, const jit_value& mask) override {
    // Without a running lane the counts of an earlier launch must survive. Otherwise all three
    // words are overwritten, x first.
    const jit_if any(mask.any());
    for (unsigned axis = 0; axis < groups.size(); ++axis)
      (counts_ + axis * sizeof(uint32_t)).store(first_of(groups[axis], mask).to(jit_u32));
  }

 private:
  const jit_value counts_;
};

// Built from its first three members; the rest are initialised from `shader` in the order they are
// declared, so `declared` must stay ahead of `fixed_invocations`.
struct compute_generator {
  jit_module_state& state;
  const nir_shader& shader;
  const lp_resource_keys& keys;
  const unsigned length = lp_stage_lanes(shader.info.stage);
  const std::array<uint16_t, 3> declared = shader.info.workgroup_size;
  const std::optional<lp_mesh_layout> mesh_layout =
      shader.info.stage == VORL_SHADER_MESH ? lp_mesh_layout::of(shader) : std::nullopt;
  // 0 if the launch decides.
  const unsigned fixed_invocations = shader.info.workgroup_size_variable ? 0 : declared[0] * declared[1] * declared[2];
  const uint64_t scratch_bytes = lp_scratch_bytes(shader);  // for each subgroup

  std::array<jit_value, 3> block_size(const jit_ptr<lp_cs_jit_context>& context) const {
    const auto along = [&](unsigned axis) {
      // A declared size yields constants, which lets define_entry recognise a workgroup of a
      // single subgroup while generating code.
      return fixed_invocations ? state.u32(declared[axis]) : context.at(&lp_cs_jit_context::block_size)[axis].get();
    };
    return {along(0), along(1), along(2)};
  }

  jit_value invocations(const jit_ptr<lp_cs_jit_context>& context) const {
    const auto [x, y, z] = block_size(context);
    // define_entry sizes its coroutine group by the same maximum, so a larger size from the launch
    // must not raise the count of subgroups beyond it.
    return brelvm_vec_min(x * y * z, LP_MAX_WORKGROUP_INVOCATIONS);
  }

  jit_value subgroups(const jit_ptr<lp_cs_jit_context>& context) const {
    // Rounds up, so that a last, partly filled subgroup is run too: 10 invocations in lanes of 8
    // give (10 + 7) / 8 = 2.
    return (invocations(context) + (length - 1)) / length;
  }

  std::array<jit_value, 3> local_ids(const jit_value& first, const std::array<jit_value, 3>& size) const {
    const jit_value lanes = state.lane_indices(jit_u32.lanes(length)), i = first + lanes;
    const auto [width, height, depth] = size;
    // Each four consecutive invocations form a 2x2 square, which relies on even widths and
    // heights. With a width of 4, invocations 4 to 7 get (2, 0), (3, 0), (2, 1) and (3, 1), and
    // invocation 8 starts the next pair of rows at (0, 2).
    if (shader.info.derivative_group == DERIVATIVE_GROUP_QUADS)
      return {((i & ~3) / 2 + i % 2) % width, ((i / width & ~1) + i / 2 % 2) % height, i / width / height};
    // Where no subgroup spans two rows, y and z are scalars.
    if (fixed_invocations && declared[0] % length == 0)
      return {first % width + lanes, first / width % height, first / width / height};
    // Here a subgroup may run over the end of a row, so each lane divides for itself: with a width
    // of 3, invocation 7 is at x = 1, y = 2.
    return {i % width, i / width % height, i / width / height};
  }

  void emit_subgroup(const workgroup_arguments& arguments, const jit_value& index, brelvm_coroutine* coroutine) const {
    const auto& [context_address, resources, x, y, z, shared, io, payload] = arguments;
    const jit_ptr<lp_cs_jit_context> context(context_address);
    const jit_value first = index * length, lanes = state.lane_indices(jit_u32.lanes(length));
    const bool all_full = fixed_invocations && fixed_invocations % length == 0;
    // Turns off the lanes past the end of the workgroup: of 10 invocations, the second subgroup of
    // 8 lanes runs only 8 and 9. The comparison is left out where the declared size fills every
    // subgroup.
    brelvm_mask_state mask(all_full ? lanes.like(-1) : first + lanes < invocations(context));

    const auto grid = context.at(&lp_cs_jit_context::grid_size);
    const brelvm_soa_sampler sampler(keys.units);
    const brelvm_soa_image image(keys.images);
    std::optional<mesh_outputs> mesh;
    std::optional<task_launch> task;
    // The parameters below only point to these interfaces, the sampler, the image and the mask, so
    // all of them must live until the shader has been translated.
    if (shader.info.stage == VORL_SHADER_MESH) mesh.emplace(*mesh_layout, io);
    if (shader.info.stage == VORL_SHADER_TASK) task.emplace(io);
    const bool has_payload = shader.info.stage != VORL_SHADER_COMPUTE;
    const jit_value shared_size = context.get(&lp_cs_jit_context::shared_size);
    brelvm_shader_params params{
        .mask = &mask,
        .resources = jit_resources_ptr(resources),
        .system_values = {.thread_id = local_ids(first, block_size(context)),
                          .draw_id = context.get(&lp_cs_jit_context::draw_id),
                          .block_id = {x, y, z},
                          .grid_size = {grid[0].get(), grid[1].get(), grid[2].get()},
                          .block_size = block_size(context),
                          .work_dim = context.get(&lp_cs_jit_context::work_dim),
                          .subgroup_id = index,
                          .num_subgroups = subgroups(context)},
        .sampler = &sampler,
        .image = &image,
        .mesh_iface = mesh ? &*mesh : nullptr,
        .task_iface = task ? &*task : nullptr,
        .shared_ptr = shared,
        .shared_size = shared_size,
        .payload_ptr = has_payload ? payload : jit_value(),
        .payload_size = has_payload ? context.get(&lp_cs_jit_context::payload_size) : jit_value(),
        .kernel_args_ptr = context.get(&lp_cs_jit_context::kernel_args),
        .coroutine = coroutine};
    if ((params.scratch_bytes = scratch_bytes)) {
      // The areas follow the shared memory, one for each subgroup that may be under way at once.
      const jit_value start = shared + lp_cs_scratch_offset(shared_size.to_width(64));
      // Suspended subgroups still need their scratch memory, so each has its own area. In the loop
      // one subgroup ends before the next begins, and all can share the first area. The index is
      // widened before the multiplication so that large areas do not overflow 32 bits.
      params.scratch_ptr = coroutine ? start + index.to_width(64) * scratch_bytes : start;
    }
    brelvm_shader_outputs outputs;
    nir_to_llvm_soa(state, shader, params, outputs);
    mask.end();
  }

  // Takes the entry's parameters, then the frames, the subgroup's index and the number of subgroups.
  jit_value define_coroutine() const {
    jit_signature signature = {{jit_pointer}, jit_signature_of<lp_cs_jit_function>().parameters};
    // With eight entry parameters, the frames are parameter 8, the index 9 and the count 10.
    // define_entry must pass them in this order.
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
    // A lone subgroup has no other to wait for, and without a workgroup barrier none needs to stop
    // midway, so both cases avoid the cost of coroutines. `is_one` can hold only for a count known
    // while generating.
    if (count.is_one() || !lp_cs_subgroups_interleave(shader)) {
      for (const jit_value& index : jit_range(0, count)) emit_subgroup(arguments, index, nullptr);
      return;
    }
    const jit_value coroutine = define_coroutine();
    // Has room for the largest workgroup, as the count may be known only at launch.
    brelvm_coroutine_group group(count, LP_MAX_WORKGROUP_INVOCATIONS / length);
    std::vector<jit_value> passed(arguments.begin(), arguments.end());
    passed.insert(passed.end(), {group.frames(), group.index(), count});
    group.started(brelvm_call(coroutine, {jit_pointer}, passed)[0]);
  }
};

}  // namespace

bool lp_cs_subgroups_interleave(const nir_shader& shader) {
  // Looks through every function of the shader. Barriers that only order memory, or that
  // synchronise no more than a subgroup, have a narrower execution scope and do not count.
  for (const nir_function_impl& impl : shader.impls())
    for (const nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>())
      if (instr.intrinsic == nir_intrinsic_barrier && instr.execution_scope() >= SCOPE_WORKGROUP) return true;
  return false;
}

void lp_generate_compute(jit_module_state& state, const nir_shader& shader, const lp_resource_keys& keys) {
  // Set before any function is generated, as the stage may use more lanes than a native vector
  // holds.
  state.wide_vectors = lp_stage_lanes(shader.info.stage) > brelvm_native_lanes();
  compute_generator{state, shader, keys}.define_entry();
}

}  // namespace brelind
