// Draws through the state tracker's own draw module. Only the vertex stage runs, on the CPU, so everything that the
// vertex program reads is mapped into memory for the length of the draw; nothing is kept between draws.

#include "gl/state_tracker/draw_module.h"

#include <algorithm>
#include <vector>

#include "compiler/program/gl_program.h"
#include "gl/records/buffers/buffer_state.h"
#include "gl/records/context/context.h"
#include "gl/records/context/errors.h"
#include "gl/records/shaders/program_hooks.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/shaders/variant.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/draw/shaders.h"
#include "pipe/draw/state.h"
#include "pipe/interface/screen.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Larger points and wider lines than any GL limit, so that none is turned into triangles.
constexpr float never_wide = 1000.0f;

// Everything mapped for one draw, unmapped in reverse when it goes.
class draw_mappings {
 public:
  explicit draw_mappings(pipe_context& pipe) : pipe_(pipe) {}
  draw_mappings(const draw_mappings&) = delete;
  // Each transfer goes back through the unmap call that belongs to the way it was mapped, which
  // the flag remembers.
  ~draw_mappings() {
    for (auto it = transfers_.rbegin(); it != transfers_.rend(); ++it)
      (it->buffer ? pipe_.buffer_unmap : pipe_.texture_unmap)(&pipe_, it->transfer);
  }

  // The bytes of a buffer from `offset` on, or null.
  const uint8_t* buffer(pipe_resource& resource, uint32_t offset, uint32_t size) {
    pipe_transfer* transfer = nullptr;
    const void* data = pipe_.buffer_map(&pipe_, &resource, 0, PIPE_MAP_READ, box_1d(offset, size), &transfer);
    // A failed map is not kept, so the destructor has nothing to undo for it.
    if (data) transfers_.push_back({transfer, true});
    return static_cast<const uint8_t*>(data);
  }

  // Also hands out the transfer, from which callers read the strides. It stays valid only as long
  // as this object, which unmaps it.
  const uint8_t* texture(pipe_resource& resource, unsigned level, const pipe_box& box, pipe_transfer*& transfer) {
    const void* data = pipe_.texture_map(&pipe_, &resource, level, PIPE_MAP_READ, box, &transfer);
    if (data) transfers_.push_back({transfer, false});
    return static_cast<const uint8_t*>(data);
  }

 private:
  struct mapped {
    pipe_transfer* transfer;
    bool buffer;
  };
  pipe_context& pipe_;
  std::vector<mapped> transfers_;
};

// One level from a first layer on; a 3-D texture with all its slices.
pipe_box level_box(const pipe_resource& resource, unsigned level, unsigned first_layer, unsigned layers) {
  // The slices of a 3-D texture shrink with the level, so that 16 become 4 at level 2, and
  // `first_layer` is ignored. The layers of other targets are the same at every level.
  const bool is_3d = resource.target == PIPE_TEXTURE_3D;
  return box_3d(0, 0, is_3d ? 0 : int(first_layer), minify(resource.width0, level), minify(resource.height0, level),
                is_3d ? minify(resource.depth0, level) : layers);
}

// A texture or an image record of a range of a buffer.
template <class Record>
Record map_buffer_range(draw_mappings& mappings, pipe_resource& buffer, pipe_format format, pipe_buffer_range range) {
  Record record{};
  record.base = mappings.buffer(buffer, range.offset, range.size);
  // Counts whole texels: a range of 64 bytes in a 16-byte format is 4 wide. The lower bound of 1
  // prevents a division by zero for a format without a block size.
  record.width = range.size / std::max(format_block_bytes(format), 1u);
  record.height = record.depth = 1;
  return record;
}

