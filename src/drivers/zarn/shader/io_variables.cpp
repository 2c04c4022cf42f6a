// The IO variables of a shader whose IO is lowered to slot intrinsics, built again from the info's slot masks and
// from the intrinsics themselves: SPIR-V needs a variable for every input and output.
#include <optional>
#include <string>
#include <tuple>

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/opcodes.h"
#include "compiler/nir/lower/sort_variables.h"
#include "compiler/types/glsl_type_layout.h"
#include "compiler/types/primitive.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/shader/passes.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// Creates NIR variables for one mode of a shader from its IO intrinsics. The run first handles
// slots whose type is known beforehand, then walks the remaining slot masks. For each of those
// slots it merges the matching accesses into a descriptor and makes a variable from it, repeating
// while some accesses did not fit. Variables already created are the shared state: an access that
// one of them covers is ignored from then on, so the order of creation decides the result. Finally
// the list is sorted and varyings receive provisional locations.
constexpr unsigned slot_components = 4;
constexpr unsigned all_components = 0xf;
constexpr unsigned max_patch_vertices = 32;
constexpr size_t max_name_length = 1023;

// Tells stores from loads by the missing destination, which is enough because visit() lets only IO
// accesses through.
bool is_store(const nir_intrinsic_instr& intr) { return !intr.info().has_dest; }

// What the accesses of one slot (or of the components that agree there) say about the variable that serves them.
struct io_descriptor {
  unsigned location = 0;
  nir_variable_mode mode = nir_var_shader_in;
  gl_shader_stage stage = VORL_SHADER_VERTEX;
  std::string name;
  bool arrayed = false;
  bool medium_precision = false;
  bool fb_fetch = false;
  unsigned dual_source_index = 0;
  unsigned component_mask = 0;
  // Components of accesses that could not share this variable. A nonzero value makes
  // create_for_slots() gather the slot again once the variable exists.
  unsigned conflict_mask = 0;
  unsigned slot_count = 0;  // 0: not an array
  std::optional<nir_alu_type> alu_type;
  // Fragment inputs: interpolated when some load goes through a barycentric, whose mode it then takes; the places
  // that the loads read at.
  std::optional<glsl_interp_mode> interpolation;
  bool at_pixel = false, at_centroid = false, at_sample = false;
  // Selects which accesses visit() admits: those with a dynamic offset when true, those with a
  // constant offset or none when false. gathered() resets it before comparing, so that it cannot
  // make two equal rounds look different.
  bool indirect_pass = false;

  // gathered() uses this as its test for having reached a fixed point, so every field added here
  // must settle when the same accesses are merged again.
  bool operator==(const io_descriptor&) const = default;

  unsigned extent() const { return std::max(slot_count, 1u); }

  // An input is read plainly at the place that it was declared with, and at the centroid also through
  // interpolateAtCentroid: it is a centroid input only when no read is at the pixel centre or a sample, so that its
  // plain reads stay where they were declared.
  bool centroid() const { return at_centroid && !at_pixel && !at_sample; }
  bool sample() const { return at_sample; }
};

// Picks one type for accesses that disagree, in the order float, int, uint, bool: a uint32 merged
// with an int32 gives int32, and a float32 on either side gives float32. The width comes from the
// access being merged, except that a bool is always one bit wide.
nir_alu_type merge_alu_types(std::optional<nir_alu_type> merged, nir_alu_type type, unsigned bit_size) {
  const auto has = [&](nir_alu_type base) {
    return nir_alu_type_base(type) == base || (merged && nir_alu_type_base(*merged) == base);
  };
  const nir_alu_type base = has(nir_type_float)  ? nir_type_float
                            : has(nir_type_int)  ? nir_type_int
                            : has(nir_type_uint) ? nir_type_uint
                                                 : nir_type_bool;
  return nir_alu_type(base | (base == nir_type_bool ? 1 : bit_size));
}

