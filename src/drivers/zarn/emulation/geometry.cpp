/*
 * Rewrites geometry shaders in place so that they emit different primitives: points become quads,
 * strips become single primitives with reordered vertices, and lines become wide strips with a
 * coordinate for coverage. Emitting a vertex leaves the outputs undefined, so each rewrite keeps
 * the values it needs again in shader temporaries. The two classes go further and redirect the
 * shader's own output stores into those temporaries, then replace its emits and primitive ends
 * with code that writes the real outputs. Each rewrite also raises the declared vertex maximum to
 * cover the added emits.
 */
#include <algorithm>
#include <cstdio>
#include <vector>

#include "compiler/nir/core/builder_math.h"
#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/variables/copies.h"
#include "drivers/zarn/emulation/emulation.h"
#include "drivers/zarn/emulation/shared.h"

namespace brelind {

namespace {

bool is_emit(const nir_intrinsic_instr& instr) {
  return instr.intrinsic == nir_intrinsic_emit_vertex || instr.intrinsic == nir_intrinsic_emit_vertex_with_counter;
}
bool is_end_primitive(const nir_intrinsic_instr& instr) {
  return instr.intrinsic == nir_intrinsic_end_primitive || instr.intrinsic == nir_intrinsic_end_primitive_with_counter;
}

// The outputs of a geometry shader, with a temporary of each type for values that must be written again.
std::vector<nir_variable*> outputs_except(nir_shader* shader, const nir_variable* excluded) {
  // Collecting the pointers first lets callers create variables in the shader while they go
  // through the list. A null `excluded` matches nothing, so all outputs are returned.
  std::vector<nir_variable*> outputs;
  for (nir_variable& var : shader->variables_of(nir_var_shader_out))
    if (&var != excluded) outputs.push_back(&var);
  return outputs;
}

}  // namespace

bool zarn_lower_points_to_quads_gs(nir_shader* shader) {
  shader->info.gs.output_primitive = VORL_PRIM_TRIANGLE_STRIP;
  shader->info.gs.vertices_out *= 4;
  nir_variable* position = nir_find_variable_with_location(shader, nir_var_shader_out, VARYING_SLOT_POS);
  if (!position) return true;
  nir_variable* point_size = nir_find_variable_with_location(shader, nir_var_shader_out, VARYING_SLOT_PSIZ);
  // An output keeps its value only up to the next emit, so each corner writes the values of the first again.
  std::vector<std::pair<nir_variable*, nir_variable*>> kept;
  for (nir_variable* output : outputs_except(shader, position))
    kept.emplace_back(output, nir_variable_create(shader, nir_var_shader_temp, output->type, "__corner_value"));

  nir_run_intrinsic_pass(shader, nir_metadata_dominance, [&](nir_builder& b, nir_intrinsic_instr& emit) {
    // Only stream 0 is rasterized, so vertices sent to other streams stay single points.
    if (!is_emit(emit) || emit.stream_id() != 0) return false;
    nir_def* scale = zarn_load_push_constant(b, ZARN_GFX_PUSHCONST_VIEWPORT_SCALE, 2);
    nir_def* size = point_size ? nir_load_variable(b, point_size) : b.imm_float(1.0);
    nir_def* p = nir_load_variable(b, position);
    // The corner offset in clip space is half the size in pixels, divided by the viewport scale
    // and multiplied by w, because the later division by w takes that factor out again. With size
    // 10, scale 100 and w 2, half_w is 10 and hx is 0.1, which ends up as 0.05 after the division,
    // or 5 pixels.
    nir_def* half_w = b.fmul(b.fmul(size, p->num_components > 3 ? b.channel(p, 3) : b.imm_float(1.0)), 0.5);
    nir_def* hx = b.fdiv(half_w, b.channel(scale, 0));
    nir_def* hy = b.fdiv(half_w, b.channel(scale, 1));
    for (auto [output, value] : kept) nir_copy_deref_recursive(b, b.deref_var(value), b.deref_var(output));
    constexpr int corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (unsigned i = 0; i < 4; i++) {
      // The first corner needs no copy, as nothing has been emitted since the values were saved.
      if (i)
        for (auto [output, value] : kept) nir_copy_deref_recursive(b, b.deref_var(output), b.deref_var(value));
      nir_def* x = b.fadd(b.fmul(hx, b.imm_float(corners[i][0])), b.channel(p, 0));
      nir_def* y = b.fadd(b.fmul(hy, b.imm_float(corners[i][1])), b.channel(p, 1));
      nir_store_variable(b, position, b.vec({x, y, b.channel(p, 2), b.channel(p, 3)}));
      b.emit_vertex({.stream_id = 0});
    }
    b.end_primitive({.stream_id = 0});
    nir_instr_remove(&emit);
    return true;
  });
  return true;
}

namespace {

// The chain of array and structure steps that leads to `deref`, rebuilt on `base`.
nir_deref_instr* rebase_deref_path(nir_builder& b, nir_deref_instr* deref, nir_deref_instr* base) {
  // A store to `var.field[2]` becomes one to `base.field[2]`. If `deref` is the variable itself
  // there are no steps, and `base` comes back unchanged.
  const nir_deref_path path(deref);
  for (nir_deref_instr* step : path.after_root())
    base = step->deref_type == nir_deref_type_struct ? b.deref_struct(base, step->field_index)
                                                     : b.deref_array(base, step->array_index.ssa);
  return base;
}

unsigned vertices_per_output_primitive(vorl_prim primitive) {
  switch (primitive) {
    case VORL_PRIM_POINTS: return 1;
    case VORL_PRIM_LINE_STRIP: return 2;
    default: return 3;
  }
}

// Buffers every output of the emitted vertices in a ring, and at the end of each strip emits its primitives one
// by one in the reordered vertex order.
class provoking_vertex_lowering {
 public:
  provoking_vertex_lowering(nir_shader* shader, unsigned mode)
      : shader_(shader),
        mode_(mode),
        per_primitive_(vertices_per_output_primitive(shader->info.gs.output_primitive)),
        ring_size_(std::max<unsigned>(shader->info.gs.vertices_out, 1)) {
    for (nir_variable* output : outputs_except(shader, nullptr)) {
      char name[100];
      std::snprintf(name, sizeof(name), "__tmp_primverts_%d_%u", output->data.location, output->data.component);
      rings_.emplace_back(output, nir_variable_create(shader, nir_var_shader_temp,
                                                      glsl_array_type_get(output->type, ring_size_), name));
    }
    pos_counter_ = counter("__pos_counter");
    out_pos_counter_ = counter("__out_pos_counter");
    ring_offset_ = counter("__ring_offset");
    // One unbroken strip gives the most primitives, so that case sets the limit: 6 vertices make
    // at most 4 triangles, and the declared maximum becomes 12. The ring size comes from the same
    // field and has to be read before it is overwritten here.
    const unsigned primitives = ring_size_ >= per_primitive_ ? ring_size_ - per_primitive_ + 1 : 1;
    shader->info.gs.vertices_out = uint16_t(primitives * per_primitive_);
  }

