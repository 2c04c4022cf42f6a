// The dump files: one for each call that the dump mode selects, named by the process and a process-wide sequence
// number, under $HOME/ddebug_dumps, each beginning with a header on the process and the device.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "compiler/tgsi/scan.h"
#include "pipe/ddebug/ddebug_objects.h"
#include "pipe/dump/state_text.h"
#include "util/debug/log.h"
#include "util/format/queries.h"
#include "util/os/env_options.h"
#include "util/os/os_process.h"

namespace brelind {
namespace {

// Turns a recorded driver call, with the pipeline state kept beside it, into readable text in a
// file of its own. ddebug_dump_if_selected tests the dump mode, makes a path, opens it, and writes
// the header and then the record. The record's call goes through std::visit to call_writer, whose
// overload for that type prints the arguments; draws, grid launches and blits also read
// record.state. The writers append to one FILE*, so the order of the calls is the order of the
// text. The open functions serve callers that write the body themselves and then own the open
// file.
constexpr size_t dump_directory_size = 256, dump_path_size = 512;
// In bytes; ddebug_write_file_header cuts a longer command line to this length before it prints
// it.
constexpr size_t command_line_limit = 4095;
// The process umask still takes bits away: with 022 the directory is created as 0754.
constexpr mode_t dump_directory_mode = 0774;

// Indexed by gl_shader_stage in write_stage, so the order here must follow the values of that
// enum.
const char* const stage_names[VORL_SHADER_STAGES] = {"VERTEX",   "TESS_CTRL", "TESS_EVAL",
                                                     "GEOMETRY", "FRAGMENT",  "COMPUTE"};

// Calls from several threads must not get the same number, hence the atomic. Relaxed order is
// enough, because the number publishes no other data and has only to be unique.
std::atomic<uint32_t> next_file_number = 0;

// A coloured label, then the value that `print` writes.
template <class Print>
void labelled(FILE* f, const char* label, Print print) {
  // The escape sequences switch a terminal to bold yellow and back before the equals sign, so the
  // value itself is plain. A count of 2 targets reads "num stream output targets = 2".
  std::fprintf(f, "\33[1;33m%s\33[0m = ", label);
  print();
  std::fprintf(f, "\n");
}

// "  name: " and the value, on a line of its own.
template <class Print>
void field(FILE* f, const char* name, Print print) {
  // The value comes from a callback so that numbers, enum names and whole records can share one
  // line layout; the callback must write no newline of its own.
  std::fprintf(f, "  %s: ", name);
  print();
  std::fprintf(f, "\n");
}

void field_u(FILE* f, const char* name, unsigned value) {
  field(f, name, [&] { std::fprintf(f, "%u", value); });
}
// For values wider than unsigned, such as the strides of a texture upload: through field_u,
// 4294967296 would print as 0. The cast gives %llu the exact type it expects, whichever type
// uint64_t is on the platform.
void field_u64(FILE* f, const char* name, uint64_t value) {
  field(f, name, [&] { std::fprintf(f, "%llu", static_cast<unsigned long long>(value)); });
}

void resource(FILE* f, const char* name, const pipe_resource* value) {
  field(f, name, [&] { dump_record(f, value); });
}

// The query must not be null, since its type is read at once; write_draw and write_blit both test
// it before they call.
void write_render_condition(FILE* f, const draw_state::render_condition& condition) {
  std::fprintf(f, "render condition:\n");
  field(f, "query->type", [&] { dump_query_type(f, condition.query->type); });
  field_u(f, "condition", condition.condition);
  field_u(f, "mode", condition.mode);
  std::fprintf(f, "\n");
}

void write_stage(FILE* f, const draw_state& state, gl_shader_stage stage) {
  // With an evaluation shader but no control shader bound, the tessellation levels come from the
  // context's defaults, so these are printed in place of the absent stage. This has to precede the
  // return for a null shader below.
  if (stage == VORL_SHADER_TESS_CTRL && !state.shaders[VORL_SHADER_TESS_CTRL] && state.shaders[VORL_SHADER_TESS_EVAL])
    std::fprintf(f, "tess_state: {default_outer_level = {%f, %f, %f, %f}, default_inner_level = {%f, %f}}\n",
                 state.tess_default_outer[0], state.tess_default_outer[1], state.tess_default_outer[2],
                 state.tess_default_outer[3], state.tess_default_inner[0], state.tess_default_inner[1]);
  // The rasterizer and the state that depends on it are printed with the fragment stage, ahead of
  // the test for a shader, so they appear even when no fragment shader is bound.
  if (stage == VORL_SHADER_FRAGMENT && state.rs) {
    const unsigned viewports = ddebug_active_viewport_count(state);
    // Clip planes, scissors and the stipple pattern are printed when the rasterizer state enables
    // them; otherwise the values would have no effect on the draw.
    if (state.rs->clip_plane_enable) {
      std::fprintf(f, "\33[1;33mclip_state: \33[0m");
      dump_record(f, &state.clip_state);
      std::fprintf(f, "\n");
    }
    for (unsigned i = 0; i < viewports; ++i) {
      std::fprintf(f, "\33[1;33mviewport_state %i: \33[0m", i);
      dump_record(f, &state.viewports[i]);
      std::fprintf(f, "\n");
    }
    // A scissor rectangle belongs to the viewport of the same index, so both loops run to the same
    // count.
    if (state.rs->scissor)
      for (unsigned i = 0; i < viewports; ++i) {
        std::fprintf(f, "\33[1;33mscissor_state %i: \33[0m", i);
        dump_record(f, &state.scissors[i]);
        std::fprintf(f, "\n");
      }
    std::fprintf(f, "\33[1;33mrasterizer_state: \33[0m");
    dump_record(f, state.rs);
    std::fprintf(f, "\n");
    if (state.rs->poly_stipple_enable) {
      std::fprintf(f, "\33[1;33mpoly_stipple: \33[0m");
      dump_record(f, &state.polygon_stipple);
      std::fprintf(f, "\n");
    }
    std::fprintf(f, "\n");
  }
  const kept_shader* shader = state.shaders[stage];
  // An unbound stage leaves no begin and end lines, and its buffers, samplers, views and images
  // are left out too.
  if (!shader) return;
  const char* name = stage_names[stage];
  std::fprintf(f, "\033[1;32mbegin shader: %s\033[0m\n", name);
  std::fprintf(f, "\33[1;33mshader_state: \33[0m");
  dump_shader_state(f, &shader->state, shader->nir_text);
  std::fprintf(f, "\n");
  // Empty slots are skipped but the slot number is printed, so gaps stay visible: with slots 0 and
  // 3 bound, the file shows constant_buffer 0 and then constant_buffer 3.
  for (unsigned i = 0; i < PIPE_MAX_CONSTANT_BUFFERS; ++i) {
    const pipe_constant_buffer& buffer = state.constant_buffers[stage][i];
    if (!buffer.buffer && !buffer.user_buffer) continue;
    std::fprintf(f, "\33[1;33mconstant_buffer %i: \33[0m", i);
    dump_record(f, &buffer);
    std::fprintf(f, "\n");
    // A constant buffer in user memory has no resource to describe; its record above is all that
    // is printed.
    if (buffer.buffer) resource(f, "buffer", buffer.buffer.get());
  }
  for (unsigned i = 0; i < PIPE_MAX_SAMPLERS; ++i)
    if (const pipe_sampler_state* sampler = state.sampler_states[stage][i]) {
      std::fprintf(f, "\33[1;33msampler_state %i: \33[0m", i);
      dump_record(f, sampler);
      std::fprintf(f, "\n");
    }
  for (unsigned i = 0; i < PIPE_MAX_SAMPLERS; ++i)
    if (const pipe_sampler_view* view = state.sampler_views[stage][i]) {
      std::fprintf(f, "\033[1;33msampler_view %i: \033[0m", i);
      dump_record(f, view);
      std::fprintf(f, "\n");
      resource(f, "texture", view->texture.get());
    }
  for (unsigned i = 0; i < PIPE_MAX_SHADER_IMAGES; ++i) {
    const pipe_image_view& image = state.shader_images[stage][i];
    if (!image.resource) continue;
    std::fprintf(f, "\33[1;33mimage_view %i: \33[0m", i);
    dump_record(f, &image);
    std::fprintf(f, "\n");
    resource(f, "resource", image.resource.get());
  }
  for (unsigned i = 0; i < PIPE_MAX_SHADER_BUFFERS; ++i) {
    const pipe_shader_buffer& buffer = state.shader_buffers[stage][i];
    if (!buffer.buffer) continue;
    std::fprintf(f, "\33[1;33mshader_buffer %i: \33[0m", i);
    dump_record(f, &buffer);
    std::fprintf(f, "\n");
    resource(f, "buffer", buffer.buffer.get());
  }
  std::fprintf(f, "\33[1;32mend shader: %s\33[0m\n\n", name);
}

// Both the surface and its texture are dumped, as the view and the storage behind it have separate
// records. The callers pass no null surface.
void write_surface(FILE* f, const pipe_surface* surface) {
  std::fprintf(f, "\33[1;33msurface: \33[0m");
  dump_record(f, surface);
  std::fprintf(f, "\n    \33[1;33mresource: \33[0m");
  dump_record(f, surface->texture.get());
  std::fprintf(f, "\n");
}

// Goes from the arguments through vertex input and stream output to the shader stages, and ends
// with depth, blend and framebuffer state. Everything but the arguments comes from the state kept
// in the record, not from the live context.
void write_draw(FILE* f, const ddebug_call_record& record, const draw_call& call) {
  const draw_state& state = record.state;
  std::fprintf(f, "\33[1;33mdraw_info: \33[0m");
  dump_record(f, &call.info);
  std::fprintf(f, "\n");
  labelled(f, "drawid offset", [&] { std::fprintf(f, "%d", int(call.drawid_offset)); });
  std::fprintf(f, "\33[1;33mdraw_start_count_bias: \33[0m");
  dump_record(f, &call.draw);
  std::fprintf(f, "\n");
  // The three indirect sources are independent of each other; a direct draw has none of them set
  // and prints nothing here.
  if (call.indirect.buffer) resource(f, "buffer", call.indirect.buffer.get());
  if (call.indirect.indirect_draw_count) resource(f, "indirect_draw_count", call.indirect.indirect_draw_count.get());
  if (call.indirect.count_from_stream_output)
    field(f, "count_from_stream_output", [&] { dump_record(f, call.indirect.count_from_stream_output.get()); });
  std::fprintf(f, "\n");
  // Printed only when a query is set, which also meets the precondition of write_render_condition.
  if (state.render_cond.query) write_render_condition(f, state.render_cond);
  for (unsigned i = 0; i < PIPE_MAX_ATTRIBS; ++i) {
    const pipe_vertex_buffer& buffer = state.vertex_buffers[i];
    // A slot holds either a resource or a user pointer; with neither it is unbound and skipped.
    if (!buffer.buffer.resource && !buffer.buffer.user) continue;
    std::fprintf(f, "\33[1;33mvertex_buffer %i: \33[0m", i);
    dump_record(f, &buffer);
    std::fprintf(f, "\n");
    // is_user_buffer tells which of the two the slot holds, so the resource is looked at only when
    // the flag is clear.
    if (!buffer.is_user_buffer) resource(f, "buffer.resource", buffer.buffer.resource.get());
  }
  if (state.velems) {
    labelled(f, "num vertex elements", [&] { std::fprintf(f, "%u", state.velems->count); });
    for (unsigned i = 0; i < state.velems->count; ++i) {
      std::fprintf(f, "  \33[1;33mvertex_element %i: \33[0m", i);
      dump_record(f, &state.velems->elements[i]);
      std::fprintf(f, "\n");
    }
  }
  labelled(f, "num stream output targets", [&] { std::fprintf(f, "%u", state.num_so_targets); });
  // The count printed above includes null targets, so fewer entries than that number may follow.
  for (unsigned i = 0; i < state.num_so_targets; ++i)
    if (const stream_output_target* target = state.so_targets[i]) {
      std::fprintf(f, "\33[1;33mstream_output_target %i: \33[0m", i);
      dump_record(f, target);
      std::fprintf(f, "\n");
      resource(f, "buffer", target->buffer.get());
      // Printed as signed, so an offset with all bits set, Gallium's mark for appending to the
      // buffer, reads as -1.
      std::fprintf(f, "  offset = %i\n", int(state.so_offsets[i]));
    }
  std::fprintf(f, "\n");
  for (gl_shader_stage stage :
       {VORL_SHADER_VERTEX, VORL_SHADER_TESS_CTRL, VORL_SHADER_TESS_EVAL, VORL_SHADER_GEOMETRY, VORL_SHADER_FRAGMENT})
    write_stage(f, state, stage);
  // The blend and depth-stencil objects are bound by pointer and may be absent; the stencil
  // reference and blend colour are plain values and are printed in every case.
  if (state.dsa) {
    std::fprintf(f, "\33[1;33mdepth_stencil_alpha_state: \33[0m");
    dump_record(f, state.dsa);
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "\33[1;33mstencil_ref: \33[0m");
  dump_record(f, &state.stencil_ref);
  std::fprintf(f, "\n");
  if (state.blend) {
    std::fprintf(f, "\33[1;33mblend_state: \33[0m");
    dump_record(f, state.blend);
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "\33[1;33mblend_color: \33[0m");
  dump_record(f, &state.blend_color);
  std::fprintf(f, "\n");
  labelled(f, "min_samples", [&] { std::fprintf(f, "%u", state.min_samples); });
  labelled(f, "sample_mask", [&] { std::fprintf(f, "0x%x", state.sample_mask); });
  std::fprintf(f, "\n");
  const pipe_framebuffer_state& framebuffer = state.framebuffer_state;
  std::fprintf(f, "\33[1;33mframebuffer_state: \33[0m");
  dump_record(f, &framebuffer);
  std::fprintf(f, "\n");
  // The second test keeps the index inside the array whatever count was recorded. Attachments may
  // have holes, so null entries are passed over.
  for (unsigned i = 0; i < framebuffer.nr_cbufs && i < PIPE_MAX_COLOR_BUFS; ++i)
    if (framebuffer.cbufs[i]) {
      std::fprintf(f, "  \33[1;33mcbufs[%i]:\33[0m\n    ", i);
      write_surface(f, framebuffer.cbufs[i].get());
    }
  if (framebuffer.zsbuf) {
    std::fprintf(f, "  \33[1;33mzsbuf:\33[0m\n    ");
    write_surface(f, framebuffer.zsbuf.get());
  }
  std::fprintf(f, "\n");
}

// The description is printed from the transfer held in the call record, while the pointer goes to
// dump_ptr for its address. The address lets a reader match the map, flush and unmap of one
// transfer across files.
void write_transfer(FILE* f, const pipe_transfer& transfer, pipe_transfer* pointer) {
  field(f, "transfer", [&] { dump_record(f, &transfer); });
  field(f, "transfer_ptr", [&] { dump_ptr(f, pointer); });
}

void write_blit(FILE* f, const ddebug_call_record& record, const pipe_blit_info& info) {
  // Both sides have the same fields, so one pass prints them under prefixed names: "dst" gives
  // dst.resource, dst.level, dst.box and dst.format, then the same for "src".
  for (auto [region, side] : {std::pair{&info.dst, "dst"}, {&info.src, "src"}}) {
    const std::string prefix(side);
    resource(f, (prefix + ".resource").c_str(), region->resource.get());
    field_u(f, (prefix + ".level").c_str(), region->level);
    field(f, (prefix + ".box").c_str(), [&] { dump_record(f, &region->box); });
    field(f, (prefix + ".format").c_str(), [&] { std::fputs(format_name(region->format), f); });
  }
  field(f, "mask", [&] { std::fprintf(f, "0x%x", info.mask); });
  field_u(f, "filter", info.filter);
  field_u(f, "scissor_enable", info.scissor_enable);
  field(f, "scissor", [&] { dump_record(f, &info.scissor); });
  field_u(f, "render_condition_enable", info.render_condition_enable);
  field_u(f, "swizzle_enable", info.swizzle_enable);
  // A blit obeys the render condition only if it asks to, so the condition is shown when the flag
  // is set and a query is bound.
  if (info.render_condition_enable && record.state.render_cond.query)
    write_render_condition(f, record.state.render_cond);
}

// The part of each kind after its name line.
struct call_writer {
  FILE* f;
  // Needed beside the call itself because draws, grid launches and blits depend on bound state
  // that is not among their arguments.
  const ddebug_call_record& record;

