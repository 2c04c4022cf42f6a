// Task and mesh shaders. A draw runs the task workgroups as one job; each task workgroup then launches its mesh
// workgroups as jobs of at most a chunk each, whose blocks the draw module assembles, clips and rasterises.

#include "compiler/nir/core/shader.h"
#include "compiler/nir/lower/task_shader.h"
#include "drivers/lanepipe/context.h"
#include "drivers/lanepipe/workgroup_job.h"
#include "pipe/draw/context.h"

namespace brelind {
namespace {

// A grid wider than this is split: 5000 x 1 x 1 mesh workgroups run as two jobs, of 4096 and 904.
constexpr uint32_t max_chunk_extent = 4096;  // mesh workgroups along each axis of one job
using group_counts = std::array<uint32_t, 3>;

// A task workgroup's record: the mesh workgroups that it launches, then its payload.
constexpr size_t payload_record_size(const lp_cs_shader_state* task) {
  // Only the payload is rounded up to 16 bytes, not the 12 bytes of counts before it: a 20-byte
  // payload gives a record of 12 + 32 = 44 bytes. Without a task shader the record is the counts
  // alone.
  return sizeof(group_counts) + (task ? (task->payload_size + 15) & ~size_t{15} : 0);
}

// Consumes the shader and gives null on failure, which both callers turn into an empty handle.
std::unique_ptr<lp_cs_shader_state> create_state(pipe_context* pipe, tree_ptr<nir_shader> nir, std::string* error) {
  return lp_cs_shader_state::create(*pipe->screen,
                                    {.ir_type = PIPE_SHADER_IR_NIR, .ir = std::move(nir), .compile_error = error});
}

ts_handle create_ts_state(pipe_context* pipe, pipe_shader_state state) {
  if (state.type != PIPE_SHADER_IR_NIR || !state.ir) return {};
  // The lowering has to come before the state is created, which takes the shader away and compiles
  // it as it then stands.
  nir_lower_task_shader(state.ir.get(), {});
  std::unique_ptr<lp_cs_shader_state> shader = create_state(pipe, std::move(state.ir), state.compile_error);
  if (!shader) return {};
  // Read from the state's own shader, as `state.ir` has been moved from by now. The size sets the
  // stride of the task records and is passed to both stages in record_for().
  shader->payload_size = shader->nir->info.task_payload_size;
  lp_register_shader_sample_functions(lanepipe_context_of(pipe).sample_matrix, PIPE_SHADER_IR_NIR, shader->nir.get());
  // The handle now owns the state, until delete_state() takes it back.
  return ts_handle::of(shader.release());
}

ms_handle create_ms_state(pipe_context* pipe, pipe_shader_state state) {
  if (state.type != PIPE_SHADER_IR_NIR || !state.ir) return {};
  // The layout and the draw module's object are both made from `state` while it still holds the
  // shader, so they must precede the create_state() call that moves it out.
  const std::optional<lp_mesh_layout> layout = lp_mesh_layout::of(*state.ir);
  if (!layout) return {};
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  draw_mesh_object* draw = draw_create_mesh_shader_object(*context.draw_module, state);
  if (!draw) return {};
  std::unique_ptr<lp_cs_shader_state> shader = create_state(pipe, std::move(state.ir), state.compile_error);
  if (!shader) {
    // The draw object is a plain pointer that no state owns yet, so this path has to delete it by
    // hand.
    draw_delete_mesh_shader_object(*context.draw_module, draw);
    return {};
  }
  shader->mesh = *layout;
  shader->draw = draw;
  lp_register_shader_sample_functions(context.sample_matrix, PIPE_SHADER_IR_NIR, shader->nir.get());
  return ms_handle::of(shader.release());
}

// Serves both stages. The shader is unbound wherever it is still current, then its draw object and
// its compiled variants go, and only on return does `owned` free the state itself. A null shader
// does nothing.
void delete_state(lanepipe_context_state& context, lp_cs_shader_state* shader) {
  const std::unique_ptr<lp_cs_shader_state> owned(shader);
  if (!shader) return;
  if (context.ts == shader) context.ts = nullptr;
  if (context.ms == shader) {
    // Announced before the binding changes, as in bind_ms_state. The draw module must let go of
    // the object too, before it is deleted below.
    context.begin_state_change(lp_dirty::vertex_outputs);
    context.ms = nullptr;
    draw_bind_mesh_shader_object(*context.draw_module, nullptr);
  }
  if (shader->draw) draw_delete_mesh_shader_object(*context.draw_module, shader->draw);
  // Needs the state still alive, which `owned` sees to until the function returns.
  context.cs_variants.forget(*shader);
}

// The payload is the task shader's, which both stages read.
lp_cs_jit_context record_for(const lanepipe_context_state& context, const lp_cs_shader_state& shader,
                             const pipe_grid_info& info, std::array<uint32_t, 3> block, group_counts grid,
                             uint32_t draw_id) {
  return {nullptr,
          {block[0], block[1], block[2]},
          {grid[0], grid[1], grid[2]},
          info.work_dim,
          shader.shared_size + info.variable_shared_mem,
          draw_id,
          context.ts ? context.ts->payload_size : 0};
}

// The first factor is widened so that the whole product is 64-bit: 65536 x 65536 x 1 would wrap to
// 0 in 32 bits. A zero on any axis makes the total zero.
uint64_t group_total(const group_counts& groups) { return uint64_t{groups[0]} * groups[1] * groups[2]; }

// Draws what one mesh workgroup has left in its block.
void assemble(lanepipe_context_state& context, const lp_mesh_layout& layout, const std::byte* block) {
  // A block holds two 32-bit counts, then the vertices from `counts_bytes` on, then the primitive
  // records from primitives_offset() on.
  const auto [written_vertices, written_primitives] = load_unaligned<std::array<uint32_t, 2>>(block);
  // The counts are whatever the shader wrote, so they are cut to the layout's maxima before they
  // size or bound anything below.
  const unsigned vertices = std::min(written_vertices, layout.max_vertices);
  const unsigned primitives = std::min(written_primitives, layout.max_primitives);
  // Blocks start out zeroed, so a workgroup that never sets its counts ends here and draws
  // nothing.
  if (!vertices || !primitives) return;
  const unsigned corners = vertices_per_prim(layout.prim);
  const std::byte* records = block + layout.primitives_offset();
  // Flattens the 32-bit indices in each record to the 16-bit list that the draw module takes. For
  // triangles, corner 1 of primitive 2 lands at 2 * 3 + 1 = 7.
  std::vector<uint16_t> indices(size_t{primitives} * corners);
  for (unsigned p = 0; p < primitives; ++p)
    for (unsigned c = 0; c < corners; ++c)
      indices[p * corners + c] = uint16_t(load_unaligned<uint32_t>(
          records + p * layout.primitive_stride() + layout.indices_slot * sizeof(draw_vec4) + c * sizeof(uint32_t)));
  // Every primitive stands alone, so each length is the same. `prims` refers to `indices` and
  // `lengths`, which must therefore outlive the draw at the end.
  const std::vector<uint32_t> lengths(primitives, corners);
  const draw_prim_info prims = {
      .prim = layout.prim, .elts = indices.data(), .count = unsigned(indices.size()), .primitive_lengths = lengths};
  const draw_vertex_info given = {.verts = const_cast<std::byte*>(block + lp_mesh_layout::counts_bytes),
                                  .stride = layout.vertex_size(),
                                  .count = vertices};
  draw_mesh_primitives out;
  if (!draw_mesh_assemble(layout.primitive_outputs, {records, layout.primitive_stride() * layout.max_primitives},
                          layout.cull_slot, prims, given, layout.vertex_size(), out))
    return;
  // Nothing is drawn if no primitive is left after assembly or if the current shader has no
  // position output.
  if (out.prims.count && draw_current_shader_position_output(*context.draw_module) >= 0)
    draw_mesh(*context.draw_module, out.vertices, out.prims);
}

// False when memory runs out.
bool run_mesh_groups(lanepipe_context_state& context, const lp_cs_variant& variant, const pipe_grid_info& info,
                     group_counts grid, std::byte* payload, uint32_t draw_id) {
  const lp_cs_shader_state& shader = *context.ms;
  const lp_mesh_layout& layout = shader.mesh;
  const std::array<uint32_t, 3> block = {shader.nir->info.workgroup_size[0], shader.nir->info.workgroup_size[1],
                                         shader.nir->info.workgroup_size[2]};
  const lp_cs_jit_context record = record_for(context, shader, info, block, grid, draw_id);
  // Rounded up so that each block starts at a multiple of 16 bytes from the first: a layout of 100
  // bytes takes 112.
  const size_t block_size = (layout.block_size() + 15) & ~size_t{15};
  // A zero on any axis runs no job and still counts as success.
  for (uint32_t z = 0; z < grid[2]; z += max_chunk_extent)
    for (uint32_t y = 0; y < grid[1]; y += max_chunk_extent)
      for (uint32_t x = 0; x < grid[0]; x += max_chunk_extent) {
        const group_counts extent = {std::min(grid[0] - x, max_chunk_extent), std::min(grid[1] - y, max_chunk_extent),
                                     std::min(grid[2] - z, max_chunk_extent)};
        const size_t count = group_total(extent);
        // Zeroed, so that the counts of a block read as none until the shader writes them.
        std::unique_ptr<std::byte[]> blocks(new (std::nothrow) std::byte[count * block_size]());
        if (!blocks) return false;
        // The job starts at {x, y, z} and covers only this chunk, while `record` carries the whole
        // grid, so the split does not change the grid size handed to the shader.
        lp_workgroup_job job(shader, variant.function, context.stages[VORL_SHADER_MESH], record, {x, y, z}, extent,
                             {.io = blocks.get(), .io_stride = block_size, .payload = payload},
                             context.workers.thread_count());
        // Has to wait: the blocks are read straight afterwards and freed at the end of the
        // iteration.
        context.workers.submit(job, lp_worker_pool::caller::waits);
        if (!context.queries.is_paused) context.queries.statistics.ms_invocations += job.invocation_count();
        // Assembled on this thread in index order, so the order of primitives does not depend on
        // which worker finished first.
        for (size_t i = 0; i < count; ++i) assemble(context, layout, &blocks[i * block_size]);
      }
  return true;
}

// The count in the buffer can only lower the caller's: 10 in the buffer with a `draw_count` of 4
// gives 4 draws. A buffer too short to hold the count gives none.
unsigned draw_count_of(lanepipe_context_state& context, const pipe_grid_info& info) {
  if (!info.indirect || !info.indirect_draw_count) return info.draw_count;
  context.scenes.synchronise(lanepipe_resource_of(info.indirect_draw_count.get()), lp_access::read);
  const std::span<uint8_t> bytes =
      lanepipe_buffer_range(info.indirect_draw_count.get(), info.indirect_draw_count_offset);
  return bytes.size() >= sizeof(uint32_t) ? std::min(load_unaligned<uint32_t>(bytes.data()), info.draw_count) : 0;
}

// Everything that can refuse the draw is checked first; then come resource synchronisation and the
// draw module's preparation, and last the jobs of each draw in turn.
void draw_mesh_tasks(pipe_context* pipe, unsigned drawid_offset, const pipe_grid_info& info) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  if (!context.ms || !context.rasterizer || !lanepipe_check_render_cond(context)) return;
  const lp_cs_variant* mesh = context.cs_variants.get(*context.ms, context.stages[VORL_SHADER_MESH].bindings());
  const lp_cs_variant* task =
      context.ts ? context.cs_variants.get(*context.ts, context.stages[VORL_SHADER_TASK].bindings()) : nullptr;
  // A bound stage without a variant drops the whole draw; a missing task shader is no failure.
  if (!mesh || (context.ts && !task)) return;