  void run() {
    nir_function_impl* impl = nir_entrypoint_impl(shader_);
    nir_builder b(impl);
    b.cursor = nir_before_impl(impl);
    for (nir_variable* var : {pos_counter_, out_pos_counter_, ring_offset_}) nir_store_variable(b, var, b.imm_int(0));
    nir_run_intrinsic_pass(shader_, nir_metadata_dominance,
                           [&](nir_builder& b, nir_intrinsic_instr& instr) { return rewrite(b, instr); });
    // Vertices emitted after the last end of primitive still make primitives.
    b.cursor = nir_after_impl(impl);
    // The pass is over by now, so the emits that this flush adds are not taken for the shader's
    // own.
    flush(b);
  }

 private:
  nir_variable* counter(const char* name) {
    return nir_variable_create(shader_, nir_var_shader_temp, glsl_uint_type, name);
  }

  // Stores and the flush both turn a position in the strip into a slot here, so they agree as long
  // as the offset stays fixed within a strip. With 6 slots and an offset of 4, position 3 lands in
  // slot 1.
  nir_def* ring_index(nir_builder& b, nir_def* index) {
    return b.imod(b.iadd(index, nir_load_variable(b, ring_offset_)), b.imm_int(ring_size_));
  }

  bool rewrite(nir_builder& b, nir_intrinsic_instr& instr) {
    if (is_emit(instr)) {
      // Nothing is emitted yet: the vertex is already in its slot, and the next stores go to the
      // one after.
      nir_store_variable(b, pos_counter_, b.iadd(nir_load_variable(b, pos_counter_), 1));
    } else if (is_end_primitive(instr)) {
      flush(b);
    } else if (instr.intrinsic == nir_intrinsic_store_deref && instr.deref()->modes == nir_var_shader_out) {
      nir_variable* var = instr.deref()->root_variable();
      auto ring = std::ranges::find(rings_, var, &std::pair<nir_variable*, nir_variable*>::first);
      if (ring == rings_.end()) return false;
      nir_deref_instr* slot =
          b.deref_array(b.deref_var(ring->second), ring_index(b, nir_load_variable(b, pos_counter_)));
      b.store(rebase_deref_path(b, instr.deref(), slot), instr.src[1].ssa, instr.write_mask());
    } else {
      return false;
    }
    nir_instr_remove(&instr);
    return true;
  }