unsigned variable_slot_count(const nir_shader& nir, const nir_variable& var) {
  if (nir.info.stage == VORL_SHADER_VERTEX && var.data.mode == nir_var_shader_in)
    return zarn_io_variable_slot_count(&nir, var);
  const glsl_type* type = zarn_io_type(&nir, var);
  // A compact array packs four scalars into each slot, rounded up: five distances take (5 + 3) / 4
  // = 2 slots.
  if (var.data.compact) return (glsl_type_flat_array_length(type) + slot_components - 1) / slot_components;
  return std::max(glsl_type_count_location_slots(type, false, false), 1u);
}

class io_rebuild {
 public:
  io_rebuild(nir_shader* nir, nir_variable_mode mode, zarn_shader& zs)
      : nir_(nir),
        zs_(zs),
        mode_(mode),
        stage_(nir->info.stage),
        attributes_(mode == nir_var_shader_in && stage_ == VORL_SHADER_VERTEX),
        results_(mode == nir_var_shader_out && stage_ == VORL_SHADER_FRAGMENT),
        debug_names_(zarn_debug_has(ZARN_DEBUG_NIR | ZARN_DEBUG_SPIRV)) {}

  // The fixed slots come first, and their bits leave the mask so that the generic path does not
  // create them a second time. The order of the steps after that matters too, since each one skips
  // what an earlier variable covers.
  void run() {
    const shader_info& info = nir_->info;
    // Outputs that are only read back need a variable as well, hence both output masks.
    uint64_t mask = mode_ == nir_var_shader_in ? info.inputs_read : info.outputs_written | info.outputs_read;
    const bool tcs_out = stage_ == VORL_SHADER_TESS_CTRL && mode_ == nir_var_shader_out;
    const bool tes_in = stage_ == VORL_SHADER_TESS_EVAL && mode_ == nir_var_shader_in;
    const uint64_t patch = tcs_out  ? info.patch_outputs_written | info.patch_outputs_read
                           : tes_in ? info.patch_inputs_read
                                    : 0;
    if (!mask && !patch) return;

    if (results_)
      mask = fixed_results(mask);
    else if (attributes_)
      mask = fixed_attributes(mask);
    else
      mask = fixed_varyings(mask);

    if (tcs_out || tes_in) {
      const uint64_t indirect = tcs_out ? info.patch_outputs_accessed_indirectly : info.patch_inputs_read_indirectly;
      // Indirect accesses go before direct ones so that their array exists first. With an indirect
      // load over slots 34 to 36, a direct load of slot 35 is then served by the array. In the
      // other order, slot 35 would get its own variable, and the indirect load would count as
      // covered by it and get no array. Patch masks count from VARYING_SLOT_PATCH0, which is why
      // that base is added.
      create_for_slots(true, VARYING_SLOT_PATCH0, patch & indirect);
      create_for_slots(false, VARYING_SLOT_PATCH0, patch);
    }
    if (!attributes_ && !results_) {
      const uint64_t indirect =
          mode_ == nir_var_shader_in ? info.inputs_read_indirectly : info.outputs_accessed_indirectly;
      create_for_slots(true, 0, mask & indirect);
    }
    create_for_slots(false, 0, mask);
  }

 private:
  uint64_t fixed_results(uint64_t mask) {
    static constexpr std::array<std::pair<unsigned, glsl_base_type>, 3> fixed = {{
        {FRAG_RESULT_DEPTH, GLSL_TYPE_FLOAT},
        {FRAG_RESULT_STENCIL, GLSL_TYPE_UINT},
        {FRAG_RESULT_SAMPLE_MASK, GLSL_TYPE_UINT},
    }};
    for (auto [slot, base] : fixed)
      if (mask & bit64(slot)) {
        create_fixed(slot, glsl_vector_type(base, 1), frag_result_name(slot), false);
        mask &= ~bit64(slot);
      }
    return mask;
  }

