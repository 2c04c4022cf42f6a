// The records of the calls that make the device work: each takes its arguments and a copy of the bound state that
// holds its own references, so that it can be written out after the application has moved on.
#include <algorithm>
#include <cstring>
#include <new>

#include "pipe/ddebug/ddebug_objects.h"
#include "util/os/os_time.h"

namespace brelind {
namespace {

// The copy points to the record's own templates, never to the context's handles, which may be deleted first.
void copy_state(ddebug_call_record& record, const draw_state& from) {
  draw_state& state = record.state;
  auto& storage = record.storage;
  held_objects& held = record.held;
  state = from;

  if (from.render_cond.query) {
    storage.render_query.type = from.render_cond.query->type;
    state.render_cond.query = &storage.render_query;
  }
  for (unsigned i = 0; i < PIPE_MAX_SO_BUFFERS; ++i) {
    if (i < state.num_so_targets)
      held.hold(state.so_targets[i]);
    else
      state.so_targets[i] = nullptr;
  }
  for (unsigned stage = 0; stage < VORL_SHADER_STAGES; ++stage) {
    if (const kept_shader* shader = from.shaders[stage]) {
      kept_shader& copy = storage.shaders[stage].emplace(*shader);
      state.shaders[stage] = &copy;
    }
    for (pipe_sampler_view* view : state.sampler_views[stage]) held.hold(view);
    for (unsigned slot = 0; slot < PIPE_MAX_SAMPLERS; ++slot)
      if (const pipe_sampler_state* sampler = from.sampler_states[stage][slot]) {
        storage.sampler_states[stage][slot] = *sampler;
        state.sampler_states[stage][slot] = &storage.sampler_states[stage][slot];
      }
  }
  auto copy_object = [](const auto* object, auto& storage) -> const std::remove_cvref_t<decltype(*object)>* {
    if (!object) return nullptr;
    storage = *object;
    return &storage;
  };
  state.velems = copy_object(from.velems, storage.velems);
  state.rs = copy_object(from.rs, storage.rs);
  state.dsa = copy_object(from.dsa, storage.dsa);
  state.blend = copy_object(from.blend, storage.blend);
}

ddebug_context& context_of(pipe_context* pipe) { return ddebug_context_of(pipe); }

// The common order of a recorded call: the record with its arguments, the before-call step, the driver, the
// after-call step. Without memory for a record the call goes to the driver alone.
template <class Fill, class Call>
auto record_call(pipe_context* pipe, Fill fill, Call call) {
  ddebug_context& context = context_of(pipe);
  std::unique_ptr<ddebug_call_record> made = ddebug_new_record(context);
  if (!made) return call();
  fill(*made);
  ddebug_call_record* record = made.get();
  ddebug_before_call(context, record);
  ddebug_queue_record(context, std::move(made));
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    ddebug_after_call(context, record);
  } else {
    auto result = call();
    ddebug_after_call(context, record);
    return result;
  }
}

// A transfer is recorded only when the options ask for it.
template <class Fill, class Call>
auto record_transfer(pipe_context* pipe, Fill fill, Call call) {
  if (!context_of(pipe).options().transfers) return call();
  return record_call(pipe, fill, call);
}

void flush(pipe_context* pipe, fence_handle** fence, uint32_t flags) {
  ddebug_context& context = context_of(pipe);
  pipe_context* driver = context.driver.get();
  std::unique_ptr<ddebug_call_record> made = ddebug_new_record(context);
  if (!made) return driver->flush(driver, fence, flags);
  ddebug_call_record* record = made.get();
  record->call = flush_call{flags};
  record->time_before = uint64_t(os_time_get_nano());
  ddebug_queue_record(context, std::move(made));
  driver->flush(driver, record->bottom_of_pipe.receive(), flags);
  if (fence) pipe_fence(record->bottom_of_pipe).hand_to(fence);
  ddebug_complete_record(context, record);
}

void draw_vbo(pipe_context* pipe, const pipe_draw_info& info, unsigned drawid_offset,
              const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> draws) {
  record_call(
      pipe,
      [&](ddebug_call_record& record) {
        draw_call call{.info = info,
                       .drawid_offset = drawid_offset,
                       .draw = draws.empty() ? pipe_draw_start_count_bias{} : draws.front(),
                       .indirect = indirect ? *indirect : pipe_draw_indirect_info{}};
        record.call = call;
      },
      [&] {
        pipe_context* driver = context_of(pipe).driver.get();
        driver->draw_vbo(driver, info, drawid_offset, indirect, draws);
      });
}

void draw_vertex_state(pipe_context* pipe, pipe_vertex_state* state, uint32_t partial_velem_mask,
                       pipe_draw_vertex_state_info info, std::span<const pipe_draw_start_count_bias> draws) {
  record_call(
      pipe,
      [&](ddebug_call_record& record) {
        draw_call call{};
        call.info.mode = info.mode;
        call.info.index_size = sizeof(uint32_t);
        call.info.instance_count = 1;
        call.info.index.resource = state ? state->indexbuf : nullptr;
        call.draw = draws.empty() ? pipe_draw_start_count_bias{} : draws.front();
        record.call = call;
      },
      [&] {
        pipe_context* driver = context_of(pipe).driver.get();
        driver->draw_vertex_state(driver, state, partial_velem_mask, info, draws);
      });
}

// The driver's operation with the caller's arguments.
template <auto Operation, class... Arguments>
auto pass_on(pipe_context* pipe, Arguments&&... arguments) {
  pipe_context* driver = context_of(pipe).driver.get();
  return [=, &arguments...] { return (driver->*Operation)(driver, arguments...); };
}

void launch_grid(pipe_context* pipe, const pipe_grid_info& info) {
  record_call(
      pipe, [&](ddebug_call_record& record) { record.call = launch_grid_call{info}; },
      pass_on<&pipe_context::launch_grid>(pipe, info));
}

void resource_copy_region(pipe_context* pipe, pipe_resource* dst, unsigned dst_level, unsigned dstx, unsigned dsty,
                          unsigned dstz, pipe_resource* src, unsigned src_level, const pipe_box& src_box) {
  record_call(
      pipe,
      [&](ddebug_call_record& record) {
        record.held.hold(dst);
        record.held.hold(src);
        record.call = resource_copy_region_call{dst, dst_level, dstx, dsty, dstz, src, src_level, src_box};
      },
      pass_on<&pipe_context::resource_copy_region>(pipe, dst, dst_level, dstx, dsty, dstz, src, src_level, src_box));
}

void blit(pipe_context* pipe, const pipe_blit_info& info) {
  record_call(
      pipe, [&](ddebug_call_record& record) { record.call = blit_call{info}; },
      pass_on<&pipe_context::blit>(pipe, info));
}

void flush_resource(pipe_context* pipe, pipe_resource* resource) {
  record_call(
      pipe,
      [&](ddebug_call_record& record) {
        record.held.hold(resource);
        record.call = flush_resource_call{resource};
      },
      pass_on<&pipe_context::flush_resource>(pipe, resource));
}

void clear(pipe_context* pipe, uint32_t buffers, const pipe_scissor_state* scissor, const color_union& color,
           double depth, unsigned stencil) {
  record_call(
      pipe,
      [&](ddebug_call_record& record) {
        record.call = clear_call{buffers, scissor ? *scissor : pipe_scissor_state{}, color, depth, stencil};
      },
      pass_on<&pipe_context::clear>(pipe, buffers, scissor, color, depth, stencil));
}

void clear_buffer(pipe_context* pipe, pipe_resource* resource, uint32_t offset, uint32_t size, const void* value,
                  unsigned value_size) {
  record_call(
      pipe,
      [&](ddebug_call_record& record) {
        const auto* bytes = static_cast<const std::byte*>(value);
        record.held.hold(resource);
        record.call =
            clear_buffer_call{resource, offset, size,
                              bytes ? std::vector<std::byte>(bytes, bytes + value_size) : std::vector<std::byte>()};
      },
      pass_on<&pipe_context::clear_buffer>(pipe, resource, offset, size, value, value_size));
}

void clear_texture(pipe_context* pipe, pipe_resource* resource, unsigned level, const pipe_box& box, const void* data) {
  record_call(
      pipe, [&](ddebug_call_record& record) { record.call = unrecorded_arguments_call<8>{}; },
      pass_on<&pipe_context::clear_texture>(pipe, resource, level, box, data));
}

void clear_render_target(pipe_context* pipe, pipe_surface* dst, const color_union& color, unsigned dstx, unsigned dsty,
                         unsigned width, unsigned height, bool render_condition_enabled) {
  record_call(
      pipe, [&](ddebug_call_record& record) { record.call = unrecorded_arguments_call<9>{}; },
      pass_on<&pipe_context::clear_render_target>(pipe, dst, color, dstx, dsty, width, height,
                                                  render_condition_enabled));
}

void clear_depth_stencil(pipe_context* pipe, pipe_surface* dst, uint32_t flags, double depth, unsigned stencil,
                         unsigned dstx, unsigned dsty, unsigned width, unsigned height, bool render_condition_enabled) {
  record_call(
      pipe, [&](ddebug_call_record& record) { record.call = unrecorded_arguments_call<10>{}; },
      pass_on<&pipe_context::clear_depth_stencil>(pipe, dst, flags, depth, stencil, dstx, dsty, width, height,
                                                  render_condition_enabled));
}

bool generate_mipmap(pipe_context* pipe, pipe_resource* resource, pipe_format format, unsigned base_level,
                     unsigned last_level, unsigned first_layer, unsigned last_layer) {
  return record_call(
      pipe,
      [&](ddebug_call_record& record) {
        record.held.hold(resource);
        record.call = generate_mipmap_call{resource, format, base_level, last_level, first_layer, last_layer};
      },
      pass_on<&pipe_context::generate_mipmap>(pipe, resource, format, base_level, last_level, first_layer, last_layer));
}

void get_query_result_resource(pipe_context* pipe, query_object* handle, uint32_t flags,
                               pipe_query_value_type result_type, int index, pipe_resource* resource, uint32_t offset) {
  const auto* query = static_cast<const ddebug_query*>(handle);
  record_call(
      pipe,
      [&](ddebug_call_record& record) {
        record.held.hold(resource);
        record.call = get_query_result_resource_call{
            query, query ? query->type : pipe_query_type{}, flags, result_type, index, resource, offset};
      },
      pass_on<&pipe_context::get_query_result_resource>(pipe, ddebug_driver_query(query), flags, result_type, index,
                                                        resource, offset));
}

pipe_transfer copy_of(const pipe_transfer* transfer) { return transfer ? *transfer : pipe_transfer{}; }

// The arguments are known only once the driver has mapped.
template <auto Operation>
void* transfer_map(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage, const pipe_box& box,
                   pipe_transfer** transfer) {
  ddebug_context& context = context_of(pipe);
  pipe_context* driver = context.driver.get();
  std::unique_ptr<ddebug_call_record> made = context.options().transfers ? ddebug_new_record(context) : nullptr;
  if (!made) return (driver->*Operation)(driver, resource, level, usage, box, transfer);
  ddebug_call_record* record = made.get();
  ddebug_before_call(context, record);
  ddebug_queue_record(context, std::move(made));
  void* map = (driver->*Operation)(driver, resource, level, usage, box, transfer);
  const pipe_transfer* made_transfer = transfer ? *transfer : nullptr;
  record->call = transfer_map_call{const_cast<pipe_transfer*>(made_transfer), copy_of(made_transfer), map};
  ddebug_after_call(context, record);
  return map;
}

// The copy is taken before the driver frees the transfer.
template <auto Operation>
void transfer_unmap(pipe_context* pipe, pipe_transfer* transfer) {
  record_transfer(
      pipe, [&](ddebug_call_record& record) { record.call = transfer_unmap_call{transfer, copy_of(transfer)}; },
      pass_on<Operation>(pipe, transfer));
}

void transfer_flush_region(pipe_context* pipe, pipe_transfer* transfer, const pipe_box& box) {
  record_transfer(
      pipe,
      [&](ddebug_call_record& record) { record.call = transfer_flush_region_call{transfer, copy_of(transfer), box}; },
      pass_on<&pipe_context::transfer_flush_region>(pipe, transfer, box));
}

void buffer_subdata(pipe_context* pipe, pipe_resource* resource, uint32_t usage, uint32_t offset, uint32_t size,
                    const void* data) {
  record_transfer(
      pipe,
      [&](ddebug_call_record& record) {
        record.held.hold(resource);
        record.call = buffer_subdata_call{resource, usage, offset, size, data};
      },
      pass_on<&pipe_context::buffer_subdata>(pipe, resource, usage, offset, size, data));
}

void texture_subdata(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage, const pipe_box& box,
                     const void* data, uint64_t stride, uint64_t layer_stride) {
  record_transfer(
      pipe,
      [&](ddebug_call_record& record) {
        record.held.hold(resource);
        record.call = texture_subdata_call{resource, level, usage, box, data, stride, layer_stride};
      },
      pass_on<&pipe_context::texture_subdata>(pipe, resource, level, usage, box, data, stride, layer_stride));
}

}  // namespace

