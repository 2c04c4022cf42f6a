/*
 * Builds a geometry shader that copies the vertices of one input primitive to its output. The
 * constructor derives the primitive types, vertex counts and drawing mode from two lookups. After
 * that, build declares the variables, emits the values shared by the vertices, copies the vertices
 * in order and gathers shader info once the body is complete. The input and output lists run in
 * parallel, except that the edge flag is an input without an output, and the copying relies on
 * that order.
 */
#include "compiler/nir/lower/fixed_function/passthrough_gs.h"

#include <cstdio>
#include <vector>

#include "compiler/nir/analysis/gather_info.h"
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/xfb_description.h"
#include "compiler/nir/lower/variables/copies.h"

namespace brelind {

namespace {

// The vertices copied for one primitive, and how the geometry stage receives it.
struct primitive_shape {
  // Smaller than `vertices_in` for primitives with adjacency, whose neighbouring vertices are
  // received but not copied.
  unsigned copied;
  unsigned vertices_in;
  vorl_prim input;
  vorl_prim output_class;
};

// The constructor also calls this for the primitive finally drawn, and then uses just the output
// class.
primitive_shape shape_of(vorl_prim primitive) {
  switch (primitive) {
    case VORL_PRIM_POINTS: return {1, 1, VORL_PRIM_POINTS, VORL_PRIM_POINTS};
    case VORL_PRIM_LINES: return {2, 2, VORL_PRIM_LINES, VORL_PRIM_LINE_STRIP};
    case VORL_PRIM_LINE_LOOP:
    case VORL_PRIM_LINE_STRIP: return {2, 2, VORL_PRIM_LINES, VORL_PRIM_LINE_STRIP};
    case VORL_PRIM_TRIANGLES: return {3, 3, VORL_PRIM_TRIANGLES, VORL_PRIM_TRIANGLE_STRIP};
    case VORL_PRIM_TRIANGLE_STRIP:
    case VORL_PRIM_TRIANGLE_FAN: return {3, 3, VORL_PRIM_TRIANGLES, VORL_PRIM_TRIANGLE_STRIP};
    case VORL_PRIM_QUADS: return {4, 4, VORL_PRIM_LINES_ADJACENCY, VORL_PRIM_QUADS};
    case VORL_PRIM_QUAD_STRIP: return {4, 4, VORL_PRIM_QUADS, VORL_PRIM_QUADS};
    case VORL_PRIM_POLYGON: return {3, 3, VORL_PRIM_POLYGON, VORL_PRIM_TRIANGLE_STRIP};
    case VORL_PRIM_LINES_ADJACENCY:
    case VORL_PRIM_LINE_STRIP_ADJACENCY: return {2, 4, VORL_PRIM_LINES_ADJACENCY, VORL_PRIM_LINE_STRIP};
    case VORL_PRIM_TRIANGLES_ADJACENCY:
    case VORL_PRIM_TRIANGLE_STRIP_ADJACENCY: return {3, 6, VORL_PRIM_TRIANGLES_ADJACENCY, VORL_PRIM_TRIANGLE_STRIP};
    default: return {4, 4, VORL_PRIM_QUADS, VORL_PRIM_QUADS};
  }
}

// The vertices of the input that are copied: from `start` below `end` by `step`.
struct vertex_walk {
  // `end` is one past the last copied vertex, not the size of the input, because the last
  // provoking vertex is computed as end - 1.
  unsigned start, end, step;
};

// Lines with adjacency copy vertices 1 and 2. Triangles with adjacency copy 0, 2 and 4, skipping
// the neighbours between them. The choice goes by the primitive and not by its input type, so
// quads that arrive as lines with adjacency still copy 0 to 3.
vertex_walk walk_of(vorl_prim primitive, unsigned copied) {
  switch (primitive) {
    case VORL_PRIM_LINES_ADJACENCY:
    case VORL_PRIM_LINE_STRIP_ADJACENCY: return {1, copied + 1, 1};
    case VORL_PRIM_TRIANGLES_ADJACENCY:
    case VORL_PRIM_TRIANGLE_STRIP_ADJACENCY: return {0, 5, 2};
    default: return {0, copied, 1};
  }
}

// Every array of inputs holds this many vertices, the most that a geometry shader can receive.
constexpr unsigned max_vertices_in = 6;

class passthrough_builder {
 public:
  passthrough_builder(const nir_shader_compiler_options* options, const nir_shader* previous, vorl_prim primitive,
                      vorl_prim drawn, bool emulate_edgeflags, bool force_line_strip)
      : b_(nir_builder_init_simple_shader(VORL_SHADER_GEOMETRY, options, "gs passthrough")),
        previous_(*previous),
        shape_(shape_of(primitive)),
        walk_(walk_of(primitive, shape_.copied)) {
    const vorl_prim drawn_class = shape_of(drawn).output_class;
    // Without an edge flag from the previous stage there is nothing to read, so emulation is then
    // turned off.
    edge_flags_ = emulate_edgeflags && (previous->info.outputs_written & slot_bit(VARYING_SLOT_EDGE));
    line_output_ = force_line_strip || drawn_class == VORL_PRIM_LINE_STRIP;
    // A strip through three vertices draws two edges, so the first vertex is repeated to draw the
    // third. Points and lines have no outline to close.
    closing_ = shape_.copied >= 3 && (force_line_strip || (drawn_class == VORL_PRIM_LINE_STRIP && edge_flags_));
    // Splitting a polygon into lines would let each line take flat values from its own vertices. A
    // primitive that was a line to begin with needs no such care.
    flat_handling_ = line_output_ && shape_.output_class != VORL_PRIM_LINE_STRIP;

    // Its variables take their types from the previous stage's.
    b_.shader->type_scope = previous->type_scope;
    geometry_shader_info& gs = b_.shader->info.gs;
    gs.output_primitive = line_output_ ? VORL_PRIM_LINE_STRIP : drawn_class;
    gs.input_primitive = shape_.input;
    // A closed triangle outline emits 3 + 1 = 4 vertices, and this maximum has to allow for the
    // extra one.
    gs.vertices_out = uint16_t(shape_.copied + closing_);
    gs.vertices_in = uint8_t(shape_.vertices_in);
    gs.invocations = 1;
    gs.active_stream_mask = 1;
    copy_transform_feedback();
  }

