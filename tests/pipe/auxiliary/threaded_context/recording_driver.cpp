/*
 * Plays the part of a driver for tests of the threaded context, writing down which operations
 * reach it, with which arguments and on which thread. A context starts with a generic logger in
 * each operation of the table; those that need a real effect, or that point to the caller's data,
 * are then replaced by functions of their own. The format overloads turn arguments into text, so
 * calls can be compared as strings. Resources have real bytes behind them, so mapped writes and
 * buffer copies can be checked. The lists of calls and draws are filled under the context's mutex,
 * because the replay may run on another thread than the test.
 */
#include "recording_driver.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

#include "pipe/interface/fence.h"

namespace brelind {
namespace {

template <class T>
struct is_span : std::false_type {};
template <class E, size_t N>
struct is_span<std::span<E, N>> : std::true_type {};

// Records with padding, whose bytes the copies need not keep, and views, which own their texture, field by field.
template <class T>
void format(std::string& out, const T& value);
// These two stand before format_fields because a template finds only those overloads of this
// unnamed namespace that are declared ahead of it. One declared later would be passed over for the
// generic version, which dumps raw bytes.
void format(std::string& out, const pipe_blit_region& region);
void format(std::string& out, const pipe_vertex_buffer& buffer);
template <class... Fields>
void format_fields(std::string& out, const Fields&... fields) {
  ((format(out, fields), out += ';'), ...);
}
void format(std::string& out, const pipe_framebuffer_state& state) {
  // The colour buffers are written as a whole array, so slots past nr_cbufs count in a comparison
  // too.
  format_fields(out, state.width, state.height, state.layers, state.samples, state.nr_cbufs, state.view_mask,
                std::span(state.cbufs), state.zsbuf, state.resolve);
}
void format(std::string& out, const pipe_blit_region& region) {
  format_fields(out, region.resource, region.level, region.box, region.format);
}
void format(std::string& out, const pipe_blit_info& info) {
  format_fields(out, info.dst, info.src, info.mask, info.filter, info.dst_sample, info.sample0_only,
                info.scissor_enable, info.render_condition_enable, info.alpha_blend);
}
void format(std::string& out, const pipe_vertex_buffer& buffer) {
  // is_user_buffer tells which member holds the pointer, and only that one is read. Either way the
  // address is written, not the contents.
  format_fields(out, buffer.is_user_buffer, buffer.buffer_offset,
                buffer.is_user_buffer ? buffer.buffer.user : buffer.buffer.resource.get());
}
void format(std::string& out, const pipe_image_view& image) {
  format_fields(out, image.resource, image.format, image.access, image.shader_access, image.u.buf.offset,
                image.u.buf.size);
}
void format(std::string& out, const pipe_surface& surface) {
  format_fields(out, surface.format, surface.texture.get(), surface.context, surface.width, surface.height,
                surface.nr_samples, surface.u.tex.level, surface.u.tex.first_layer, surface.u.tex.last_layer);
}
void format(std::string& out, const pipe_sampler_view& view) {
  format_fields(out, view.format, view.target, view.swizzle_r, view.swizzle_g, view.swizzle_b, view.swizzle_a,
                view.astc_decode_format, view.texture.get(), view.context, view.u.tex.first_layer,
                view.u.tex.last_layer, view.u.tex.first_level, view.u.tex.last_level);
}
// Records that own what they carry.
void format(std::string& out, const pipe_constant_buffer& buffer) {
  format_fields(out, buffer.buffer.get(), buffer.buffer_offset, buffer.buffer_size, buffer.user_buffer);
}
void format(std::string& out, const pipe_shader_state& state) {
  // The tokens and the IR are written as addresses, and the stream output only by its number of
  // outputs, so the text identifies a program without describing it.
  format_fields(out, state.type, state.tokens, state.ir.get(), state.stream_output.num_outputs, state.compile_error);
}
void format(std::string& out, const pipe_compute_state& state) {
  format_fields(out, state.ir_type, state.tokens, state.ir.get(), state.static_shared_mem, state.req_input_mem);
}
void format(std::string& out, const pipe_grid_info& info) {
  format_fields(out, info.pc, info.input, info.variable_shared_mem, info.work_dim, std::span(info.block),
                std::span(info.last_block), std::span(info.grid), std::span(info.grid_base), info.indirect.get(),
                info.indirect_offset, info.indirect_stride, info.draw_count, info.indirect_draw_count_offset,
                info.indirect_draw_count.get());
}

// Picks the form by type, from the special cases to the general one. Whatever no branch claims is
// dumped byte by byte, so a record with padding or with members that own something needs an
// overload above instead.
template <class T>
void format(std::string& out, const T& value) {
  if constexpr (std::is_floating_point_v<T>) {
    out += std::to_string(value);
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    // The cast lets one line serve integers, booleans and enumerations. An unsigned 64-bit value
    // beyond the signed range reads as negative, but still the same on each call.
    out += std::to_string(int64_t(value));
  } else if constexpr (is_ref_v<T>) {
    format(out, value.get());
  } else if constexpr (std::is_pointer_v<T>) {
    char text[32];
    // Two pointers read alike when they are the same address; what they point to is not touched.
    // Null comes out as a bare 0, since the prefix is added only to other values.
    std::snprintf(text, sizeof text, "%#zx", size_t(reinterpret_cast<uintptr_t>(value)));
    out += text;
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    out += '"';
    out += value;
    out += '"';
  } else if constexpr (is_span<T>::value) {
    out += '[';
    // Elements go through format again, so spans of records or references work too. Each ends with
    // a comma, the last included: bytes 1 and 2 read [1,2,].
    for (const auto& element : value) {
      format(out, element);
      out += ',';
    }
    out += ']';
  } else {
    // Bytes appear in memory order with two digits each, so on a little-endian machine a 32-bit
    // member of value 1 reads 01000000.
    static_assert(std::is_standard_layout_v<T>);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    char text[4];
    for (size_t i = 0; i < sizeof(T); ++i) {
      std::snprintf(text, sizeof text, "%02x", bytes[i]);
      out += text;
    }
  }
}

// Takes the mutex itself, so a function that also needs the lock calls this first and locks
// afterwards, as draw_vbo does. The thread noted is the one that calls the operation, which is how
// a test can tell a replayed call from a direct one.
void note(pipe_context* pipe, const char* operation, std::string arguments) {
  recording_context& context = recording_of(pipe);
  std::lock_guard guard(context.mutex);
  context.calls.push_back({operation, std::move(arguments), std::this_thread::get_id()});
}

template <class Result>
Result made_object(recording_context& context) {
  // Makes up an address that is not null and differs from one call to the next: when the counter
  // reaches 3 it is 0x30. No object lies there, so the result may be compared and passed back but
  // not dereferenced.
  void* object = reinterpret_cast<void*>(uintptr_t(++context.next_object) * 16);
  if constexpr (std::is_pointer_v<Result>)
    return static_cast<Result>(object);
  else if constexpr (requires { Result::of(static_cast<int*>(object)); })
    return Result::of(static_cast<int*>(object));
  else
    return Result{};
}

// The specialisation below unpacks the argument tuple, so that `call` has exactly the operation's
// parameters and its address fits the member in the context's table. Each operation gets its own
// instance, and with it its own `name`.
template <auto Operation, class Arguments = typename tc_operation_signature<decltype(Operation)>::arguments>
struct logger;
template <auto Operation, class... Arguments>
struct logger<Operation, std::tuple<Arguments...>> {
  using result = tc_operation_result<Operation>;
  static inline const char* name = nullptr;