ddebug_call_record::ddebug_call_record(ddebug_context& context)
    : context(&context),
      draw_call(context.num_calls),
      prev_bottom_of_pipe(context.screen_wrapper().wrapped.get()),
      top_of_pipe(context.screen_wrapper().wrapped.get()),
      bottom_of_pipe(context.screen_wrapper().wrapped.get()) {}

ddebug_call_record::~ddebug_call_record() {
  for (pipe_fence* fence : {&prev_bottom_of_pipe, &top_of_pipe, &bottom_of_pipe}) fence->reset();
}

std::unique_ptr<ddebug_call_record> ddebug_new_record(ddebug_context& context) {
  try {
    auto record = std::make_unique<ddebug_call_record>(context);
    copy_state(*record, context.state);
    return record;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ddebug_init_draw_functions(ddebug_context& context) {
  const pipe_context& driver = *context.driver;
  using C = pipe_context;
  auto install = [&]<auto Operation>(auto function) {
    if (driver.*Operation) context.*Operation = function;
  };
  install.operator()<&C::flush>(flush);
  install.operator()<&C::draw_vbo>(draw_vbo);
  install.operator()<&C::draw_vertex_state>(draw_vertex_state);
  install.operator()<&C::launch_grid>(launch_grid);
  install.operator()<&C::resource_copy_region>(resource_copy_region);
  install.operator()<&C::blit>(blit);
  install.operator()<&C::flush_resource>(flush_resource);
  install.operator()<&C::clear>(clear);
  install.operator()<&C::clear_buffer>(clear_buffer);
  install.operator()<&C::clear_texture>(clear_texture);
  install.operator()<&C::clear_render_target>(clear_render_target);
  install.operator()<&C::clear_depth_stencil>(clear_depth_stencil);
  install.operator()<&C::generate_mipmap>(generate_mipmap);
  install.operator()<&C::get_query_result_resource>(get_query_result_resource);
  install.operator()<&C::buffer_map>(transfer_map<&C::buffer_map>);
  install.operator()<&C::texture_map>(transfer_map<&C::texture_map>);
  install.operator()<&C::transfer_flush_region>(transfer_flush_region);
  install.operator()<&C::buffer_unmap>(transfer_unmap<&C::buffer_unmap>);
  install.operator()<&C::texture_unmap>(transfer_unmap<&C::texture_unmap>);
  install.operator()<&C::buffer_subdata>(buffer_subdata);
  install.operator()<&C::texture_subdata>(texture_subdata);
}

}  // namespace brelind
