/*
 * Flattens a linked program into a stream and builds an equal set of records from such a stream.
 * One templated field list per record type runs in both directions, driven by stream_out or
 * stream_in, so the order of the calls is the format. Pointers between records travel as positions
 * in arrays, so an array has to be complete before anything that points into it is read, and must
 * not grow afterwards. Reading marks damage in the byte reader and carries on to the next test,
 * while the records stay apart from the program. The program is changed in one last step, after
 * the cross-checks between records have passed.
 */
#include "compiler/glsl/link/cache/serialize.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <unordered_map>

#include "compiler/types/glsl_type_encoding.h"
#include "compiler/types/shader_slots.h"

namespace brelind {
namespace {

// The words of the value storage that a uniform takes, laid out as the uniform commands read and write it: 16-bit
// values two to a word, 64-bit values and bindless handles in two words.
size_t storage_words(const uniform_storage& uniform) {
  // Counts one column first, then multiplies by columns and array elements. A 3x3 float matrix
  // takes 3 * 1 * 3 = 9 words, an array of two 64-bit three-component vectors 3 * 2 * 1 * 2 = 12.
  // A 16-bit column is rounded up to whole words, so three components take (3 + 1) / 2 = 2.
  const glsl_type& type = *uniform.type;
  const unsigned rows = type.vector_elements;
  const unsigned component_words = type.is_handle() ? (uniform.is_bindless ? 2 : 1) : type.is_64bit() ? 2 : 1;
  const unsigned column_words = type.is_16bit() ? (rows + 1) / 2 : rows * component_words;
  return size_t(column_words) * std::max<unsigned>(type.matrix_columns, 1) * uniform.element_count();
}

// Stands for "no record" wherever an index is written: a uniform without storage, a resource whose
// record was not found, a program without a last vertex stage. Where it is not looked for,
// stream_in::check turns it down like another index that is out of range.
constexpr uint32_t no_index = ~0u;

// The writing half of the field lists below: each call writes the field that it is given.
struct stream_out {
  byte_writer& w;

  template <typename T>
  void u32(const T& value) {
    // Enums, flags and small integers all take a whole word. A signed -1 goes out as 0xffffffff,
    // and the cast in stream_in::u32 turns it back into -1 for a signed field of 32 bits.
    w.write_uint32(uint32_t(value));
  }
  void u64(uint64_t value) { w.write_uint64(value); }
  void text(const std::string& value) { w.write_string(value); }
  void name(const resource_name& value) { text(value.string); }
  void type(const glsl_type* type) { glsl_type_encode(w, type); }
  template <typename T>
  void raw(const T& object) {
    // The object's memory layout becomes part of the format here, so a change to such a struct
    // changes the stream without any edit to the field lists.
    w.write_object(object);
  }
  template <typename T, typename Each>
  void list(const std::vector<T>& items, Each each) {
    // The count goes first, because the reader has to size its vector before it visits the items.
    w.write_uint32(uint32_t(items.size()));
    for (const T& item : items) each(item);
  }
};

// The reading half: each call reads into the field that it is given. The reader only grows vectors by counts that
// the rest of the stream can hold.
struct stream_in {
  byte_reader& r;

