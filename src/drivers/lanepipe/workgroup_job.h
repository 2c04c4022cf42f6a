// A job of workgroups of a compute, task or mesh shader, in which the calling thread takes part until it is done.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "compiler/nir/core/shader.h"
#include "drivers/lanepipe/codegen/compute_variant.h"
#include "drivers/lanepipe/codegen/resource_records.h"
#include "drivers/lanepipe/raster/tile_rasteriser.h"
#include "drivers/lanepipe/state/stage.h"
#include "drivers/lanepipe/worker_pool.h"
#include "pipe/brelvm/core/options.h"

namespace brelind {

// Where each workgroup of a task or mesh job leaves its results: workgroup i at io + i * io_stride, reading or writing
// the payload at payload + i * payload_stride. Null for compute jobs.
struct lp_workgroup_io {
  std::byte* io = nullptr;
  size_t io_stride = 0;
  std::byte* payload = nullptr;
  size_t payload_stride = 0;
};

class lp_workgroup_job final : public lp_job {
 public:
  // Runs the `count` workgroups of the box `extent` from `first_group`; the context's grid size is what the shader
  // sees as the number of workgroups.
  lp_workgroup_job(const lp_cs_shader_state& shader, jit_entry<lp_cs_jit_function> function, const lp_stage& stage,
                   const lp_cs_jit_context& context, std::array<uint32_t, 3> first_group,
                   std::array<uint32_t, 3> extent, const lp_workgroup_io& io, unsigned thread_count)
      : function_(function),
        context_(context),
        first_group_(first_group),
        extent_(extent),
        io_(io),
        zeroes_shared_memory_(shader.zero_initialize_shared_memory),
        group_count_(uint64_t{extent[0]} * extent[1] * extent[2]),
        groups_in_share_(std::max<uint64_t>(group_count_ / ((thread_count + 1) * shares_per_thread), 1)),
        shared_stride_(div_round_up<size_t>(runner_bytes(shader, context_), sizeof(cache_line)) + 1),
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
  static_assert(PIPE_CACHE_LINE_SIZE % brelvm_scratch_alignment == 0);

  // What each thread that takes part needs for a workgroup: its shared memory, then the scratch areas of the
  // subgroups that are under way at once.
  static uint64_t runner_bytes(const lp_cs_shader_state& shader, const lp_cs_jit_context& context) {
    if (!shader.scratch_bytes) return context.shared_size;
    // As the code counts them: by the declared size unless the launch decides.
    const shader_info& info = shader.nir->info;
    uint64_t invocations = 1;
    for (unsigned axis = 0; axis < 3; ++axis)
      invocations *= info.workgroup_size_variable ? context.block_size[axis] : info.workgroup_size[axis];
    invocations = std::min<uint64_t>(invocations, LP_MAX_WORKGROUP_INVOCATIONS);
    const uint64_t subgroups =
        shader.subgroups_interleave ? div_round_up<uint64_t>(invocations, lp_stage_lanes(info.stage)) : 1;
    return lp_cs_scratch_offset(uint64_t{context.shared_size}) + subgroups * shader.scratch_bytes;
  }

  void run_group(uint64_t group, void* shared) const {
    if (zeroes_shared_memory_) std::memset(shared, 0, context_.shared_size);
    const uint64_t row = group / extent_[0];
    std::byte* io = io_.io ? io_.io + group * io_.io_stride : nullptr;
    std::byte* payload = io_.payload ? io_.payload + group * io_.payload_stride : nullptr;
    function_(&context_, &resources_, first_group_[0] + group % extent_[0], first_group_[1] + row % extent_[1],
              first_group_[2] + row / extent_[1], shared, io, payload);
  }

  const jit_entry<lp_cs_jit_function> function_;
  const lp_cs_jit_context context_;
  brelvm_jit_resources resources_ = lp_empty_jit_resources();
  const std::array<uint32_t, 3> first_group_, extent_;
  const lp_workgroup_io io_;
  const bool zeroes_shared_memory_;
  const uint64_t group_count_, groups_in_share_;
  const size_t shared_stride_, max_runners_;
  const std::unique_ptr<cache_line[]> shared_memory_;
  alignas(PIPE_CACHE_LINE_SIZE) std::atomic<uint64_t> groups_taken_ = 0;
  std::atomic<unsigned> runners_ = 0;
};

}  // namespace brelind
