#include <algorithm>
#include <bit>
#include <cstring>

#include "compiler/tgsi/builder/builder.h"
#include "compiler/tgsi/semantics.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

constexpr unsigned max_varying_declarations = 4 * PIPE_MAX_SHADER_INPUTS;
constexpr unsigned max_system_values = 32;
constexpr unsigned max_immediates = 4096;
constexpr unsigned max_temporaries = INT16_MAX;
constexpr unsigned max_temporary_arrays = 256;
constexpr unsigned max_addresses = 3;

tgsi_decl_record make_declaration(tgsi_file file, unsigned first, unsigned last, unsigned array_id = 0) {
  return {.head = {.file = file, .has_array = array_id != 0}, .range = {first, last}, .array = {array_id}};
}

// Gives the first register.
unsigned declare_varying(ureg_builder& builder, tgsi_file file, const ureg_varying& varying) {
  std::vector<tgsi_decl_record>& declared = builder.declarations[file];
  unsigned next_register = 0;
  for (tgsi_decl_record& entry : declared) {
    next_register = std::max<unsigned>(next_register, entry.range.last + 1);
    if (entry.semantic.semantic_name != varying.semantic || entry.semantic.index != varying.semantic_index ||
        entry.array.array_id != varying.array_id)
      continue;
    entry.head.usage_mask |= varying.usage_mask;
    entry.range.last = std::max<unsigned>(entry.range.last, entry.range.first + varying.size - 1);
    entry.semantic.streams |= varying.streams;
    return entry.range.first;
  }

  const unsigned first = varying.first.value_or(next_register);
  tgsi_decl_record& entry =
      declared.emplace_back(make_declaration(file, first, first + varying.size - 1, varying.array_id));
  entry.head.has_semantic = true;
  entry.head.has_interpolation = file == TGSI_FILE_IN && builder.processor == VORL_SHADER_FRAGMENT;
  entry.head.usage_mask =
      file == TGSI_FILE_OUT || entry.head.has_interpolation ? varying.usage_mask : TGSI_WRITEMASK_XYZW;
  entry.head.invariant = varying.invariant;
  entry.semantic = {varying.semantic, varying.semantic_index, varying.streams};
  entry.interpolation = {varying.interpolation, varying.location};
  builder.failed |= declared.size() > max_varying_declarations;
  return first;
}

ureg_src declare_unit(ureg_builder& builder, tgsi_file file, unsigned unit, unsigned limit,
                      tgsi_decl_record description = {}) {
  std::vector<tgsi_decl_record>& declared = builder.declarations[file];
  builder.failed |= unit >= limit;
  description.head.file = file;
  description.range = {unit, unit};
  if (std::ranges::none_of(declared, [&](const tgsi_decl_record& entry) { return entry.range.first == unit; }))
    declared.push_back(description);
  return {file, int(unit)};
}

void declare_buffer_range(ureg_builder& builder, tgsi_decl_record declaration, unsigned buffer, unsigned buffer_limit) {
  declaration.head.has_dimension = true;
  declaration.dimension.dimension_index = buffer;
  builder.declarations[declaration.head.file].push_back(declaration);
  builder.failed |= buffer >= buffer_limit;
}

using channel_selectors = std::array<unsigned, TGSI_NUM_CHANNELS>;

// Finds each value in the immediate, or appends it there. Changes nothing if they do not all fit.
std::optional<channel_selectors> place_values(ureg_builder::immediate& immediate, std::span<const uint32_t> words) {
  const unsigned step = tgsi_immediate_words(immediate.record.head.data_type);
  ureg_builder::immediate extended = immediate;
  auto& data = extended.record.data;
  channel_selectors selectors{};
  for (unsigned i = 0; i < words.size(); i += step) {
    const std::span value = words.subspan(i, step);
    unsigned position = 0;
    while (position < extended.used_words && !std::equal(value.begin(), value.end(), &data[position])) position += step;
    if (position == data.size()) return {};
    std::ranges::copy(value, &data[position]);
    extended.used_words = std::max(extended.used_words, position + step);
    for (unsigned word = 0; word < step; word++) selectors[i + word] = position + word;
  }
  for (unsigned i = words.size(); i < selectors.size(); i++) selectors[i] = selectors[i % step];
  immediate = extended;
  return selectors;
}

template <class T>
ureg_src declare_values(ureg_builder& builder, tgsi_immediate_type type, std::initializer_list<T> values) {
  std::array<uint32_t, TGSI_NUM_CHANNELS> words;
  const size_t bytes = std::min(values.size() * sizeof(T), sizeof words);
  memcpy(words.data(), values.begin(), bytes);
  return ureg_declare_immediate(builder, type, std::span(words).first(bytes / sizeof(uint32_t)));
}

}  // namespace