  // Which buffered vertex of the window gives vertex i of a primitive, for primitives at even and odd positions
  // of the strip: the last vertex comes first, and triangles keep their winding.
  nir_def* window_vertex(nir_builder& b, unsigned i, nir_def* odd, nir_def* parity) {
    // Even triangles are wound 0, 1, 2 and odd ones 1, 0, 2, as in any triangle strip. Both rows
    // are rotations of those orders that begin with vertex 2.
    static constexpr unsigned triangle[2][3] = {{2, 0, 1}, {2, 1, 0}};
    static constexpr unsigned line[2][2] = {{1, 0}, {1, 0}};
    if (per_primitive_ == 1) return b.imm_int(0);
    if (per_primitive_ == 2) return b.bcsel(odd, b.imm_int(line[1][i]), b.imm_int(line[0][i]));
    nir_def* k = b.bcsel(odd, b.imm_int(triangle[1][i]), b.imm_int(triangle[0][i]));
    // Mode 2 steps each index back by one when the input primitive ID is odd, and mode 3 does so
    // always, since adding 2 modulo 3 equals subtracting 1. An even triangle 2, 0, 1 becomes 1, 2,
    // 0, which starts on the middle vertex and keeps its winding.
    if (mode_ == 2) k = b.imod(b.isub(b.iadd(k, 3), parity), b.imm_int(3));
    if (mode_ == 3) k = b.imod(b.iadd(k, 2), b.imm_int(3));
    return k;
  }

  // Slides a window over the buffered strip and emits one primitive per position. Five vertices
  // give triangles starting at 0, 1 and 2; at 3 only two vertices remain and the loop ends. A
  // strip too short for one primitive, or an empty one, emits nothing.
  void flush(nir_builder& b) {
    nir_def* emitted = nir_load_variable(b, pos_counter_);
    b.loop([&] {
      nir_def* start = nir_load_variable(b, out_pos_counter_);
      b.break_if(b.ilt(b.isub(emitted, start), b.imm_int(per_primitive_)));
      nir_def* parity = b.imod(b.load_primitive_id(), b.imm_int(2));
      nir_def* odd = b.ine(b.imod(start, b.imm_int(2)), 0);
      for (unsigned i = 0; i < per_primitive_; i++) {
        nir_def* slot = ring_index(b, b.iadd(start, window_vertex(b, i, odd, parity)));
        for (auto [output, ring] : rings_)
          nir_copy_deref_recursive(b, b.deref_var(output), b.deref_array(b.deref_var(ring), slot));
        b.emit_vertex({.stream_id = 0});
      }
      // The reordered vertices no longer form a strip, so each primitive is closed on its own.
      b.end_primitive({.stream_id = 0});
      nir_store_variable(b, out_pos_counter_, b.iadd(start, 1));
    });
    nir_store_variable(b, ring_offset_, emitted);
    nir_store_variable(b, pos_counter_, b.imm_int(0));
    nir_store_variable(b, out_pos_counter_, b.imm_int(0));
  }