  template <typename T>
  void u32(T& value) {
    value = T(r.read_uint32());
  }
  void u32(bool& value) { value = r.read_uint32() != 0; }
  void u64(uint64_t& value) { value = r.read_uint64(); }
  void text(std::string& value) {
    // read_string can give null, which must not be assigned to a std::string; an empty string
    // takes its place.
    const char* read = r.read_string();
    value = read ? read : "";
  }
  void name(resource_name& value) {
    // Only the characters are in the stream. Constructing a new resource_name from them, rather
    // than assigning its `string`, lets it set up whatever else it holds.
    std::string read;
    text(read);
    value = resource_name(std::move(read));
  }
  void type(const glsl_type*& type) { type = glsl_type_decode(r); }
  template <typename T>
  void raw(T& object) {
    object = r.read_object<T>();
  }
  template <typename T, typename Each>
  void list(std::vector<T>& items, Each each) {
    // Sizing the vector once, before the items are visited, keeps their addresses fixed.
    // program_reader::run relies on that when it works out a uniform's position from its address.
    items.resize(r.read_count(sizeof(uint32_t)));
    for (T& item : items) each(item);
  }
  // An index that must lie below `size`.
  bool check(uint32_t index, size_t size) {
    // Also gives false when an earlier read had already failed, so a true result means that the
    // index is in range and that nothing before it went wrong. Callers must not use the index
    // otherwise.
    if (index >= size) r.fail();
    return !r.overrun();
  }
};

// One list of fields for writing and reading: `Io` is stream_out with const records, or stream_in.

template <typename Io, typename Record>
void transfer_uniform(Io& io, Record& u) {
  // The `storage` pointer is missing from this list on purpose: both run() methods handle it right
  // after the call, as a position in uniform_data_slots.
  io.name(u.name);
  io.type(u.type);
  io.u32(u.array_elements);
  io.u32(u.remap_location);
  io.u32(u.active_stage_mask);
  for (auto& slot : u.opaque) {
    io.u32(slot.index);
    io.u32(slot.active);
  }
  io.u32(u.block_index);
  io.u32(u.atomic_buffer_index);
  io.u32(u.offset);
  io.u32(u.array_stride);
  io.u32(u.matrix_stride);
  io.u32(u.row_major);
  io.u32(u.is_shader_storage);
  io.u32(u.top_level_array_size);
  io.u32(u.top_level_array_stride);
  io.u32(u.hidden);
  io.u32(u.builtin);
  io.u32(u.is_bindless);
  io.u32(u.num_compatible_subroutines);
}

template <typename Io, typename Record>
void transfer_block(Io& io, Record& block) {
  io.name(block.name);
  io.list(block.members, [&](auto& member) {
    io.text(member.name);
    io.text(member.index_name);
    io.type(member.type);
    io.u32(member.offset);
    io.u32(member.row_major);
  });
  io.u32(block.binding);
  io.u32(block.size);
  io.u32(block.stage_mask);
  io.u32(block.linearized_array_index);
  io.u32(block.packing);
  io.u32(block.row_major);
}

template <typename Io, typename Record>
void transfer_atomic_buffer(Io& io, Record& buffer) {
  // These are positions in the program's uniform array rather than pointers, so they are copied as
  // they are. program_reader::run compares them with the size of that array afterwards.
  io.list(buffer.uniforms, [&](auto& uniform) { io.u32(uniform); });
  io.u32(buffer.binding);
  io.u32(buffer.minimum_size);
  io.u32(buffer.stage_mask);
}

template <typename Io, typename Record>
void transfer_variable(Io& io, Record& var) {
  io.name(var.name);
  io.type(var.type);
  io.type(var.interface_type);
  io.type(var.outermost_struct_type);
  io.u32(var.location);
  io.u32(var.component);
  io.u32(var.index);
  io.u32(var.patch);
  io.u32(var.explicit_location);
  io.u32(var.mode);
  io.u32(var.interpolation);
  io.u32(var.precision);
}

template <typename Io, typename Record>
void transfer_parameters(Io& io, Record& list) {
  io.list(list.entries, [&](auto& entry) {
    io.text(entry.name);
    io.u32(entry.type);
    io.u32(entry.padded);
    io.u32(entry.data_type);
    io.u32(entry.size);
    io.raw(entry.state);
    io.u32(entry.value_offset);
    io.u32(entry.uniform_storage_index);
    io.u32(entry.main_uniform_storage_index);
  });
  io.list(list.storage, [&](auto& value) { io.u32(value.u); });
  io.u32(list.num_values);
  io.u32(list.state_flags);
  io.u32(list.uniform_bytes);
  io.u32(list.first_state_entry);
  io.u32(list.last_state_entry);
}

template <typename Io, typename Record>
void transfer_feedback(Io& io, Record& feedback) {
  // Outputs and buffers are copied as whole objects, while a varying is written by field because
  // its name owns a string.
  io.list(feedback.outputs, [&](auto& output) { io.raw(output); });
  io.list(feedback.varyings, [&](auto& varying) {
    io.name(varying.name);
    io.u32(varying.type);
    io.u32(varying.buffer_index);
    io.u32(varying.size);
    io.u32(varying.offset);
  });
  io.raw(feedback.buffers);
  io.u32(feedback.active_buffers);
}

// What a stage's gl_program holds besides its code and its pointers into the program data.
template <typename Io, typename Record>
void transfer_stage(Io& io, Record& stage) {
  io.u64(stage.dual_slot_inputs);
  io.raw(stage.textures_used);
  io.u32(stage.samplers_used);
  io.u32(stage.shadow_samplers);
  io.u32(stage.external_samplers_used);
  io.raw(stage.sampler_units);
  io.raw(stage.sampler_targets);
  io.u32(stage.glsl_version);
  io.u32(stage.writes_no_point_size);
  io.u32(stage.skip_psiz_in_xfb);
  io.u32(stage.vert_attrib_mask);
  io.text(stage.label);
  auto& linked = stage.linked;
  io.u32(linked.storage_blocks_written);
  io.raw(linked.image_units);
  io.raw(linked.image_access);
  io.u32(linked.has_bound_bindless_sampler);
  io.u32(linked.has_bound_bindless_image);
  io.list(linked.subroutine_functions, [&](auto& function) {
    io.name(function.name);
    io.u32(function.index);
    io.list(function.compatible_types, [&](auto& type) { io.type(type); });
  });
  io.u32(linked.num_subroutine_uniforms);
  io.u32(linked.num_subroutine_types);
  io.u32(linked.max_subroutine_function_index);
  // Each element of the blob takes a word of its own, so 1000 elements fill 4000 bytes of the
  // stream. That agrees with stream_in::list, which reckons with at least one word for an item.
  io.list(stage.cache_blob, [&](auto& byte) { io.u32(byte); });
  transfer_parameters(io, stage.parameters);
}

// Resources point into these arrays; a resource is written as the array and the position in it.
enum resource_array : uint32_t {
  // These values are written to the stream, so reordering them changes its meaning. The subroutine
  // entry has to stay last, because the stage is added to it: stage 4 gives 7 + 4 = 11.
  resource_uniforms,
  resource_variables,
  resource_uniform_blocks,
  resource_storage_blocks,
  resource_atomic_buffers,
  resource_feedback_varyings,
  resource_feedback_buffers,
  resource_subroutines,  // then one for each stage
};

// Whether the queries of `interface` read records of the kind that `array` holds: a resource is read as the record
// that its interface names.
bool lists_records_of(GLenum interface, uint32_t array) {
  // Both tables follow the order of the shader stages. The first is indexed by stage in the
  // default case below, so a new stage needs its entry at the matching position.
  constexpr std::array<GLenum, VORL_SHADER_STAGES> subroutines = {
      GL_VERTEX_SUBROUTINE,   GL_TESS_CONTROL_SUBROUTINE, GL_TESS_EVALUATION_SUBROUTINE,
      GL_GEOMETRY_SUBROUTINE, GL_FRAGMENT_SUBROUTINE,     GL_COMPUTE_SUBROUTINE};
  constexpr std::array<GLenum, VORL_SHADER_STAGES> subroutine_uniforms = {
      GL_VERTEX_SUBROUTINE_UNIFORM,   GL_TESS_CONTROL_SUBROUTINE_UNIFORM, GL_TESS_EVALUATION_SUBROUTINE_UNIFORM,
      GL_GEOMETRY_SUBROUTINE_UNIFORM, GL_FRAGMENT_SUBROUTINE_UNIFORM,     GL_COMPUTE_SUBROUTINE_UNIFORM};
  switch (array) {
    case resource_uniforms:
      // Uniform records serve several interfaces: plain uniforms, the members of storage blocks,
      // and the subroutine uniforms of the stages.
      return interface == GL_UNIFORM || interface == GL_BUFFER_VARIABLE ||
             std::ranges::find(subroutine_uniforms, interface) != subroutine_uniforms.end();
    case resource_variables: return interface == GL_PROGRAM_INPUT || interface == GL_PROGRAM_OUTPUT;
    case resource_uniform_blocks: return interface == GL_UNIFORM_BLOCK;
    case resource_storage_blocks: return interface == GL_SHADER_STORAGE_BLOCK;
    case resource_atomic_buffers: return interface == GL_ATOMIC_COUNTER_BUFFER;
    case resource_feedback_varyings: return interface == GL_TRANSFORM_FEEDBACK_VARYING;
    case resource_feedback_buffers: return interface == GL_TRANSFORM_FEEDBACK_BUFFER;
    default: return interface == subroutines[array - resource_subroutines];
  }
}

// Where a resource's record lies: the array and the position in it.
struct resource_place {
  resource_array array;
  uint32_t index;
};

// Writes the sections in exactly the order in which program_reader::run takes them, so the two
// have to be changed together. The program must stay as it is while the writer lives, since
// `places_` is keyed by the addresses of its records.
class program_writer {
 public:
  program_writer(byte_writer& writer, const shader_program& program) : io_{writer}, program_(program) {}

