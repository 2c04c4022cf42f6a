/*
 * Turns loads, stores and interpolations through derefs into IO intrinsics. For each matching
 * instruction an io_access first walks the deref path, which emits the arithmetic for the offset
 * and settles the component and the array index; its read or store then picks the intrinsic and
 * emits it, several times where a 64-bit value is split. Splitting advances the offset and
 * component in place, so one io_access serves a single read or store. The copied variable names
 * are shared across the whole run.
 */
#include "compiler/nir/lower/io/lower_io.h"

#include "compiler/nir/core/builder_format.h"
#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/value_queries.h"
#include "compiler/nir/lower/access.h"
#include "util/containers/hash_table.h"

namespace brelind {

namespace {

constexpr unsigned slot_components = 4;

struct io_pass {
  glsl_type_size_func type_size;
  nir_lower_io_options options;
  hash_table<const nir_variable*, const char*> names;  // copies that outlive the variables
};

// The lowering of one load, store or interpolation.
class io_access {
 public:
  io_access(nir_builder& b, io_pass& pass, const nir_intrinsic_instr& instr)
      : b_(b),
        pass_(pass),
        instr_(instr),
        var_(*instr.deref()->root_variable()),
        data_(var_.data),
        stage_(b.shader->info.stage),
        component_(data_.component) {
    // Emits the offset code, so constructing an io_access already changes the shader.
    locate();
  }

  nir_def* read() {
    // A flat input has the same value wherever it is evaluated, so interpolating one is a plain
    // load.
    if (instr_.intrinsic == nir_intrinsic_load_deref || data_.interpolation == INTERP_MODE_FLAT) return load();
    if (data_.interpolation == INTERP_MODE_EXPLICIT) {
      // The second source of an explicit interpolation names a vertex. It takes the place of an
      // array index, by which load_op() can choose a load by vertex.
      array_index_ = instr_.src[1].ssa;
      return load();
    }
    const nir_intrinsic_args mode = {.interp_mode = interpolation_mode()};
    // Barycentrics set here keep emit_load() from making the default ones.
    if (instr_.intrinsic == nir_intrinsic_interp_deref_at_offset)
      barycentric_ = b_.load_barycentric_at_offset(instr_.src[1].ssa, mode);
    else if (instr_.intrinsic == nir_intrinsic_interp_deref_at_sample)
      barycentric_ = b_.load_barycentric_at_sample(instr_.src[1].ssa, mode);
    else
      barycentric_ = b_.load_barycentric_centroid(mode);
    return load();
  }

  void store() {
    nir_def* value = instr_.src[1].ssa;
    // One-bit booleans travel as 32-bit ones, and load() converts them back.
    if (value->bit_size == 1) return emit_store(b_.b2b32(value), instr_.write_mask(), nir_type_bool32);
    if (!splits(value->bit_size)) return emit_store(value, instr_.write_mask(), value_type());

    // A slot holds two 64-bit components. A dvec3 at component 0 is stored as components 0 and 1,
    // then component 2 alone one slot further on. Later rounds start at component 0 of their slot.
    for (unsigned done = 0; done < value->num_components; component_ = 0) {
      const unsigned count = std::min(value->num_components - done, (slot_components - component_) / 2);
      // A part with nothing to write emits no store, yet the offset still moves on. With mask
      // 0b100 on a dvec3, the first round is skipped and the second stores with the 32-bit mask
      // 0b11.
      if (const unsigned mask = extract_bits(instr_.write_mask(), done, count)) {
        nir_def* halves = nir_build_bit_reslice(b_, {b_.channels(value, bit_range(done, count))}, 2 * count, 32);
        emit_store(halves, nir_component_mask_reinterpret(mask, 64, 32), nir_type_uint32);
      }
      done += count;
      offset_ = b_.iadd_imm(offset_, pass_.type_size(glsl_dvec2_type, false));
    }
  }

