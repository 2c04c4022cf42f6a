#include "pipe/auxiliary/simple_shaders.h"

#include "compiler/tgsi/names.h"
#include "compiler/tgsi/text.h"
#include "util/string_format.h"

namespace brelind {
namespace {

constexpr char writes_all_buffers[] = "PROPERTY FS_COLOR0_WRITES_ALL_CBUFS 1\n";

}  // namespace

template <class Handle>
Handle create_shader_from_text(pipe_context& pipe, create_shader_operation<Handle> create, std::string_view text,
                               const pipe_stream_output_info& stream_output) {
  const tgsi_tokens tokens = tgsi_text_assemble(text);
  if (tokens.empty()) return nullptr;
  return create(&pipe, {.type = PIPE_SHADER_IR_TGSI, .tokens = tokens.data(), .stream_output = stream_output});
}

template vs_handle create_shader_from_text(pipe_context&, create_shader_operation<vs_handle>, std::string_view,
                                           const pipe_stream_output_info&);
template gs_handle create_shader_from_text(pipe_context&, create_shader_operation<gs_handle>, std::string_view,
                                           const pipe_stream_output_info&);
template fs_handle create_shader_from_text(pipe_context&, create_shader_operation<fs_handle>, std::string_view,
                                           const pipe_stream_output_info&);

vs_handle simple_vs_passthrough(pipe_context& pipe, std::span<const simple_varying> outputs,
                                const simple_vs_options& options) {
  std::string declarations = options.window_space ? "VERT\nPROPERTY VS_WINDOW_SPACE_POSITION 1\n" : "VERT\n", code;
  unsigned slot = 0;
  for (const auto [name, index] : outputs) {
    declarations +=
        string_printf("DCL IN[%u]\nDCL OUT[%u], %s[%u]\n", slot, slot, tgsi_semantic_names[name].data(), index);
    code += string_printf("MOV OUT[%u], IN[%u]\n", slot, slot);
    ++slot;
  }
  if (options.layered) {
    declarations += string_printf("DCL SV[0], INSTANCEID\nDCL OUT[%u], LAYER\n", slot);
    code += string_printf("MOV OUT[%u].x, SV[0].xxxx\n", slot);
  }
  return create_shader_from_text(pipe, pipe.create_vs_state, declarations + code + "END\n", options.stream_output);
}

vs_handle simple_vs_layered(pipe_context& pipe) {
  constexpr simple_varying outputs[] = {{TGSI_SEMANTIC_POSITION}, {TGSI_SEMANTIC_GENERIC}};
  return simple_vs_passthrough(pipe, outputs, {.layered = true});
}

vs_handle simple_vs_instance_to_generic(pipe_context& pipe) {
  return create_shader_from_text(pipe, pipe.create_vs_state, R"(VERT
DCL IN[0]
DCL IN[1]
DCL SV[0], INSTANCEID
DCL OUT[0], POSITION
DCL OUT[1], GENERIC[0]
DCL OUT[2], GENERIC[1]
MOV OUT[0], IN[0]
MOV OUT[1], IN[1]
MOV OUT[2].x, SV[0].xxxx
END
)");
}

gs_handle simple_gs_layered(pipe_context& pipe) {
  std::string text = R"(GEOM
PROPERTY GS_INPUT_PRIMITIVE TRIANGLES
PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP
PROPERTY GS_MAX_OUTPUT_VERTICES 3
PROPERTY GS_INVOCATIONS 1
DCL IN[][0], POSITION
DCL IN[][1], GENERIC[0]
DCL IN[][2], GENERIC[1]
DCL OUT[0], POSITION
DCL OUT[1], GENERIC[0]
DCL OUT[2], LAYER
IMM[0] INT32 {0, 0, 0, 0}
)";
  for (int vertex = 0; vertex < 3; ++vertex)
    text +=
        string_printf("MOV OUT[0], IN[%d][0]\nMOV OUT[1], IN[%d][1]\nMOV OUT[2].x, IN[%d][2].xxxx\nEMIT IMM[0].xxxx\n",
                      vertex, vertex, vertex);
  return create_shader_from_text(pipe, pipe.create_gs_state, text + "END\n");
}

fs_handle simple_fs_empty(pipe_context& pipe) {
  return create_shader_from_text(pipe, pipe.create_fs_state, "FRAG\nEND\n");
}

fs_handle simple_fs_passthrough(pipe_context& pipe, tgsi_semantic input, tgsi_interpolation interpolation,
                                bool write_all_color_buffers) {
  return create_shader_from_text(
      pipe, pipe.create_fs_state,
      string_printf("FRAG\n%sDCL IN[0], %s[0], %s\nDCL OUT[0], COLOR[0]\nMOV OUT[0], IN[0]\nEND\n",
                    write_all_color_buffers ? writes_all_buffers : "", tgsi_semantic_names[input].data(),
                    tgsi_interpolation_names[interpolation].data()));
}

fs_handle simple_fs_clear_all_cbufs(pipe_context& pipe) {
  return create_shader_from_text(
      pipe, pipe.create_fs_state,
      string_printf("FRAG\n%sDCL OUT[0], COLOR[0]\nDCL CONST[0][0]\nMOV OUT[0], CONST[0][0]\nEND\n",
                    writes_all_buffers));
}

}  // namespace brelind