  void operator()(const flush_call& call) const {
    field(f, "flags", [&] { std::fprintf(f, "0x%x", call.flags); });
  }
  void operator()(const draw_call& call) const { write_draw(f, record, call); }
  void operator()(const launch_grid_call& call) const {
    std::fprintf(f, "\33[1;33mgrid_info: \33[0m");
    dump_record(f, &call.info);
    std::fprintf(f, "\n");
    // Compute is the one stage that write_draw leaves out, so a launch prints this stage and no
    // graphics state.
    write_stage(f, record.state, VORL_SHADER_COMPUTE);
    std::fprintf(f, "\n");
  }
  void operator()(const resource_copy_region_call& call) const {
    resource(f, "dst", call.dst);
    field_u(f, "dst_level", call.dst_level);
    field_u(f, "dstx", call.dstx);
    field_u(f, "dsty", call.dsty);
    field_u(f, "dstz", call.dstz);
    resource(f, "src", call.src);
    field_u(f, "src_level", call.src_level);
    // The source box also gives the size of the destination region, which has just a corner in
    // dstx, dsty and dstz.
    field(f, "src_box", [&] { dump_record(f, &call.src_box); });
  }
  void operator()(const blit_call& call) const { write_blit(f, record, call.info); }
  void operator()(const flush_resource_call& call) const {
    std::fprintf(f, "\33[1;33mresource: \33[0m");
    dump_record(f, call.resource);
    std::fprintf(f, "\n");
  }
  void operator()(const clear_call& call) const {
    // A bit mask printed in decimal: 5 means that bits 0 and 2 are set.
    field_u(f, "buffers", call.buffers);
    std::fprintf(f, "  scissor_state: %d,%d %d,%d\n", call.scissor.minx, call.scissor.miny, call.scissor.maxx,
                 call.scissor.maxy);
    field(f, "color", [&] {
      const color_union& c = call.color;
      std::fprintf(f, "{f = {%f, %f, %f, %f}, ui = {%u, %u, %u, %u}", c.f[0], c.f[1], c.f[2], c.f[3], c.ui[0], c.ui[1],
                   c.ui[2], c.ui[3]);
    });
    field(f, "depth", [&] { std::fprintf(f, "%f", call.depth); });
    field(f, "stencil", [&] { std::fprintf(f, "0x%x", call.stencil); });
  }
  void operator()(const clear_buffer_call& call) const {
    resource(f, "res", call.resource);
    field_u(f, "offset", call.offset);
    field_u(f, "size", call.size);
    field_u(f, "clear_value_size", unsigned(call.value.size()));
    std::fprintf(f, "  clear_value:");
    // Each byte becomes two hex digits in memory order, so the bytes 0, 255 and 16 print as " 00
    // ff 10". The cast is needed because std::byte does not convert to a number by itself.
    for (std::byte byte : call.value) std::fprintf(f, " %02x", unsigned(byte));
    std::fprintf(f, "\n");
  }
  // For these kinds the name line that ddebug_write_record prints is the whole entry. The overload
  // must still exist, as std::visit needs one for every alternative.
  template <int Kind>
  void operator()(const unrecorded_arguments_call<Kind>&) const {}
  void operator()(const generate_mipmap_call&) const {}
  void operator()(const get_query_result_resource_call& call) const {
    field(f, "query_type", [&] { dump_query_type(f, call.query_type); });
    // The flags print through the value-type names, as the dump format has them.
    field(f, "flags", [&] { dump_query_value_type(f, pipe_query_value_type(call.flags)); });
    field(f, "result_type", [&] { dump_query_value_type(f, call.result_type); });
    field(f, "index", [&] { std::fprintf(f, "%d", call.index); });
    resource(f, "resource", call.resource);
    field_u(f, "offset", call.offset);
  }
  void operator()(const transfer_map_call& call) const {
    write_transfer(f, call.transfer, call.transfer_ptr);
    field(f, "ptr", [&] { dump_ptr(f, call.ptr); });
  }
  void operator()(const transfer_flush_region_call& call) const {
    write_transfer(f, call.transfer, call.transfer_ptr);
    field(f, "box", [&] { dump_record(f, &call.box); });
  }
  void operator()(const transfer_unmap_call& call) const { write_transfer(f, call.transfer, call.transfer_ptr); }
  void operator()(const buffer_subdata_call& call) const {
    resource(f, "resource", call.resource);
    field(f, "usage", [&] { dump_map_flags(f, call.usage); });
    field_u(f, "offset", call.offset);
    field_u(f, "size", call.size);
    // dump_ptr gets no size, so the file shows where the data was and not the uploaded bytes.
    field(f, "data", [&] { dump_ptr(f, call.data); });
  }
  void operator()(const texture_subdata_call& call) const {
    resource(f, "resource", call.resource);
    field_u(f, "level", call.level);
    field(f, "usage", [&] { dump_map_flags(f, call.usage); });
    field(f, "box", [&] { dump_record(f, &call.box); });
    field(f, "data", [&] { dump_ptr(f, call.data); });
    field_u64(f, "stride", call.stride);
    field_u64(f, "layer_stride", call.layer_stride);
  }
};

// Each dump that cannot be written is said, as the name made for it is.
[[gnu::format(printf, 2, 0)]] void report_unopened_dump(const std::string& path, const char* format) {
  // The format comes in as a parameter, so it must contain exactly one %s. For a privileged
  // process the path is empty and the message ends without a name.
  print_message(message_stream::standard_error, format, path.c_str());
}

}  // namespace

// The last bound stage before rasterization chooses the viewport: geometry, else tessellation
// evaluation, else vertex. With vertex and geometry shaders bound, only the geometry shader is
// scanned, whatever the vertex shader writes.
unsigned ddebug_active_viewport_count(const draw_state& state) {
  const kept_shader* shader = state.shaders[VORL_SHADER_GEOMETRY];
  if (!shader) shader = state.shaders[VORL_SHADER_TESS_EVAL];
  if (!shader) shader = state.shaders[VORL_SHADER_VERTEX];
  // Without a shader, without tokens to scan, or after a failed scan the answer is 1, so viewport
  // 0 is still printed.
  if (!shader || shader->tokens.empty()) return 1;
  tgsi_scan_result scan{};
  if (!tgsi_scan_tokens(shader->tokens.data(), &scan)) return 1;
  // The index is computed per primitive at run time, so once a shader writes it any viewport may
  // be in use and the full array counts.
  return scan.writes_viewport_index ? PIPE_MAX_VIEWPORTS : 1;
}

// Takes the driver's own screen, not the wrapping one, so the names are those of the real driver
// and device.
void ddebug_write_file_header(FILE* f, pipe_screen* driver_screen, uint32_t apitrace_call_number) {
  if (std::optional<std::string> command = os_get_command_line()) {
    if (command->size() > command_line_limit) command->resize(command_line_limit);
    std::fprintf(f, "Command: %s\n", command->c_str());
  }
  std::fprintf(f, "Driver vendor: %s\n", driver_screen->get_vendor(driver_screen));
  std::fprintf(f, "Device vendor: %s\n", driver_screen->get_device_vendor(driver_screen));
  std::fprintf(f, "Device name: %s\n\n", driver_screen->get_name(driver_screen));
  // Zero stands for no known call number, and the line is then left out.
  if (apitrace_call_number) std::fprintf(f, "Last apitrace call: %u\n\n", apitrace_call_number);
}

// The kind of call is known only at run time; std::visit picks the matching call_writer overload,
// so a new alternative in the variant will not compile until it has one.
void ddebug_write_record(FILE* f, const ddebug_call_record& record) {
  labelled(f, "pipe", [&] { dump_ptr(f, record.context->driver.get()); });
  labelled(f, "time before (API call)", [&] { dump_time_ns(f, record.time_before); });
  labelled(f, "time after (driver done)", [&] { dump_time_ns(f, record.time_after); });
  std::fprintf(f, "\n");
  std::visit(
      [&](const auto& call) {
        // decltype gives a const reference here, which has no members to name, so it is stripped
        // first. Kinds whose label is null get no name line.
        if constexpr (std::remove_cvref_t<decltype(call)>::label != nullptr)
          std::fprintf(f, "%s:\n", std::remove_cvref_t<decltype(call)>::label);
        call_writer{f, record}(call);
      },
      record.call);
  if (record.log_page) {
    std::fprintf(f, "\n\n*****************************************************************************\n");
    std::fprintf(f, "Context Log:\n\n");
    driver_log_page_print(*record.log_page, f);
  }
}

// A process that runs with other ids than its user's writes nowhere that the environment names.
std::string ddebug_make_dump_path(bool verbose) {
  // An empty path is the signal for refusal; both functions that open files treat it like a failed
  // fopen. Returning here also means that no directory is made and no number is used up.
  if (process_is_privileged()) return {};
  const char* process = process_name_cached();
  if (!*process) {
    print_message(message_stream::standard_error, "dd: can't get the process name\n");
    process = "unknown";
  }
  char directory[dump_directory_size];
  // Without HOME the dumps go to ddebug_dumps under the current directory.
  std::snprintf(directory, sizeof directory, "%s/ddebug_dumps", debug_get_option("HOME", "."));
  // An existing directory is the normal case after the first dump. Any other failure is reported
  // but does not stop the function; the open that follows then fails if the directory is really
  // absent.
  if (mkdir(directory, dump_directory_mode) != 0 && errno != EEXIST)
    print_message(message_stream::standard_error, "dd: can't create a directory (%i)\n", errno);
  char path[dump_path_size];
  // The third file of a process named demo with id 4321 ends in demo_4321_00000002. The process id
  // keeps parallel runs of one program apart, and the padding makes names sort in the order of
  // their numbers.
  std::snprintf(path, sizeof path, "%s/%s_%u_%08u", directory, process, unsigned(getpid()),
                next_file_number.fetch_add(1, std::memory_order_relaxed));
  if (verbose) print_message(message_stream::standard_error, "dd: dumping to file %s\n", path);
  return path;
}

// Returns null after reporting a failure. On success the caller must close the file.
FILE* ddebug_open_dump_file(bool verbose) {
  const std::string path = ddebug_make_dump_path(verbose);
  FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
  if (!f) report_unopened_dump(path, "dd: can't open file %s\n");
  return f;
}

FILE* ddebug_open_dump_file_with_header(const ddebug_screen& screen, uint32_t apitrace_call_number) {
  FILE* f = ddebug_open_dump_file(screen.options.verbose);
  // Null is passed on without a second message, as ddebug_open_dump_file has already reported it.
  if (f) ddebug_write_file_header(f, screen.wrapped.get(), apitrace_call_number);
  return f;
}

void ddebug_dump_if_selected(const ddebug_screen& screen, const ddebug_call_record& record) {
  const ddebug_options& options = screen.options;
  // In this mode no call is dumped just for having been made, so this returns before a path is
  // made or a number taken.
  if (options.dump_mode == ddebug_dump_mode::hangs) return;
  // With a chosen call of 1200, records numbered 1199 or 1201 are dropped; if several records
  // carry 1200, each gets its own file.
  if (options.dump_mode == ddebug_dump_mode::apitrace &&
      record.state.apitrace_call_number != options.apitrace_dump_call)
    return;
  const std::string path = ddebug_make_dump_path(options.verbose);
  FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
  if (!f) return report_unopened_dump(path, "dd: failed to open %s\n");
  ddebug_write_file_header(f, screen.wrapped.get(), record.state.apitrace_call_number);
  ddebug_write_record(f, record);
  // Closing flushes the buffered text to the system at once, so a finished dump survives a crash
  // of the process in a later call.
  std::fclose(f);
}

}  // namespace brelind