  nir_shader* shader_;
  unsigned mode_;
  unsigned per_primitive_;
  unsigned ring_size_;
  std::vector<std::pair<nir_variable*, nir_variable*>> rings_;  // each output and its ring
  nir_variable* pos_counter_ = nullptr;
  nir_variable* out_pos_counter_ = nullptr;
  nir_variable* ring_offset_ = nullptr;
};

}  // namespace

// The mode changes the order of triangles only; points keep their single vertex and lines are
// reversed in any mode.
bool zarn_lower_provoking_vertex_gs(nir_shader* shader, unsigned mode) {
  provoking_vertex_lowering(shader, mode).run();
  return true;
}

namespace {

// Draws each segment that a geometry shader emits as a strip of eight vertices around it, half a pixel wider and
// longer on every side, with the line coordinate that the fragment shader turns into coverage.
class smooth_lines_lowering {
 public:
  explicit smooth_lines_lowering(nir_shader* shader) : shader_(shader) {
    position_ = nir_find_variable_with_location(shader, nir_var_shader_out, VARYING_SLOT_POS);
    for (nir_variable* output : outputs_except(shader, position_)) {
      char name[100];
      std::snprintf(name, sizeof(name), "__tmp_%d_%u", output->data.location, output->data.component);
      nir_variable* current = nir_variable_create(shader, nir_var_shader_temp, output->type, name);
      std::snprintf(name, sizeof(name), "__tmp_prev_%d_%u", output->data.location, output->data.component);
      nir_variable* previous = nir_variable_create(shader, nir_var_shader_temp, output->type, name);
      values_.push_back({output, current, previous});
    }
  }

  bool run() {
    if (!position_) return true;
    // Built-ins that the linking left without a driver location do not count.
    unsigned last_driver_location = 0;
    for (nir_variable& output : shader_->variables_of(nir_var_shader_out))
      if (output.data.driver_location != ~0u)
        last_driver_location = std::max(last_driver_location, output.data.driver_location);
    // Created after the constructor has listed the outputs, so the per-corner copies leave it
    // alone. It takes the driver location after the highest one in use.
    line_coord_ = zarn_create_emulation_varying(shader_, nir_var_shader_out, glsl_vec4_type, "__line_coord",
                                                INTERP_MODE_NOPERSPECTIVE);
    line_coord_->data.driver_location = last_driver_location + 1;
    prev_pos_ = nir_variable_create(shader_, nir_var_shader_temp, glsl_vec4_type, "__prev_pos");
    pos_counter_ = nir_variable_create(shader_, nir_var_shader_temp, glsl_uint_type, "__pos_counter");
    nir_builder start(nir_entrypoint_impl(shader_));
    start.cursor = nir_before_impl(start.impl);
    nir_store_variable(start, pos_counter_, start.imm_int(0));
    shader_->info.gs.output_primitive = VORL_PRIM_TRIANGLE_STRIP;
    // N vertices make at most N - 1 segments of eight vertices each, so eight times the old
    // maximum is enough.
    shader_->info.gs.vertices_out *= 8;
    nir_run_intrinsic_pass(shader_, nir_metadata_dominance,
                           [&](nir_builder& b, nir_intrinsic_instr& instr) { return rewrite(b, instr); });
    return true;
  }

 private:
  // `current` collects what the shader writes for its next vertex, and `previous` holds the values
  // of the vertex emitted before it.
  struct output_values {
    nir_variable* output;
    nir_variable* current;
    nir_variable* previous;
  };

  bool rewrite(nir_builder& b, nir_intrinsic_instr& instr) {
    if (is_emit(instr)) {
      emit_quad(b);
    } else if (is_end_primitive(instr)) {
      // With the count back at 0, the next vertex starts a new line instead of being joined to the
      // last one.
      nir_store_variable(b, pos_counter_, b.imm_int(0));
    } else if (instr.intrinsic == nir_intrinsic_store_deref && instr.deref()->modes == nir_var_shader_out) {
      const nir_variable* var = instr.deref()->root_variable();
      auto values = std::ranges::find(values_, var, &output_values::output);
      // Position is not in the list, so its stores stay as they are and emit_quad reads the output
      // itself.
      if (!var || values == values_.end()) return false;
      b.store(rebase_deref_path(b, instr.deref(), b.deref_var(values->current)), instr.src[1].ssa, instr.write_mask());
    } else {
      return false;
    }
    nir_instr_remove(&instr);
    return true;
  }

  void copy_values(nir_builder& b, nir_variable* output_values::* from, nir_variable* output_values::* to) {
    for (const output_values& values : values_)
      nir_copy_deref_recursive(b, b.deref_var(values.*to), b.deref_var(values.*from));
  }