  nir_shader* build(bool passthrough_prim_id) {
    declare_variables(passthrough_prim_id);
    build_preamble();
    // For a closed triangle, i runs through 0, 1 and 2, then reaches 3, which copies vertex 0
    // again and leaves the loop. If nothing is to be closed, the second test stops it after vertex
    // 2.
    for (unsigned i = walk_.start;;) {
      copy_vertex(i < walk_.end ? i : walk_.start);
      if (i >= walk_.end) break;
      i += walk_.step;
      if (i >= walk_.end && !closing_) break;
    }
    b_.end_primitive({.stream_id = 0});
    nir_shader_gather_info(b_.shader, b_.impl);
    return b_.shader;
  }

 private:
  // Transform feedback captures the last stage before rasterisation, which is now this shader, so
  // the description moves along. It is copied into the new shader's tree and does not depend on
  // the lifetime of the previous one.
  void copy_transform_feedback() {
    shader_info& info = b_.shader->info;
    info.has_transform_feedback_varyings = previous_.info.has_transform_feedback_varyings;
    info.xfb_stride = previous_.info.xfb_stride;
    if (previous_.xfb_info) b_.shader->xfb_info = tree_new<nir_xfb_description>(b_.shader, *previous_.xfb_info);
  }

  void declare_variables(bool passthrough_prim_id) {
    nir_shader* shader = b_.shader;
    for (const nir_variable& var : previous_.variables_of(nir_var_shader_out)) {
      const int location = var.data.location;
      // Layer and view index are neither read nor passed on.
      if (location == VARYING_SLOT_LAYER || location == VARYING_SLOT_VIEW_INDEX) continue;
      inputs_.push_back(nir_clone_passthrough_variable(shader, var, nir_var_shader_in, "in",
                                                       glsl_array_type_get(var.type, max_vertices_in)));
      shader->num_inputs++;
      // The edge flag is used up here, so it gets no output.
      if (location == VARYING_SLOT_EDGE) continue;
      if (location != VARYING_SLOT_POS) shader->num_outputs++;
      outputs_.push_back(nir_clone_passthrough_variable(shader, var, nir_var_shader_out, "out", var.type));
    }
    // The primitive ID is one value for the whole primitive, so its input is not an array. Adding
    // it to both lists keeps them in step.
    if (passthrough_prim_id) {
      inputs_.push_back(
          nir_variable_create_at_location(shader, nir_var_shader_in, VARYING_SLOT_PRIMITIVE_ID, glsl_int_type));
      outputs_.push_back(
          nir_variable_create_at_location(shader, nir_var_shader_out, VARYING_SLOT_PRIMITIVE_ID, glsl_int_type));
    }
  }