  // Gives position and point size their fixed float types. The accesses are gathered only for a
  // debug name, and before the variable exists, since merge() drops whatever a variable already
  // covers. Slot zero gets four components, the other slot one.
  uint64_t fixed_attributes(uint64_t mask) {
    for (unsigned slot : {unsigned(VERT_ATTRIB_POS), unsigned(VERT_ATTRIB_POINT_SIZE)}) {
      if (!(mask & bit64(slot))) continue;
      const io_descriptor accesses = gathered(slot, false);
      const std::string name = accesses.name.empty() ? vert_attrib_name(slot) : accesses.name;
      nir_variable& var =
          create_fixed(slot, glsl_vector_type(GLSL_TYPE_FLOAT, slot ? 1 : slot_components), name, false);
      var.data.driver_location = attribute_element(slot);
      mask &= ~bit64(slot);
    }
    return mask;
  }

  uint64_t fixed_varyings(uint64_t mask) {
    const shader_info& info = nir_->info;
    uint64_t per_vertex = mode_ == nir_var_shader_in ? zs_.per_vertex_input_mask : zs_.per_vertex_output_mask;
    // One compact array holds both slots of the clip or the cull distances, so a shader that touches only the
    // second slot (distances 4 to 7) still needs the array at the first.
    for (auto [first, second, size] :
         {std::tuple{VARYING_SLOT_CLIP_DIST0, VARYING_SLOT_CLIP_DIST1, info.clip_distance_array_size},
          std::tuple{VARYING_SLOT_CULL_DIST0, VARYING_SLOT_CULL_DIST1, info.cull_distance_array_size}}) {
      if (!size || !(mask & bit64(second))) continue;
      // With six clip distances and only the second slot accessed, this adds the first slot, where
      // the array of six is then created. The per-vertex bit has to move along, or the array would
      // lose its outer vertex dimension.
      mask |= bit64(first);
      if (per_vertex & bit64(second)) per_vertex |= bit64(first);
    }
    for (unsigned slot : set_bits(mask)) {
      const glsl_type* type = nullptr;
      switch (slot) {
        case VARYING_SLOT_POS:
        case VARYING_SLOT_CLIP_VERTEX:
        case VARYING_SLOT_PNTC:
        case VARYING_SLOT_BOUNDING_BOX0:
        case VARYING_SLOT_BOUNDING_BOX1: type = glsl_vector_type(GLSL_TYPE_FLOAT, slot_components); break;
        case VARYING_SLOT_PSIZ: type = glsl_float_type; break;
        case VARYING_SLOT_CLIP_DIST0:
          // With a size of zero the type stays null, and the slot is left in the mask for the
          // generic path.
          if (info.clip_distance_array_size) type = glsl_array_type_get(glsl_float_type, info.clip_distance_array_size);
          break;
        case VARYING_SLOT_CULL_DIST0:
          if (info.cull_distance_array_size) type = glsl_array_type_get(glsl_float_type, info.cull_distance_array_size);
          break;
        case VARYING_SLOT_CLIP_DIST1:
        // The second slot gets no variable of its own, because the array at the first slot reaches
        // into it.
        case VARYING_SLOT_CULL_DIST1: mask &= ~bit64(slot); continue;
        case VARYING_SLOT_PRIMITIVE_ID:
        case VARYING_SLOT_LAYER:
        case VARYING_SLOT_VIEWPORT:
        case VARYING_SLOT_FACE:
        case VARYING_SLOT_VIEW_INDEX:
        case VARYING_SLOT_VIEWPORT_MASK: type = glsl_int_type; break;
        case VARYING_SLOT_TESS_LEVEL_OUTER: type = glsl_array_type_get(glsl_float_type, 4); break;
        case VARYING_SLOT_TESS_LEVEL_INNER: type = glsl_array_type_get(glsl_float_type, 2); break;
        default: break;
      }
      // Slots without a fixed type keep their bit, and run() builds them from their accesses.
      if (!type) continue;
      create_fixed(slot, type, varying_slot_name(slot, stage_), per_vertex & bit64(slot));
      mask &= ~bit64(slot);
    }
    return mask;
  }