ureg_builder::ureg_builder(gl_shader_stage processor, pipe_screen* screen)
    : processor(processor),
      any_inout_decl_range(screen &&
                           screen->get_shader_param(screen, processor, PIPE_SHADER_CAP_TGSI_ANY_INOUT_DECL_RANGE)) {
  if (processor == VORL_SHADER_VERTEX || processor == VORL_SHADER_TESS_EVAL)
    properties[TGSI_PROPERTY_NEXT_SHADER] = VORL_SHADER_FRAGMENT;
}

void ureg_builder_set_property(ureg_builder& builder, tgsi_property property, uint32_t value) {
  builder.properties[property] = value;
}

void ureg_builder_apply_shader_info(ureg_builder& builder, const shader_info& info) {
  const auto set = [&](tgsi_property property, uint32_t value) { builder.properties[property] = value; };
  const auto set_if_nonzero = [&](tgsi_property property, uint32_t value) {
    if (value) set(property, value);
  };
  tgsi_stage_properties(info, set);
  set_if_nonzero(TGSI_PROPERTY_LAYER_VIEWPORT_RELATIVE, info.layer_viewport_relative);
  set_if_nonzero(TGSI_PROPERTY_FS_BLEND_EQUATION_ADVANCED, info.fs.advanced_blend_modes);

  const bool may_precede_geometry = info.stage == VORL_SHADER_VERTEX || info.stage == VORL_SHADER_TESS_EVAL;
  if (may_precede_geometry && info.next_stage != VORL_SHADER_NONE) set(TGSI_PROPERTY_NEXT_SHADER, info.next_stage);
  if (may_precede_geometry || info.stage == VORL_SHADER_GEOMETRY) {
    set_if_nonzero(TGSI_PROPERTY_NUM_CLIPDIST_ENABLED, info.clip_distance_array_size);
    set_if_nonzero(TGSI_PROPERTY_NUM_CULLDIST_ENABLED, info.cull_distance_array_size);
  }
  if (info.stage == VORL_SHADER_COMPUTE && info.shared_size) ureg_declare_memory(builder, TGSI_MEMORY_KIND_SHARED);
}

ureg_src ureg_declare_input(ureg_builder& builder, const ureg_varying& input) {
  return {TGSI_FILE_IN, int(declare_varying(builder, TGSI_FILE_IN, input)), input.array_id};
}

ureg_dst ureg_declare_output(ureg_builder& builder, const ureg_varying& output) {
  return {TGSI_FILE_OUT, int(declare_varying(builder, TGSI_FILE_OUT, output)), output.array_id};
}

ureg_src ureg_declare_vs_input(ureg_builder& builder, unsigned index) {
  return declare_unit(builder, TGSI_FILE_IN, index, PIPE_MAX_ATTRIBS);
}

ureg_src ureg_declare_system_value(ureg_builder& builder, tgsi_semantic semantic, unsigned index) {
  const std::vector<tgsi_decl_record>& declared = builder.declarations[TGSI_FILE_SV];
  const auto entry = std::ranges::find_if(declared, [&](const tgsi_decl_record& other) {
    return other.semantic.semantic_name == semantic && other.semantic.index == index;
  });
  return declare_unit(builder, TGSI_FILE_SV, entry - declared.begin(), max_system_values,
                      {.head = {.has_semantic = true}, .semantic = {semantic, index}});
}

ureg_dst ureg_declare_temporary(ureg_builder& builder) {
  std::vector<ureg_builder::temporary>& temporaries = builder.temporaries;
  const size_t index =
      std::ranges::find_if(temporaries, [](const auto& entry) { return entry.is_free && !entry.is_local; }) -
      temporaries.begin();
  if (index == temporaries.size()) {
    temporaries.push_back({.starts_declaration = index == 0 || builder.last_temporary_is_array});
    builder.last_temporary_is_array = false;
    builder.failed |= temporaries.size() > max_temporaries;
  }
  temporaries[index].is_free = false;
  return {TGSI_FILE_TEMP, int(index)};
}