// Every level of a view, addressed from the lowest of their mappings.
brelvm_jit_texture map_texture_view(draw_mappings& mappings, const pipe_sampler_view& view) {
  pipe_resource& resource = *view.texture;
  if (view.target == PIPE_BUFFER)
    return map_buffer_range<brelvm_jit_texture>(mappings, resource, view.format, view.u.buf);
  brelvm_jit_texture texture{};
  // Both ends are included: layers 2 to 5 are 4 layers.
  const unsigned layers = view.u.tex.last_layer - view.u.tex.first_layer + 1;
  // These are the sizes of level 0 even if the view starts at a smaller level.
  texture.width = resource.width0;
  texture.height = resource.height0;
  texture.depth = resource.target == PIPE_TEXTURE_3D ? resource.depth0 : layers;
  texture.first_level = uint8_t(view.u.tex.first_level);
  texture.last_level = uint8_t(view.u.tex.last_level);

  std::array<const uint8_t*, PIPE_MAX_TEXTURE_LEVELS> addresses{};
  // Levels are mapped one by one and may land anywhere, in any order. Taking the lowest address as
  // base keeps every offset from being negative: levels at 0x5000 and 0x3000 give base 0x3000 and
  // offsets 0x2000 and 0.
  const uint8_t* base = nullptr;
  uint64_t sample_stride = 0;
  for (unsigned level = view.u.tex.first_level; level <= view.u.tex.last_level; ++level) {
    pipe_transfer* transfer = nullptr;
    addresses[level] =
        mappings.texture(resource, level, level_box(resource, level, view.u.tex.first_layer, layers), transfer);
    // One level that can't be mapped makes the whole texture an empty record. Levels mapped before
    // it stay with `mappings` until the draw ends.
    if (!addresses[level]) return {};
    texture.row_stride[level] = transfer->stride;
    texture.img_stride[level] = uint32_t(transfer->layer_stride);
    sample_stride = transfer->sample_stride;
    if (!base || addresses[level] < base) base = addresses[level];
  }
  texture.base = base;
  for (unsigned level = view.u.tex.first_level; level <= view.u.tex.last_level; ++level)
    texture.mip_offsets[level] = uint32_t(addresses[level] - base);
  brelvm_jit_texture_set_samples(texture, resource.nr_samples, uint32_t(sample_stride));
  return texture;
}

brelvm_jit_image map_image_view(draw_mappings& mappings, const pipe_image_view& view) {
  pipe_resource& resource = *view.resource;
  if (resource.target == PIPE_BUFFER)
    return map_buffer_range<brelvm_jit_image>(mappings, resource, view.format, view.u.buf);
  brelvm_jit_image image{};
  // An image has a single level, so its sizes come from the box, already reduced to that level,
  // whereas a texture record keeps those of level 0.
  const unsigned level = view.u.tex.level;
  const pipe_box box =
      level_box(resource, level, view.u.tex.first_layer, view.u.tex.last_layer - view.u.tex.first_layer + 1);
  pipe_transfer* transfer = nullptr;
  image.base = mappings.texture(resource, level, box, transfer);
  if (!image.base) return {};
  image.width = box.width;
  image.height = uint16_t(box.height);
  image.depth = uint16_t(box.depth);
  // A resource that isn't multisampled may say 0 samples; the record counts it as 1.
  image.num_samples = std::max<uint8_t>(resource.nr_samples, 1);
  image.sample_stride = uint32_t(transfer->sample_stride);
  image.row_stride = transfer->stride;
  image.img_stride = uint32_t(transfer->layer_stride);
  return image;
}

// One draw's worth of vertex-stage state in the draw module, taken down again in reverse.
class vertex_stage_binding {
 public:
  // The order matters for the constants: bind_constants takes slot 0 and sets the counter to 1,
  // and bind_blocks numbers the uniform blocks from there.
  vertex_stage_binding(st_context& st, draw_module_state& draw, gl_program& program, st_common_variant& variant)
      : st_(st), draw_(draw), mappings_(*st.pipe) {
    draw_set_viewport_states(draw, 0, {&st.bound.viewports[0], 1});
    draw_set_clip_state(draw, st.bound.clip);
    draw_bind_rasterizer_state(draw, &st.bound.rasterizer, nullptr);
    draw_bind_vertex_shader(draw, driver_cast<draw_vs_object>(variant.driver_shader));
    bind_inputs(program, variant.vert_attrib_mask);
    bind_constants(program);
    bind_blocks(program);
    bind_textures(program);
    bind_images(program);
  }
  vertex_stage_binding(const vertex_stage_binding&) = delete;

  // This body runs before any member is destroyed, so the draw module has let go of every address
  // before `mappings_` unmaps the memory behind it.
  ~vertex_stage_binding() {
    draw_set_shader_images(draw_, VERTEX, {});
    draw_bind_sampler_states(draw_, VERTEX, {});
    draw_set_sampler_views(draw_, VERTEX, {});
    // The module was given plain pointers, so these references are dropped only once it no longer
    // has the views.
    views_ = {};
    for (unsigned slot = 0; slot < num_ssbos_; ++slot) draw_set_shader_buffer_mapping(draw_, VERTEX, slot, nullptr, 0);
    for (unsigned slot = 0; slot < num_constant_slots_; ++slot)
      draw_set_constant_buffer_mapping(draw_, VERTEX, slot, nullptr, 0);
    draw_set_index_buffer(draw_, nullptr, 0, 0);
    // Needs the buffer count, so `input_` is reset only afterwards.
    for (unsigned slot = 0; slot < input_.num_buffers; ++slot) draw_set_vertex_buffer_mapping(draw_, slot, nullptr, 0);
    draw_set_vertex_buffers(draw_, {});
    input_ = {};
    draw_bind_vertex_shader(draw_, nullptr);
  }