 private:
  // Finds the vertex, offset and first component that the deref names.
  void locate() {
    const nir_deref_path path(instr_.deref());
    std::span steps = path.after_root();
    // The outermost index of arrayed IO becomes a source of its own and is cut from the path, so
    // that it does not count in the offset.
    if (nir_is_arrayed_io(&var_, stage_)) {
      array_index_ = view_number(steps[0]->array_index.ssa);
      steps = steps.subspan(1);
    }

    const bool bindless = data_.bindless || data_.mode != nir_var_uniform;
    // A compact array packs scalars four to a slot: element 6 of one that starts at component 0 is
    // component 2 of the second slot. The component is constant data of the intrinsic, hence the
    // need for a constant index.
    if (data_.compact && !steps.empty()) {
      const unsigned element = component_ + steps[0]->array_index.ssa->const_uint();
      component_ = element % slot_components;
      offset_ = b_.imm_int(element / slot_components * pass_.type_size(glsl_vec4_type, bindless));
      return;
    }

    // Constant parts are summed here and added once at the end. Measured in vec4 slots, a[i].c in
    // an array of struct {vec4 b; vec4 c;} gives i * 2 + 1.
    unsigned constant = 0;
    for (const nir_deref_instr* step : steps) {
      if (step->deref_type == nir_deref_type_struct) {
        for (const glsl_field_record& field : step->parent_deref()->type->fields().first(step->field_index))
          constant += pass_.type_size(field.type, bindless);
      } else if (nir_def* index = step->array_index.ssa; index->is_const()) {
        constant += index->const_uint() * pass_.type_size(step->type, bindless);
      } else {
        nir_def* scaled = b_.amul_imm(index, pass_.type_size(step->type, bindless));
        offset_ = offset_ ? b_.iadd(offset_, scaled) : scaled;
      }
    }
    // A path without steps still gives an offset, the constant 0, so offset_ is set from here on.
    offset_ = offset_ ? b_.iadd_imm(offset_, constant) : b_.imm_int(constant);
  }

  // Per-view arrays hold only the views that are rendered.
  nir_def* view_number(nir_def* index) {
    if (!data_.per_view || b_.options().keep_per_view_index) return index;
    // Each round clears the lowest set bit, which turns the position in the array into the number
    // of a view. With view mask 0b1010, index 1 leaves 0b1000 and gives view 3. The index has to
    // be constant.
    uint32_t views = b_.shader->info.view_mask;
    for (uint64_t i = 0; i < index->const_uint(); i++) views &= views - 1;
    return b_.imm_int(std::countr_zero(views));
  }

  nir_alu_type value_type() const {
    const glsl_type* type = instr_.deref()->type;
    // Handles are typed as unsigned integers instead of by their base type.
    return type->is_handle() ? nir_type_uint : nir_alu_type_for_glsl_base_type(type->base_type);
  }

  bool splits(unsigned bit_size) const {
    // The first two options split 64-bit integers as well as doubles, while
    // nir_lower_io_split_64bit_float leaves the integers whole.
    return bit_size == 64 && ((pass_.options & (nir_lower_io_split_64bit | nir_lower_io_split_64bit_dual_slot)) ||
                              ((pass_.options & nir_lower_io_split_64bit_float) && instr_.deref()->type->is_double()));
  }

  bool is_dual_slot_input() const {
    return stage_ == VORL_SHADER_VERTEX && data_.mode == nir_var_shader_in &&
           (pass_.options & nir_lower_io_split_64bit_dual_slot) &&
           glsl_type_is_wide64(glsl_type_strip_arrays(var_.type));
  }

  unsigned range() const {
    // The size of the whole variable without the outer array level of arrayed IO, which locate()
    // leaves out of the offset too.
    return pass_.type_size(nir_is_arrayed_io(&var_, stage_) ? glsl_type_element(var_.type) : var_.type, data_.bindless);
  }

  // An unqualified colour keeps INTERP_MODE_NONE, which follows the shade model.
  glsl_interp_mode interpolation_mode() const {
    const auto mode = glsl_interp_mode(data_.interpolation);
    return mode == INTERP_MODE_NONE && !nir_is_color_varying(data_.location) ? INTERP_MODE_SMOOTH : mode;
  }

  nir_intrinsic_args common_args() const {
    nir_intrinsic_args args = {.base = int(data_.driver_location), .component = component_, .range = range()};
    const bool is_index_list = stage_ == VORL_SHADER_MESH && data_.location == VARYING_SLOT_PRIMITIVE_INDICES &&
                               !nir_is_arrayed_io(&var_, stage_);
    args.io_semantics.location = data_.location;
    // A wide 64-bit vertex input is measured as two slots for each element but occupies one
    // attribute slot, so its count is halved. A mesh shader's index list that is not arrayed
    // counts as one slot whatever its length.
    args.io_semantics.num_slots = is_index_list ? 1 : args.range >> is_dual_slot_input();
    args.io_semantics.medium_precision =
        data_.precision >= GLSL_PRECISION_MEDIUM && !(b_.options().io_options & io_mediump_is_32bit);
    return args;
  }

