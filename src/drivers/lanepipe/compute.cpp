// Compute shaders. A launch is one job of the workers.

#include "compiler/nir/core/shader.h"
#include "drivers/lanepipe/context.h"
#include "drivers/lanepipe/raster/tile_rasteriser.h"
#include "drivers/lanepipe/workgroup_job.h"
#include "pipe/brelvm/core/options.h"

namespace brelind {
namespace {

void launch_grid(pipe_context* pipe, const pipe_grid_info& info) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  if (!context.cs || !lanepipe_check_render_cond(context)) return;
  const std::array<uint32_t, 3> grid = lanepipe_read_grid_size(context, info, 0);
  if (std::ranges::count(grid, 0u)) return;
  const lp_stage& stage = context.stages[VORL_SHADER_COMPUTE];
  const lp_cs_variant* variant = nullptr;
  try {
    variant = context.cs_variants.get(*context.cs, stage.bindings());
  } catch (const std::bad_alloc&) {
    context.ran_out_of_memory = true;
  }
  if (!variant) return;

  // The job comes after every scene that has been flushed. What handles name may be in any of them.
  if (context.sample_matrix.live_handles.load(std::memory_order_relaxed)) context.scenes.flush();
  stage.for_each_resource(lp_table::all, [&](lanepipe_resource& resource, lp_access access) {
    context.scenes.order_before_later_scenes(resource, access);
  });
  for (const ref<pipe_resource>& buffer : context.global_buffers)
    if (buffer) context.scenes.order_before_later_scenes(lanepipe_resource_of(buffer.get()), lp_access::write);

  const lp_cs_jit_context record = {info.input,
                                    {info.block[0], info.block[1], info.block[2]},
                                    {grid[0], grid[1], grid[2]},
                                    info.work_dim,
                                    context.cs->shared_size + info.variable_shared_mem};
  try {
    lp_workgroup_job job(*context.cs, variant->function, stage, record, std::to_array(info.grid_base), grid, {},
                         context.workers.thread_count());
    context.workers.submit(job, lp_worker_pool::caller::waits);
    if (!context.queries.is_paused) context.queries.statistics.cs_invocations += job.invocation_count();
  } catch (const std::bad_alloc&) {
    // Without the shared memory and scratch areas the launch is dropped, as a draw without its memory is.
    context.ran_out_of_memory = true;
  }
}

void set_global_binding(pipe_context* pipe, unsigned first, std::span<pipe_resource* const> resources,
                        std::span<uint32_t* const> handles) {
  std::vector<ref<pipe_resource>>& bound = lanepipe_context_of(pipe).global_buffers;
  bound.resize(std::max(bound.size(), first + resources.size()));
  for (size_t i = 0; i < resources.size(); ++i) {
    bound[first + i].reset(handles.empty() ? nullptr : resources[i]);
    if (bound[first + i])
      store_unaligned(handles[i], uint64_t(uintptr_t(lanepipe_resource_of(resources[i]).data + *handles[i])));
  }
}

void delete_compute_state(pipe_context* pipe, compute_handle handle) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  const std::unique_ptr<lp_cs_shader_state> shader(driver_cast<lp_cs_shader_state>(handle));
  if (context.cs == shader.get()) context.cs = nullptr;
  if (shader) context.cs_variants.forget(*shader);
}

}  // namespace

std::array<uint32_t, 3> lanepipe_read_grid_size(lanepipe_context_state& context, const pipe_grid_info& info,
                                                unsigned draw) {
  using grid = std::array<uint32_t, 3>;
  if (!info.indirect) return std::to_array(info.grid);
  context.scenes.synchronise(lanepipe_resource_of(info.indirect.get()), lp_access::read);
  const uint64_t offset = info.indirect_offset + uint64_t{draw} * info.indirect_stride;
  if (offset > UINT32_MAX) return grid{};
  const std::span<uint8_t> bytes = lanepipe_buffer_range(info.indirect.get(), uint32_t(offset));
  return bytes.size() >= sizeof(grid) ? load_unaligned<grid>(bytes.data()) : grid{};
}

void lanepipe_install_compute_operations(pipe_context& pipe) {
  pipe.create_compute_state = [](pipe_context* pipe, pipe_compute_state state) {
    lp_register_shader_sample_functions(lanepipe_context_of(pipe).sample_matrix, state.ir_type, state.ir.get());
    return compute_handle::of(lp_cs_shader_state::create(*pipe->screen, std::move(state)).release());
  };
  pipe.bind_compute_state = [](pipe_context* pipe, compute_handle handle) {
    lanepipe_context_of(pipe).cs = driver_cast<lp_cs_shader_state>(handle);
  };
  pipe.delete_compute_state = delete_compute_state;
  pipe.get_compute_state_info = [](pipe_context*, compute_handle handle, pipe_compute_state_object_info* info) {
    const nir_shader& nir = *driver_cast<lp_cs_shader_state>(handle)->nir;
    const unsigned lanes = lp_stage_lanes(nir.info.stage);
    *info = {LP_MAX_WORKGROUP_INVOCATIONS, lanes, lanes, nir.scratch_size};
  };
  pipe.set_compute_resources = [](pipe_context*, unsigned, std::span<pipe_surface* const>) {};
  pipe.set_global_binding = set_global_binding;
  pipe.launch_grid = launch_grid;
}

}  // namespace brelind