ureg_dst ureg_declare_temporary_array(ureg_builder& builder, unsigned size, bool local) {
  const unsigned first = builder.temporaries.size();
  if (size == 0 || first + size > max_temporaries) {
    builder.failed = true;
    return {TGSI_FILE_TEMP, 0};
  }
  const uint16_t array_id = builder.temporary_array_count < max_temporary_arrays ? ++builder.temporary_array_count : 0;
  builder.temporaries.resize(first + size, {.is_local = local, .array_id = array_id});
  builder.temporaries[first].starts_declaration = true;
  builder.last_temporary_is_array = true;
  return {TGSI_FILE_TEMP, int(first), array_id};
}

void ureg_release_temporary(ureg_builder& builder, const ureg_dst& temporary) {
  // A handle that names no temporary of this builder releases nothing.
  if (temporary.file() == TGSI_FILE_TEMP && unsigned(temporary.index()) < builder.temporaries.size())
    builder.temporaries[temporary.index()].is_free = true;
}

ureg_dst ureg_declare_address(ureg_builder& builder) {
  return {TGSI_FILE_ADDR, builder.address_count < max_addresses ? int(builder.address_count++) : 0};
}

ureg_src ureg_declare_sampler(ureg_builder& builder, unsigned unit) {
  return declare_unit(builder, TGSI_FILE_SAMP, unit, PIPE_MAX_SAMPLERS);
}

ureg_src ureg_declare_sampler_view(ureg_builder& builder, unsigned unit, tgsi_texture_target target,
                                   tgsi_return_type type) {
  return declare_unit(builder, TGSI_FILE_SVIEW, unit, PIPE_MAX_SHADER_SAMPLER_VIEWS,
                      {.sampler_view = {target, type, type, type, type}});
}

ureg_src ureg_declare_image(ureg_builder& builder, unsigned unit, tgsi_texture_target target, pipe_format format,
                            bool writable, bool raw) {
  return declare_unit(builder, TGSI_FILE_IMAGE, unit, PIPE_MAX_SHADER_IMAGES,
                      {.image = {target, raw, writable, format}});
}

ureg_src ureg_declare_buffer(ureg_builder& builder, unsigned unit, bool atomic) {
  return declare_unit(builder, TGSI_FILE_BUFFER, unit, PIPE_MAX_SHADER_BUFFERS, {.head = {.atomic = atomic}});
}

ureg_src ureg_declare_memory(ureg_builder& builder, tgsi_memory_kind kind) {
  return declare_unit(builder, TGSI_FILE_MEMORY, kind, TGSI_MEMORY_KIND_COUNT, {.head = {.memory_kind = kind}});
}

ureg_src ureg_declare_constant_range(ureg_builder& builder, unsigned first, unsigned last, unsigned buffer) {
  declare_buffer_range(builder, make_declaration(TGSI_FILE_CONST, first, last), buffer, PIPE_MAX_CONSTANT_BUFFERS);
  return ureg_src(TGSI_FILE_CONST, first).in_dimension(buffer);
}

void ureg_declare_atomic_range(ureg_builder& builder, unsigned first, unsigned last, unsigned buffer,
                               unsigned array_id) {
  declare_buffer_range(builder, make_declaration(TGSI_FILE_HWATOMIC, first, last, array_id), buffer,
                       PIPE_MAX_HW_ATOMIC_BUFFERS);
}

ureg_src ureg_declare_immediate(ureg_builder& builder, tgsi_immediate_type type, std::span<const uint32_t> words) {
  assert(words.size() <= TGSI_NUM_CHANNELS && words.size() % tgsi_immediate_words(type) == 0);
  for (unsigned index = 0;; index++) {
    if (index == builder.immediates.size()) builder.immediates.push_back({{.head = {.data_type = type}}});
    if (builder.immediates[index].record.head.data_type != type) continue;
    if (const std::optional selectors = place_values(builder.immediates[index], words)) {
      builder.failed |= index >= max_immediates;
      const auto [x, y, z, w] = *selectors;
      return ureg_src(TGSI_FILE_IMM, index).swizzled(x, y, z, w);
    }
  }
}

ureg_src ureg_declare_immediate_float(ureg_builder& builder, std::initializer_list<float> values) {
  return declare_values(builder, TGSI_IMM_FLT32, values);
}
ureg_src ureg_declare_immediate_uint(ureg_builder& builder, std::initializer_list<uint32_t> values) {
  return declare_values(builder, TGSI_IMM_UINT32, values);
}
ureg_src ureg_declare_immediate_int(ureg_builder& builder, std::initializer_list<int32_t> values) {
  return declare_values(builder, TGSI_IMM_INT32, values);
}
ureg_src ureg_declare_immediate_double(ureg_builder& builder, std::initializer_list<double> values) {
  return declare_values(builder, TGSI_IMM_FLT64, values);
}

}  // namespace brelind