  void run();

 private:
  void write_remap_table(const uniform_location_table& table);
  void write_pointer_list(std::span<const buffer_block* const> pointers, const std::vector<buffer_block>& blocks);
  void index_resource_records();
  void write_resource(const program_resource& resource);
  // Null both when the program has no last vertex stage and when that stage captures nothing;
  // callers treat the two alike.
  const linked_transform_feedback* feedback() const {
    return program_.last_vert_program ? program_.last_vert_program->linked.transform_feedback.get() : nullptr;
  }

  stream_out io_;
  const shader_program& program_;
  // Every record that a resource may point to, so that each resource is placed at once: a block of a struct tree
  // lists as many buffer variables as uniforms, and searching the arrays for each would take their product.
  std::unordered_map<const void*, resource_place> places_;
};

// Runs of one uniform become one code, for large arrays.
enum remap_code : uint32_t { remap_inactive, remap_null, remap_single, remap_run };

// The table's size comes first, then one code for each entry or run. With A at uniform 2 and B at
// uniform 5, the table A A A null inactive B becomes 6, then 3 2 3, then 1, then 0, then 2 5.
void program_writer::write_remap_table(const uniform_location_table& table) {
  const std::vector<uniform_storage>& uniforms = program_.data->uniforms;
  io_.u32(table.size());
  for (size_t i = 0; i < table.size();) {
    uniform_storage* entry = table[i];
    // The marker for an inactive location is no element of the uniform array, so it has to be
    // sorted out before the subtraction below, as does null.
    if (entry == inactive_explicit_location || !entry) {
      io_.u32(entry ? remap_inactive : remap_null);
      i++;
      continue;
    }
    size_t run = 1;
    while (i + run < table.size() && table[i + run] == entry) run++;
    // Valid only because the entries point into this very vector; a pointer to a copy of the
    // uniform would give a meaningless position.
    const uint32_t index = uint32_t(entry - uniforms.data());
    if (run == 1) {
      io_.u32(remap_single);
      io_.u32(index);
    } else {
      io_.u32(remap_run);
      io_.u32(index);
      io_.u32(run);
    }
    i += run;
  }
}

void program_writer::write_pointer_list(std::span<const buffer_block* const> pointers,
                                        const std::vector<buffer_block>& blocks) {
  // `blocks` has to be the array that the pointers point into, and the one that read_pointer_list
  // is later given for the same list.
  io_.u32(pointers.size());
  for (const buffer_block* block : pointers) io_.u32(block - blocks.data());
}

void program_writer::index_resource_records() {
  const shader_program_data& data = *program_.data;
  const auto add = [&](resource_array array, const auto& items) {
    for (size_t i = 0; i < items.size(); i++) places_.try_emplace(&items[i], resource_place{array, uint32_t(i)});
  };
  // In this order, so that a record found in two arrays is named by the first, as the reader expects either way.
  add(resource_uniforms, data.uniforms);
  add(resource_uniform_blocks, data.uniform_blocks);
  add(resource_storage_blocks, data.storage_blocks);
  add(resource_atomic_buffers, data.atomic_buffers);
  // The variables are held through pointers, and a resource points to the variable itself. The key
  // is therefore the address held, not the address of the element as in `add`.
  for (size_t i = 0; i < data.variables.size(); i++)
    places_.try_emplace(data.variables[i].get(), resource_place{resource_variables, uint32_t(i)});
  if (const linked_transform_feedback* xfb = feedback()) {
    add(resource_feedback_varyings, xfb->varyings);
    add(resource_feedback_buffers, xfb->buffers);
  }
  for (const auto& linked : program_.linked_shaders)
    if (linked)
      add(resource_array(unsigned(resource_subroutines) + linked->stage), linked->program->linked.subroutine_functions);
}

void program_writer::write_resource(const program_resource& resource) {
  io_.u32(resource.interface);
  io_.u32(resource.stage_mask);
  // A resource whose record is in none of the arrays gets no_index twice. The stream is still
  // written to its end, but read_resource refuses it.
  const auto found = places_.find(resource.data);
  io_.u32(found != places_.end() ? uint32_t(found->second.array) : no_index);
  io_.u32(found != places_.end() ? found->second.index : no_index);
}

void program_writer::run() {
  const shader_program_data& data = *program_.data;
  io_.raw(data.cache_key);
  io_.u32(program_.samplers_validated);
  io_.u32(program_.glsl_version);
  io_.u32(program_.is_es);
  // Tells the reader which stage sections follow, as these carry no stage number. The bits have to
  // agree with the entries of linked_shaders that are not null, or the reader would take one
  // section for another.
  io_.u32(data.linked_stages);
  io_.u32(data.num_hidden_uniforms);

  // No pointer into a stage's parameters is written, neither the driver copies of a uniform nor where a bound handle
  // goes: restoring each stage lays its parameters out again and makes them afresh.
  io_.list(data.uniforms, [&](const uniform_storage& uniform) {
    transfer_uniform(io_, uniform);
    // The position of the uniform's first word in uniform_data_slots, which itself only follows
    // after this list.
    io_.u32(uniform.storage ? uint32_t(uniform.storage - data.uniform_data_slots.data()) : no_index);
  });
  io_.list(data.uniform_data_slots, [&](const constant_value& value) { io_.u32(value.u); });
  io_.list(data.uniform_data_defaults, [&](const constant_value& value) { io_.u32(value.u); });
  io_.list(data.uniform_blocks, [&](const buffer_block& block) { transfer_block(io_, block); });
  io_.list(data.storage_blocks, [&](const buffer_block& block) { transfer_block(io_, block); });
  io_.list(data.atomic_buffers, [&](const atomic_buffer& buffer) { transfer_atomic_buffer(io_, buffer); });
  io_.u32(data.variables.size());
  for (const auto& var : data.variables) transfer_variable(io_, *var);

  // The reader keeps these three in bindings_[0], [1] and [2], in this order. The order of entries
  // within a map does not matter, as each comes with its name.
  for (const binding_map* map :
       {&program_.attribute_bindings, &program_.frag_data_bindings, &program_.frag_data_index_bindings}) {
    io_.u32(map->size());
    for (const auto& [name, binding] : *map) {
      io_.text(name);
      io_.u32(binding);
    }
  }

  for (const auto& linked : program_.linked_shaders) {
    if (!linked) continue;
    const gl_program& stage = *linked->program;
    transfer_stage(io_, stage);
    // Works on a copy, so that the two pointers can be cleared without touching the program. Their
    // addresses would mean nothing in another process and would make streams of equal programs
    // differ.
    shader_info info = stage.info;
    info.name = info.label = nullptr;
    io_.raw(info);
    io_.u32(stage.linked.bindless_samplers.size());
    for (const bindless_sampler& sampler : stage.linked.bindless_samplers) {
      io_.u32(sampler.unit);
      io_.u32(sampler.bound);
      io_.u32(sampler.target);
    }
    io_.u32(stage.linked.bindless_images.size());
    for (const bindless_image& image : stage.linked.bindless_images) {
      io_.u32(image.unit);
      io_.u32(image.bound);
      io_.u32(image.access);
    }
    write_pointer_list(stage.linked.uniform_blocks, data.uniform_blocks);
    write_pointer_list(stage.linked.storage_blocks, data.storage_blocks);
    io_.u32(stage.linked.atomic_buffers.size());
    for (const atomic_buffer* buffer : stage.linked.atomic_buffers) io_.u32(buffer - data.atomic_buffers.data());
    write_remap_table(stage.linked.subroutine_uniform_remap_table);
    io_.u32(linked->shadow_samplers);
    io_.u32(linked->num_uniform_components);
    io_.u32(linked->num_combined_uniform_components);
  }
  // The transform feedback settings are written only along with a last vertex stage. This section
  // comes after the stages, since the reader looks the stage up among those that it has restored.
  if (program_.last_vert_program) {
    io_.u32(program_.last_vert_program->stage());
    io_.u32(program_.xfb_buffer_mode);
    io_.raw(program_.xfb_buffer_stride);
    io_.list(program_.xfb_varying_names, [&](const std::string& name) { io_.text(name); });
    const linked_transform_feedback* xfb = feedback();
    io_.u32(bool(xfb));
    if (xfb) transfer_feedback(io_, *xfb);
  } else {
    io_.u32(no_index);
  }
  write_remap_table(program_.uniform_remap_table);
  io_.u32(program_.num_explicit_uniform_locations);
  // The resources come last, as they may point into every array written above, the feedback
  // records and subroutine functions of the stages included. The index is needed just for them.
  index_resource_records();
  io_.list(data.resources, [&](const program_resource& resource) { write_resource(resource); });
}

// Reads into records of its own, which replace the program's only once the whole stream has been read.
class program_reader {
 public:
  program_reader(byte_reader& reader, shader_program& program) : io_{reader}, program_(program) {}