  void emit_quad(nir_builder& b) {
    nir_def* count = nir_load_variable(b, pos_counter_);
    // The position as the shader wrote it: the corners below overwrite the output.
    nir_def* current = nir_load_variable(b, position_);
    b.if_then(b.ine(count, 0), [&] {
      nir_def* scale = zarn_load_push_constant(b, ZARN_GFX_PUSHCONST_VIEWPORT_SCALE, 2);
      nir_def* width = zarn_load_push_constant(b, ZARN_GFX_PUSHCONST_LINE_WIDTH, 1);
      nir_def* previous = nir_load_variable(b, prev_pos_);
      nir_def* d = b.fsub(zarn_clip_to_viewport_xy(b, current, scale), zarn_clip_to_viewport_xy(b, previous, scale));
      nir_def* half_width = b.fadd(b.fmul(width, 0.5), 0.5);
      nir_def* half_length = b.fadd(b.fmul(nir_build_vector_length(b, d), 0.5), 0.5);
      nir_def* dir = nir_build_scaled_normalize(b, d);
      nir_def* to_clip = b.frcp(scale);
      nir_def* zero = b.imm_float(0.0);
      // The direction turned by a right angle, scaled to the half width and converted from pixels
      // by the inverse viewport scale. t2 below is half a pixel along the line.
      nir_def* n2 = b.fmul(b.fmul(b.vec({b.channel(dir, 1), b.fneg(b.channel(dir, 0))}), to_clip), half_width);
      nir_def* t2 = b.fmul(b.fmul(dir, to_clip), 0.5);
      nir_def* n = b.vec({b.channel(n2, 0), b.channel(n2, 1), zero, zero});
      nir_def* t = b.vec({b.channel(t2, 0), b.channel(t2, 1), zero, zero});
      // Successive pairs lie on the two sides of the line: half a pixel before the previous
      // vertex, at it, at the current vertex, and half a pixel past it. The strip is thus a cap,
      // the body and another cap.
      nir_def* offsets[8] = {b.fsub(n, t), b.fsub(b.fneg(n), t), n, b.fneg(n), n, b.fneg(n),
                             b.fadd(n, t), b.fadd(b.fneg(n), t)};
      nir_def* extent = b.vec({half_width, half_width, half_length, half_length});
      // The first component runs across the line and the third along it; the second and fourth
      // carry the half width and half length. For the 3 by 10 line, corner 0 gets (-2, 2, -5.5,
      // 5.5) and corner 4 gets (-2, 2, 0, 5.5). The third is 0 along the whole body, so it varies
      // only in the caps.
      static constexpr double coords[8][4] = {{-1, 1, -1, 1}, {1, 1, -1, 1}, {-1, 1, 0, 1}, {1, 1, 0, 1},
                                              {-1, 1, 0, 1},  {1, 1, 0, 1},  {-1, 1, 1, 1}, {1, 1, 1, 1}};
      for (unsigned corner = 0; corner < 8; corner++) {
        const bool at_previous = corner < 4;
        copy_values(b, at_previous ? &output_values::previous : &output_values::current, &output_values::output);
        nir_def* base = at_previous ? previous : current;
        // The offset is multiplied by the w of the end it belongs to, so that the division by w
        // leaves the same width in pixels at both ends, whatever their depth.
        nir_store_variable(b, position_, b.fadd(base, b.fmul(offsets[corner], b.channel(base, 3))));
        const auto& c = coords[corner];
        nir_store_variable(b, line_coord_, b.fmul(extent, b.imm_fvec({c[0], c[1], c[2], c[3]})));
        b.emit_vertex({.stream_id = 0});
      }
      b.end_primitive({.stream_id = 0});
    });
    // This runs for the first vertex of a line too: it draws nothing, but the next segment starts
    // from it.
    nir_store_variable(b, prev_pos_, current);
    copy_values(b, &output_values::current, &output_values::previous);
    nir_store_variable(b, pos_counter_, b.iadd(count, 1));
  }

  nir_shader* shader_;
  nir_variable* position_ = nullptr;
  std::vector<output_values> values_;
  nir_variable* line_coord_ = nullptr;
  nir_variable* prev_pos_ = nullptr;
  nir_variable* pos_counter_ = nullptr;
};

}  // namespace

bool zarn_lower_smooth_lines_gs(nir_shader* shader) { return smooth_lines_lowering(shader).run(); }

}  // namespace brelind
