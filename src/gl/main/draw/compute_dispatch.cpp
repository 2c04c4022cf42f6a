// The commands that launch compute work.

#include <algorithm>

#include "compiler/program/gl_program.h"
#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/context.h"
#include "gl/records/textures/texture_state.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/pixel_rectangles.h"
#include "pipe/interface/context.h"

namespace brelind {
namespace {

using extent = std::array<GLuint, 3>;

// Indexed by axis to name the faulty argument in an error: axis 1 gives num_groups_y or
// group_size_y.
constexpr char axis_names[] = "xyz";

// Null when the current pipeline has no compute program. The helpers below dereference the result
// untested, so in a checked command validate_program has to run before them.
const gl_program* compute_program(const gl_context& ctx) {
  return ctx.shader.current_pipeline->current_program[VORL_SHADER_COMPUTE].get();
}

enum class group_size : bool { fixed, variable };

// Comes first in each checked command, since the later checks read the compute program's info.
bool validate_program(gl_context& ctx, const char* caller) {
  if (!ctx.has_compute_shaders())
    return gl_refuse(ctx, GL_INVALID_OPERATION, "unsupported function (%s) called", caller);
  if (!compute_program(ctx)) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(no active compute shader)", caller);
  return true;
}

// Refuses a mismatch either way, and the message names the kind that the shader has:
// glDispatchCompute with a variable-size shader reports "variable work group size forbidden".
bool validate_group_size_kind(gl_context& ctx, group_size kind, const char* caller) {
  const bool variable = compute_program(ctx)->info.workgroup_size_variable;
  if (variable != (kind == group_size::variable))
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(%s work group size forbidden)", caller,
                     variable ? "variable" : "fixed");
  return true;
}

// Only the upper limit is an error. A count of zero passes here and is dropped later by launch.
bool validate_group_count(gl_context& ctx, const extent& groups, unsigned axis, const char* caller) {
  if (groups[axis] > ctx.consts.max_compute_work_group_count[axis])
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(num_groups_%c)", caller, axis_names[axis]);
  return true;
}

bool validate_group_counts(gl_context& ctx, const extent& groups, const char* caller) {
  for (unsigned axis = 0; axis < groups.size(); ++axis)
    if (!validate_group_count(ctx, groups, axis, caller)) return false;
  return true;
}

// Each axis's count is checked before its size.
bool validate_variable_size(gl_context& ctx, const extent& groups, const extent& size, const char* caller) {
  // Since the axes are taken in turn, a zero group_size_x is reported ahead of a num_groups_y that
  // is too large.
  for (unsigned axis = 0; axis < size.size(); ++axis) {
    if (!validate_group_count(ctx, groups, axis, caller)) return false;
    if (size[axis] == 0 || size[axis] > ctx.consts.max_compute_variable_group_size[axis])
      return gl_refuse(ctx, GL_INVALID_VALUE, "%s(group_size_%c)", caller, axis_names[axis]);
  }
  const auto [x, y, z] = size;
  // Widened before multiplying: in 32 bits, 65536 * 65536 * 1 would wrap to 0 and slip under the
  // limit.
  const uint64_t invocations = uint64_t{x} * y * z;
  const unsigned limit = ctx.consts.max_compute_variable_group_invocations;
  if (invocations > limit)
    return gl_refuse(
        ctx, GL_INVALID_VALUE,
        "%s(product of local_sizes exceeds MAX_COMPUTE_VARIABLE_GROUP_INVOCATIONS_ARB (%u * %u * %u > %u))", caller, x,
        y, z, limit);

  const gl_derivative_group derivatives = compute_program(ctx)->info.derivative_group;
  // Quads are 2x2 blocks in x and y, so a 3x4 group is refused whatever its z.
  if (derivatives == DERIVATIVE_GROUP_QUADS && (x % 2 || y % 2))
    return gl_refuse(
        ctx, GL_INVALID_VALUE,
        "%s(derivative_group_quadsNV requires group_size_x (%d) and group_size_y (%d) to be divisble by 2)", caller, x,
        y);
  // Linear derivatives take invocations four at a time, so only the product counts: 2x2x1 passes,
  // while 3x2x1 gives 6 and is refused.
  if (derivatives == DERIVATIVE_GROUP_LINEAR && invocations % 4)
    return gl_refuse(ctx, GL_INVALID_VALUE,
                     "%s(derivative_group_linearNV requires product of group sizes (%lu) to be divisible by 4)", caller,
                     invocations);
  return true;
}

// The order decides which error is recorded: an offset of -2 is reported as misaligned, -4 as less
// than zero, and both before a missing buffer.
bool validate_indirect_counts(gl_context& ctx, GLintptr offset, const char* caller) {
  const gl_buffer_object* buffer = ctx.buffers.dispatch_indirect.get();
  if (offset % sizeof(GLuint)) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(indirect is not aligned)", caller);
  if (offset < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(indirect is less than zero)", caller);
  if (!buffer) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s: no buffer bound to DISPATCH_INDIRECT_BUFFER", caller);
  if (buffer->is_mapped_exclusively())
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(DISPATCH_INDIRECT_BUFFER is mapped)", caller);
  // The three counts take 12 bytes, so in a 16-byte buffer the last offset that fits is 4.
  if (!range_fits(offset, sizeof(extent), buffer->size))
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(DISPATCH_INDIRECT_BUFFER too small)", caller);
  return true;
}

extent fixed_group_size(const gl_context& ctx) {
  const auto [x, y, z] = compute_program(ctx)->info.workgroup_size;
  return {x, y, z};
}

// The common end of the three dispatch commands, reached once their checks have passed or been
// skipped. An indirect dispatch leaves groups at zero, because its counts are in the buffer.
void launch(gl_context& ctx, pipe_grid_info info, const extent& size, const extent& groups = {}) {
  // A direct dispatch with a zero on any axis has no work and returns before it flushes or
  // validates anything. The test has to spare indirect dispatches, whose groups are zero here by
  // default.
  if (!info.indirect && std::ranges::count(groups, 0)) return;
  std::ranges::copy(size, info.block);
  std::ranges::copy(groups, info.grid);
  // Pending vertices and cached bitmaps were issued before the dispatch, so they are sent ahead of
  // it.
  flush_vertices(ctx);
  flush_bitmap_cache(ctx);
  // The shader may write to an image whose pixels this cache holds, so a later read must not be
  // served from it.
  st_invalidate_readpix_cache(ctx);
  // As for a draw: the buffer stores and texture images that the dispatch reads, which other contexts may replace.
  const buffer_store_lock stores(ctx);
  const texture_read_lock images(ctx);
  // Derived state is brought up to date before the compute atoms are validated from it. Both steps
  // run under the two locks, which are held until launch_grid has returned.
  if (ctx.new_state) update_state(ctx);
  st_validate_state(ctx, ATOMS_FOR_COMPUTE);
  ctx.pipe->launch_grid(ctx.pipe, info);
}

}  // namespace

// The group size comes from the shader, so only the counts are arguments. They are checked before
// the kind of group size, which settles the error when both are wrong.
template <validation V>
void glDispatchCompute(GLuint x, GLuint y, GLuint z) {
  gl_context& ctx = current_context();
  const extent groups{x, y, z};
  if (V == validation::off || (validate_program(ctx, __func__) && validate_group_counts(ctx, groups, __func__) &&
                               validate_group_size_kind(ctx, group_size::fixed, __func__)))
    launch(ctx, {}, fixed_group_size(ctx), groups);
}

// The grid info takes its own reference to the buffer's resource. The counts are not read here, so
// neither the work group limits nor a zero count are looked at.
template <validation V>
void glDispatchComputeIndirect(GLintptr offset) {
  gl_context& ctx = current_context();
  if (V == validation::off || (validate_program(ctx, __func__) && validate_indirect_counts(ctx, offset, __func__) &&
                               validate_group_size_kind(ctx, group_size::fixed, __func__)))
    launch(ctx, {.indirect = ref(ctx.buffers.dispatch_indirect->resource.get()), .indirect_offset = uint32_t(offset)},
           fixed_group_size(ctx));
}

// Here the kind of group size is checked before the counts, the reverse of glDispatchCompute, so a
// fixed-size shader is refused whatever the numbers.
template <validation V>
void glDispatchComputeGroupSizeARB(GLuint x, GLuint y, GLuint z, GLuint size_x, GLuint size_y, GLuint size_z) {
  gl_context& ctx = current_context();
  const extent groups{x, y, z}, size{size_x, size_y, size_z};
  if (V == validation::off ||
      (validate_program(ctx, __func__) && validate_group_size_kind(ctx, group_size::variable, __func__) &&
       validate_variable_size(ctx, groups, size, __func__)))
    launch(ctx, {}, size, groups);
}

}  // namespace brelind
