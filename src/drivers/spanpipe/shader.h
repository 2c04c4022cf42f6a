// spanpipe's shaders. Whatever form they come in, they are kept as TGSI tokens for the interpreter.
#pragma once

#include "compiler/tgsi/scan.h"
#include "pipe/draw/shaders.h"

namespace brelind {

struct spanpipe_shader {
  tgsi_tokens tokens;  // Empty in a geometry shader that only says what to capture.
  tgsi_scan_result info{};
  pipe_stream_output_info stream_output{};
  uint32_t shared_memory_size = 0;

  // The draw module's object, in the one of these that suits the stage.
  draw_vs_object* draw_vertex = nullptr;
  draw_geometry_shader* draw_geometry = nullptr;
  draw_fs_object* draw_fragment = nullptr;
};

void spanpipe_install_shader_operations(pipe_context& pipe);

}  // namespace brelind