  bool run();

 private:
  bool read_remap_table(uniform_location_table& table);
  bool read_stage(gl_shader_stage stage);
  bool read_feedback();
  bool read_resource(program_resource& resource);
  template <typename T>
  bool read_pointer_list(std::vector<T*>& pointers, std::vector<T>& items);
  bool uniform_fits(const uniform_storage& uniform) const;
  bool remap_table_fits() const;
  bool bindings_fit() const;
  bool feedback_fits() const;
  bool describes_itself() const;
  void commit();

  stream_in io_;
  shader_program& program_;
  // Shared with each stage as it is read and handed to the program as it is by commit(). The
  // pointers into its vectors that are collected on the way thus stay valid, and a failed read
  // frees it with the reader.
  ref<shader_program_data> data_ = make_ref<shader_program_data>();
  std::array<std::unique_ptr<linked_shader>, VORL_SHADER_STAGES> stages_;
  // Attribute bindings, fragment data bindings and fragment data index bindings, in the order of
  // the stream.
  std::array<binding_map, 3> bindings_;
  bool samplers_validated_ = false, is_es_ = false;
  unsigned glsl_version_ = 0, explicit_locations_ = 0;
  // Points into a program owned by `stages_`. Moving that array in commit() moves the owners and
  // not the gl_program, so the pointer survives.
  gl_program* last_vert_ = nullptr;
  GLenum16 xfb_mode_ = GL_INTERLEAVED_ATTRIBS;
  std::array<unsigned, MAX_FEEDBACK_BUFFERS> xfb_strides_{};
  std::vector<std::string> xfb_names_;
  uniform_location_table remap_;
};

bool program_reader::read_remap_table(uniform_location_table& table) {
  table.resize(io_.r.read_count(sizeof(uint32_t)));
  std::vector<uniform_storage>& uniforms = data_->uniforms;
  for (size_t i = 0; i < table.size() && !io_.r.overrun();) {
    const uint32_t code = io_.r.read_uint32();
    // These two codes stand alone; the others are followed by an index, and a run by its length
    // too.
    if (code == remap_inactive || code == remap_null) {
      table[i++] = code == remap_inactive ? inactive_explicit_location : nullptr;
      continue;
    }
    const uint32_t index = io_.r.read_uint32();
    const uint32_t run = code == remap_run ? io_.r.read_uint32() : 1;
    // A run of zero would leave `i` where it is, and one that is too long would write past the
    // table: with 6 entries and i at 4, a run of 2 is accepted and 3 is not. The subtraction
    // cannot wrap, as the loop keeps `i` below the size.
    if (!io_.check(index, uniforms.size()) || run == 0 || run > table.size() - i) {
      io_.r.fail();
      break;
    }
    std::fill_n(table.begin() + i, run, &uniforms[index]);
    i += run;
  }
  return !io_.r.overrun();
}

template <typename T>
bool program_reader::read_pointer_list(std::vector<T*>& pointers, std::vector<T>& items) {
  pointers.resize(io_.r.read_count(sizeof(uint32_t)));
  for (T*& pointer : pointers) {
    const uint32_t index = io_.r.read_uint32();
    // `items` must already have its final size, because its addresses are kept in `pointers`.
    if (!io_.check(index, items.size())) return false;
    pointer = &items[index];
  }
  return true;
}

bool program_reader::read_stage(gl_shader_stage kind) {
  auto linked = std::make_unique<linked_shader>();
  linked->stage = kind;
  linked->program = make_ref<gl_program>(kind, program_.name, false);
  gl_program& stage = *linked->program;
  // The stage refers to the new data from the start, whereas the program itself still holds its
  // old data until commit().
  stage.linked.data = data_;
  stage.shader_program = &program_;
  transfer_stage(io_, stage);
  // Units and targets index the context's tables.
  if (std::ranges::any_of(stage.sampler_units,
                          [](unsigned unit) { return unit >= MAX_COMBINED_TEXTURE_IMAGE_UNITS; }) ||
      std::ranges::any_of(stage.sampler_targets, [](unsigned target) { return target >= NUM_TEXTURE_TARGETS; }))
    io_.r.fail();
  // The parameter list is used through these counts and positions later on, so they are compared
  // with what was really read.
  if (stage.parameters.num_values > stage.parameters.storage.size() || stage.parameters.first_state_entry < 0 ||
      stage.parameters.last_state_entry < 0)
    io_.r.fail();
  // An entry's values have to end within the storage: with 16 stored values, offset 12 and size 4
  // fit, offset 13 and size 4 do not.
  for (const program_parameter& entry : stage.parameters.entries)
    if (size_t(entry.value_offset) + entry.size > stage.parameters.storage.size()) io_.r.fail();
  // Resource lists are indexed by a subroutine's own index.
  const linked_stage_resources& resources = stage.linked;
  if (resources.max_subroutine_function_index >= MAX_SUBROUTINES ||
      resources.num_subroutine_uniforms > MAX_SUBROUTINE_UNIFORM_LOCATIONS ||
      std::ranges::any_of(resources.subroutine_functions, [&](const subroutine_function& function) {
        // The sign is tested first, since a negative index would turn into a large number in the
        // cast.
        return function.index < 0 || unsigned(function.index) > resources.max_subroutine_function_index;
      }))
    io_.r.fail();
  io_.raw(stage.info);
  // The writer cleared both, but the object was filled from stream bytes, and those must not be
  // used as addresses.
  stage.info.name = stage.info.label = nullptr;
  // The info names its stage a second time. A difference means that the section does not belong to
  // the bit of linked_stages that led here.
  if (stage.info.stage != kind) io_.r.fail();

  // Each entry takes three words, so a count is refused if the rest of the stream cannot hold
  // three for each.
  stage.linked.bindless_samplers.resize(io_.r.read_count(3 * sizeof(uint32_t)));
  for (bindless_sampler& sampler : stage.linked.bindless_samplers) {
    io_.u32(sampler.unit);
    io_.u32(sampler.bound);
    io_.u32(sampler.target);
    if (sampler.unit >= MAX_COMBINED_TEXTURE_IMAGE_UNITS || sampler.target >= NUM_TEXTURE_TARGETS) io_.r.fail();
  }
  stage.linked.bindless_images.resize(io_.r.read_count(3 * sizeof(uint32_t)));
  for (bindless_image& image : stage.linked.bindless_images) {
    io_.u32(image.unit);
    io_.u32(image.bound);
    io_.u32(image.access);
    if (image.unit >= MAX_IMAGE_UNITS) io_.r.fail();
  }
  if (std::ranges::any_of(stage.linked.image_units, [](unsigned unit) { return unit >= MAX_IMAGE_UNITS; }))
    io_.r.fail();
  // In the writer's order, stopping at the first list that fails. The block and buffer arrays have
  // been read in full by now, so pointers into them can be taken.
  if (!read_pointer_list(stage.linked.uniform_blocks, data_->uniform_blocks) ||
      !read_pointer_list(stage.linked.storage_blocks, data_->storage_blocks) ||
      !read_pointer_list(stage.linked.atomic_buffers, data_->atomic_buffers) ||
      !read_remap_table(stage.linked.subroutine_uniform_remap_table) ||
      stage.linked.subroutine_uniform_remap_table.size() > MAX_SUBROUTINE_UNIFORM_LOCATIONS)
    return false;
  io_.u32(linked->shadow_samplers);
  io_.u32(linked->num_uniform_components);
  io_.u32(linked->num_combined_uniform_components);
  stages_[kind] = std::move(linked);
  return !io_.r.overrun();
}

bool program_reader::read_feedback() {
  const uint32_t stage = io_.r.read_uint32();
  // A program without such a stage, for instance a compute program, is complete at this point, and
  // last_vert_ stays null.
  if (stage == no_index) return true;
  // The range test has to come before the lookup. Fragment and compute come after geometry in the
  // stage order and cannot be the last stage to put out vertices.
  if (!io_.check(stage, stages_.size()) || !stages_[stage] || stage > VORL_SHADER_GEOMETRY) return false;
  last_vert_ = stages_[stage]->program.get();
  io_.u32(xfb_mode_);
  io_.raw(xfb_strides_);
  io_.list(xfb_names_, [&](std::string& name) { io_.text(name); });
  if (io_.r.read_uint32()) {
    auto feedback = std::make_unique<linked_transform_feedback>();
    transfer_feedback(io_, *feedback);
    last_vert_->linked.transform_feedback = std::move(feedback);
  }
  return !io_.r.overrun();
}

bool program_reader::read_resource(program_resource& resource) {
  io_.u32(resource.interface);
  io_.u32(resource.stage_mask);
  const uint32_t array = io_.r.read_uint32();
  const uint32_t index = io_.r.read_uint32();
  // Every resource describes a record; one that the writer could not name makes the stream unusable.
  resource.data = nullptr;
  shader_program_data& data = *data_;
  // Gives the record's address, or null with the reader marked as failed.
  auto at = [&](auto& items) -> const void* { return io_.check(index, items.size()) ? &items[index] : nullptr; };
  // Known only because read_feedback runs before the resources. Without feedback records, a
  // resource that names one keeps its null pointer and fails below.
  const linked_transform_feedback* xfb = last_vert_ ? last_vert_->linked.transform_feedback.get() : nullptr;
  switch (array) {
    case resource_uniforms: resource.data = at(data.uniforms); break;
    case resource_variables:
      resource.data = io_.check(index, data.variables.size()) ? data.variables[index].get() : nullptr;
      break;
    case resource_uniform_blocks: resource.data = at(data.uniform_blocks); break;
    case resource_storage_blocks: resource.data = at(data.storage_blocks); break;
    case resource_atomic_buffers: resource.data = at(data.atomic_buffers); break;
    case resource_feedback_varyings:
      if (xfb) resource.data = at(xfb->varyings);
      break;
    case resource_feedback_buffers:
      if (xfb) resource.data = at(xfb->buffers);
      break;
    default:
      // The stage must have been restored as well as lie in range, since its functions are reached
      // through its program.
      if (array >= resource_subroutines && array < resource_subroutines + VORL_SHADER_STAGES &&
          stages_[array - resource_subroutines])
        resource.data = at(stages_[array - resource_subroutines]->program->linked.subroutine_functions);
  }
  // The record is kept as an untyped pointer, so a wrong pairing would have a query read one
  // struct as another. The null test comes first on purpose: an unknown array number leaves the
  // pointer null, and so never gets to index the subroutine table in lists_records_of.
  if (!resource.data || !lists_records_of(resource.interface, array)) io_.r.fail();
  return !io_.r.overrun();
}

bool program_reader::uniform_fits(const uniform_storage& uniform) const {
  const shader_program_data& data = *data_;
  // No bit may stand for a stage that does not exist: with six stages, 0x3f passes and 0x40 does
  // not.
  if (uniform.active_stage_mask >> VORL_SHADER_STAGES) return false;
  const size_t blocks = (uniform.is_shader_storage ? data.storage_blocks : data.uniform_blocks).size();
  // -1 means that the uniform is in no block. Other values index the storage blocks or the uniform
  // blocks, depending on is_shader_storage.
  if (uniform.block_index < -1 || (uniform.block_index >= 0 && size_t(uniform.block_index) >= blocks)) return false;
  if (uniform.atomic_buffer_index < -1 ||
      (uniform.atomic_buffer_index >= 0 && size_t(uniform.atomic_buffer_index) >= data.atomic_buffers.size()))
    return false;
  // A stage's samplers and images are numbered in tables of its own; bindless handles are looked up where used.
  const glsl_type& type = *uniform.type;
  // Zero means that there is no table to compare with, which holds for bindless handles and for
  // ordinary values.
  const unsigned slots = uniform.is_bindless ? 0
                         : type.is_sampler() ? MAX_SAMPLERS
                         : type.is_image()   ? MAX_IMAGE_UNIFORMS
                                             : 0;
  // An array takes consecutive entries from its index on. In a table of 16, four elements at index
  // 12 fit, while at 13 they would run past the end. Stages that do not use the uniform are passed
  // over.
  return !slots || std::ranges::all_of(uniform.opaque, [&](const opaque_slot& slot) {
    return !slot.active || size_t(slot.index) + uniform.element_count() <= slots;
  });
}

// Each location of the program's table lies within the uniform that it names, and a uniform of the default block
// that can be set through one has values to set.
bool program_reader::remap_table_fits() const {
  for (size_t location = 0; location < remap_.size(); location++) {
    const uniform_storage* uniform = remap_[location];
    if (!uniform || uniform == inactive_explicit_location) continue;
    // One comparison covers both ends, because the subtraction is unsigned. For 4 elements from
    // location 10, locations 10 to 13 give 0 to 3; 14 gives 4, and 9 wraps round to a huge number,
    // so both are refused.
    if (location - uniform->remap_location >= uniform->element_count()) return false;
    if (uniform->block_index == -1 && !uniform->builtin && !uniform->storage) return false;
  }
  return true;
}

// What glBindAttribLocation and glBindFragDataLocationIndexed could have stored.
bool program_reader::bindings_fit() const {
  const auto all_below = [](const binding_map& map, unsigned first, unsigned count) {
    // The same unsigned comparison as in remap_table_fits: a binding below `first` wraps round and
    // is refused along with those that are too high.
    return std::ranges::all_of(map, [&](const auto& entry) { return entry.second - first < count; });
  };
  return all_below(bindings_[0], VERT_ATTRIB_GENERIC0, VERT_ATTRIB_GENERIC_MAX) &&
         all_below(bindings_[1], FRAG_RESULT_DATA0, MAX_DRAW_BUFFERS) && all_below(bindings_[2], 0, 2);
}

// Each captured output goes to a buffer and a stream that exist, within the buffer's stride.
bool program_reader::feedback_fits() const {
  const linked_transform_feedback* feedback = last_vert_ ? last_vert_->linked.transform_feedback.get() : nullptr;
  if (!feedback) return true;
  if (feedback->active_buffers >> MAX_FEEDBACK_BUFFERS) return false;
  for (const transform_feedback_buffer& buffer : feedback->buffers)
    if (buffer.stream >= MAX_VERTEX_STREAMS || buffer.binding >= MAX_FEEDBACK_BUFFERS) return false;
  constexpr unsigned vector_components = 4;
  // The buffer number is tested first, as the last condition indexes `buffers` with it. A count of
  // zero wraps round in `num_components - 1` and is refused. An output of 2 components at
  // component 2 fits the vector, one of 3 does not; with a stride of 8, 4 components may start at
  // 4 but not at 5.
  return std::ranges::all_of(feedback->outputs, [&](const transform_feedback_output& output) {
    return output.output_buffer < MAX_FEEDBACK_BUFFERS && output.stream < MAX_VERTEX_STREAMS &&
           output.output_register < NUM_TOTAL_VARYING_SLOTS && output.num_components - 1 < vector_components &&
           output.component_offset + output.num_components <= vector_components &&
           size_t(output.dst_offset) + output.num_components <= feedback->buffers[output.output_buffer].stride;
  });
}

// What the records say of one another and of the context's tables, which every reader of a linked program takes
// as given: the stream proves none of it.
bool program_reader::describes_itself() const {
  const shader_program_data& data = *data_;
  const auto bound_below = [](const auto& items, unsigned count) {
    return std::ranges::all_of(items, [&](const auto& item) { return item.binding < count; });
  };
  // Must run after the whole stream has been read without failure, since these tests follow the
  // types and pointers that reading fills in.
  return std::ranges::all_of(data.uniforms, [&](const uniform_storage& uniform) { return uniform_fits(uniform); }) &&
         bound_below(data.uniform_blocks, MAX_COMBINED_UNIFORM_BUFFERS) &&
         bound_below(data.storage_blocks, MAX_COMBINED_SHADER_STORAGE_BUFFERS) &&
         bound_below(data.atomic_buffers, MAX_COMBINED_ATOMIC_BUFFERS) && remap_table_fits() && bindings_fit() &&
         feedback_fits();
}

// Takes the sections in the order of program_writer::run. Each return of false leaves the program
// as it was.
bool program_reader::run() {
  shader_program_data& data = *data_;
  io_.raw(data.cache_key);
  io_.u32(samplers_validated_);
  io_.u32(glsl_version_);
  io_.u32(is_es_);
  io_.u32(data.linked_stages);
  io_.u32(data.num_hidden_uniforms);
  // The mask decides below which stages are read, so bits beyond the last stage are refused here
  // rather than ignored.
  if (data.linked_stages >> VORL_SHADER_STAGES) io_.r.fail();

  // A uniform's slot number is read before the slots themselves. The pairs wait here until
  // uniform_data_slots has its final size and addresses into it can be taken.
  struct pending_storage {
    uint32_t uniform, slot;
  };
  std::vector<pending_storage> storage;
  io_.list(data.uniforms, [&](uniform_storage& uniform) {
    transfer_uniform(io_, uniform);
    // Every uniform has a type; a stream that names none, or one this build cannot make, is damaged.
    if (!uniform.type) io_.r.fail();
    const uint32_t slot = io_.r.read_uint32();
    if (slot != no_index) storage.push_back({uint32_t(&uniform - data.uniforms.data()), slot});
  });
  io_.list(data.uniform_data_slots, [&](constant_value& value) { io_.u32(value.u); });
  io_.list(data.uniform_data_defaults, [&](constant_value& value) { io_.u32(value.u); });
  // The loop below reads the type of each waiting uniform, which may be null once the reader has
  // failed, so it must not be reached in that case.
  if (io_.r.overrun()) return false;
  for (const pending_storage& each : storage) {
    uniform_storage& uniform = data.uniforms[each.uniform];
    // The slot is checked first, so that the subtraction does not wrap. With 20 slots, a uniform
    // at slot 12 has 8 words left, and a 3x3 float matrix, which needs 9, is refused.
    if (!io_.check(each.slot, data.uniform_data_slots.size()) ||
        storage_words(uniform) > data.uniform_data_slots.size() - each.slot)
      return false;
    uniform.storage = &data.uniform_data_slots[each.slot];
  }
  io_.list(data.uniform_blocks, [&](buffer_block& block) { transfer_block(io_, block); });
  io_.list(data.storage_blocks, [&](buffer_block& block) { transfer_block(io_, block); });
  io_.list(data.atomic_buffers, [&](atomic_buffer& buffer) { transfer_atomic_buffer(io_, buffer); });
  for (const atomic_buffer& buffer : data.atomic_buffers)
    for (unsigned uniform : buffer.uniforms)
      if (!io_.check(uniform, data.uniforms.size())) return false;
  data.variables.resize(io_.r.read_count(sizeof(uint32_t)));
  for (auto& var : data.variables) {
    var = std::make_unique<shader_variable>();
    transfer_variable(io_, *var);
    // Every input and output has a type, which the resource queries read; only the interface types may be absent.
    if (!var->type) io_.r.fail();
  }
  for (binding_map& map : bindings_) {
    const uint32_t count = io_.r.read_count(2);
    for (uint32_t i = 0; i < count && !io_.r.overrun(); i++) {
      std::string name;
      io_.text(name);
      map[name] = io_.r.read_uint32();
    }
  }
  // The stages take pointers into the arrays read so far, so a failure up to here has to end the
  // read first.
  if (io_.r.overrun()) return false;

  // Ascending order, matching the order in which the writer walks linked_shaders.
  for (unsigned stage = 0; stage < VORL_SHADER_STAGES; stage++)
    if ((data.linked_stages & (1u << stage)) && !read_stage(gl_shader_stage(stage))) return false;
  if (!read_feedback() || !read_remap_table(remap_)) return false;
  io_.u32(explicit_locations_);
  // The result of read_resource can be dropped, because a failure stays recorded in the reader and
  // is tested right after the list.
  io_.list(data.resources, [&](program_resource& resource) { read_resource(resource); });
  // A stream with bytes left over is not one that this build wrote.
  if (io_.r.overrun() || !io_.r.at_end() || !describes_itself()) return false;
  commit();
  return true;
}

// Nothing in here can be refused any more; all tests must come before it, or the program could end
// up half replaced.
void program_reader::commit() {
  data_->link_status = program_link_status::restored;
  // The log belongs to the program's present data, so it has to be moved out before that data is
  // replaced.
  data_->info_log = std::move(program_.data->info_log);
  program_.data = data_;
  program_.linked_shaders = std::move(stages_);
  program_.attribute_bindings = std::move(bindings_[0]);
  program_.frag_data_bindings = std::move(bindings_[1]);
  program_.frag_data_index_bindings = std::move(bindings_[2]);
  program_.samplers_validated = samplers_validated_;
  program_.glsl_version = glsl_version_;
  program_.is_es = is_es_;
  program_.last_vert_program = last_vert_;
  // Without a last vertex stage the stream held no feedback settings, so the program keeps those
  // that it has.
  if (last_vert_) {
    program_.xfb_buffer_mode = xfb_mode_;
    program_.xfb_buffer_stride = xfb_strides_;
    program_.xfb_varying_names = std::move(xfb_names_);
  }
  program_.uniform_remap_table = std::move(remap_);
  program_.num_explicit_uniform_locations = explicit_locations_;
}

}  // namespace

void serialize_linked_program(byte_writer& writer, const shader_program& program) {
  // The program's data must be set, and each linked shader must have its program, as the writer
  // follows both without a test.
  program_writer(writer, program).run();
}

bool deserialize_linked_program(byte_reader& reader, shader_program& program) {
  // A program named 0 is turned away before anything is read from the stream.
  if (program.name == 0) return false;
  // Running out of memory counts as a failed read. The vectors are allocated while the reader
  // fills its own records, before commit(), so the program is still unchanged and the caller sees
  // the same false as for a damaged stream.
  try {
    return program_reader(reader, program).run();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace brelind