  // Formats each argument followed by a space and reports success: true, or a made-up object where
  // one is expected. Arguments taken by value end with the call, and the references they own go
  // with them.
  static result call(pipe_context* pipe, Arguments... arguments) {
    std::string text;
    ((format(text, std::as_const(arguments)), text += ' '), ...);
    note(pipe, name, std::move(text));
    if constexpr (std::is_same_v<result, bool>)
      return true;
    else if constexpr (!std::is_void_v<result>)
      return made_object<result>(recording_of(pipe));
  }
};

// Valid only for resources made by this screen's resource_create, which builds a recording_buffer
// for textures as well.
recording_buffer& buffer_of(pipe_resource* resource) { return *static_cast<recording_buffer*>(resource); }

void* map(pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage, const pipe_box& box,
          pipe_transfer** transfer) {
  std::string text;
  format(text, resource);
  text += ' ';
  format(text, usage);
  note(pipe, "map", text);
  *transfer = new pipe_transfer{ref(resource), usage, level, box, 0, 0};
  // The pointer leads straight into the stored bytes, so writes take effect at once and unmap has
  // nothing to copy back.
  return buffer_of(resource).bytes.data() + box.x;
}

void unmap(pipe_context* pipe, pipe_transfer* transfer) {
  note(pipe, "unmap", {});
  std::unique_ptr<pipe_transfer>(transfer).reset();
}

struct counted_fence : fence_handle, ref_counted<counted_fence> {};

}  // namespace

fence_handle* new_recording_fence() { return new counted_fence; }
// The cast relies on the fence being a counted_fence, so only fences made by new_recording_fence
// may be passed in.
int32_t recording_fence_references(fence_handle* fence) {
  return static_cast<counted_fence*>(fence)->reference.count();
}

// Drops the creations, create_query included, and the maps and unmaps, and keeps the rest in
// order. The result is a copy made under the lock, so the caller can walk it while another thread
// goes on recording.
std::vector<recorded_call> recording_context::replayed() {
  std::lock_guard guard(mutex);
  std::vector<recorded_call> result;
  for (const recorded_call& call : calls)
    if (!call.operation.starts_with("create_") && call.operation != "map" && call.operation != "unmap")
      result.push_back(call);
  return result;
}

// Matches the whole name and filters nothing else, so this also finds the creations and maps that
// replayed() leaves out.
std::vector<recorded_call> recording_context::of(std::string_view operation) {
  std::lock_guard guard(mutex);
  std::vector<recorded_call> result;
  for (const recorded_call& call : calls)
    if (call.operation == operation) result.push_back(call);
  return result;
}

recording_screen::recording_screen() {
  // The functions below capture nothing, as they have to become plain function pointers; they find
  // their recording_screen through this pointer.
  screen.owner = this;
  screen.get_shader_param = [](pipe_screen*, gl_shader_stage, pipe_shader_cap) { return 16; };
  screen.is_format_supported = [](pipe_screen*, pipe_format format, pipe_texture_target, unsigned, unsigned, uint32_t) {
    return format != PIPE_FORMAT_NONE;
  };
  screen.resource_create = [](pipe_screen* base, const pipe_resource& templ) -> pipe_resource* {
    recording_screen& owner = *static_cast<recording_screen::screen_record*>(base)->owner;
    pipe_resource sized = templ;
    // A texture is built with its width swollen to 16 bytes for each texel, whatever its format,
    // and gets its true width back below. A 4 by 4 texture is built as 256 wide. Depth, layers and
    // levels add nothing.
    if (templ.target != PIPE_BUFFER) sized.width0 = templ.width0 * templ.height0 * 16;
    auto* resource = new recording_buffer(sized);
    resource->width0 = templ.width0;
    // The resource starts as a copy of the template, so the count, screen and chain copied along
    // with it are set afresh.
    resource->reference.reset();
    resource->screen = base;
    resource->next = nullptr;
    // Textures get no id, and buffers only when the test has switched ids on.
    if (owner.give_buffer_ids && templ.target == PIPE_BUFFER)
      resource->threaded.buffer_id_unique = owner.next_buffer_id++;
    return resource;
  };
  screen.resource_destroy = [](pipe_screen*, pipe_resource* resource) {
    // Deleted as a recording_buffer, the type it was created with, so that its bytes are freed as
    // well.
    const std::unique_ptr<recording_buffer> destroyed(&buffer_of(resource));
  };
  screen.fence_reference = [](pipe_screen*, fence_handle** slot, fence_handle* fence) {
    store_driver_fence(slot, ref(static_cast<counted_fence*>(fence)));
  };
}

recording_screen::~recording_screen() = default;

recording_context* recording_screen::context() {
  auto context = std::make_unique<recording_context>();
  context->screen = &screen;
  context->owner = this;
  // This has to run before the assignments below, since it fills each operation in the list and
  // would put the plain loggers back over them.
  for_each_context_operation([&]<auto Operation, auto...>(const char* name) {
    logger<Operation>::name = name;
    context.get()->*Operation = &logger<Operation>::call;
  });
  // Only marks the context. The screen owns the object and keeps it, so a test can still read the
  // calls after the wrapper has destroyed its driver context.
  context->destroy = [](pipe_context* pipe) {
    note(pipe, "destroy", {});
    recording_of(pipe).destroyed = true;
  };
  context->create_query = [](pipe_context* pipe, pipe_query_type, unsigned) -> query_object* {
    note(pipe, "create_query", {});
    return new recording_query;
  };
  context->destroy_query = [](pipe_context* pipe, query_object* query) {
    note(pipe, "destroy_query", {});
    const std::unique_ptr<recording_query> destroyed(static_cast<recording_query*>(query));
  };
  context->end_query = [](pipe_context* pipe, query_object* query) {
    note(pipe, "end_query", {});
    ++static_cast<recording_query*>(query)->ends;
    return true;
  };
  context->get_query_result = [](pipe_context* pipe, query_object* query, bool, query_result* result) {
    note(pipe, "get_query_result", {});
    // The result is the number of times the query has been ended so far, so a test can see whether
    // an end_query was replayed before the result was read: after two ends it is 2.
    result->u64 = static_cast<recording_query*>(query)->ends;
    return true;
  };
  context->buffer_map = context->texture_map = map;
  context->buffer_unmap = context->texture_unmap = unmap;
  context->buffer_subdata = [](pipe_context* pipe, pipe_resource* resource, uint32_t usage, uint32_t offset,
                               uint32_t size, const void* data) {
    std::string text;
    // The data itself is written down, and copied below, because the pointer need not stay valid
    // after the call.
    format(text, std::span(static_cast<const uint8_t*>(data), size));
    note(pipe, "buffer_subdata", std::to_string(offset) + " " + text);
    std::memcpy(buffer_of(resource).bytes.data() + offset, data, size);
  };
  context->resource_copy_region = [](pipe_context* pipe, pipe_resource* dst, unsigned, unsigned dstx, unsigned,
                                     unsigned, pipe_resource* src, unsigned, const pipe_box& box) {
    note(pipe, "resource_copy_region",
         std::to_string(dstx) + " " + std::to_string(box.x) + " " + std::to_string(box.width));
    // Bytes move only between two buffers; a copy that involves a texture is just noted.
    if (dst->target == PIPE_BUFFER && src->target == PIPE_BUFFER)
      std::memcpy(buffer_of(dst).bytes.data() + dstx, buffer_of(src).bytes.data() + box.x, box.width);
  };
  context->create_surface = [](pipe_context* pipe, pipe_resource* resource, const pipe_surface& templ) {
    auto* surface = new pipe_surface(templ);
    // The copy of the template gets a count, texture and context of its own, so the template can
    // be reused or dropped.
    surface->reference.reset();
    surface->texture.reset(resource);
    surface->context = pipe;
    return surface;
  };
  context->surface_destroy = [](pipe_context*, pipe_surface* surface) {
    const std::unique_ptr<pipe_surface> destroyed(surface);
  };
  context->draw_vbo = [](pipe_context* pipe, const pipe_draw_info& info, unsigned drawid_offset,
                         const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> draws) {
    note(pipe, "draw_vbo", {});
    recording_context& context = recording_of(pipe);
    std::lock_guard guard(context.mutex);
    recorded_draw& recorded = context.draws.emplace_back(info, drawid_offset, std::vector(draws.begin(), draws.end()),
                                                         indirect != nullptr, info.index.resource.get());
    // The copied information would keep the index buffer alive and raise the counts that tests
    // check. Its address stays in the record as a plain pointer, taken from the argument above,
    // for telling buffers apart.
    recorded.info.index.resource = nullptr;
  };
  // The binding's reference goes with the argument once written down.
  context->set_constant_buffer = [](pipe_context* pipe, gl_shader_stage shader, unsigned index,
                                    pipe_constant_buffer buffer) {
    // Only whether a buffer is bound is written, so a test can expect a fixed text without knowing
    // an address.
    std::string text = std::to_string(shader) + " " + std::to_string(index) + " " + std::to_string(bool(buffer.buffer));
    note(pipe, "set_constant_buffer", text);
  };
  // Data that the caller points to is written down itself.
  context->clear = [](pipe_context* pipe, uint32_t buffers, const pipe_scissor_state* scissor, const color_union& color,
                      double depth, unsigned stencil) {
    std::string text = std::to_string(buffers) + " ";
    // Without a scissor nothing is written here, which leaves two spaces in a row in the text.
    if (scissor) format(text, *scissor);
    text += " ";
    format(text, color);
    note(pipe, "clear", text + " " + std::to_string(depth) + " " + std::to_string(stencil));
  };
  context->clear_buffer = [](pipe_context* pipe, pipe_resource* resource, uint32_t offset, uint32_t size,
                             const void* value, unsigned value_size) {
    std::string text;
    format(text, resource);
    format(text, std::span(static_cast<const uint8_t*>(value), value_size));
    note(pipe, "clear_buffer", text + " " + std::to_string(offset) + " " + std::to_string(size));
  };
  context->texture_subdata = [](pipe_context* pipe, pipe_resource* resource, unsigned level, uint32_t usage,
                                const pipe_box& box, const void* data, uint64_t stride, uint64_t layer_stride) {
    std::string text;
    format(text, box);
    text += " " + std::to_string(stride) + " ";
    // The call carries no byte count, so the test sets texture_data_size beforehand, to no more
    // than what `data` holds.
    format(text, std::span(static_cast<const uint8_t*>(data), recording_of(pipe).texture_data_size));
    note(pipe, "texture_subdata", text);
  };
  context->flush = [](pipe_context* pipe, fence_handle** fence, uint32_t flags) {
    // The masked flag is left out of the text, so a comparison sees only the other bits.
    note(pipe, "flush", std::to_string(flags & ~TC_FLUSH_RECORDED));
    // A caller that asks for a fence gets an empty one in its slot.
    if (fence) store_driver_fence(fence, ref<counted_fence>());
  };
  // The screen keeps the context from here on, so the returned pointer is valid for as long as the
  // screen and must not be deleted.
  contexts_.push_back(std::move(context));
  return contexts_.back().get();
}

pipe_context* recording_screen::wrapped(const tc_wrap_options* options, tc_replace_buffer_storage_function replace,
                                        tc_context_wrapper** wrapper) {
  // Each call makes a new driver context, while all of them share this screen's transfer pool.
  return tc_context_wrap(context(), transfer_pool_, replace, options, wrapper);
}

// The caller receives the first reference and has to take it over, as the tests do with
// ref::adopt.
pipe_resource* recording_screen::buffer(uint32_t size, uint32_t flags) {
  return screen.resource_create(&screen, {.target = PIPE_BUFFER,
                                          .format = PIPE_FORMAT_R8_UNORM,
                                          .width0 = size,
                                          .height0 = 1,
                                          .depth0 = 1,
                                          .array_size = 1,
                                          .flags = flags});
}

pipe_resource* recording_screen::texture(pipe_format format, unsigned width, unsigned height) {
  return screen.resource_create(&screen, {.target = PIPE_TEXTURE_2D,
                                          .format = format,
                                          .width0 = width,
                                          .height0 = uint16_t(height),
                                          .depth0 = 1,
                                          .array_size = 1});
}

}  // namespace brelind