  // The sources are as many as the intrinsic takes of: the value, the vertex or barycentrics, and the offset.
  nir_intrinsic_instr* emit(nir_intrinsic_op op, nir_def* value, nir_def* selector, const nir_intrinsic_args& args) {
    // The list is used from its end: a plain load takes the offset, a load by vertex or
    // barycentrics the selector and the offset, and an arrayed store all three. A plain store
    // takes two and has no selector, so the value stands in the selector's place.
    const nir_operand sources[] = {value, selector ? selector : value, offset_};
    const size_t count = nir_intrinsic_infos[op].num_srcs;
    nir_intrinsic_instr* instr = b_.intrinsic(op, {std::end(sources) - count, count}, args);
    const char*& name = pass_.names[&var_];
    if (!name) name = tree_strdup(b_.shader, var_.name);
    instr->name = name;
    return instr;
  }

  nir_intrinsic_op load_op() const {
    if (data_.mode == nir_var_uniform) return nir_intrinsic_load_uniform;
    if (data_.mode == nir_var_shader_out) {
      if (!array_index_) return nir_intrinsic_load_output;
      if (data_.per_primitive) return nir_intrinsic_load_per_primitive_output;
      return data_.per_view ? nir_intrinsic_load_per_view_output : nir_intrinsic_load_per_vertex_output;
    }
    if (data_.per_primitive) return nir_intrinsic_load_per_primitive_input;
    // Barycentrics set by read() are enough to choose an interpolated load. Without them the
    // option decides, for fragment inputs that are not flat.
    if (barycentric_ || (stage_ == VORL_SHADER_FRAGMENT && (pass_.options & nir_lower_io_interpolated_inputs) &&
                         data_.interpolation != INTERP_MODE_FLAT))
      return array_index_ ? nir_intrinsic_load_input_vertex : nir_intrinsic_load_interpolated_input;
    return array_index_ ? nir_intrinsic_load_per_vertex_input : nir_intrinsic_load_input;
  }

  nir_def* emit_load(unsigned components, unsigned bit_size, nir_alu_type type, bool high_dvec2 = false) {
    const nir_intrinsic_op op = load_op();
    // An ordinary load names no sample position, so the variable's qualifiers choose one, with
    // sample taking precedence over centroid.
    if (op == nir_intrinsic_load_interpolated_input && !barycentric_) {
      const nir_intrinsic_op sample_point = data_.sample     ? nir_intrinsic_load_barycentric_sample
                                            : data_.centroid ? nir_intrinsic_load_barycentric_centroid
                                                             : nir_intrinsic_load_barycentric_pixel;
      barycentric_ = &b_.intrinsic(sample_point, {}, {.interp_mode = interpolation_mode()})->def;
    }
    nir_intrinsic_args args = common_args();
    args.components = components;
    args.bit_size = bit_size;
    args.dest_type = type;
    args.io_semantics.fb_fetch_output = data_.fb_fetch_output;
    args.io_semantics.fb_fetch_coherent = data_.fb_fetch_output && (data_.access & ACCESS_COHERENT);
    args.io_semantics.high_dvec2 = high_dvec2;
    args.io_semantics.interp_explicit_strict = data_.per_vertex;
    nir_def* selector = op == nir_intrinsic_load_interpolated_input ? barycentric_ : array_index_;
    return &emit(op, nullptr, selector, args)->def;
  }