  // Vertex elements follow the attributes read, in order, two for each dual-slot attribute: the place that the
  // state tracker gives each attribute, whatever base the front end left on its loads. The attributes are those that
  // the shader read when it was made, whose elements the draws bind also where its reads of one have gone since.
  unsigned attribute_element(unsigned attribute) const {
    // All bits below the attribute, none for attribute 0. If attributes 0, 3 and 5 are read and 3
    // is dual-slot, attribute 5 has two reads below it plus one extra for the dual slot, which
    // makes element 3.
    const uint64_t below = bit64(attribute) - 1;
    const uint64_t read = nir_->info.inputs_read | zs_.info.inputs_read;
    const uint64_t dual_slot = nir_->info.dual_slot_inputs | zs_.info.dual_slot_inputs;
    return unsigned(std::popcount(read & below) + std::popcount(dual_slot & below));
  }

  unsigned vertex_count() const {
    if (stage_ == VORL_SHADER_GEOMETRY) return vertices_per_prim(nir_->info.gs.input_primitive);
    if (stage_ == VORL_SHADER_TESS_CTRL && mode_ == nir_var_shader_out && nir_->info.tess.tcs_vertices_out)
      return nir_->info.tess.tcs_vertices_out;
    // Tessellation inputs, and control outputs whose vertex count is still zero, are sized for the
    // largest patch.
    return max_patch_vertices;
  }

  nir_variable& create_fixed(unsigned slot, const glsl_type* type, const std::string& name, bool arrayed) {
    const bool interpolated = mode_ == nir_var_shader_in && stage_ == VORL_SHADER_FRAGMENT;
    // This must run before nir_variable_create() below: once the variable exists it covers these
    // accesses, and the descriptor would come back empty, without interpolation.
    const io_descriptor accesses = interpolated ? gathered(slot, false) : io_descriptor{};
    const bool integer = glsl_type_strip_arrays(type)->base_type != GLSL_TYPE_FLOAT;
    if (arrayed) type = glsl_array_type_get(type, vertex_count());
    nir_variable& var = *nir_variable_create(nir_, mode_, type, name.c_str());
    var.data.location = int(slot);
    var.data.compact = !attributes_ && !results_ && zarn_is_compact_slot(slot);
    // The tessellation levels belong to the patch, not to a vertex.
    var.data.patch = slot == VARYING_SLOT_TESS_LEVEL_OUTER || slot == VARYING_SLOT_TESS_LEVEL_INNER;
    if (interpolated) {
      // Integer inputs are flat whatever the loads say, and so is an input for which no load gave
      // a mode.
      var.data.interpolation = integer ? INTERP_MODE_FLAT : accesses.interpolation.value_or(INTERP_MODE_FLAT);
      var.data.centroid = accesses.centroid();
      var.data.sample = accesses.sample();
    }
    return var;
  }

  // Each round makes one variable for a slot. If the slot has a store to xy followed by one to w,
  // the first round takes mask 0x3 and notes 0x8 as a conflict. The new vec2 then hides the xy
  // store, so the second round finds only w and makes a float at component 3. The loop ends when
  // no uncovered access is left, when the result would overlap an existing variable, or when
  // nothing conflicted.
  void create_for_slots(bool indirect, unsigned slot_base, uint64_t mask) {
    for (unsigned bit : set_bits(mask)) {
      const unsigned slot = slot_base + bit;
      for (;;) {
        io_descriptor descriptor = gathered(slot, indirect);
        if (!descriptor.component_mask) break;
        if (covering_variable(descriptor)) break;
        create_variable(descriptor);
        if (!descriptor.conflict_mask) break;
      }
    }
  }

  // Merges the accesses of a slot until a whole round changes nothing. One round is not enough,
  // because an access to several slots widens the range that visit() admits: after one that spans
  // three slots from slot 34, accesses at 35 and 36 belong to the descriptor too, including those
  // already passed over. It ends because masks and slot counts only grow. Dynamic accesses go
  // first, so that their extent is known when the direct ones are visited.
  io_descriptor gathered(unsigned slot, bool indirect) {
    io_descriptor descriptor{.location = slot, .mode = mode_, .stage = stage_};
    for (;;) {
      const io_descriptor before = descriptor;
      for (bool pass : {true, false}) {
        if (pass && !indirect) continue;
        descriptor.indirect_pass = pass;
        for (nir_function_impl& impl : nir_->impls())
          for (nir_intrinsic_instr& intr : impl.each<nir_intrinsic_instr>()) visit(descriptor, intr);
      }
      descriptor.indirect_pass = false;
      if (descriptor == before) return descriptor;
    }
  }