  // The driver's index buffer is given with its real size, so that no index is fetched from beyond it.
  bool bind_indices(const pipe_draw_info& info) {
    // A draw without indices succeeds with nothing bound. False means that the index buffer
    // couldn't be mapped, and the caller then gives up the draw.
    if (!info.index_size) return true;
    if (info.has_user_indices) {
      // No size is known for indices in the application's memory, so fetches from them have no
      // bound.
      draw_set_index_buffer(draw_, info.index.user, info.index_size, DRAW_UNBOUNDED_SIZE);
      return true;
    }
    pipe_resource& indices = *info.index.resource;
    const uint8_t* data = mappings_.buffer(indices, 0, indices.width0);
    if (!data) return false;
    draw_set_index_buffer(draw_, data, info.index_size, indices.width0);
    return true;
  }

 private:
  static constexpr gl_shader_stage VERTEX = VORL_SHADER_VERTEX;

  void bind_inputs(const gl_program& program, uint32_t read) {
    st_setup_draw_module_input(st_, program, read, input_);
    // User arrays are read where they are; a buffer resource is mapped whole, from offset 0, and
    // given with its size. A slot with neither gets no mapping.
    for (unsigned slot = 0; slot < input_.num_buffers; ++slot) {
      const pipe_vertex_buffer& buffer = input_.buffers[slot];
      if (buffer.is_user_buffer) {
        draw_set_vertex_buffer_mapping(draw_, slot, buffer.buffer.user, DRAW_UNBOUNDED_SIZE);
      } else if (pipe_resource* resource = buffer.buffer.resource.get()) {
        draw_set_vertex_buffer_mapping(draw_, slot, mappings_.buffer(*resource, 0, resource->width0), resource->width0);
      }
    }
    draw_set_vertex_elements(draw_, input_.used_elements());
    draw_set_vertex_buffers(draw_, input_.used_buffers());
  }

  void bind_constants(gl_program& program) {
    parameter_list& parameters = program.parameters;
    // A first entry beyond the last means that the program has no state parameters. Otherwise they
    // are loaded before the storage is handed over, so that the vertex stage sees the current GL
    // state.
    if (parameters.first_state_entry <= parameters.last_state_entry)
      installed_program_hooks.load_state_parameters(*st_.ctx, parameters);
    draw_set_constant_buffer_stride(draw_, sizeof(constant_value));
    draw_set_constant_buffer_mapping(draw_, VERTEX, 0, parameters.storage.data(),
                                     uint32_t(sizeof(constant_value) * parameters.num_values));
    num_constant_slots_ = 1;
  }

  // Null for a binding without a buffer or with an empty range, and when mapping fails. `size` may
  // still be nonzero then, so callers pass 0 in its place.
  const uint8_t* map_range(const buffer_binding& binding, uint32_t& size) {
    const pipe_shader_buffer range = st_bound_range(binding);
    size = range.buffer_size;
    return range.buffer && size ? mappings_.buffer(*range.buffer, range.buffer_offset, size) : nullptr;
  }

  // A block takes its slot even if nothing is bound to it, which keeps the numbering fixed:
  // uniform block i is at constant slot i + 1, storage block i at buffer slot i. Two uniform
  // blocks thus fill slots 1 and 2 and leave the counter at 3.
  void bind_blocks(const gl_program& program) {
    const buffer_state& buffers = st_.ctx->buffers;
    for (const buffer_block* block : program.linked.uniform_blocks) {
      uint32_t size = 0;
      const uint8_t* data = map_range(buffers.uniform_bindings[block->binding], size);
      draw_set_constant_buffer_mapping(draw_, VERTEX, num_constant_slots_++, data, data ? size : 0);
    }
    for (const buffer_block* block : program.linked.storage_blocks) {
      uint32_t size = 0;
      const uint8_t* data = map_range(buffers.shader_storage_bindings[block->binding], size);
      draw_set_shader_buffer_mapping(draw_, VERTEX, num_ssbos_++, data, data ? size : 0);
    }
  }

  void bind_textures(const gl_program& program) {
    const program_samplers samplers(st_, program);
    draw_bind_sampler_states(draw_, VERTEX, {samplers.states.data(), samplers.count});
    // The references stay in `views_` for the whole draw; the array below only has the plain
    // pointers that the module takes.
    const unsigned count = st_get_sampler_views(st_, program, views_);
    std::array<pipe_sampler_view*, PIPE_MAX_SAMPLERS> views;
    std::ranges::transform(views_, views.begin(), &ref<pipe_sampler_view>::get);
    draw_set_sampler_views(draw_, VERTEX, {views.data(), count});
    // A unit without a view keeps its place in the list but gets no mapping.
    for (unsigned unit = 0; unit < count; ++unit)
      if (views[unit]) draw_set_texture_mapping(draw_, VERTEX, unit, map_texture_view(mappings_, *views[unit]));
  }