  nir_def* load() {
    const unsigned components = instr_.def.num_components, bit_size = instr_.def.bit_size;
    if (bit_size == 1) return b_.b2b1(emit_load(components, 32, nir_type_bool32));
    if (!splits(bit_size)) return emit_load(components, bit_size, value_type());

    const bool dual_slot = is_dual_slot_input();
    // The offset was summed with two slots for each wide element, while the attribute takes one:
    // element 1 of a dvec4 array is at offset 2 in vec4 slots and moves to 1.
    if (dual_slot) offset_ = b_.ushr(offset_, 1);
    std::array<nir_def*, NIR_MAX_COMPONENTS> values;
    bool high_half = false;
    for (unsigned done = 0; done < components; component_ = 0) {
      const unsigned count = std::min(components - done, (slot_components - component_) / 2);
      nir_def* halves = emit_load(2 * count, 32, nir_type_uint32, high_half);
      for (unsigned i = 0; i < count; i++) values[done++] = b_.pack_64_2x32(b_.channels(halves, bit_range(2 * i, 2)));
      // With dual slots, the second half of a dvec3 or dvec4 is read at the same offset with
      // high_dvec2 set, and the offset moves on after that. Otherwise it moves on after each
      // round.
      high_half = dual_slot && !high_half;
      if (!high_half) offset_ = b_.iadd_imm(offset_, pass_.type_size(glsl_dvec2_type, false));
    }
    return b_.vec({values.data(), components});
  }

  unsigned streams(unsigned components) const {
    constexpr unsigned one_in_each_field = 0x55;
    if (stage_ != VORL_SHADER_GEOMETRY) return 0;
    if (data_.stream & NIR_STREAM_PACKED) return data_.stream & ~NIR_STREAM_PACKED;
    // Each component has a two-bit field. Stream 2 with three components gives 0xaa & 0x3f = 0x2a,
    // a 2 in each of three fields. A packed value already holds the fields and loses just its flag
    // above.
    return data_.stream * one_in_each_field & bit_mask(2 * components);
  }

  void emit_store(nir_def* value, unsigned write_mask, nir_alu_type type) {
    const nir_intrinsic_op op = !array_index_         ? nir_intrinsic_store_output
                                : data_.per_view      ? nir_intrinsic_store_per_view_output
                                : data_.per_primitive ? nir_intrinsic_store_per_primitive_output
                                                      : nir_intrinsic_store_per_vertex_output;
    nir_intrinsic_args args = common_args();
    args.write_mask = write_mask;
    args.src_type = type;
    args.io_semantics.dual_source_blend_index = data_.index & 1;
    args.io_semantics.per_view = data_.per_view;
    args.io_semantics.invariant = data_.invariant;
    // The count is that of the value passed in, so a split 64-bit store covers two fields for each
    // of its components.
    args.io_semantics.gs_streams = streams(value->num_components);
    emit(op, value, array_index_, args);
  }

  nir_builder& b_;
  io_pass& pass_;
  const nir_intrinsic_instr& instr_;
  const nir_variable& var_;
  const nir_variable_data& data_;
  gl_shader_stage stage_;
  // Starts as the variable's own component and drops to 0 once a split access goes past its first
  // slot.
  unsigned component_;
  // Null for IO that is not arrayed, which is what load_op() and emit_store() test.
  nir_def* array_index_ = nullptr;
  nir_def* offset_ = nullptr;
  nir_def* barycentric_ = nullptr;
};

}  // namespace

unsigned nir_type_size_vec4(const glsl_type* type, bool) { return glsl_type_count_location_slots(type, false, true); }

bool nir_lower_io(nir_shader* shader, nir_variable_mode modes, glsl_type_size_func type_size,
                  nir_lower_io_options options) {
  io_pass pass = {type_size, options};
  // With neither setting, interpolations through derefs are left as they are.
  const bool lower_interpolation = (options & nir_lower_io_interpolated_inputs) || shader->options->lower_interp_deref;
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& instr) {
    const bool is_store = instr.intrinsic == nir_intrinsic_store_deref;
    const bool is_read =
        instr.intrinsic == nir_intrinsic_load_deref || (lower_interpolation && nir_is_deref_interpolation(instr));
    if (!(is_store || is_read) || !instr.deref()->mode_may_be(modes)) return false;

    // Checked before an io_access is made, since its constructor emits code. An element that is
    // known not to exist reads as zero, and a store to it vanishes.
    const bool in_bounds = !nir_deref_instr_has_const_out_of_bounds_index(instr.deref());
    if (is_read)
      nir_def_rewrite_uses(&instr.def, in_bounds ? io_access(b, pass, instr).read()
                                                 : b.imm_zero(instr.def.num_components, instr.def.bit_size));
    else if (in_bounds)
      io_access(b, pass, instr).store();
    // The uses of a read have moved to the new value by now, so the instruction can go.
    nir_instr_remove(&instr);
    return true;
  });
}

}  // namespace brelind
