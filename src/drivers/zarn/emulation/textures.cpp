#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "compiler/nir/core/builder_math.h"
#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/texture.h"
#include "drivers/zarn/emulation/emulation.h"
#include "drivers/zarn/emulation/shared.h"
#include "drivers/zarn/shader/shader_key.h"
#include "util/numeric/bits.h"

namespace brelind {

bool zarn_guard_texel_fetch(nir_shader* shader) {
  return nir_run_instruction_pass<nir_tex_instr>(shader, nir_metadata_none, [](nir_builder& b, nir_tex_instr& fetch) {
    if (fetch.op != nir_texop_txf) return false;
    nir_def* lod = fetch.find(nir_tex_src_lod);
    if (!lod || (lod->is_const() && lod->const_uint() == 0)) return false;
    nir_tex_params query = {.op = nir_texop_query_levels,
                            .sampler_dim = fetch.sampler_dim,
                            .dest_type = nir_alu_type_with_size(nir_type_int, lod->bit_size),
                            .is_array = fetch.is_array,
                            .texture_index = fetch.texture_index};
    nir_def* levels = b.tex(query, {{nir_tex_src_texture_deref, fetch.find(nir_tex_src_texture_deref)},
                                    {nir_tex_src_texture_offset, fetch.find(nir_tex_src_texture_offset)},
                                    {nir_tex_src_texture_handle, fetch.find(nir_tex_src_texture_handle)}});
    nir_def* result = b.if_else(
        b.ilt(lod, levels),
        [&] {
          auto& copy = nir_instr_clone(b.shader, &fetch)->to<nir_tex_instr>();
          nir_builder_instr_insert(b, &copy);
          return &copy.def;
        },
        [&] {
          const bool is_float = nir_alu_type_base(fetch.dest_type) == nir_type_float;
          std::vector<nir_const_value> outside(fetch.def.num_components);
          outside[3] = is_float ? nir_const_value_for_float(1.0, fetch.def.bit_size) : nir_const_value{.as_uint64 = 1};
          return b.imm(outside, fetch.def.bit_size);
        });
    nir_def_rewrite_uses(&fetch.def, result);
    nir_instr_remove(&fetch);
    return true;
  });
}

namespace {

constexpr unsigned cube_faces = 6;

nir_variable* texture_variable(const nir_tex_instr& tex) {
  nir_def* deref = tex.find(nir_tex_src_texture_deref);
  return deref ? deref->as<nir_deref_instr>()->root_variable() : nullptr;
}

bool is_cube_as_array(const nir_instr& instr, uint32_t mask) {
  const nir_tex_instr* tex = instr.as<nir_tex_instr>();
  if (!tex || tex->sampler_dim != GLSL_SAMPLER_DIM_CUBE) return false;
  const nir_variable* var = texture_variable(*tex);
  if (!var || var->data.driver_location >= 32 || !(mask & (1u << var->data.driver_location))) return false;
  switch (tex->op) {
    case nir_texop_tex:
    case nir_texop_txb:
    case nir_texop_txl:
    case nir_texop_txd:
    case nir_texop_txs:
    case nir_texop_lod:
    case nir_texop_tg4: return true;
    default: return false;
  }
}

const glsl_type* as_array_type(const glsl_type* type) {
  if (type->is_array()) return glsl_array_type_get(as_array_type(glsl_type_strip_arrays(type)), type->length);
  if (type->sampler_dim != GLSL_SAMPLER_DIM_CUBE) return type;
  return glsl_sampler_type_get(GLSL_SAMPLER_DIM_2D, false, true, type->sampled_type);
}

// Gives the sampler behind the instruction, and the derefs that lead to it, the 2D array type.
void convert_cube_sampler_var(nir_tex_instr& tex) {
  nir_variable* var = texture_variable(tex);
  var->type = as_array_type(var->type);
  for (nir_def* deref : {tex.find(nir_tex_src_texture_deref), tex.find(nir_tex_src_sampler_deref)}) {
    if (!deref) continue;
    const nir_deref_path path(deref->as<nir_deref_instr>());
    for (nir_deref_instr* step : path.steps())
      step->type =
          step->deref_type == nir_deref_type_var ? step->var->type : glsl_type_element(step->parent_deref()->type);
  }
}

// A texture instruction like `tex` on the 2D array, reading at `coord`. Sources of other widths are cut, and
// `extra` ones are added.
nir_def* rebuild_tex_as_array(nir_builder& b, const nir_tex_instr& tex, nir_def* coord, nir_texop op,
                              std::span<const nir_tex_operand> extra = {},
                              std::span<const nir_tex_src_type> dropped = {}) {
  nir_tex_params params = {.op = op,
                           .sampler_dim = GLSL_SAMPLER_DIM_2D,
                           .dest_type = tex.dest_type,
                           .coord_components = 3,
                           .is_array = true,
                           .is_shadow = tex.is_shadow && op != nir_texop_txf,
                           .is_new_style_shadow = tex.is_new_style_shadow && op != nir_texop_txf,
                           .is_sparse = tex.is_sparse,
                           .gather_component = tex.gather_component,
                           .texture_index = tex.texture_index,
                           .sampler_index = tex.sampler_index};
  auto wanted = [&](nir_tex_src_type type) {
    if (std::find(dropped.begin(), dropped.end(), type) != dropped.end()) return false;
    if (op != nir_texop_txf) return true;
    return type != nir_tex_src_comparator && type != nir_tex_src_sampler_deref && type != nir_tex_src_sampler_handle &&
           type != nir_tex_src_bias && type != nir_tex_src_ddx && type != nir_tex_src_ddy;
  };
  std::vector<nir_tex_operand> srcs;
  for (const nir_tex_src& src : tex.src)
    if (src.src_type != nir_tex_src_coord && wanted(src.src_type)) srcs.push_back({src.src_type, src.ssa});
  srcs.push_back({nir_tex_src_coord, coord});
  srcs.insert(srcs.end(), extra.begin(), extra.end());
  nir_tex_instr* shape = nir_tex_instr_create(b.shader, unsigned(srcs.size()));
  shape->params() = params;
  for (size_t i = 0; i < srcs.size(); i++) shape->src[i].src_type = srcs[i].type;
  for (size_t i = 0; i < srcs.size(); i++) {
    const unsigned expected = nir_tex_instr_src_num_components(shape, unsigned(i));
    if (expected && srcs[i].value->num_components > expected && srcs[i].type != nir_tex_src_texture_deref &&
        srcs[i].type != nir_tex_src_sampler_deref)
      srcs[i].value = b.trim(srcs[i].value, expected);
  }
  return b.tex(params, srcs);
}

// The face that a direction selects, x winning ties and then y, and what each face's coordinates are made of: on the
// face of major axis m, s = k_s * n_s / |m| + 0.5 and t = k_t * n_t / |m| + 0.5.
struct cube_face_choice {
  nir_def *x, *y, *z, *ax, *ay, *az, *x_major, *y_major;