  void visit(io_descriptor& descriptor, const nir_intrinsic_instr& intr) const {
    const std::optional<zarn_io_access> access = zarn_io_access_of(intr.intrinsic);
    // Input mode takes input loads only; output mode takes the other accesses, so output loads
    // count along with stores.
    if (!access || (*access == zarn_io_access::input_load) != (mode_ == nir_var_shader_in)) return;
    const unsigned location = intr.io_semantics().location;
    if (location < descriptor.location || location >= descriptor.location + descriptor.extent()) return;
    const nir_src* offset = nir_io_offset_src(&intr);
    const bool dynamic = offset && !offset->ssa->is_const();
    if (dynamic != descriptor.indirect_pass) return;
    merge(descriptor, intr);
  }

  // Write masks and component counts are relative to the first component of the access: a write
  // mask of 0x3 at component 2 touches 0xc of the slot.
  static unsigned access_mask(const nir_intrinsic_instr& intr) {
    if (is_store(intr)) return intr.write_mask() << intr.component();
    return nir_all_components(intr.def.num_components) << intr.component();
  }

  void merge(io_descriptor& descriptor, const nir_intrinsic_instr& intr) const {
    const nir_io_semantics semantics = intr.io_semantics();
    const unsigned mask = access_mask(intr);
    // A copy that describes this access alone, filled in only as far as covering_variable() reads
    // it.
    io_descriptor access = descriptor;
    access.location = semantics.location;
    access.component_mask = mask;
    access.slot_count = semantics.num_slots > 1 ? semantics.num_slots : 0;
    access.fb_fetch = semantics.fb_fetch_output;
    access.dual_source_index = semantics.dual_source_blend_index;
    if (covering_variable(access)) return;
    // The first access is always taken. A later one must share a component or pass joins_apart(),
    // and must agree on framebuffer fetch and blend index; otherwise it waits for a variable of
    // its own. Overlapping accesses widen the mask, so xy (0x3) and yz (0x6) give xyz (0x7).
    if ((descriptor.component_mask && !(descriptor.component_mask & mask) && !joins_apart(descriptor, intr)) ||
        (descriptor.component_mask && (descriptor.fb_fetch != bool(semantics.fb_fetch_output) ||
                                       descriptor.dual_source_index != semantics.dual_source_blend_index))) {
      descriptor.conflict_mask |= mask;
      return;
    }
    if (semantics.num_slots > 1) descriptor.slot_count = std::max(descriptor.slot_count, unsigned(semantics.num_slots));
    descriptor.arrayed |= nir_io_arrayed_index_src(&intr) != nullptr;
    descriptor.component_mask |= mask;
    const unsigned bit_size = is_store(intr) ? intr.src[0].ssa->bit_size : intr.def.bit_size;
    descriptor.alu_type =
        merge_alu_types(descriptor.alu_type, is_store(intr) ? intr.src_type() : intr.dest_type(), bit_size);
    // Names already contained in the joined one are left out, which also keeps repeated rounds of
    // gathered() from growing it forever.
    if (debug_names_ && intr.name && descriptor.name.find(intr.name) == std::string::npos)
      descriptor.name = descriptor.name.empty() ? intr.name : descriptor.name + "_" + intr.name;
    // Cutting at a fixed length gives the same string when a cut-off name is appended again, so
    // gathered() still settles.
    if (descriptor.name.size() > max_name_length) descriptor.name.resize(max_name_length);
    descriptor.medium_precision |= semantics.medium_precision;
    descriptor.fb_fetch |= semantics.fb_fetch_output;
    descriptor.dual_source_index |= semantics.dual_source_blend_index;
    if (mode_ == nir_var_shader_in && stage_ == VORL_SHADER_FRAGMENT) note_interpolation(descriptor, intr);
  }

