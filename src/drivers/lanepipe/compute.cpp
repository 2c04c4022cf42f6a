// Compute shaders. A launch is a job of the workers, in which the calling thread takes part until it is done.

#include <cstring>

#include "compiler/nir/core/shader.h"
#include "drivers/lanepipe/codegen/resource_records.h"
#include "drivers/lanepipe/context.h"
#include "drivers/lanepipe/raster/tile_rasteriser.h"
#include "pipe/brelvm/core/options.h"

namespace brelind {
namespace {

class launch final : public lp_job {
 public:
  launch(const lp_cs_shader_state& shader, jit_entry<lp_cs_jit_function> function, const lp_stage& stage,
         const pipe_grid_info& info, std::span<const uint32_t, 3> grid, unsigned thread_count)
      : function_(function),
        context_{info.input,
                 {info.block[0], info.block[1], info.block[2]},
                 {grid[0], grid[1], grid[2]},
                 info.work_dim,
                 shader.shared_size + info.variable_shared_mem},
        first_group_(info.grid_base),
        zeroes_shared_memory_(shader.zero_initialize_shared_memory),
        group_count_(uint64_t{grid[0]} * grid[1] * grid[2]),
        groups_in_share_(std::max<uint64_t>(group_count_ / ((thread_count + 1) * shares_per_thread), 1)),
        shared_stride_(div_round_up<size_t>(context_.shared_size, sizeof(cache_line)) + 1),
        max_runners_(std::min<uint64_t>(group_count_, thread_count + 1)),
        shared_memory_(std::make_unique_for_overwrite<cache_line[]>(shared_stride_ * max_runners_)) {
    std::ranges::transform(stage.constants, resources_.constants,
                           [](const lp_constant_buffer& binding) { return lp_jit_constants(binding.bytes()); });
    std::ranges::transform(stage.ssbos, resources_.ssbos, lp_jit_buffer_from_pipe);
    std::ranges::transform(stage.views, resources_.textures, lp_jit_texture_from_view);
    std::ranges::transform(stage.samplers, resources_.samplers, lp_jit_sampler_or_zero);
    std::ranges::transform(stage.images, resources_.images, lp_jit_image_from_pipe);
  }

  uint64_t invocation_count() const {
    return group_count_ * context_.block_size[0] * context_.block_size[1] * context_.block_size[2];
  }

  uint64_t parallelism() const override { return group_count_; }

  void run() override {
    // Waiting threads of other contexts may come too, and there is no shared memory for them.
    const unsigned runner = runners_.fetch_add(1, std::memory_order_relaxed);
    if (runner >= max_runners_) return;
    void* shared = &shared_memory_[runner * shared_stride_];
    for (uint64_t first; (first = groups_taken_.fetch_add(groups_in_share_, std::memory_order_relaxed)) < group_count_;)
      for (uint64_t group = first; group < std::min(first + groups_in_share_, group_count_); ++group)
        run_group(group, shared);
  }

 private:
  // Several, so that a thread that starts late or meets slow groups holds nobody up.
  static constexpr unsigned shares_per_thread = 8;

  struct alignas(PIPE_CACHE_LINE_SIZE) cache_line {
    std::byte bytes[PIPE_CACHE_LINE_SIZE];
  };

  void run_group(uint64_t group, void* shared) const {
    if (zeroes_shared_memory_) std::memset(shared, 0, context_.shared_size);
    const uint64_t row = group / context_.grid_size[0];
    function_(&context_, &resources_, first_group_[0] + group % context_.grid_size[0],
              first_group_[1] + row % context_.grid_size[1], first_group_[2] + row / context_.grid_size[1], shared);
  }

  const jit_entry<lp_cs_jit_function> function_;
  const lp_cs_jit_context context_;
  brelvm_jit_resources resources_ = lp_empty_jit_resources();
  const std::span<const uint32_t, 3> first_group_;
  const bool zeroes_shared_memory_;
  const uint64_t group_count_, groups_in_share_;
  const size_t shared_stride_, max_runners_;
  const std::unique_ptr<cache_line[]> shared_memory_;
  alignas(PIPE_CACHE_LINE_SIZE) std::atomic<uint64_t> groups_taken_ = 0;
  std::atomic<unsigned> runners_ = 0;
};

// Zero if it does not lie inside its buffer.
std::array<uint32_t, 3> read_grid_size(lanepipe_context_state& context, const pipe_grid_info& info) {
  using grid = std::array<uint32_t, 3>;
  if (!info.indirect) return std::to_array(info.grid);
  context.scenes.synchronise(lanepipe_resource_of(info.indirect), lp_access::read);
  const std::span<uint8_t> bytes = lanepipe_buffer_range(info.indirect, info.indirect_offset);
  return bytes.size() >= sizeof(grid) ? load_unaligned<grid>(bytes.data()) : grid{};
}

void launch_grid(pipe_context* pipe, const pipe_grid_info& info) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  if (!context.cs || !lanepipe_check_render_cond(context)) return;
  const std::array<uint32_t, 3> grid = read_grid_size(context, info);
  if (std::ranges::count(grid, 0u)) return;
  const lp_stage& stage = context.stages[VORL_SHADER_COMPUTE];
  const lp_cs_variant* variant = context.cs_variants.get(*context.cs, stage.bindings());
  if (!variant) return;

  // The job comes after every scene that has been flushed. What handles name may be in any of them.
  if (context.sample_matrix.live_handles.load(std::memory_order_relaxed)) context.scenes.flush();
  stage.for_each_resource(lp_table::all, [&](lanepipe_resource& resource, lp_access access) {
    context.scenes.order_before_later_scenes(resource, access);
  });
  for (const ref<pipe_resource>& buffer : context.global_buffers)
    if (buffer) context.scenes.order_before_later_scenes(lanepipe_resource_of(buffer.get()), lp_access::write);

  launch job(*context.cs, variant->function, stage, info, grid, context.workers.thread_count());
  context.workers.submit(job, lp_worker_pool::caller::waits);
  if (!context.queries.is_paused) context.queries.statistics.cs_invocations += job.invocation_count();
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

void lanepipe_install_compute_operations(pipe_context& pipe) {
  pipe.create_compute_state = [](pipe_context* pipe, const pipe_compute_state& state) {
    lp_register_shader_sample_functions(lanepipe_context_of(pipe).sample_matrix, state.ir_type, state.ir);
    return compute_handle::of(lp_cs_shader_state::create(*pipe->screen, state).release());
  };
  pipe.bind_compute_state = [](pipe_context* pipe, compute_handle handle) {
    lanepipe_context_of(pipe).cs = driver_cast<lp_cs_shader_state>(handle);
  };
  pipe.delete_compute_state = delete_compute_state;
  pipe.get_compute_state_info = [](pipe_context*, compute_handle handle, pipe_compute_state_object_info* info) {
    *info = {LP_MAX_WORKGROUP_INVOCATIONS, brelvm_native_lanes(), brelvm_native_lanes(),
             driver_cast<lp_cs_shader_state>(handle)->nir->scratch_size};
  };
  pipe.set_compute_resources = [](pipe_context*, unsigned, std::span<pipe_surface* const>) {};
  pipe.set_global_binding = set_global_binding;
  pipe.launch_grid = launch_grid;
}

}  // namespace brelind
