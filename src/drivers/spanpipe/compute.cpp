// Compute launches. A work group runs on one interpreter for every four of its invocations, taking turns at barriers.

#include <algorithm>
#include <deque>

#include "drivers/spanpipe/context.h"
#include "drivers/spanpipe/resource.h"

namespace brelind {
namespace {

using extent = std::array<uint32_t, 3>;

// An indirect grid whose three words do not fit in the buffer becomes 0 by 0 by 0, so the launch
// runs no groups.
extent grid_of(const pipe_grid_info& info) {
  if (!info.indirect) return std::to_array(info.grid);
  const std::span<const std::byte> bytes =
      spanpipe_buffer_range(info.indirect.get(), info.indirect_offset, sizeof(extent));
  return bytes.size() == sizeof(extent) ? load_unaligned<extent>(bytes.data()) : extent{};
}

// Puts x, y and z in the first three channels, each the same in all lanes. A value for which the
// machine has no vector is skipped.
void set_system_value(tgsi_interpreter_state& machine, tgsi_semantic semantic, const extent& value) {
  if (quad_vector* vector = machine.system_value(semantic))
    std::ranges::transform(value, vector->begin(), [](uint32_t word) { return quad_channel::broadcast(word); });
}

// x moves fastest. A size of 6 by 2 by 1 with a step of 4 visits x = 0 and 4 in row 0, then the
// same in row 1; a size of 0 on any axis visits nothing.
template <class Visit>
void for_each_position(const extent& size, uint32_t x_step, Visit visit) {
  for (uint32_t z = 0; z < size[2]; ++z)
    for (uint32_t y = 0; y < size[1]; ++y)
      for (uint32_t x = 0; x < size[0]; x += x_step) visit(extent{x, y, z});
}

void run_work_group(std::deque<tgsi_interpreter_state>& machines) {
  const auto is_finished = [](const tgsi_interpreter_state& machine) { return machine.pc == TGSI_EXEC_FINISHED; };
  // Starts from the beginning, since the machines are reused and the previous group left them
  // finished.
  for (tgsi_interpreter_state& machine : machines) tgsi_exec_run(&machine);
  // Each round resumes the unfinished machines where they stopped. All of them reach a barrier, or
  // the end, before any goes past it.
  while (!std::ranges::all_of(machines, is_finished))
    for (tgsi_interpreter_state& machine : machines)
      if (!is_finished(machine)) tgsi_exec_run(&machine, machine.pc);
}

}  // namespace

void spanpipe_launch_grid(pipe_context* pipe, const pipe_grid_info& info) {
  spanpipe_context& context = spanpipe_context_of(pipe);
  spanpipe_stage& stage = context.stages[VORL_SHADER_COMPUTE];
  if (!stage.shader) return;
  // The shader may read what was drawn before, so pixels held in the tile caches must reach memory
  // first.
  context.flush_rendering();
  stage.samplers.revalidate();

  const extent grid = grid_of(info), block = std::to_array(info.block);
  // The shader's own size plus what this launch adds. Groups run one after another, so one
  // allocation serves them all.
  std::vector<std::byte> shared_memory(stage.shader->shared_memory_size + info.variable_shared_mem);
  // A deque grows without moving the machines that are already set up.
  std::deque<tgsi_interpreter_state> machines;
  for_each_position(block, TGSI_QUAD_SIZE, [&](const extent& first) {
    tgsi_interpreter_state& machine = machines.emplace_back(VORL_SHADER_COMPUTE);
    tgsi_exec_bind(&machine, stage.shader->tokens.data(), &stage.samplers, &stage.images, &stage.buffers);
    machine.shared_memory = shared_memory;
    machine.constant_buffers = stage.constants;
    // Turns off lanes beyond the block's edge: with a block 6 wide, the machine at x = 4 has
    // min(4, 2) = 2 live lanes and a mask of 3.
    machine.live_lane_mask = (1u << std::min(TGSI_QUAD_SIZE, block[0] - first[0])) - 1;
    set_system_value(machine, TGSI_SEMANTIC_GRID_SIZE, grid);
    set_system_value(machine, TGSI_SEMANTIC_BLOCK_SIZE, block);
    set_system_value(machine, TGSI_SEMANTIC_THREAD_ID, first);
    // The broadcast gave all lanes the x of the first invocation; adding the lane number makes 4,
    // 4, 4, 4 into 4, 5, 6, 7.
    if (quad_vector* id = machine.system_value(TGSI_SEMANTIC_THREAD_ID))
      for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; ++lane) (*id)[0].u[lane] += lane;
  });

  for_each_position(grid, 1, [&](const extent& group) {
    // Just the group's position changes between groups; the values set above hold for the whole
    // launch.
    for (tgsi_interpreter_state& machine : machines) set_system_value(machine, TGSI_SEMANTIC_BLOCK_ID, group);
    run_work_group(machines);
    // Counts the block's real invocations, not the lanes that were turned off.
    context.queries.counters().statistics.cs_invocations += block[0] * block[1] * block[2];
  });
}

}  // namespace brelind