  // Whether an input read of components apart from the others of the slot joins their variable. Without
  // VK_KHR_maintenance4 an output may not be wider than the input it feeds, and the stage before writes the slot
  // as it pleases: reads of one kind (type, interpolation, arrays) make one variable from the first component they
  // read to the last, so that "xy" and "w" are read from a vec4, not a vec2 and a float.
  bool joins_apart(const io_descriptor& descriptor, const nir_intrinsic_instr& intr) const {
    if (mode_ != nir_var_shader_in || attributes_ || is_store(intr)) return false;
    const nir_io_semantics semantics = intr.io_semantics();
    const unsigned slot_count = semantics.num_slots > 1 ? semantics.num_slots : 0;
    // The type goes through merge_alu_types() with nothing merged, so that it is compared in the
    // same normalised form as the descriptor's.
    if (slot_count != descriptor.slot_count || (nir_io_arrayed_index_src(&intr) != nullptr) != descriptor.arrayed ||
        merge_alu_types(std::nullopt, intr.dest_type(), intr.def.bit_size) != descriptor.alu_type)
      return false;
    if (stage_ != VORL_SHADER_FRAGMENT) return true;
    // An empty descriptor collects how this read alone is interpolated, without the places that
    // earlier reads have noted.
    io_descriptor read;
    note_interpolation(read, intr);
    return read.interpolation == descriptor.interpolation && read.centroid() == descriptor.centroid() &&
           read.sample() == descriptor.sample();
  }

  static void note_interpolation(io_descriptor& descriptor, const nir_intrinsic_instr& intr) {
    // A plain load makes the input flat only while no mode is known, so it never displaces the
    // mode of an interpolated load, whichever comes first.
    if (intr.intrinsic != nir_intrinsic_load_interpolated_input) {
      if (!descriptor.interpolation) descriptor.interpolation = INTERP_MODE_FLAT;
      return;
    }
    const auto* barycentric = intr.src[0].ssa->as<nir_intrinsic_instr>();
    if (!barycentric) return;
    descriptor.interpolation = barycentric->interp_mode();
    descriptor.at_pixel |= barycentric->intrinsic == nir_intrinsic_load_barycentric_pixel;
    descriptor.at_centroid |= barycentric->intrinsic == nir_intrinsic_load_barycentric_centroid;
    descriptor.at_sample |= barycentric->intrinsic == nir_intrinsic_load_barycentric_sample;
  }

  // Finds a variable that shares at least one slot and one component with the descriptor; partial
  // overlap is enough. Framebuffer fetch must match, as must the blend index for fragment results,
  // because variables that differ there may occupy the same place. A descriptor without components
  // is tested against all four.
  nir_variable* covering_variable(const io_descriptor& descriptor) const {
    for (nir_variable& var : nir_->variables_of(mode_)) {
      if (bool(var.data.fb_fetch_output) != descriptor.fb_fetch) continue;
      if (results_ && var.data.index != descriptor.dual_source_index) continue;
      const unsigned location = unsigned(var.data.location);
      const unsigned count = variable_slot_count(*nir_, var);
      if (descriptor.location + descriptor.extent() <= location || descriptor.location >= location + count) continue;
      const unsigned width = std::max<unsigned>(glsl_type_strip_arrays(zarn_io_type(nir_, var))->vector_elements, 1);
      const unsigned components = nir_all_components(width) << var.data.component;
      if (components & (descriptor.component_mask ? descriptor.component_mask : all_components)) return &var;
    }
    return nullptr;
  }