  context.notice_moved_storage();
  // The jobs run at once on the CPU, so the resources of both stages are synchronised with the
  // scenes before the first job starts.
  for (const gl_shader_stage which : {VORL_SHADER_TASK, VORL_SHADER_MESH})
    context.stages[which].for_each_resource(lp_table::all, [&](lanepipe_resource& resource, lp_access access) {
      context.scenes.synchronise(resource, access);
    });
  draw_module_state& draw = *context.draw_module;
  draw_collect_pipeline_statistics(draw, context.queries.counts_statistics());
  draw_collect_primitives_generated(draw, context.queries.counts_generated_primitives());
  if (has_any(context.dirty, lp_dirty::rasterizer | lp_dirty::fragment_shader | lp_dirty::vertex_outputs))
    draw_prepare_shader_outputs(draw);

  const size_t record_size = payload_record_size(context.ts);
  for (unsigned d = 0, count = draw_count_of(context, info); d < count; ++d) {
    // Read anew for each draw, as an indirect buffer may give each its own grid.
    const group_counts grid = lanepipe_read_grid_size(context, info, d);
    const uint32_t draw_id = drawid_offset + d;
    if (!context.ts) {
      // Without a task shader the draw's grid is itself the grid of mesh workgroups, and there is
      // no payload.
      if (!run_mesh_groups(context, *mesh, info, grid, nullptr, draw_id)) return;
      continue;
    }
    const size_t tasks = group_total(grid);
    if (!tasks) continue;
    // Zeroed, so a task workgroup that never writes its counts launches 0 x 0 x 0 mesh workgroups.
    std::unique_ptr<std::byte[]> records(new (std::nothrow) std::byte[tasks * record_size]());
    if (!records) return;
    const lp_cs_jit_context record = record_for(context, *context.ts, info, std::to_array(info.block), grid, draw_id);
    // Output and payload share one stride, so each payload sits just behind its own counts: with
    // records of 44 bytes, workgroup 2 has its counts at byte 88 and its payload at 100.
    lp_workgroup_job job(*context.ts, task->function, context.stages[VORL_SHADER_TASK], record,
                         std::to_array(info.grid_base), grid,
                         {.io = records.get(),
                          .io_stride = record_size,
                          .payload = records.get() + sizeof(group_counts),
                          .payload_stride = record_size},
                         context.workers.thread_count());
    context.workers.submit(job, lp_worker_pool::caller::waits);
    if (!context.queries.is_paused) context.queries.statistics.ts_invocations += job.invocation_count();
    // The mesh workgroups of one task workgroup are all drawn before those of the next, which
    // keeps primitives in task order. All of them share the draw's id.
    for (size_t w = 0; w < tasks; ++w) {
      std::byte* each = &records[w * record_size];
      if (!run_mesh_groups(context, *mesh, info, load_unaligned<group_counts>(each), each + sizeof(group_counts),
                           draw_id))
        return;
    }
  }
  draw_flush(draw);
}

}  // namespace

