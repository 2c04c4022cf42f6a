#include "gl/main/dlist/list_buffer.h"

#include <algorithm>
#include <new>

#include "gl/main/buffers/storage.h"
#include "gl/main/dlist/vertex_list.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/vertex_state.h"

namespace brelind {
namespace {

// The references to a vertex state that a call buys at once, so that calls need no atomic operation each.
constexpr int32_t VERTEX_STATE_REFERENCE_BATCH = 4294;

constexpr std::array list_consumers{vertex_consumer::fixed_function, vertex_consumer::shader};

// Null when the driver has no room. Throws std::bad_alloc.
ref<gl_buffer_object> new_list_buffer(gl_context& ctx, uint32_t size) {
  ref<gl_buffer_object> buffer = make_ref<gl_buffer_object>(INTERNAL_BUFFER_NAME, nullptr);
  if (!buffer_data_store(ctx, GL_ELEMENT_ARRAY_BUFFER, size, nullptr, GL_STATIC_DRAW,
                         GL_MAP_WRITE_BIT | VERTEX_STATE_STORAGE_BIT, *buffer))
    return nullptr;
  return buffer;
}

// Objects that no command can change, which any context of the share group may draw. Throws std::bad_alloc.
list_vaos new_list_vaos(gl_context& ctx, const vertex_layout& layout, gl_buffer_object& buffer, uint32_t base) {
  list_vaos vaos;
  for (vertex_consumer consumer : list_consumers) {
    ref<gl_vertex_array_object> vao = make_ref<gl_vertex_array_object>(~0u);
    bind_vertex_layout(ctx, *vao, layout, consumer, &buffer, base);
    update_vao_derived_state(ctx, *vao);
    vao->shared_and_immutable = true;
    vaos[list_vao_index(consumer)] = std::move(vao);
  }
  return vaos;
}

// The draws of a list then bypass the vertex-array set-up at each call. A draw from a state goes to the driver as it
// is, so the list may hold only primitives that the driver draws itself.
void add_vertex_states(gl_context& ctx, vertex_list& list) {
  const uint32_t native = ctx.consts.driver_supported_prim_mask;
  if (!std::ranges::all_of(list.draws, [&](const stored_primitive& draw) { return native & bit(draw.mode); })) return;
  for (vertex_consumer consumer : list_consumers) {
    const unsigned index = list_vao_index(consumer);
    const gl_vertex_array_object& vao = *list.vaos[index];
    const uint32_t inputs = vao.enabled_with_map_mode & consumer_input_filter(consumer);
    if (ref<pipe_vertex_state> state = st_create_vertex_state(*ctx.screen, vao, inputs, *list.buffer)) {
      list.vertex_states[index] = prepaid_ref<pipe_vertex_state>(std::move(state), VERTEX_STATE_REFERENCE_BATCH);
      list.vertex_state_inputs[index] = inputs;
    }
  }
}

}  // namespace

bool place_vertex_list(gl_context& ctx, list_buffer& state, vertex_list& list) try {
  const uint32_t stride = list.layout.words * sizeof(attrib_word);
  const uint32_t vertex_count = list.vertex_count();
  if (!vertex_count) {
    list.draws.clear();
    return true;
  }
  const uint32_t vertex_bytes = vertex_count * stride;
  const uint32_t index_bytes = uint32_t(list.indices.size() * sizeof(uint32_t));
  const uint32_t needed = vertex_bytes + index_bytes;

  // Vertices a whole number of vertices after the last list's base can be read through that list's objects.
  bool reuse = state.buffer && state.vaos[0] && state.vao_layout == list.layout;
  uint32_t offset = state.used;
  if (reuse) offset = state.vao_base + (offset - state.vao_base + stride - 1) / stride * stride;
  if (!state.buffer || offset > state.buffer->size || needed > state.buffer->size - offset) {
    state.buffer = nullptr;
    state.vaos = {};
    state.used = 0;
    state.buffer = new_list_buffer(ctx, std::max(needed, LIST_BUFFER_SIZE));
    reuse = false;
    offset = 0;
  }
  if (!state.buffer) return false;
  if (!reuse) {
    state.vaos = new_list_vaos(ctx, list.layout, *state.buffer, offset);
    state.vao_layout = list.layout;
    state.vao_base = offset;
  }

  list.first_vertex = (offset - state.vao_base) / stride;
  for (uint32_t& index : list.indices) index += list.first_vertex;
  const uint32_t index_offset = offset + vertex_bytes;
  for (stored_primitive& draw : list.draws) draw.start += index_offset / sizeof(uint32_t);
  buffer_subdata_driver(ctx, offset, vertex_bytes, list.vertices.data(), *state.buffer);
  buffer_subdata_driver(ctx, index_offset, index_bytes, list.indices.data(), *state.buffer);
  state.used = offset + needed;

  list.buffer = state.buffer;
  list.vaos = state.vaos;
  if (!list.draws.empty()) add_vertex_states(ctx, list);
  list.placed_vertices = vertex_count;
  list.vertex_offset = offset;
  std::vector<attrib_word>().swap(list.vertices);
  std::vector<uint32_t>().swap(list.indices);
  return true;
} catch (const std::bad_alloc&) {
  // The next list starts afresh.
  state.vaos = {};
  return false;
}

mapped_list_vertices::mapped_list_vertices(gl_context& ctx, const vertex_list& list) : ctx_(ctx) {
  if (!list.buffer || !list.placed_vertices) return;
  // Calls hold the display-list lock, so no other context maps the buffer meanwhile.
  buffer_ = list.buffer.get();
  if (buffer_->is_mapped(MAP_INTERNAL)) unmap_buffer_driver(ctx, *buffer_, MAP_INTERNAL);
  const GLsizeiptr length = GLsizeiptr{list.placed_vertices} * list.layout.words * sizeof(attrib_word);
  vertices_ = static_cast<const attrib_word*>(
      map_buffer_range_driver(ctx, list.vertex_offset, length, GL_MAP_READ_BIT, *buffer_, MAP_INTERNAL));
}

mapped_list_vertices::~mapped_list_vertices() {
  if (vertices_) unmap_buffer_driver(ctx_, *buffer_, MAP_INTERNAL);
}

}  // namespace brelind