  std::string default_name(const io_descriptor& descriptor, unsigned first) const {
    if (!descriptor.name.empty()) return descriptor.name;
    if (attributes_) return vert_attrib_name(descriptor.location);
    if (results_) return frag_result_name(descriptor.location);
    if (descriptor.location < VARYING_SLOT_MAX &&
        nir_varying_slot_is_fixed_function_output(descriptor.location, VORL_SHADER_NONE))
      return varying_slot_name(descriptor.location, stage_);
    // Adding the component keeps apart the names of variables that share a slot: location 40 from
    // component 2 becomes slot_40_c2.
    return first ? "slot_" + std::to_string(descriptor.location) + "_c" + std::to_string(first)
                 : "slot_" + std::to_string(descriptor.location);
  }

  void create_variable(const io_descriptor& descriptor) {
    const unsigned mask = descriptor.component_mask;
    const unsigned first = mask ? unsigned(std::countr_zero(mask)) : 0;
    // Spans from the lowest to the highest component used, holes included. Mask 0xb (xy and w)
    // gives four components from 0; mask 0x6 gives two from component 1, which is stored in
    // data.component below.
    const unsigned components = mask ? unsigned(std::bit_width(mask)) - first : 1;
    const nir_alu_type alu_type = descriptor.alu_type.value_or(nir_type_float32);
    const glsl_type* type = glsl_vector_type(glsl_base_type_for_nir_alu_type(alu_type), components);
    // A dual-slot attribute is read in halves, one from each of the two vertex elements at its place.
    const bool dual_slot = attributes_ && (nir_->info.dual_slot_inputs & bit64(descriptor.location));
    if (descriptor.slot_count || dual_slot) type = glsl_array_type_get(type, dual_slot ? 2 : descriptor.slot_count);
    // The vertex dimension goes outside the slot array, so it has to be added last.
    if (descriptor.arrayed) type = glsl_array_type_get(type, vertex_count());

    nir_variable& var = *nir_variable_create(nir_, mode_, type, default_name(descriptor, first).c_str());
    nir_variable_data& data = var.data;
    data.location = int(descriptor.location);
    data.component = first;
    data.patch = descriptor.location >= VARYING_SLOT_PATCH0;
    data.compact = !attributes_ && !results_ && zarn_is_compact_slot(descriptor.location);
    data.precision = descriptor.medium_precision ? GLSL_PRECISION_MEDIUM : GLSL_PRECISION_NONE;
    data.fb_fetch_output = descriptor.fb_fetch;
    data.index = descriptor.dual_source_index;
    if (attributes_) data.driver_location = attribute_element(descriptor.location);
    if (mode_ == nir_var_shader_in && stage_ == VORL_SHADER_FRAGMENT) {
      data.interpolation = descriptor.interpolation.value_or(INTERP_MODE_FLAT);
      data.centroid = descriptor.centroid();
      data.sample = descriptor.sample();
    }
  }

  // Members are initialised in the order declared here: stage_ must stay ahead of attributes_ and
  // results_, which are computed from it.
  nir_shader* const nir_;
  zarn_shader& zs_;
  const nir_variable_mode mode_;
  const gl_shader_stage stage_;
  const bool attributes_, results_;
  const bool debug_names_;
};

}  // namespace

// The per-vertex masks and the creation-time info in zs must be filled in before this call.
// Variables of this mode that nir already has are not removed, and fixed slots are created without
// looking for one, so old ones have to be gone by then.
void zarn_rebuild_io_variables(nir_shader* nir, nir_variable_mode mode, zarn_shader& zs) {
  io_rebuild(nir, mode, zs).run();
  // Creation follows the order fixed, indirect, direct, so the list is not in location order until
  // this sort.
  nir_sort_variables_by_location(nir, mode);
  // Varyings start at locations that are a function of the slot; linking with the neighbouring stages replaces them.
  const gl_shader_stage stage = nir->info.stage;
  // Vertex inputs and fragment outputs have no neighbouring shader stage on that side, so they are
  // left out; vertex inputs already carry their element in driver_location.
  const bool varyings = mode == nir_var_shader_in ? stage != VORL_SHADER_VERTEX : stage != VORL_SHADER_FRAGMENT;
  if (varyings) zarn_assign_separate_io_locations(nir, mode, zarn_all_generic_locations, zarn_unlinked_patch_locations);
}

}  // namespace brelind
