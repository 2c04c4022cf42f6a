// The shader templates in the trace: TGSI as its text, NIR through the writer's budget, and the stream output that a
// vertex stage captures.
#include <algorithm>
#include <span>
#include <string>

#include "compiler/tgsi/text.h"
#include "pipe/trace/values.h"

namespace brelind {
namespace {

// Writes graphics and compute shader templates to the trace as nested structs, members and values.
// Both public functions share the integer and TGSI text helpers, and the graphics one adds NIR and
// stream output. Each begin call is closed by its matching end in reverse order, so a value helper
// runs between its caller's begin and end of a member.
void write_member(const char* name, uint64_t value) {
  trace_begin_member(name);
  trace_write_uint(value);
  trace_end_member();
}

void write_tgsi_text(const tgsi_token* tokens) {
  if (!tokens) return trace_write_null();
  std::string text = tgsi_dump_to_string(tokens);
  // Cuts the text at the limit with no marker, so a longer shader appears in the trace only as its
  // beginning.
  if (text.size() > trace_shader_text_limit) text.resize(trace_shader_text_limit);
  trace_write_string(text);
}

void write_stream_output(const pipe_stream_output_info& info) {
  trace_begin_struct("pipe_stream_output_info");
  write_member("num_outputs", info.num_outputs);
  trace_begin_member("stride");
  trace_write_value(std::span(info.stride));
  trace_end_member();
  trace_begin_member("output");
  trace_begin_array();
  // The bound keeps the loop inside the fixed array. With num_outputs one above
  // PIPE_MAX_SO_OUTPUTS, the member above still records the given count, but the array lists only
  // PIPE_MAX_SO_OUTPUTS entries.
  for (const pipe_stream_output& output :
       std::span(info.output).first(std::min<size_t>(info.num_outputs, PIPE_MAX_SO_OUTPUTS))) {
    trace_begin_elem();
    trace_begin_struct("");
    write_member("register_index", output.register_index);
    write_member("start_component", output.start_component);
    write_member("num_components", output.num_components);
    write_member("output_buffer", output.output_buffer);
    write_member("dst_offset", output.dst_offset);
    write_member("stream", output.stream);
    trace_end_struct();
    trace_end_elem();
  }
  trace_end_array();
  trace_end_member();
  trace_end_struct();
}

}  // namespace

void trace_write_shader_state(const pipe_shader_state& state) {
  trace_begin_struct("pipe_shader_state");
  write_member("type", state.type);
  trace_begin_member("tokens");
  write_tgsi_text(state.tokens);
  trace_end_member();
  trace_begin_member("ir");
  if (state.type == PIPE_SHADER_IR_NIR)
    trace_write_nir(state.ir.get());
  else
    trace_write_null();
  trace_end_member();
  trace_begin_member("stream_output");
  write_stream_output(state.stream_output);
  trace_end_member();
  trace_end_struct();
}

void trace_write_compute_state(const pipe_compute_state& state) {
  trace_begin_struct("pipe_compute_state");
  write_member("ir_type", state.ir_type);
  trace_begin_member("prog");
  // Tokens are passed on only for TGSI; any other type writes null for prog.
  write_tgsi_text(state.ir_type == PIPE_SHADER_IR_TGSI ? state.tokens : nullptr);
  trace_end_member();
  write_member("static_shared_mem", state.static_shared_mem);
  write_member("req_input_mem", state.req_input_mem);
  trace_end_struct();
}

}  // namespace brelind