  // Has to run after the declarations, since it looks up the edge input, and before the first
  // vertex, since copying uses these values.
  void build_preamble() {
    edge_ = nir_find_variable_with_location(b_.shader, nir_var_shader_in, VARYING_SLOT_EDGE);
    flat_mask_ = b_.load_flat_mask();
    nir_def* last = b_.ine(b_.load_provoking_last(), 0);
    // For triangles with adjacency, end - 1 is 4, the last vertex copied; an end of 6 would select
    // neighbour 5 instead.
    provoking_index_ = b_.bcsel(last, b_.imm_int(walk_.end - 1), b_.imm_int(walk_.start));
  }

  // The vertex that an input is read from: the provoking one for flat varyings of a primitive drawn as lines.
  nir_def* vertex_index(const nir_variable& input, unsigned index) {
    nir_def* own = b_.imm_int(index);
    if (!flat_handling_ || input.data.location == VARYING_SLOT_POS) return own;
    // The bit is made in unsigned arithmetic because location 63 would overflow a signed shift,
    // and the modulo keeps the shift below 64.
    nir_def* bit = b_.imm_int(int64_t(uint64_t{1} << (input.data.location % 64)), 64);
    // A clear bit means the varying is not flat, and each vertex keeps its own value.
    return b_.bcsel(b_.ieq(b_.iand(flat_mask_, bit), b_.imm_int(0, 64)), own, provoking_index_);
  }

  nir_def* edge_flag(unsigned index) {
    nir_def* flag = b_.load(b_.deref_array(b_.deref_var(edge_), b_.imm_int(index)));
    // The flag may have been declared as a vector, in which case the first component decides.
    return flag->num_components > 1 ? b_.channel(flag, 0) : flag;
  }

  void copy_vertex(unsigned index) {
    auto output = outputs_.begin();
    for (nir_variable* input : inputs_) {
      // Skipped without advancing `output`, which keeps the remaining inputs paired with their
      // outputs.
      if (input == edge_) continue;
      nir_deref_instr* src = b_.deref_var(input);
      if (input->data.location != VARYING_SLOT_PRIMITIVE_ID || input->type->is_array())
        src = b_.deref_array(src, vertex_index(*input, index));
      nir_copy_deref_recursive(b_, b_.deref_var(*output++), src);
    }
    nir_if* kept = nullptr;
    // When the output is not lines, a vertex counts only if its flag is 1, so the emit itself is
    // made conditional.
    if (edge_flags_ && !line_output_) kept = nir_push_if(b_, b_.feq(edge_flag(index), 1.0));
    b_.emit_vertex({.stream_id = 0});
    // In a line strip the vertex still ends the edge before it, so it is emitted and the strip is
    // cut afterwards. If vertex 1 of a closed triangle has its flag off, the strips are 0-1 and
    // 2-0, and edge 1-2 is missing.
    if (edge_flags_ && line_output_) {
      nir_if* broken = nir_push_if(b_, b_.fneu(edge_flag(index), 1.0));
      b_.end_primitive({.stream_id = 0});
      nir_pop_if(b_, broken);
    }
    if (kept) nir_pop_if(b_, kept);
  }

  nir_builder b_;
  const nir_shader& previous_;
  primitive_shape shape_;
  vertex_walk walk_;
  bool edge_flags_ = false;
  bool line_output_ = false;
  bool closing_ = false;
  bool flat_handling_ = false;
  std::vector<nir_variable*> inputs_;
  std::vector<nir_variable*> outputs_;
  nir_variable* edge_ = nullptr;
  nir_def* flat_mask_ = nullptr;
  nir_def* provoking_index_ = nullptr;
};

}  // namespace

nir_variable* nir_clone_passthrough_variable(nir_shader* shader, const nir_variable& var, nir_variable_mode mode,
                                             const char* prefix, const glsl_type* type) {
  nir_variable* copy = nir_variable_clone(&var, shader);
  // Longer names are cut to 99 characters.
  char name[100];
  if (var.name)
    std::snprintf(name, sizeof(name), "%s_%s", prefix, var.name);
  else
    std::snprintf(name, sizeof(name), "%s_%u", prefix, var.data.driver_location);
  tree_free(copy->name);
  copy->name = tree_strdup(copy, name);
  copy->type = type;
  copy->data.mode = mode;
  nir_shader_add_variable(shader, copy);
  return copy;
}

nir_shader* nir_create_passthrough_gs(const nir_shader_compiler_options* options, const nir_shader* previous,
                                      vorl_prim primitive, vorl_prim drawn, bool emulate_edgeflags,
                                      bool force_line_strip, bool passthrough_prim_id) {
  return passthrough_builder(options, previous, primitive, drawn, emulate_edgeflags, force_line_strip)
      .build(passthrough_prim_id);
}

}  // namespace brelind
