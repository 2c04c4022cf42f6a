// What the shader objects of all stages have in common: their code, what a scan says of it, and their variants.
#pragma once

#include "compiler/tgsi/scan.h"
#include "compiler/tgsi/semantics.h"
#include "pipe/draw/jit/variant.h"
#include "pipe/draw/shaders.h"
#include "pipe/draw/vertex.h"
#include "util/memory/tree_alloc.h"

namespace brelind {

struct tgsi_interpreter_state;

inline constexpr unsigned DRAW_MAX_PATCH_VERTICES = 32;

// The outputs that fixed functions read; -1 where there is none.
struct draw_output_slots {
  int position = -1;
  int clip_vertex = -1;  // the position, unless the shader writes another
  int viewport_index = -1;
  int edgeflag = -1;
  int distances[2] = {-1, -1};

  // The cull distances follow the clip distances. One that is declared but has no output excludes nothing.
  float distance(const draw_vertex_header& vertex, unsigned index) const {
    const int slot = distances[index / 4];
    return slot < 0 ? 0 : vertex[slot][index % 4];
  }
};

struct draw_shader {
  // For each input, the output of the stage before that feeds it, or -1.
  using input_map = std::array<int8_t, PIPE_MAX_SHADER_INPUTS>;

  // Translates the template to the form that the draw context runs. If that fails the shader has no code.
  draw_shader(draw_module_state& draw, pipe_shader_state&& state);
  // Only scans a shader that runs elsewhere, for the outputs that the stages read. It has no code.
  draw_shader(draw_module_state& draw, const nir_shader& scanned);
  draw_shader(const draw_shader&) = delete;
  ~draw_shader();

  bool has_code() const { return nir || !tokens.empty(); }
  // Whether generated code runs it, from NIR or from its tokens.
  bool is_compiled() const { return nir || compiles_tokens; }
  int find_output(tgsi_semantic_slot semantic) const;
  input_map link_to(const draw_shader& producer) const;
  bool output_is_color(unsigned slot) const {
    return info.output_semantic[slot] == TGSI_SEMANTIC_COLOR || info.output_semantic[slot] == TGSI_SEMANTIC_BCOLOR;
  }
  // The stage's interpreter, bound to this shader and to the current constants.
  tgsi_interpreter_state& bind_interpreter() const;

  draw_module_state& draw;
  tgsi_tokens tokens;            // to interpret
  tree_ptr<nir_shader> nir;      // to compile
  bool compiles_tokens = false;  // the tokens are compiled rather than interpreted
  tgsi_scan_result info = {};
  draw_output_slots slots;
  vorl_prim output_prim = VORL_PRIM_UNKNOWN;  // of the stages that make their own
  pipe_stream_output_info stream_output;

  draw_shader_variants variants;

 private:
  void find_slots();
};

// A mesh shader that the driver runs itself; the draw module clips and rasterises what it emits.
struct draw_mesh_object : draw_shader {
  using draw_shader::draw_shader;
};

struct draw_fs_object {
  tgsi_scan_result info;
};

}  // namespace brelind