// Binding a task shader only stores it, as each draw reads it afresh. Binding a mesh shader also
// changes the vertex outputs and the draw module's shader.
void lanepipe_install_mesh_operations(pipe_context& pipe) {
  pipe.create_ts_state = create_ts_state;
  pipe.bind_ts_state = [](pipe_context* pipe, ts_handle handle) {
    lanepipe_context_of(pipe).ts = driver_cast<lp_cs_shader_state>(handle);
  };
  pipe.delete_ts_state = [](pipe_context* pipe, ts_handle handle) {
    delete_state(lanepipe_context_of(pipe), driver_cast<lp_cs_shader_state>(handle));
  };
  pipe.create_ms_state = create_ms_state;
  pipe.bind_ms_state = [](pipe_context* pipe, ms_handle handle) {
    lanepipe_context_state& context = lanepipe_context_of(pipe);
    lp_cs_shader_state* shader = driver_cast<lp_cs_shader_state>(handle);
    // Binding the same shader again must not mark the vertex outputs as changed.
    if (context.ms == shader) return;
    context.begin_state_change(lp_dirty::vertex_outputs);
    context.ms = shader;
    draw_bind_mesh_shader_object(*context.draw_module, shader ? shader->draw : nullptr);
  };
  pipe.delete_ms_state = [](pipe_context* pipe, ms_handle handle) {
    delete_state(lanepipe_context_of(pipe), driver_cast<lp_cs_shader_state>(handle));
  };
  pipe.draw_mesh_tasks = draw_mesh_tasks;
}

}  // namespace brelind