  cube_face_choice(nir_builder& b, nir_def* coord)
      : x(b.channel(coord, 0)),
        y(b.channel(coord, 1)),
        z(b.channel(coord, 2)),
        ax(b.fabs(x)),
        ay(b.fabs(y)),
        az(b.fabs(z)),
        x_major(b.iand(b.fge(ax, ay), b.fge(ax, az))),
        y_major(b.iand(b.fge(ay, az), b.fge(ay, ax))) {}

  nir_def* pick(nir_builder& b, nir_def* on_x, nir_def* on_y, nir_def* on_z) const {
    return b.bcsel(x_major, on_x, b.bcsel(y_major, on_y, on_z));
  }
  // The factors k_s and k_t of each face.
  nir_def* ks_x(nir_builder& b) const { return b.fmul(b.fsign(x), -0.5); }
  nir_def* kt_y(nir_builder& b) const { return b.fmul(b.fsign(y), 0.5); }
  nir_def* ks_z(nir_builder& b) const { return b.fmul(b.fsign(z), 0.5); }
};

// The face and the coordinates within it that a direction selects, as (s, t, layer).
nir_def* face_coordinate(nir_builder& b, nir_def* coord) {
  const cube_face_choice c(b, coord);
  auto ramp = [&](nir_def* k, nir_def* n, nir_def* major) { return b.fadd(b.fdiv(b.fmul(k, n), major), 0.5); };
  nir_def* s = c.pick(b, ramp(c.ks_x(b), c.z, c.ax), ramp(b.imm_float(0.5), c.x, c.ay), ramp(c.ks_z(b), c.x, c.az));
  nir_def* t =
      c.pick(b, ramp(b.imm_float(-0.5), c.y, c.ax), ramp(c.kt_y(b), c.z, c.ay), ramp(b.imm_float(-0.5), c.y, c.az));
  nir_def* face = c.pick(b, b.bcsel(b.fge(c.x, 0.0), 0.0, 1.0), b.bcsel(b.fge(c.y, 0.0), 2.0, 3.0),
                         b.bcsel(b.fge(c.z, 0.0), 4.0, 5.0));
  if (coord->num_components > 3) face = b.fadd(face, b.fmul(b.channel(coord, 3), double(cube_faces)));
  return b.vec({s, t, face});
}

// The derivative (ds, dt) of the face coordinates for a derivative `d` of the direction, on the face of the
// direction itself: the level a cube is sampled at follows from these, not from differences of (s, t) between
// neighbouring invocations, which jump where the invocations lie on different faces.
nir_def* face_gradient(nir_builder& b, nir_def* coord, nir_def* d) {
  const cube_face_choice c(b, coord);
  nir_def *dx = b.channel(d, 0), *dy = b.channel(d, 1), *dz = b.channel(d, 2);
  // d(k * n / |m|) = k * (dn * |m| - n * d|m|) / m^2.
  auto slope = [&](nir_def* k, nir_def* n, nir_def* dn, nir_def* m, nir_def* dm) {
    nir_def* major = b.fabs(m);
    nir_def* d_major = b.fmul(b.fsign(m), dm);
    return b.fmul(k, b.fdiv(b.fsub(b.fmul(dn, major), b.fmul(n, d_major)), b.fmul(m, m)));
  };
  nir_def* ds = c.pick(b, slope(c.ks_x(b), c.z, dz, c.x, dx), slope(b.imm_float(0.5), c.x, dx, c.y, dy),
                       slope(c.ks_z(b), c.x, dx, c.z, dz));
  nir_def* dt = c.pick(b, slope(b.imm_float(-0.5), c.y, dy, c.x, dx), slope(c.kt_y(b), c.z, dz, c.y, dy),
                       slope(b.imm_float(-0.5), c.y, dy, c.z, dz));
  return b.vec({ds, dt});
}

// Where a texel beyond an edge of a face lies on its neighbour: for each edge (x low, x high, y low, y high) and
// face, the new x, new y and face, from these values of the position.
enum edge_value : uint8_t { edge_zero, edge_x, edge_y, edge_last, edge_last_minus_x, edge_last_minus_y };
struct edge_target {
  edge_value x, y;
  uint8_t face;
};
constexpr edge_target edge_table[4][cube_faces] = {
    {{edge_last, edge_y, 4},
     {edge_last, edge_y, 5},
     {edge_y, edge_zero, 1},
     {edge_last_minus_y, edge_last, 1},
     {edge_last, edge_y, 1},
     {edge_last, edge_y, 0}},
    {{edge_zero, edge_y, 5},
     {edge_zero, edge_y, 4},
     {edge_last_minus_y, edge_zero, 0},
     {edge_y, edge_last, 0},
     {edge_zero, edge_y, 0},
     {edge_zero, edge_y, 1}},
    {{edge_last, edge_last_minus_x, 2},
     {edge_zero, edge_x, 2},
     {edge_last_minus_x, edge_zero, 5},
     {edge_x, edge_last, 4},
     {edge_x, edge_last, 2},
     {edge_last_minus_x, edge_zero, 2}},
    {{edge_last, edge_x, 3},
     {edge_zero, edge_last_minus_x, 3},
     {edge_x, edge_zero, 4},
     {edge_last_minus_x, edge_last, 5},
     {edge_x, edge_zero, 3},
     {edge_last_minus_x, edge_last, 3}},
};

// A texel position of a gather moved onto the face that holds it when it lies beyond one edge of its own face.
std::array<nir_def*, 3> wrap_to_face(nir_builder& b, nir_def* x, nir_def* y, nir_def* face, nir_def* last) {
  nir_def* x_out = b.ior(b.ilt(x, 0), b.ilt(last, x));
  nir_def* y_out = b.ior(b.ilt(y, 0), b.ilt(last, y));
  nir_def* one_edge = b.ixor(x_out, y_out);
  nir_def* conditions[4] = {b.ilt(x, 0), b.ilt(last, x), b.ilt(y, 0), b.ilt(last, y)};
  auto value = [&](edge_value v) -> nir_def* {
    switch (v) {
      case edge_zero: return b.imm_int(0);
      case edge_x: return x;
      case edge_y: return y;
      case edge_last: return last;
      case edge_last_minus_x: return b.isub(last, x);
      default: return b.isub(last, y);
    }
  };
  nir_def *new_x = x, *new_y = y, *new_face = face;
  for (unsigned edge = 0; edge < 4; edge++)
    for (unsigned f = 0; f < cube_faces; f++) {
      const edge_target& target = edge_table[edge][f];
      nir_def* applies = b.iand(one_edge, b.iand(conditions[edge], b.ieq(face, int(f))));
      new_x = b.bcsel(applies, value(target.x), new_x);
      new_y = b.bcsel(applies, value(target.y), new_y);
      new_face = b.bcsel(applies, b.imm_int(target.face), new_face);
    }
  // At a corner of the cube no neighbour holds the texel: the nearest one of the face is read.
  return {b.iclamp(new_x, 0, last), b.iclamp(new_y, 0, last), new_face};
}

nir_def* gather_from_fetches(nir_builder& b, nir_tex_instr& gather, nir_def* coord) {
  nir_tex_params query = {.op = nir_texop_txs,
                          .sampler_dim = GLSL_SAMPLER_DIM_2D,
                          .dest_type = nir_type_int32,
                          .is_array = true,
                          .texture_index = gather.texture_index};
  nir_def* size = b.tex(
      query, {{nir_tex_src_texture_deref, gather.find(nir_tex_src_texture_deref)}, {nir_tex_src_lod, b.imm_int(0)}});
  nir_def* last = b.iadd_imm(b.channel(size, 0), -1);
  nir_def* u = b.fmul(b.channel(coord, 0), b.i2f(b.channel(size, 0), 32));
  nir_def* v = b.fmul(b.channel(coord, 1), b.i2f(b.channel(size, 1), 32));
  nir_def* layer = b.f2i(b.channel(coord, 2), 32);
  nir_def* face = b.imod(layer, b.imm_int(cube_faces));
  nir_def* base = b.isub(layer, face);
  nir_def* x0 = b.f2i(b.ffloor(b.fsub(u, 0.5)), 32);
  nir_def* y0 = b.f2i(b.ffloor(b.fsub(v, 0.5)), 32);
  nir_def* x1 = b.iadd_imm(x0, 1);
  nir_def* y1 = b.iadd_imm(y0, 1);
  const std::array<std::array<nir_def*, 2>, 4> texels = {{{x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}}};
  std::array<nir_def*, 4> gathered;
  for (unsigned i = 0; i < 4; i++) {
    const auto [x, y, on_face] = wrap_to_face(b, texels[i][0], texels[i][1], face, last);
    const nir_tex_operand lod[] = {{nir_tex_src_lod, b.imm_int(0)}};
    const nir_tex_src_type dropped[] = {nir_tex_src_lod};
    nir_def* texel = rebuild_tex_as_array(b, gather, b.vec({x, y, b.iadd(on_face, base)}), nir_texop_txf, lod, dropped);
    gathered[i] = b.channel(texel, gather.gather_component);
  }
  return b.vec(gathered);
}

nir_def* lower_cube_to_array(nir_builder& b, nir_tex_instr& tex) {
  if (tex.op == nir_texop_txs) {
    convert_cube_sampler_var(tex);
    const unsigned components = tex.def.num_components;
    tex.sampler_dim = GLSL_SAMPLER_DIM_2D;
    tex.is_array = true;
    tex.def.num_components = 3;
    nir_def* size =
        b.vec({b.channel(&tex.def, 0), b.channel(&tex.def, 1), b.idiv(b.channel(&tex.def, 2), b.imm_int(cube_faces))});
    return b.trim(size, components);
  }
  nir_texop op = tex.op;
  std::vector<nir_tex_operand> extra;
  std::vector<nir_tex_src_type> dropped;
  b.cursor = nir_before_instr(&tex);
  nir_def* direction = tex.find(nir_tex_src_coord);
  if ((op == nir_texop_tex || op == nir_texop_txb) && !tex.is_shadow) {
    nir_def* bias = tex.find(nir_tex_src_bias);
    dropped.push_back(nir_tex_src_bias);
    if (b.shader->info.stage == VORL_SHADER_FRAGMENT) {
      // The level is chosen for the cube, from the gradients on each invocation's own face; a bias of b scales them
      // by 2^b.
      const nir_intrinsic_op along[] = {nir_intrinsic_ddx, nir_intrinsic_ddy};
      const nir_tex_src_type gradients[] = {nir_tex_src_ddx, nir_tex_src_ddy};
      for (unsigned i = 0; i < 2; ++i) {
        nir_def* gradient = face_gradient(b, direction, b.derivative(along[i], b.trim(direction, 3)));
        if (bias) gradient = b.fmul(gradient, b.fexp2(bias));
        extra.push_back({gradients[i], gradient});
      }
      op = nir_texop_txd;
    } else {
      // Outside the fragment stage implicit levels are the base level.
      extra.push_back({nir_tex_src_lod, bias ? bias : b.imm_float(0.0)});
      op = nir_texop_txl;
    }
  } else if (op == nir_texop_txd) {
    // Gradients of the direction become gradients on the face.
    for (nir_tex_src_type gradient : {nir_tex_src_ddx, nir_tex_src_ddy}) {
      extra.push_back({gradient, face_gradient(b, direction, tex.find(gradient))});
      dropped.push_back(gradient);
    }
  }
  nir_def* coord = face_coordinate(b, direction);
  convert_cube_sampler_var(tex);
  if (op == nir_texop_tg4 && !tex.is_shadow) return gather_from_fetches(b, tex, coord);
  return rebuild_tex_as_array(b, tex, coord, op, extra, dropped);
}

}  // namespace

bool zarn_lower_cube_to_array(nir_shader* shader, uint32_t mask) {
  if (!mask) return false;
  return nir_shader_lower_filtered_instructions(
      shader, [&](const nir_instr& instr) { return is_cube_as_array(instr, mask); },
      [&](nir_builder& b, nir_instr& instr) -> nir_lowering {
        return lower_cube_to_array(b, instr.to<nir_tex_instr>());
      });
}

namespace {

constexpr float half_lod_switch = 0.5f;

// The samplers that the lookup may reach: the one that a constant index picks, else all of the array's; none where
// that cannot be told, or where one lies beyond the masks' bits.
uint32_t samplers_reached(const nir_tex_instr& tex) {
  const nir_def* deref_def = tex.find(nir_tex_src_texture_deref);
  const nir_variable* var = texture_variable(tex);
  if (!deref_def || !var || tex.find(nir_tex_src_texture_offset)) return 0;
  const nir_deref_instr& deref = *deref_def->as<nir_deref_instr>();
  unsigned first = var->data.driver_location, count = 1;
  if (deref.deref_type == nir_deref_type_array && deref.parent_deref()->deref_type == nir_deref_type_var &&
      deref.array_index.ssa->is_const())
    first += unsigned(deref.array_index.ssa->const_uint());
  else if (deref.deref_type != nir_deref_type_var)
    count = std::max(glsl_type_flat_array_length(var->type), 1u);
  if (first + count > bits_in<uint32_t>) return 0;
  return bit_range(first, count);
}

// Which lookups are magnified up to the switch-over point, and when.
struct half_lod_magnification {
  uint32_t mask;      // the samplers whose lookups are
  bool implicit_lod;  // implicit lookups are too (fragment shaders)
  bool at_draw;       // only while the draw's mask for the stage names every sampler that the lookup may reach
};

bool magnifies_to_half_lod(const nir_instr& instr, const half_lod_magnification& how) {
  const nir_tex_instr* tex = instr.as<nir_tex_instr>();
  if (!tex || tex->is_sparse || tex->is_shadow || nir_alu_type_base(tex->dest_type) != nir_type_float) return false;
  const bool implicit = tex->op == nir_texop_tex || tex->op == nir_texop_txb;
  if (!(tex->op == nir_texop_txl || (implicit && how.implicit_lod))) return false;
  const uint32_t wanted = samplers_reached(*tex);
  return wanted && (how.mask & wanted) == wanted;
}

// A copy of the lookup with an explicit level of detail in place of its own, or of its bias.
nir_def* lookup_at_lod(nir_builder& b, const nir_tex_instr& tex, nir_def* lod) {
  auto& copy = nir_instr_clone(b.shader, &tex)->to<nir_tex_instr>();
  for (nir_tex_src_type dropped : {nir_tex_src_bias, nir_tex_src_lod, nir_tex_src_min_lod})
    if (const int index = copy.src_index(dropped); index >= 0) nir_tex_instr_remove_src(&copy, unsigned(index));
  copy.op = nir_texop_txl;
  nir_tex_instr_add_src(&copy, nir_tex_src_lod, lod);
  nir_builder_instr_insert(b, &copy);
  return &copy.def;
}

// The level of detail that the device computes for an implicit lookup, with the lookup's own bias.
nir_def* implicit_lod_of(nir_builder& b, const nir_tex_instr& tex) {
  nir_def* coord = tex.find(nir_tex_src_coord);
  const unsigned dims = sampler_dim_coordinate_components(tex.sampler_dim);
  nir_tex_params query = {.op = nir_texop_lod,
                          .sampler_dim = tex.sampler_dim,
                          .dest_type = nir_type_float32,
                          .coord_components = uint8_t(dims),
                          .is_array = tex.is_array,
                          .texture_index = tex.texture_index,
                          .sampler_index = tex.sampler_index};
  nir_def* levels = b.tex(query, {{nir_tex_src_coord, b.trim(coord, dims)},
                                  {nir_tex_src_texture_deref, tex.find(nir_tex_src_texture_deref)},
                                  {nir_tex_src_sampler_deref, tex.find(nir_tex_src_sampler_deref)}});
  // The second component is the level of detail relative to the base level.
  nir_def* lod = b.channel(levels, 1);
  if (nir_def* bias = tex.find(nir_tex_src_bias)) lod = b.fadd(lod, bias);
  return lod;
}

// The lookup at the base level where its level of detail is at most the switch-over point, else the lookup itself.
nir_def* magnified_below_switch(nir_builder& b, nir_tex_instr& tex) {
  nir_def* magnified = lookup_at_lod(b, tex, b.imm_float(0.0));
  return b.bcsel(b.fge(b.imm_float(half_lod_switch), implicit_lod_of(b, tex)), magnified, &tex.def);
}

nir_lowering magnify_to_half_lod(nir_builder& b, nir_tex_instr& tex, const half_lod_magnification& how) {
  // Whether the draw names the samplers: a value that is the same for every invocation of the draw.
  nir_def* named = nullptr;
  if (how.at_draw) {
    b.cursor = nir_before_instr(&tex);
    const uint32_t wanted = samplers_reached(tex);
    nir_def* mask =
        zarn_load_push_constant(b, ZARN_GFX_PUSHCONST_HALF_LOD_MAGNIFICATION_MASKS, 1, unsigned(b.shader->info.stage));
    named = b.ieq(b.iand_imm(mask, wanted), wanted);
    b.cursor = nir_after_instr(&tex);
  }
  if (tex.op == nir_texop_txl) {
    // At or below the switch-over point the level of detail becomes at most 0: magnified, at the base level.
    b.cursor = nir_before_instr(&tex);
    nir_tex_src& source = tex.src[unsigned(tex.src_index(nir_tex_src_lod))];
    nir_def* lod = source.ssa;
    nir_def* below = b.fge(b.imm_float(half_lod_switch), lod);
    if (named) below = b.iand(named, below);
    nir_src_rewrite(&source, b.bcsel(below, b.fmin(lod, 0.0), lod));
    return nir_lowering::changed_in_place;
  }
  // Both lookups are made, so that the implicit one keeps its place in uniform control flow; where the draw decides,
  // only those that it names, in a branch that every invocation takes alike.
  if (!named) return magnified_below_switch(b, tex);
  return b.if_else(named, [&] { return magnified_below_switch(b, tex); }, [&] { return &tex.def; });
}

bool lower_half_lod_magnification(nir_shader* shader, const half_lod_magnification& how) {
  if (!how.mask) return false;
  return nir_shader_lower_filtered_instructions(
      shader, [&](const nir_instr& instr) { return magnifies_to_half_lod(instr, how); },
      [&](nir_builder& b, nir_instr& instr) -> nir_lowering {
        return magnify_to_half_lod(b, instr.to<nir_tex_instr>(), how);
      });
}

}  // namespace

bool zarn_lower_half_lod_magnification(nir_shader* shader, uint32_t mask, bool implicit_lod) {
  return lower_half_lod_magnification(shader, {.mask = mask, .implicit_lod = implicit_lod, .at_draw = false});
}

bool zarn_lower_half_lod_magnification_at_draw(nir_shader* shader) {
  return lower_half_lod_magnification(
      shader, {.mask = ~0u, .implicit_lod = shader->info.stage == VORL_SHADER_FRAGMENT, .at_draw = true});
}

namespace {

enum zs_swizzle_code : uint8_t { zs_swizzle_zero = 4, zs_swizzle_one = 5 };

bool swizzles_result(const nir_tex_instr& tex, bool shadow_only) {
  if (tex.op == nir_texop_txs || tex.op == nir_texop_lod || tex.find(nir_tex_src_texture_handle)) return false;
  if (!tex.is_shadow) return !shadow_only && !tex.is_new_style_shadow;
  return !tex.is_new_style_shadow && tex.op != nir_texop_tg4;
}

nir_def* swizzle_constant(nir_builder& b, const nir_tex_instr& tex, uint8_t code, unsigned components) {
  const bool is_float = nir_alu_type_base(tex.dest_type) == nir_type_float;
  const unsigned bits = tex.def.bit_size;
  if (code == zs_swizzle_zero) return b.imm_zero(components, bits);
  return b.replicate(is_float ? b.imm_float(1.0, bits) : b.imm_int(1, bits), components);
}

// Depth and stencil views hold one channel: the shader applies their swizzle, and a legacy shadow comparison gives
// its single value in every component it reads.
bool swizzle_zs_result(nir_builder& b, nir_tex_instr& tex, const zarn_zs_swizzle_lowering& lowering) {
  if (!swizzles_result(tex, lowering.shadow_only)) return false;
  const nir_variable* var = texture_variable(tex);
  if (!var) return false;
  const unsigned index = var->data.binding - lowering.base_binding;
  const zarn_zs_swizzle_key* table = lowering.table;
  const bool swizzled = table && index < 32 && (table->mask & (1u << index));
  const unsigned components = tex.def.num_components;
  b.cursor = nir_after_instr(&tex);
  if (tex.is_shadow) {
    tex.is_new_style_shadow = true;
    tex.def.num_components = uint8_t(1 + tex.is_sparse);
    nir_def* value = b.channel(&tex.def, 0);
    if (!swizzled) {
      std::vector<nir_def*> channels(components - tex.is_sparse, value);
      if (tex.is_sparse) channels.push_back(b.channel(&tex.def, 1));
      nir_def* replicated = b.vec(channels);
      nir_def_rewrite_uses_after(&tex.def, replicated, replicated->parent_instr);
      return true;
    }
  } else if (!swizzled) {
    return false;
  }
  const zarn_zs_swizzle& swizzle = table->swizzle[index];
  if (tex.op == nir_texop_tg4) {
    const uint8_t code = swizzle.s[tex.gather_component];
    if (code == zs_swizzle_zero || code == zs_swizzle_one) {
      nir_def* constant = swizzle_constant(b, tex, code, 4);
      nir_def_rewrite_uses_after(&tex.def, constant, constant->parent_instr);
      return true;
    }
    const bool changed = tex.gather_component != 0;
    tex.gather_component = 0;
    return changed;
  }
  // The residency code of a sparse lookup, its last component, is no channel: it stays as it is, last.
  nir_def* result = &tex.def;
  const unsigned values = result->num_components - tex.is_sparse;
  std::vector<nir_def*> channels;
  for (unsigned i = 0; i < components - tex.is_sparse; i++) {
    const uint8_t code = swizzle.s[i];
    if (code == zs_swizzle_zero || code == zs_swizzle_one)
      channels.push_back(swizzle_constant(b, tex, code, 1));
    else
      channels.push_back(result->num_components == 1 ? result : b.channel(result, std::min(i, values - 1u)));
  }
  if (tex.is_sparse) channels.push_back(b.channel(result, values));
  nir_def* swizzled_value = b.vec(channels);
  nir_def_rewrite_uses_after(&tex.def, swizzled_value, swizzled_value->parent_instr);
  return true;
}

}  // namespace

bool zarn_lower_zs_swizzle(nir_shader* shader, const zarn_zs_swizzle_lowering& lowering) {
  return nir_run_instruction_pass<nir_tex_instr>(
      shader, nir_metadata_control_flow,
      [&](nir_builder& b, nir_tex_instr& tex) { return swizzle_zs_result(b, tex, lowering); });
}

}  // namespace brelind