  void bind_images(const gl_program& program) {
    std::array<pipe_image_view, MAX_IMAGE_UNIFORMS> images;
    const unsigned count = program.info.num_images;
    // The program's image i may name any image unit; the module knows it by i alone. Without a
    // resource it is still counted, but not mapped.
    for (unsigned i = 0; i < count; ++i) {
      images[i] = st_convert_image_from_unit(st_, program.linked.image_units[i], program.linked.image_access[i]);
      if (images[i].resource) draw_set_image_mapping(draw_, VERTEX, i, map_image_view(mappings_, images[i]));
    }
    draw_set_shader_images(draw_, VERTEX, {images.data(), count});
  }

  st_context& st_;
  draw_module_state& draw_;
  // Declared before the inputs and views, and so destroyed after them.
  draw_mappings mappings_;
  st_vertex_input input_;
  std::array<ref<pipe_sampler_view>, PIPE_MAX_SAMPLERS> views_;  // those that st_get_sampler_views gives
  // Slots handed out so far; the destructor clears exactly this many.
  unsigned num_constant_slots_ = 0, num_ssbos_ = 0;
};

}  // namespace

draw_module_state* st_get_feedback_draw(st_context& st) {
  if (!st.feedback) st.feedback = std::make_unique<st_feedback_draw>();
  // Tested apart from the record around it, so that a failed creation is tried again at the next
  // call.
  if (!st.feedback->draw) {
    st.feedback->draw = draw_context_create(*st.pipe);
    if (!st.feedback->draw) {
      gl_record_error(*st.ctx, GL_OUT_OF_MEMORY, "feedback fallback allocation");
      return nullptr;
    }
  }
  draw_module_state& draw = *st.feedback->draw;
  // Set again at every call, so whoever asks for the module gets it with these values, whatever
  // was set since.
  draw_set_wide_point_threshold(draw, never_wide);
  draw_set_wide_line_threshold(draw, never_wide);
  draw_set_line_stipple(draw, false);
  draw_set_point_sprites(draw, false);
  return &draw;
}

// Takes ranges only. The indirect argument can be ignored because st_draw_indirect reads the
// commands back itself in these modes. Without a module, a vertex program or a compiled variant,
// nothing is drawn.
void st_draw_through_draw_module(gl_context& ctx, const pipe_draw_info& info, unsigned, const pipe_draw_indirect_info*,
                                 std::span<const pipe_draw_start_count_bias> ranges) {
  st_context& st = *ctx.st;
  draw_module_state* draw = st_get_feedback_draw(st);
  gl_program* program = st.bound.stages[VORL_SHADER_VERTEX].program.get();
  if (!draw || !program) return;
  st_common_variant* variant =
      st_get_common_variant(st, *program, {.edgeflags = ctx.array.per_vertex_edge_flags, .draw = true});
  if (!variant || !variant->driver_shader) return;

  // Lives to the end of the function, and so takes its state down on the early return too.
  vertex_stage_binding binding(st, *draw, *program, *variant);
  if (!binding.bind_indices(info)) return;
  // Ranges are run one at a time so that each can have its own draw id: three ranges get 0, 1 and
  // 2 if the id increments, otherwise 0 each.
  for (unsigned i = 0; i < ranges.size(); ++i)
    draw_run_vbo(*draw, info, info.increment_draw_id ? i : 0, nullptr, ranges.subspan(i, 1), ctx.shader.patch.vertices);
  // Vertices may still be queued in the module, and they must be finished before `binding` goes
  // and unmaps what they read.
  draw_flush(*draw);
}

// The shader belongs to the context's one draw module, which is created here if no draw has needed
// it yet. The handle is null if that fails.
shader_handle st_create_draw_module_shader(st_context& st, pipe_shader_state state) {
  draw_module_state* draw = st_get_feedback_draw(st);
  if (!draw) return nullptr;
  return shader_handle::of(draw_create_vertex_shader(*draw, std::move(state)));
}

// Never creates a module just to delete from it; without one there is nothing to do.
void st_delete_draw_module_shader(st_context& st, shader_handle shader) {
  if (st.feedback && st.feedback->draw)
    draw_delete_vertex_shader(*st.feedback->draw, driver_cast<draw_vs_object>(shader));
}

}  // namespace brelind
