// Buffer targets, and the commands that bind buffers to them and to their indexed binding points.

#include <optional>

#include "gl/glapi/commands.h"
#include "gl/main/buffers/buffer_commands.h"
#include "gl/main/objects/transform_feedback_commands.h"
#include "gl/records/buffers/buffer_state.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"

namespace brelind {
namespace {

// Transform feedback captures whole 32-bit words, so this is the alignment its offsets must meet,
// and its sizes too in validate_list_range: 8 passes, while 6 leaves a remainder of 2 and is
// refused.
constexpr unsigned word_size = sizeof(uint32_t);

// A target with indexed binding points. Those of transform feedback lie in its current object, not in `bindings`.
struct indexed_target {
  bool is_transform_feedback() const { return use == USAGE_TRANSFORM_FEEDBACK_BUFFER; }

  // Refers to the slot in ctx.buffers itself, so assigning through a const indexed_target, as
  // bind_indexed does, still changes the context.
  ref<gl_buffer_object>& generic;
  // Null for transform feedback, so code must test is_transform_feedback() before indexing it, as
  // indexed_buffer and set_indexed_binding do.
  buffer_binding* bindings;
  // Number of indexed points. An index must be below it before it reaches indexed_buffer or
  // set_indexed_binding, which do not check.
  unsigned count;
  unsigned alignment;
  // What a changed binding marks dirty. It is 0 for transform feedback, whose bindings leave
  // set_indexed_binding before the flags are read.
  dirty_flags dirty;
  // The bit that a bound buffer carries in usage_history, by which unbind_buffer_everywhere
  // decides whether this target is worth searching.
  buffer_use use;
  const char* count_name;
  const char* alignment_name = nullptr;  // where the alignment is a limit of the context
};

// The targets whose indexed points unbind_buffer_everywhere searches. A target handled by
// find_indexed_target but left out here would keep deleted buffers at its indexed points.
constexpr GLenum indexed_targets[] = {GL_TRANSFORM_FEEDBACK_BUFFER, GL_UNIFORM_BUFFER, GL_SHADER_STORAGE_BUFFER,
                                      GL_ATOMIC_COUNTER_BUFFER};

// Gives nothing both for a target that this context lacks and for one that has no indexed points.
// GL_ARRAY_BUFFER, for instance, passes the first test but ends in the default case. Availability
// is left to buffer_target_binding, so that the indexed and the plain commands agree on which
// targets exist.
std::optional<indexed_target> find_indexed_target(gl_context& ctx, GLenum target) {
  if (!buffer_target_binding(ctx, target).exists()) return std::nullopt;
  buffer_state& state = ctx.buffers;
  const context_constants& limits = ctx.consts;
  switch (target) {
    case GL_UNIFORM_BUFFER:
      return indexed_target{state.uniform,
                            state.uniform_bindings.data(),
                            limits.max_uniform_buffer_bindings,
                            limits.uniform_buffer_offset_alignment,
                            DIRTY_UBOS.all(),
                            USAGE_UNIFORM_BUFFER,
                            "GL_MAX_UNIFORM_BUFFER_BINDINGS",
                            "GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT"};
    case GL_SHADER_STORAGE_BUFFER:
      return indexed_target{state.shader_storage,
                            state.shader_storage_bindings.data(),
                            limits.max_shader_storage_buffer_bindings,
                            limits.shader_storage_buffer_offset_alignment,
                            DIRTY_SSBOS.all(),
                            USAGE_SHADER_STORAGE_BUFFER,
                            "GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS",
                            "GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT"};
    case GL_ATOMIC_COUNTER_BUFFER:
      return indexed_target{state.atomic_counter,
                            state.atomic_bindings.data(),
                            limits.max_atomic_buffer_bindings,
                            ATOMIC_COUNTER_SIZE,
                            ctx.dirty_on.atomic_buffers,
                            USAGE_ATOMIC_COUNTER_BUFFER,
                            "GL_MAX_ATOMIC_BUFFER_BINDINGS"};
    case GL_TRANSFORM_FEEDBACK_BUFFER:
      return indexed_target{state.transform_feedback,
                            nullptr,
                            limits.max_transform_feedback_buffers,
                            word_size,
                            0,
                            USAGE_TRANSFORM_FEEDBACK_BUFFER,
                            "GL_MAX_TRANSFORM_FEEDBACK_BUFFERS"};
    default: return std::nullopt;
  }
}

// The part of a buffer that is bound. Without one, it is the whole.
struct bound_range {
  GLintptr offset;
  GLsizeiptr size;
};

// The pointer comes without a reference of its own, so it is good only as long as the binding, or
// something else, keeps the buffer alive.
gl_buffer_object* indexed_buffer(gl_context& ctx, const indexed_target& target, unsigned index) {
  return target.is_transform_feedback() ? ctx.transform_feedback.current->bindings[index].buffer.get()
                                        : target.bindings[index].buffer.get();
}

// Changes the indexed point alone; the generic one is the caller's business. The index and range
// must have been validated already. A null buffer empties the point, and a missing range binds the
// whole buffer.
void set_indexed_binding(gl_context& ctx, const indexed_target& target, unsigned index, gl_buffer_object* buffer,
                         std::optional<bound_range> range) {
  if (target.is_transform_feedback()) {
    // A binding without a buffer has no range: the standard's queries of its start and size give zero there.
    const auto [offset, size] = buffer && range ? *range : bound_range{};
    return set_transform_feedback_binding(*ctx.transform_feedback.current, index, buffer, offset, size);
  }
  // Three cases: an empty point stores -1 and -1, a whole buffer stores 0 and 0 with
  // automatic_size set, and a range such as offset 256 and size 64 is stored as given.
  const auto [offset, size] = buffer ? range.value_or(bound_range{}) : bound_range{-1, -1};
  buffer_binding& binding = target.bindings[index];
  // Binding again what is already there returns before anything is marked dirty. automatic_size
  // has to be compared too: an empty point left by glBindBufferRange differs from one left by
  // glBindBufferBase in that field alone.
  if (binding.buffer == buffer && binding.offset == offset && binding.size == size && binding.automatic_size == !range)
    return;
  begin_state_change(ctx, 0, target.dirty);
  binding.buffer.reset(buffer);
  binding.offset = offset;
  binding.size = size;
  binding.automatic_size = !range;
  // The bit is added here but not taken back when the buffer leaves the point, so the history may
  // name a use that is over. That costs unbind_buffer_everywhere a fruitless search, whereas a
  // missing bit would make it overlook a binding.
  if (buffer) buffer->usage_history |= target.use;
}

// Checks the index and, if there is one, the range. The size is not looked at for the targets with
// `bindings`, since bind_indexed has done that by then.
bool validate_indexed_binding(gl_context& ctx, const indexed_target& target, GLuint index, bool has_buffer,
                              std::optional<bound_range> range, const char* caller) {
  if (target.is_transform_feedback())
    return validate_transform_feedback_binding(ctx, *ctx.transform_feedback.current, index, caller) &&
           (!range || validate_transform_feedback_range(ctx, range->offset, range->size, has_buffer, caller));
  if (index >= target.count) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(index=%d)", caller, index);
  if (!range) return true;
  // Tested before the sign, and even when name 0 is being bound. With an alignment of 256, an
  // offset of -3 is refused here, while -256 is a multiple and goes on to the next test, which
  // applies only if there is a buffer.
  if (range->offset % target.alignment)
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(offset misaligned %ld/%u)", caller, range->offset, target.alignment);
  if (has_buffer && range->offset < 0)
    return gl_refuse(ctx, GL_INVALID_VALUE, "%s(offset=%ld < 0)", caller, range->offset);
  return true;
}

// The body of glBindBufferBase and glBindBufferRange. The order of the tests decides which error
// the application sees. Every failure returns before a binding changes, though by then a buffer
// object may have been made for the name.
template <validation V>
void bind_indexed(GLenum target_enum, GLuint index, GLuint name, std::optional<bound_range> range, const char* caller) {
  gl_context& ctx = current_context();
  const std::optional<indexed_target> target = find_indexed_target(ctx, target_enum);

  // The buffer is made before the target is looked at, and a range's size is checked before it too.
  ref<gl_buffer_object> buffer(target ? target->generic.get() : nullptr);
  // The generic point's buffer serves as a first guess: if buffer 7 is there already, binding 7 to
  // a further index needs no search of the table.
  if (!is_buffer_named(buffer.get(), name)) buffer = name ? lookup_or_create_buffer(ctx, name, caller) : nullptr;
  // Nothing is recorded here, because lookup_or_create_buffer has already recorded its error.
  if (name && !buffer) return;
  if (V == validation::on && range && name && range->size <= 0)
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s(size=%ld)", caller, range->size);
  // Tested with validation off as well, since the lines below dereference the optional.
  if (!target) return gl_record_error(ctx, GL_INVALID_ENUM, "%s(target)", caller);
  if (V == validation::on && !validate_indexed_binding(ctx, *target, index, name != 0, range, caller)) return;
  // The standard has these two commands set the generic point along with the indexed one. The list
  // commands leave it alone.
  target->generic = buffer;
  set_indexed_binding(ctx, *target, index, buffer.get(), range);
}

// Checks one element of glBindBuffersRange, and puts its position into the message so that the
// application can find it. Unlike validate_indexed_binding it tests the sign before the alignment,
// and it includes the size.
bool validate_list_range(gl_context& ctx, const indexed_target& target, GLenum target_enum, unsigned i,
                         bound_range range) {
  // Atomic counters and transform feedback have no alignment_name, as their alignment is a
  // constant and no limit to be queried, so their message gives just the number.
  const auto misaligned = [&](const char* list, GLintptr value) {
    if (target.alignment_name)
      return gl_refuse(ctx, GL_INVALID_VALUE,
                       "glBindBuffersRange(%s[%u]=%ld is misaligned; it must be a multiple of the value of %s=%u when "
                       "target=%s)",
                       list, i, value, target.alignment_name, target.alignment, gl_enum_name(target_enum));
    return gl_refuse(ctx, GL_INVALID_VALUE,
                     "glBindBuffersRange(%s[%u]=%ld is misaligned; it must be a multiple of %u when target=%s)", list,
                     i, value, target.alignment, gl_enum_name(target_enum));
  };
  if (range.offset < 0)
    return gl_refuse(ctx, GL_INVALID_VALUE, "glBindBuffersRange(offsets[%u]=%ld < 0)", i, range.offset);
  if (range.size <= 0) return gl_refuse(ctx, GL_INVALID_VALUE, "glBindBuffersRange(sizes[%u]=%ld <= 0)", i, range.size);
  if (range.offset % target.alignment) return misaligned("offsets", range.offset);
  // Only transform feedback needs aligned sizes: a size of 10 leaves 2 when divided by 4 and is
  // refused there, but would pass for a uniform buffer.
  if (target.is_transform_feedback() && range.size % target.alignment) return misaligned("sizes", range.size);
  return true;
}

// Without `offsets` and `sizes`, whole buffers are bound. A bad element is passed over, and the others still apply.
void bind_list(GLenum target_enum, GLuint first, GLsizei count, const GLuint* names, const GLintptr* offsets,
               const GLsizeiptr* sizes, const char* caller) {
  gl_context& ctx = current_context();
  const std::optional<indexed_target> target = find_indexed_target(ctx, target_enum);
  if (!target) return gl_record_error(ctx, GL_INVALID_ENUM, "%s(target=%s)", caller, gl_enum_name(target_enum));
  // Errors up to and including the range check reject the whole call. Those inside the loop
  // concern one element.
  if (target->is_transform_feedback() && ctx.transform_feedback.current->active)
    return gl_record_error(ctx, GL_INVALID_OPERATION,
                           "%s(Changing transform feedback buffers while transform feedback is active)", caller);
  // The loop uses first + i as an index without a further test, so the whole span has to be
  // settled here.
  if (!check_bind_range(ctx, first, count, target->count, target->count_name, caller)) return;

  flush_vertices(ctx);
  // Held across the loop because lookup_in_list reads the table unlocked and gives a bare pointer.
  // Deletion takes the same lock, so a buffer cannot lose its name between being found and being
  // bound.
  const buffer_table_lock lock(ctx);
  for (unsigned i = 0; i < unsigned(count); ++i) {
    gl_buffer_object* buffer = nullptr;
    std::optional<bound_range> range;
    // Without names, buffer and range both stay empty, and every point in the span is unbound.
    if (names) {
      // Whether there are ranges is judged by `offsets` alone, so `sizes` must be given whenever
      // `offsets` is.
      if (offsets) range = {offsets[i], sizes[i]};
      if (range && !validate_list_range(ctx, *target, target_enum, i, *range)) continue;
      // The buffer now at the point is the first guess for lookup_in_list, which then needs no
      // search if the application binds the same list again.
      buffer = indexed_buffer(ctx, *target, first + i);
      if (!lock.lookup_in_list(names, i, buffer, caller)) continue;
    }
    set_indexed_binding(ctx, *target, first + i, buffer, range);
  }
}

}  // namespace

// Maps a target to the slot that holds its buffer, and returns the slot so that callers can both
// read and set it. The first four targets exist in every context; the others depend on the API,
// its version or an extension.
buffer_binding_point buffer_target_binding(gl_context& ctx, GLenum target) {
  using enum gl_extension;
  buffer_state& state = ctx.buffers;
  // Adds the condition common to the later targets, which need desktop GL or ES 3.0 whatever their
  // own condition says.
  const auto when = [&](bool available, ref<gl_buffer_object>& slot) {
    return available && (ctx.is_desktop() || ctx.is_es(30)) ? buffer_binding_point(slot) : buffer_binding_point();
  };
  // In ES the version alone decides and the extension is not consulted; on desktop the extension
  // decides. An ES 3.0 context therefore has no GL_DRAW_INDIRECT_BUFFER even if ARB_draw_indirect
  // is set.
  const auto in_es31_or_with = [&](gl_extension extension, ref<gl_buffer_object>& slot) {
    return when(ctx.is_es() ? ctx.is_es(31) : ctx.extensions[extension], slot);
  };
  switch (target) {
    case GL_ARRAY_BUFFER: return ctx.array.array_buffer;
    // This slot belongs to the current vertex array object, so the result must not be kept while
    // another one is made current.
    case GL_ELEMENT_ARRAY_BUFFER: return ctx.array.current_vao->element_buffer;
    case GL_PIXEL_PACK_BUFFER: return ctx.pack.buffer;
    case GL_PIXEL_UNPACK_BUFFER: return ctx.unpack.buffer;
    case GL_COPY_READ_BUFFER: return when(true, state.copy_read);
    case GL_COPY_WRITE_BUFFER: return when(true, state.copy_write);
    case GL_DRAW_INDIRECT_BUFFER: return in_es31_or_with(ARB_draw_indirect, state.draw_indirect);
    case GL_DISPATCH_INDIRECT_BUFFER: return when(ctx.has_compute_shaders(), state.dispatch_indirect);
    case GL_SHADER_STORAGE_BUFFER: return in_es31_or_with(ARB_shader_storage_buffer_object, state.shader_storage);
    case GL_ATOMIC_COUNTER_BUFFER: return in_es31_or_with(ARB_shader_atomic_counters, state.atomic_counter);
    case GL_UNIFORM_BUFFER: return when(ctx.extensions[ARB_uniform_buffer_object], state.uniform);
    case GL_TEXTURE_BUFFER:
      return when(ctx.has(ARB_texture_buffer_object) || ctx.has(OES_texture_buffer), state.texture);
    case GL_TRANSFORM_FEEDBACK_BUFFER: return when(ctx.extensions[EXT_transform_feedback], state.transform_feedback);
    case GL_QUERY_BUFFER: return when(ctx.has(ARB_query_buffer_object), state.query);
    case GL_PARAMETER_BUFFER_ARB: return when(ctx.has(ARB_indirect_parameters), state.parameter);
    case GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD:
      return when(ctx.extensions[AMD_pinned_memory], state.external_virtual_memory);
    default: return {};
  }
}

// Used on deletion, with the caller holding a reference, so that clearing the last binding does
// not destroy the buffer halfway. Vertex array and transform feedback objects that are not current
// keep their bindings, as the standard has it for deleted buffers.
void unbind_buffer_everywhere(gl_context& ctx, const gl_buffer_object& buffer) {
  gl_vertex_array_object& vao = *ctx.array.current_vao;
  // The history spares buffers that never held vertices this search. Offset and stride are passed
  // back unchanged, so only the buffer leaves the binding.
  if (buffer.usage_history & USAGE_VERTEX_BUFFER)
    for (unsigned index : set_bits(vao.non_default_state))
      if (const vao_binding_record& binding = vao.bindings[index]; binding.buffer == &buffer)
        vao_bind_vertex_buffer(ctx, vao, index, nullptr, binding.offset, binding.stride, true);

  for (GLenum target_enum : indexed_targets) {
    const std::optional<indexed_target> target = find_indexed_target(ctx, target_enum);
    if (!target || !(buffer.usage_history & target->use)) continue;
    // The empty braces mean no range, so the point goes back to the state that glBindBufferBase
    // with name 0 leaves.
    for (unsigned index = 0; index < target->count; ++index)
      if (indexed_buffer(ctx, *target, index) == &buffer) set_indexed_binding(ctx, *target, index, nullptr, {});
  }

  buffer_state& state = ctx.buffers;
  // These are compared one by one without asking the history. The slots are named directly, so it
  // does not matter whether this context offers their targets.
  for (const buffer_binding_point point : std::initializer_list<buffer_binding_point>{
           ctx.array.array_buffer, vao.element_buffer, ctx.pack.buffer, ctx.unpack.buffer, state.copy_read,
           state.copy_write, state.draw_indirect, state.parameter, state.dispatch_indirect, state.texture, state.query,
           state.external_virtual_memory, state.uniform, state.shader_storage, state.atomic_counter,
           state.transform_feedback})
    if (point.get() == &buffer) point.set(nullptr);
}

// The target is tested with validation off too, because there would be no slot to set.
template <validation V>
void glBindBuffer(GLenum target, GLuint buffer) {
  gl_context& ctx = current_context();
  const buffer_binding_point point = buffer_target_binding(ctx, target);
  if (!point.exists()) return gl_record_error(ctx, GL_INVALID_ENUM, "glBindBufferARB(target %s)", gl_enum_name(target));
  if (buffer == 0) return point.set(nullptr);
  // Binding the same name again ends here, without taking the table lock.
  if (is_buffer_named(point.get(), buffer)) return;
  // If the lookup fails, its error is already recorded and the old binding stays.
  if (const ref<gl_buffer_object> object = lookup_or_create_buffer(ctx, buffer, "glBindBuffer"))
    point.set(object.get());
}

// No range is passed, rather than the buffer's present size, because a later glBufferData may
// change that size while the buffer stays bound.
void glBindBufferBase(GLenum target, GLuint index, GLuint buffer) {
  bind_indexed<validation::on>(target, index, buffer, std::nullopt, "glBindBufferBase");
}

template <validation V>
void glBindBufferRange(GLenum target, GLuint index, GLuint buffer, GLintptr offset, GLsizeiptr size) {
  bind_indexed<V>(target, index, buffer, bound_range{offset, size}, "glBindBufferRange");
}

void glBindBuffersBase(GLenum target, GLuint first, GLsizei count, const GLuint* buffers) {
  bind_list(target, first, count, buffers, nullptr, nullptr, "glBindBuffersBase");
}

void glBindBuffersRange(GLenum target, GLuint first, GLsizei count, const GLuint* buffers, const GLintptr* offsets,
                        const GLsizeiptr* sizes) {
  bind_list(target, first, count, buffers, offsets, sizes, "glBindBuffersRange");
}

}  // namespace brelind
