// Uniform values: their layout in the canonical storage and the driver copies, the setters, which compare before they
// write so that a repeated value costs nothing, and the getter with its conversions.
#include "gl/main/shaders/uniform_values.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "compiler/glsl/parse/context.h"
#include "compiler/program/gl_program.h"
#include "compiler/program/shader_program.h"
#include "gl/main/draw/validation.h"
#include "gl/main/shaders/link_results.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/shaders/pipeline.h"
#include "util/debug/log.h"
#include "util/numeric/half_float.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// The unit in which the layouts below are counted: a 64-bit component takes two such words, and
// two 16-bit components share one.
constexpr unsigned word_bytes = sizeof(constant_value);

// Asked both of a uniform's own type and of the type a caller passes values in. Bindless handles
// are 64 bits wide too, but their base type does not show it, so component_words handles them
// separately.
bool is_64bit_base(glsl_base_type base) {
  return base == GLSL_TYPE_DOUBLE || base == GLSL_TYPE_INT64 || base == GLSL_TYPE_UINT64;
}

// Such uniforms hold a unit number or a counter rather than a shader constant, which decides how a
// change is flushed and, unless they are bindless, keeps them in the canonical storage even on
// packed drivers.
bool holds_opaque(const uniform_storage& uniform) {
  return uniform.type->is_handle() || uniform.type->is_atomic_uint();
}

// Words of one component: handles are unit numbers unless they are bindless.
unsigned component_words(const uniform_storage& uniform) {
  if (uniform.type->is_handle()) return uniform.is_bindless ? 2 : 1;
  return is_64bit_base(uniform.type->base_type) ? 2 : 1;
}

// Words of one column: 16-bit values are held two to a word, each column padded to an even count.
unsigned column_words(const uniform_storage& uniform) {
  // A 16-bit vec3 takes (3 + 1) / 2 = 2 words, with the last half unused; a dvec3 takes 3 × 2 = 6,
  // and a bindless sampler 2.
  const unsigned rows = uniform.type->vector_elements;
  return uniform.type->is_16bit() ? (rows + 1) / 2 : rows * component_words(uniform);
}

// The step between array elements in the canonical storage, with no gap between columns: a float
// mat3 takes 3 × 3 = 9 words. The maximum keeps a type that reports zero columns from having no
// size.
unsigned element_words(const uniform_storage& uniform) {
  return column_words(uniform) * std::max<unsigned>(uniform.type->matrix_columns, 1);
}

// Whether the driver copies alone are kept current.
bool writes_driver_copies(const gl_context& ctx, const uniform_storage& uniform) {
  // For these uniforms the canonical storage goes stale after the first set, so the getter asks
  // the same question before it picks a source. Units of non-bindless samplers and images stay in
  // the canonical storage whatever the driver does.
  return ctx.consts.packed_driver_uniform_storage && (uniform.is_bindless || !holds_opaque(uniform));
}

// Used only in log and error text; base types without a case here, such as the 16-bit ones, come
// out as "other".
const char* base_type_name(glsl_base_type base) {
  switch (base) {
    case GLSL_TYPE_UINT: return "uint";
    case GLSL_TYPE_INT: return "int";
    case GLSL_TYPE_FLOAT: return "float";
    case GLSL_TYPE_DOUBLE: return "double";
    case GLSL_TYPE_UINT64: return "uint64";
    case GLSL_TYPE_INT64: return "int64";
    case GLSL_TYPE_BOOL: return "bool";
    case GLSL_TYPE_SAMPLER: return "sampler";
    case GLSL_TYPE_IMAGE: return "image";
    case GLSL_TYPE_ATOMIC_UINT: return "atomic_uint";
    case GLSL_TYPE_STRUCT: return "struct";
    case GLSL_TYPE_INTERFACE: return "interface";
    case GLSL_TYPE_ARRAY: return "array";
    case GLSL_TYPE_VOID: return "void";
    case GLSL_TYPE_ERROR: return "error";
    default: return "other";
  }
}

// The general setter's type rule. A bool takes whatever is given except doubles, to be reduced to
// true or false; samplers take signed ints alone, and images take them only on desktop GL. Half
// floats are set from floats, which stage_vector_values converts. The remaining types need an
// exact match, so an int uniform refuses uint values.
bool base_type_accepts(const gl_context& ctx, glsl_base_type uniform, glsl_base_type given) {
  switch (uniform) {
    case GLSL_TYPE_BOOL: return given != GLSL_TYPE_DOUBLE;
    case GLSL_TYPE_SAMPLER: return given == GLSL_TYPE_INT;
    case GLSL_TYPE_IMAGE: return given == GLSL_TYPE_INT && ctx.is_desktop();
    case GLSL_TYPE_FLOAT16: return given == GLSL_TYPE_FLOAT;
    default: return uniform == given;
  }
}

bool uniform_debug(const gl_context& ctx) { return current_shader_flags(ctx) & GLSL_DEBUG_UNIFORMS; }

void log_uniform_values(const void* values, glsl_base_type base, unsigned rows, unsigned columns, unsigned count,
                        bool transpose, const shader_program& program, GLint location, const uniform_storage& uniform) {
  std::string text =
      string_printf("Vorl: set program %u %s \"%s\" (loc %d, type \"%s\", transpose = %s) to: ", program.name,
                    columns == 1 ? "uniform" : "uniform matrix", uniform.name.string.c_str(), location,
                    uniform.type->name, transpose ? "true" : "false");
  const unsigned n = rows * columns * count;
  for (unsigned i = 0; i < n; ++i) {
    // A comma closes each column or vector: with three rows it comes before values 3, 6 and so on.
    if (i && i % rows == 0) string_buffer_printf(text, ", ");
    switch (base) {
      case GLSL_TYPE_INT: string_buffer_printf(text, "%d ", static_cast<const int32_t*>(values)[i]); break;
      case GLSL_TYPE_UINT: string_buffer_printf(text, "%u ", static_cast<const uint32_t*>(values)[i]); break;
      case GLSL_TYPE_FLOAT: string_buffer_printf(text, "%g ", static_cast<const float*>(values)[i]); break;
      case GLSL_TYPE_DOUBLE: string_buffer_printf(text, "%g ", static_cast<const double*>(values)[i]); break;
      case GLSL_TYPE_INT64: string_buffer_printf(text, "%ld ", long(static_cast<const int64_t*>(values)[i])); break;
      case GLSL_TYPE_UINT64:
        string_buffer_printf(text, "%lu ", (unsigned long)(static_cast<const uint64_t*>(values)[i]));
        break;
      default: break;
    }
  }
  print_message(message_stream::standard_output, "%s\n", text.c_str());
}

// Writes `values` over `destination`, of the same size, if they differ bit for bit, so -0.0 differs from +0.0. False
// when nothing does; `before_change` runs once otherwise.
template <class Callback>
bool write_differing(std::span<const std::byte> values, std::span<constant_value> destination,
                     Callback&& before_change) {
  // The length comes from `values`, so the two spans must agree in size. The callback has to run
  // before the copy, since it flushes vertices that were queued while the old value was in force.
  if (std::memcmp(destination.data(), values.data(), values.size()) == 0) return false;
  before_change();
  std::memcpy(destination.data(), values.data(), values.size());
  return true;
}

// The words that a call would leave in `destination`: a copy of what is there, with the new values written in, for
// values that must be converted to the uniform's layout.
class staged_values {
 public:
  // Starting from the present contents matters for words that the conversion does not write. A
  // 16-bit vec3 fills halves 0 to 2 of four; half 3 keeps the destination's value, so setting an
  // equal vector still compares as equal. Growing the heap buffer is the step that may throw, and
  // it comes before anything is flushed or written.
  explicit staged_values(std::span<const constant_value> destination) : size_(destination.size()) {
    if (size_ > inline_words) heap_.resize(size_);
    std::ranges::copy(destination, begin());
  }

  uint32_t* words() { return &begin()->u; }
  // Views the same words as half floats, two to a word, so half index 5 lies in word 2.
  uint16_t* halves() { return reinterpret_cast<uint16_t*>(begin()); }

  // `destination` must be the range that this object was built from, or one of the same size,
  // because the whole staged copy is compared and written.
  template <class Callback>
  bool commit(std::span<constant_value> destination, Callback&& before_change) {
    return write_differing(std::as_bytes(std::span(begin(), size_)), destination, before_change);
  }

 private:
  // Most calls set a few vectors or a matrix, which need no allocation.
  static constexpr size_t inline_words = 64;

  // The choice depends on the size alone, so it gives the same answer throughout the object's
  // life. Four float mat4 elements are 64 words and stay inline; a fifth moves the whole copy to
  // the heap.
  constant_value* begin() { return size_ > inline_words ? heap_.data() : inline_.data(); }

  size_t size_;
  std::array<constant_value, inline_words> inline_;
  std::vector<constant_value> heap_;
};

// Copying the bytes out asks nothing of the caller's pointer, neither alignment nor a matching
// type. The index counts values of T, not bytes.
template <class T>
T read_value(const void* values, unsigned index) {
  T value;
  std::memcpy(&value, static_cast<const char*>(values) + index * sizeof(T), sizeof(T));
  return value;
}

// Stages count × components values of `base` in the uniform's own layout.
void stage_vector_values(staged_values& staged, const gl_context& ctx, const uniform_storage& uniform, unsigned count,
                         const void* values, glsl_base_type base, unsigned components) {
  const unsigned n = count * components;
  const glsl_base_type type = uniform.type->base_type;
  // Must be tested before the type, because a bindless sampler set through glUniform1i gets a unit
  // number in storage sized for a 64-bit handle. Unit 7 is stored as the words 7 and 0; clearing
  // the second word removes what an earlier handle left there.
  if (uniform.is_bindless) {
    for (unsigned i = 0; i < n; ++i) {
      staged.words()[2 * i] = read_value<uint32_t>(values, i);
      staged.words()[2 * i + 1] = 0;
    }
  } else if (type == GLSL_TYPE_BOOL) {
    // The driver chooses the bit pattern that stands for true, so the given value is reduced to a
    // truth value and not copied. The getter undoes this by testing for non-zero.
    const uint32_t true_value = ctx.consts.uniform_boolean_true;
    for (unsigned i = 0; i < n; ++i) {
      bool is_true;
      // Floats are compared as floats so that -0.0, whose bits are not zero, still counts as
      // false.
      if (base == GLSL_TYPE_FLOAT)
        is_true = read_value<float>(values, i) != 0.0f;
      else if (is_64bit_base(base))
        is_true = read_value<uint64_t>(values, i) != 0;  // the whole value, not its first word
      else
        is_true = read_value<uint32_t>(values, i) != 0;
      staged.words()[i] = is_true ? true_value : 0;
    }
  } else if (type == GLSL_TYPE_FLOAT16) {
    // Halves per column, rounded up to an even count. With three components the stride is 4, so
    // value 4, the second component of the second element, goes to half 4 / 3 × 4 + 4 % 3 = 5.
    const unsigned padded = (components + 1) & ~1u;
    for (unsigned i = 0; i < n; ++i)
      staged.halves()[i / components * padded + i % components] = float_to_half(read_value<float>(values, i));
  } else {
    std::memcpy(staged.words(), values, n * word_bytes * (is_64bit_base(base) ? 2 : 1));
  }
}

// Stages matrices column by column, as the storage wants them, whatever order the caller used.
// Both branches take their source from source_index, so transposition is decided in one place.
void stage_matrix_values(staged_values& staged, const uniform_storage& uniform, unsigned count, bool transpose,
                         const void* values, unsigned columns, unsigned rows, glsl_base_type base) {
  const unsigned elements = rows * columns;
  // Finds the caller's value for a given column and row. For 2 columns of 3 rows, column 1 of row
  // 0 is value 1 × 3 + 0 = 3 in column order, but value 0 × 2 + 1 = 1 when the caller gives rows.
  const auto source_index = [&](unsigned matrix, unsigned column, unsigned row) {
    return matrix * elements + (transpose ? row * columns + column : column * rows + row);
  };
  if (uniform.type->base_type == GLSL_TYPE_FLOAT16) {
    // Each column starts on a whole word: with 3 rows the stride is 4 halves, so the second 3 × 3
    // matrix begins at half (1 × 3 + 0) × 4 = 12.
    const unsigned stride = (rows + 1) & ~1u;
    for (unsigned m = 0; m < count; ++m)
      for (unsigned c = 0; c < columns; ++c)
        for (unsigned r = 0; r < rows; ++r)
          staged.halves()[(m * columns + c) * stride + r] =
              float_to_half(read_value<float>(values, source_index(m, c, r)));
    return;
  }
  // The caller has already matched `base` to the uniform's type, so one size serves both source
  // and destination. Values move as raw bytes, which keeps their bit patterns.
  const unsigned size = base == GLSL_TYPE_DOUBLE ? 8 : 4;
  char* destination = reinterpret_cast<char*>(staged.words());
  for (unsigned m = 0; m < count; ++m)
    for (unsigned c = 0; c < columns; ++c)
      for (unsigned r = 0; r < rows; ++r)
        std::memcpy(destination + (m * elements + c * rows + r) * size,
                    static_cast<const char*>(values) + source_index(m, c, r) * size, size);
}

// Where the values of elements first … go in one destination, canonical or driver copy.
std::span<constant_value> element_range(constant_value* base, const uniform_storage& uniform, unsigned first,
                                        unsigned count) {
  // The offsets are those of the canonical layout. A driver copy may be addressed this way only
  // when writes_driver_copies holds; other copies have strides of their own and go through
  // copy_to_driver.
  return {base + first * element_words(uniform), count * element_words(uniform)};
}

// Copies elements first … first + count − 1, which `source` holds in the canonical layout, into one driver copy.
void copy_to_driver(const uniform_storage& uniform, const uniform_driver_copy& copy, const constant_value* source,
                    unsigned first, unsigned count) {
  // A zero stride marks a base type for which associate_uniform_storage knows no driver layout,
  // and such a copy is left alone.
  if (!copy.element_stride) return;
  const unsigned column = column_words(uniform);
  const unsigned columns = std::max<unsigned>(uniform.type->matrix_columns, 1);
  // Only the destination is advanced by `first`; `source` must already point at that element.
  char* destination = reinterpret_cast<char*>(copy.data) + first * copy.element_stride;
  // Bytes left over after an element's last column. This is unsigned arithmetic, so the columns
  // must fit in the element stride, a rule that `fits` enforces before a copy is kept.
  const unsigned extra = copy.element_stride - copy.vector_stride * columns;
  // When the driver's layout has neither gaps nor conversions, the whole range is one block. A
  // vec4 array with a 16-byte stride qualifies; a vec3 array does not, since its columns hold 12
  // bytes in 16, and the loop below skips the fourth word.
  if (!copy.integers_as_floats && copy.vector_stride == column * word_bytes && !extra) {
    std::memcpy(destination, source, size_t(count) * columns * column * word_bytes);
    return;
  }
  for (unsigned element = 0; element < count; ++element) {
    for (unsigned c = 0; c < columns; ++c) {
      if (copy.integers_as_floats) {
        float* floats = reinterpret_cast<float*>(destination);
        // For drivers without native integers, the value itself is converted and not its bits: the
        // int 3 becomes 3.0f.
        for (unsigned i = 0; i < column; ++i) floats[i] = float(source[i].i);
      } else {
        std::memcpy(destination, source, column * word_bytes);
      }
      // The two pointers advance differently: the source by the words that the column really
      // holds, the destination by the driver's stride, which may include padding.
      source += column;
      destination += copy.vector_stride;
    }
    destination += extra;
  }
}

// Writes values to the driver copies or to the canonical storage. `write(destination, before_change)` writes what
// differs into one destination, each in the uniform's own layout, and tells whether anything did.
template <class Write>
bool store_values_unguarded(gl_context& ctx, const uniform_storage& uniform, unsigned array_index, unsigned count,
                            Write&& write) {
  bool flushed = false;
  // Passed down as `before_change`. Several driver copies may each find a difference, but the
  // vertices need flushing just once, ahead of the first write.
  const auto flush_once = [&] {
    if (!std::exchange(flushed, true)) flush_for_uniform_change(ctx, uniform);
  };
  if (writes_driver_copies(ctx, uniform)) {
    bool changed = false;
    // Each copy is compared and written on its own, as each is a separate destination. The writer
    // is called on the left-hand side of no short-circuit: `|=` lets later copies be updated after
    // an earlier one has changed.
    for (const uniform_driver_copy& copy : uniform.driver_copies)
      changed |= write(element_range(copy.data, uniform, array_index, count), flush_once);
    return changed;
  }
  // Here the canonical words alone decide whether anything changed, so the driver copies must
  // agree with them at all times. That holds because a write to the canonical storage is followed
  // at once by propagation, and new copies are filled when they are associated.
  if (!write(element_range(uniform.storage, uniform, array_index, count), flush_once)) return false;
  propagate_uniform_to_driver_copies(uniform, array_index, count);
  return true;
}

// The staging copy of a large array may not fit in memory; nothing is written then.
template <class Write>
bool store_values(gl_context& ctx, const uniform_storage& uniform, unsigned array_index, unsigned count,
                  Write&& write) {
  // The allocation happens while a writer builds its staging copy, ahead of that writer's flush
  // and store. Returning false reports the failure in the same way as an unchanged value.
  try {
    return store_values_unguarded(ctx, uniform, array_index, count, write);
  } catch (const std::bad_alloc&) {
    gl_error_out_of_memory("glUniform");
    return false;
  }
}

// A writer for store_values that first has `stage(staged_values&)` convert the values into a staging copy.
auto staging(auto&& stage) {
  // The writer keeps a reference to `stage`, so the callable must outlive it; the setters pass a
  // named local for that reason. A fresh staging copy is made on each call, because padding may
  // differ from one destination to the next.
  return [&stage](std::span<constant_value> destination, auto& before_change) {
    staged_values staged(destination);
    stage(staged);
    return staged.commit(destination, before_change);
  };
}

// Plain 32- and 64-bit vectors are given in the uniform's own layout and need no staging copy.
bool is_given_in_layout(const uniform_storage& uniform, glsl_base_type base) {
  // Sampler and image uniforms that are not bindless pass this test, being one 32-bit unit number
  // each. Equal width is what lets set_uniform take the length of the caller's data from the size
  // of the destination.
  const glsl_base_type type = uniform.type->base_type;
  return !uniform.is_bindless && type != GLSL_TYPE_BOOL && !uniform.type->is_16bit() &&
         is_64bit_base(type) == is_64bit_base(base);
}

// Null for a stage that the program does not have, which the callers below skip.
gl_program* stage_program(const shader_program& program, unsigned stage) {
  const std::unique_ptr<linked_shader>& linked = program.linked_shaders[stage];
  return linked ? linked->program.get() : nullptr;
}

// Carries new unit numbers from the uniform into the tables of each stage that uses it. The values
// come straight from the caller, already checked by units_in_range. Unlike other uniforms,
// samplers flush here, at the first unit that really differs.
void update_sampler_units(gl_context& ctx, shader_program& program, const uniform_storage& uniform,
                          unsigned array_index, unsigned count, const void* values) {
  // The flag is raised before the stages are gone through again, and the old answer is kept so
  // that a call which changes no unit can put it back.
  const bool was_validated = program.samplers_validated;
  program.samplers_validated = true;
  bool flushed = false, any_changed = false;
  const auto note_change = [&] {
    // The first change flushes before any unit is overwritten; later ones find the flag set and
    // return.
    if (std::exchange(flushed, true)) return;
    flush_vertices(ctx);
    ctx.new_state |= STATE_TEXTURE_OBJECT;
  };
  for (unsigned s = 0; s < VORL_SHADER_STAGES; ++s) {
    gl_program* stage = stage_program(program, s);
    if (!stage || !uniform.opaque[s].active) continue;
    bool changed = false;
    for (unsigned j = 0; j < count; ++j) {
      // A stage numbers its samplers separately, so the slot is that stage's base plus the
      // element. With a base of 3, setting from element 2, the second value lands in slot 3 + 2 +
      // 1 = 6.
      const unsigned slot = uniform.opaque[s].index + array_index + j;
      const uint32_t unit = read_value<uint32_t>(values, j);
      if (uniform.is_bindless) {
        if (slot >= stage->linked.bindless_samplers.size()) continue;
        bindless_sampler& sampler = stage->linked.bindless_samplers[slot];
        // An entry last set by handle is not bound to a unit, so going back to a unit is a change
        // even if the number is the one it had before.
        if (sampler.unit != unit || !sampler.bound) {
          note_change();
          sampler.unit = uint8_t(unit);
          changed = true;
        }
        sampler.bound = true;
        stage->linked.has_bound_bindless_sampler = true;
      } else if (slot < MAX_SAMPLERS && stage->sampler_units[slot] != unit) {
        note_change();
        stage->sampler_units[slot] = uint8_t(unit);
        changed = true;
      }
    }
    // Done once per stage, after its units are final, as the set of textures in use depends on all
    // of them together.
    if (changed) update_shader_textures_used(program, *stage);
    any_changed |= changed;
  }
  if (any_changed)
    update_valid_to_render_state(ctx);
  else
    program.samplers_validated = was_validated;
}

// Writes without comparing, because set_uniform comes here only after the stored value has
// changed, and flush_for_uniform_change has by then flushed the vertices.
void update_image_units(gl_context& ctx, shader_program& program, const uniform_storage& uniform, unsigned array_index,
                        unsigned count, const void* values) {
  for (unsigned s = 0; s < VORL_SHADER_STAGES; ++s) {
    gl_program* stage = stage_program(program, s);
    if (!stage || !uniform.opaque[s].active) continue;
    for (unsigned j = 0; j < count; ++j) {
      const unsigned slot = uniform.opaque[s].index + array_index + j;
      const uint8_t unit = uint8_t(read_value<uint32_t>(values, j));
      if (uniform.is_bindless) {
        // Slots past the stage's table are skipped; the other values of the call still take
        // effect.
        if (slot >= stage->linked.bindless_images.size()) continue;
        stage->linked.bindless_images[slot].unit = unit;
        stage->linked.bindless_images[slot].bound = true;
        stage->linked.has_bound_bindless_image = true;
      } else if (slot < MAX_IMAGE_UNIFORMS) {
        stage->linked.image_units[slot] = unit;
      }
    }
  }
  // Marks the images of all stages, without tracking which of them were touched.
  ctx.new_driver_state |= DIRTY_IMAGES.all();
}

// A member of a uniform block holds a place in the location table but no value of its own: its buffer holds it, and
// GL gives it no location.
bool is_block_member(const uniform_storage* uniform) {
  // The marker for inactive locations is not a real uniform and must be ruled out before the block
  // index is read. Callers must have excluded null already.
  return uniform != inactive_explicit_location && uniform->block_index != -1;
}

// The lookups of the no-error forms: what they ignore, they ignore silently.
uniform_storage* find_uniform_unchecked(shader_program* program, GLint location, unsigned& array_index) {
  // Location -1, which GL lets applications set to no effect, is covered by the negative test
  // along with other negative values.
  if (!program || location < 0 || unsigned(location) >= program->uniform_remap_table.size()) return nullptr;
  uniform_storage* uniform = program->uniform_remap_table[location];
  if (!uniform || uniform == inactive_explicit_location || is_block_member(uniform)) return nullptr;
  // Elements of an array take consecutive locations: with the first at 10, location 13 is element
  // 3. For a uniform that is not an array the result is 0.
  array_index = unsigned(location) - uniform->remap_location;
  return uniform;
}

// GL ignores values past the end of an array: setting 5 values from element 6 of 8 stores 2. The
// index must lie inside the array, or the subtraction would wrap. A uniform that is not an array
// yields 1 even for a count of 0, so the setters return on a zero count before they store.
unsigned clamp_count(const uniform_storage& uniform, unsigned array_index, GLsizei count) {
  return uniform.array_elements ? std::min(unsigned(count), uniform.array_elements - array_index) : 1;
}

// Whether each of the n values of a sampler or image uniform names a unit of its kind; other uniforms name none.
// Negative image units compare as large ones.
bool units_in_range(const gl_context& ctx, const glsl_type& type, const void* values, unsigned n) {
  if (!type.is_sampler() && !type.is_image()) return true;
  // Samplers and images draw on separate sets of units, each with its own limit; valid units run
  // from 0 to the limit less one.
  const unsigned limit = type.is_sampler() ? ctx.consts.max_combined_texture_image_units : ctx.consts.max_image_units;
  for (unsigned i = 0; i < n; ++i)
    if (read_value<uint32_t>(values, i) >= limit) return false;
  return true;
}

// Where `values` differ from the element, one store of them into the canonical storage and one copy into each stage's
// parameters. `Components` is a constant so that the compiler compares and copies with a load or two.
template <unsigned Components>
void store_plain_value(gl_context& ctx, const uniform_storage& uniform, unsigned array_index, const void* values) {
  constexpr size_t size = Components * word_bytes;
  // For a plain 32-bit vector an element is exactly `Components` words, so this is the offset that
  // element_words would give.
  constant_value* stored = uniform.storage + array_index * Components;
  // Equal canonical words mean that the driver copies are current as well, so the call can end
  // without a flush.
  if (std::memcmp(stored, values, size) == 0) return;
  flush_for_uniform_change(ctx, uniform);
  std::memcpy(stored, values, size);
  // An element here is a single column, so one copy at the element's stride does the whole job and
  // leaves any padding behind it alone. Integers that the driver wants as floats still need
  // copy_to_driver, and a zero stride is passed over.
  for (const uniform_driver_copy& copy : uniform.driver_copies) {
    if (copy.integers_as_floats)
      copy_to_driver(uniform, copy, stored, array_index, 1);
    else if (copy.element_stride)
      std::memcpy(reinterpret_cast<char*>(copy.data) + array_index * copy.element_stride, stored, size);
  }
}

// One element of a plain 32-bit scalar or vector, given in the uniform's own type: what most programs set between
// draws. Where nothing in the call can be an error or be logged, this does what the general path would and touches
// no more than the element needs; false leaves the call to the general path.
bool set_plain_value(gl_context& ctx, const shader_program* program, GLint location, const void* values,
                     glsl_base_type base, unsigned components, validation form) {
  // Every refusal here is silent and comes before anything is written, so the general path can
  // start over and report whatever error applies.
  if (!program || location < 0 || unsigned(location) >= program->uniform_remap_table.size()) return false;
  const uniform_storage* uniform = program->uniform_remap_table[location];
  if (!uniform || is_block_member(uniform) || uniform == inactive_explicit_location || uniform->builtin ||
      !uniform->storage)
    return false;
  const glsl_type& type = *uniform->type;
  // Requiring the exact base type keeps out bools, samplers, images and half floats, all of which
  // need a conversion or more work after the store.
  if ((base != GLSL_TYPE_FLOAT && base != GLSL_TYPE_INT && base != GLSL_TYPE_UINT) || type.base_type != base ||
      type.vector_elements != components || glsl_type_is_matrix(&type))
    return false;
  // An array element is bounds-checked here because the store below trusts the index.
  const unsigned array_index = uniform->array_elements ? unsigned(location) - uniform->remap_location : 0;
  if (uniform->array_elements && array_index >= uniform->array_elements) return false;
  // Packed drivers keep the current value in their own copies, so comparing with the canonical
  // words would mislead. The debug flag matters only in the checked form, since the unchecked one
  // logs nothing.
  if (ctx.consts.packed_driver_uniform_storage || (form == validation::on && uniform_debug(ctx))) return false;

  switch (components) {
    case 1: store_plain_value<1>(ctx, *uniform, array_index, values); break;
    case 2: store_plain_value<2>(ctx, *uniform, array_index, values); break;
    case 3: store_plain_value<3>(ctx, *uniform, array_index, values); break;
    case 4: store_plain_value<4>(ctx, *uniform, array_index, values); break;
    default: return false;
  }
  return true;
}

}  // namespace

// Finds the uniform and array element that a location names. Null means that the caller should
// stop: either an error has been recorded, or the location is one that GL ignores, namely -1 in a
// linked program, an inactive explicit location or a built-in. `array_index` is set only when a
// uniform is returned.
uniform_storage* validate_uniform_location(gl_context& ctx, shader_program* program, GLint location, GLsizei count,
                                           unsigned& array_index, const char* caller) {
  if (!program) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(program not linked)", caller);
  if (count < 0) return gl_refuse(ctx, GL_INVALID_VALUE, "%s(count < 0)", caller);
  const bool linked = program->data->is_linked();
  const uniform_location_table& table = program->uniform_remap_table;
  // The size test comes before any lookup in the table, and a program that failed to link gets the
  // message that names the real cause.
  if (location >= 0 && unsigned(location) >= table.size()) {
    if (!linked) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(program not linked)", caller);
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(location=%d)", caller, location);
  }
  if (location == -1) {
    if (!linked) return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(program not linked)", caller);
    return nullptr;
  }
  // Null entries are locations that belong to no uniform. The inactive marker passes this test and
  // is dealt with below, before anything reads through it.
  if (location < -1 || !table[location] || is_block_member(table[location]))
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(location=%d)", caller, location);
  uniform_storage* uniform = table[location];
  if (uniform == inactive_explicit_location || uniform->builtin) return nullptr;
  if (!uniform->array_elements) {
    // A count of 0 is allowed here as for arrays; the setters then return without storing.
    if (count > 1)
      return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(count = %u for non-array \"%s\"@%d)", caller, unsigned(count),
                       uniform->name.string.c_str(), location);
    array_index = 0;
    return uniform;
  }
  array_index = unsigned(location) - uniform->remap_location;
  if (array_index >= uniform->array_elements)
    return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(location=%d)", caller, location);
  return uniform;
}

// Sets scalars, vectors and unit numbers. The fast path gets the first try; otherwise the location
// is resolved, the values are checked, stored with or without conversion, and finally, for
// samplers and images, passed on to the unit tables. Errors are found before the store, so a
// refused call changes nothing.
void set_uniform(gl_context& ctx, shader_program* program, GLint location, GLsizei count, const void* values,
                 glsl_base_type base, unsigned components, validation form) {
  if (count == 1 && set_plain_value(ctx, program, location, values, base, components, form)) return;
  unsigned array_index = 0;
  uniform_storage* uniform;
  if (form == validation::off) {
    if (!(uniform = find_uniform_unchecked(program, location, array_index))) return;
    // Even without checks, a call must not write past the uniform's storage, nor name a unit past the tables.
    if (uniform->type->vector_elements != components || glsl_type_is_matrix(uniform->type) ||
        !units_in_range(ctx, *uniform->type, values, clamp_count(*uniform, array_index, count)))
      return;
  } else {
    if (!(uniform = validate_uniform_location(ctx, program, location, count, array_index, "glUniform"))) return;
    const glsl_type& type = *uniform->type;
    const char* name = uniform->name.string.c_str();
    // Matrix uniforms have their own entry points, and a matrix whose columns have the right
    // length would otherwise pass the component test below.
    if (glsl_type_is_matrix(&type))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glUniform%u(uniform \"%s\"@%d is matrix)", components, name,
                             location);
    if (type.vector_elements != components)
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glUniform%u(\"%s\"@%u has %u components, not %u)", components,
                             name, unsigned(location), unsigned(type.vector_elements), components);
    if (!base_type_accepts(ctx, type.base_type, base))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glUniform%u(\"%s\"@%d is %s, not %s)", components, name,
                             location, base_type_name(type.base_type), base_type_name(base));
    if (uniform_debug(ctx))
      log_uniform_values(values, base, components, 1, unsigned(count), false, *program, location, *uniform);
    // The values are checked together before the first is stored, so a bad unit halfway through an
    // array leaves the whole array as it was. Values past the array's end are not looked at.
    if (!units_in_range(ctx, type, values, clamp_count(*uniform, array_index, count)))
      return gl_record_error(ctx, GL_INVALID_VALUE,
                             type.is_sampler() ? "glUniform1i(invalid sampler/tex unit index for uniform %d)"
                                               : "glUniform1i(invalid image unit index for uniform %d)",
                             location);
    // Whether a pipeline is valid depends on which units its samplers use, so the recorded answers
    // are dropped, even if the units turn out to be unchanged.
    if (type.is_sampler()) ctx.shader.current_pipeline->validated = ctx.shader.current_pipeline->user_validated = false;
  }
  // Zero is a legal count that stores nothing, but it is tested this late so that the errors above
  // are still reported.
  if (!count) return;
  const unsigned n = clamp_count(*uniform, array_index, count);
  // The caller's data has the uniform's own layout here, so the destination's size is also the
  // number of bytes to read from it.
  const auto given = [&](std::span<constant_value> destination, auto& before_change) {
    return write_differing({static_cast<const std::byte*>(values), destination.size_bytes()}, destination,
                           before_change);
  };
  const auto stage = [&](staged_values& staged) {
    stage_vector_values(staged, ctx, *uniform, n, values, base, components);
  };
  const bool changed = is_given_in_layout(*uniform, base) ? store_values(ctx, *uniform, array_index, n, given)
                                                          : store_values(ctx, *uniform, array_index, n, staging(stage));
  // Equal words are not enough to stop for a bindless sampler. If handle 5 was set earlier,
  // setting unit 5 finds the same two words in storage, yet the stage's entry must still be
  // switched from the handle to the unit.
  if (!changed && !(uniform->is_bindless && uniform->type->is_sampler())) return;
  if (uniform->type->is_sampler()) update_sampler_units(ctx, *program, *uniform, array_index, n, values);
  if (uniform->type->is_image()) update_image_units(ctx, *program, *uniform, array_index, n, values);
}

// Sets whole matrices, with the checks always made. The values go through a staging copy in every
// case, since they may need transposing or converting to half floats.
void set_uniform_matrix(gl_context& ctx, shader_program* program, GLint location, GLsizei count, bool transpose,
                        const void* values, unsigned columns, unsigned rows, glsl_base_type base) {
  unsigned array_index = 0;
  uniform_storage* uniform = validate_uniform_location(ctx, program, location, count, array_index, "glUniformMatrix");
  if (!uniform) return;
  // OpenGL ES before 3.0 requires the transpose argument to be false; later versions and desktop
  // GL accept both.
  if (transpose && ctx.is_es() && ctx.version < 30)
    return gl_record_error(ctx, GL_INVALID_VALUE, "glUniformMatrix(matrix transpose is not GL_FALSE)");
  const glsl_type& type = *uniform->type;
  if (!glsl_type_is_matrix(&type))
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glUniformMatrix(non-matrix uniform)");
  // Both dimensions must match: a 2 × 3 matrix is not accepted for a 3 × 2 uniform, although the
  // two have six components each.
  if (type.matrix_columns != columns || type.vector_elements != rows)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glUniformMatrix(matrix size mismatch)");
  // The one conversion allowed is from floats to a half-float matrix, which stage_matrix_values
  // carries out; doubles and floats do not mix.
  if (type.base_type != base && !(type.base_type == GLSL_TYPE_FLOAT16 && base == GLSL_TYPE_FLOAT))
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glUniformMatrix%ux%u(\"%s\"@%d is %s, not %s)", columns, rows,
                           uniform->name.string.c_str(), location, base_type_name(type.base_type),
                           base_type_name(base));
  if (uniform_debug(ctx))
    log_uniform_values(values, type.base_type, rows, columns, unsigned(count), transpose, *program, location, *uniform);
  if (!count) return;
  const unsigned n = clamp_count(*uniform, array_index, count);
  const auto stage = [&](staged_values& staged) {
    stage_matrix_values(staged, *uniform, n, transpose, values, columns, rows, base);
  };
  store_values(ctx, *uniform, array_index, n, staging(stage));
}

// Sets bindless samplers and images to 64-bit handles. After a change, the stages' entries are
// taken off the texture or image units that glUniform1i may have given them.
void set_uniform_handle(gl_context& ctx, shader_program* program, GLint location, GLsizei count, const GLuint64* values,
                        validation form) {
  unsigned array_index = 0;
  uniform_storage* uniform;
  if (form == validation::off) {
    if (!(uniform = find_uniform_unchecked(program, location, array_index)) || !uniform->is_bindless) return;
  } else {
    uniform = validate_uniform_location(ctx, program, location, count, array_index, "glUniformHandleui64*ARB");
    if (!uniform) return;
    if (!uniform->is_bindless)
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glUniformHandleui64*ARB(non-bindless sampler/image uniform)");
    if (uniform_debug(ctx))
      log_uniform_values(values, GLSL_TYPE_UINT64, uniform->type->vector_elements, 1, unsigned(count), false, *program,
                         location, *uniform);
  }
  if (!count) return;
  const unsigned n = clamp_count(*uniform, array_index, count);
  const auto stage = [&](staged_values& staged) {
    // A handle fills both words of its component, whereas a unit number set through set_uniform
    // clears the second one.
    std::memcpy(staged.words(), values, size_t(n) * uniform->type->vector_elements * sizeof(GLuint64));
  };
  const bool changed = store_values(ctx, *uniform, array_index, n, staging(stage));
  // An unchanged value leaves the entries' bound state alone.
  if (!changed) return;

  // A handle replaces the unit that the uniform was bound to.
  const bool is_sampler = uniform->type->is_sampler();
  for (unsigned s = 0; s < VORL_SHADER_STAGES; ++s) {
    gl_program* stage = stage_program(*program, s);
    if (!stage || !uniform->opaque[s].active) continue;
    linked_stage_resources& linked = stage->linked;
    const auto unbind = [&](auto& entries, bool& has_bound) {
      for (unsigned j = 0; j < n; ++j)
        if (const unsigned slot = uniform->opaque[s].index + array_index + j; slot < entries.size())
          entries[slot].bound = false;
      // Entries of other uniforms may still be bound to units, so the stage's summary flag is
      // cleared only when a search finds none left. If it was already false, the search is
      // skipped.
      has_bound = has_bound && std::ranges::any_of(entries, [](const auto& entry) { return entry.bound; });
    };
    // Sampler and image entries live in separate tables with separate flags, and a uniform belongs
    // to one kind only.
    if (is_sampler)
      unbind(linked.bindless_samplers, linked.has_bound_bindless_sampler);
    else
      unbind(linked.bindless_images, linked.has_bound_bindless_image);
  }
}

// Must be called before the new value is written, so that vertices already queued are drawn with
// the old one. It then marks the constants of the stages that use the uniform as dirty.
void flush_for_uniform_change(gl_context& ctx, const uniform_storage& uniform) {
  // Units and counters are not shader constants, so no constant state becomes dirty for them.
  if (!uniform.is_bindless && holds_opaque(uniform)) {
    // Samplers flush later, and only if a unit really changes.
    if (!uniform.type->is_sampler()) flush_vertices(ctx);
    return;
  }
  dirty_flags constants = 0;
  for (unsigned stage : set_bits(uniform.active_stage_mask)) constants |= DIRTY_CONSTANTS[stage];
  // The flush precedes the marking, so the new dirty bits apply to the draws that follow.
  flush_vertices(ctx);
  // If none of the uniform's stages has a driver flag for its constants, the general state bit
  // carries the news instead.
  if (!constants) ctx.new_state |= STATE_PROGRAM_CONSTANTS;
  ctx.new_driver_state |= constants;
}

// Needs the canonical storage to be current for these elements; it neither compares nor flushes,
// which is left to the caller.
void propagate_uniform_to_driver_copies(const uniform_storage& uniform, unsigned first, unsigned count) {
  const constant_value* source = uniform.storage + first * element_words(uniform);
  for (const uniform_driver_copy& copy : uniform.driver_copies) copy_to_driver(uniform, copy, source, first, count);
}

namespace {

// The bytes from a driver copy's start that propagating every element of the uniform writes.
size_t driver_copy_extent(const uniform_storage& uniform, const uniform_driver_copy& copy) {
  // The last element and the last column count only up to their final value, without the padding
  // behind. Three vec3 elements at a 16-byte stride reach 2 × 16 + 12 = 44 bytes, not 48, so a
  // copy at the very end of the storage is not refused for padding that is not written.
  if (!copy.element_stride) return 0;
  const size_t columns = std::max<unsigned>(uniform.type->matrix_columns, 1);
  return (uniform.element_count() - 1) * size_t{copy.element_stride} + (columns - 1) * copy.vector_stride +
         column_words(uniform) * word_bytes;
}

// Its strides are whole words, as the values that it holds are.
bool fits(const uniform_storage& uniform, const uniform_driver_copy& copy, std::span<const constant_value> storage) {
  // The pointer may not point into this storage at all, and std::less orders unrelated pointers
  // where the built-in operator gives no such promise.
  const std::less<const constant_value*> before;
  if (before(copy.data, storage.data()) || !before(copy.data, storage.data() + storage.size())) return false;
  if (copy.element_stride % word_bytes || copy.vector_stride % word_bytes) return false;
  const size_t columns = std::max<unsigned>(uniform.type->matrix_columns, 1);
  // Columns that overran the element stride would make elements overlap and the leftover computed
  // in copy_to_driver wrap round. The extent is then measured against the bytes from the copy's
  // start to the end of the storage.
  return (!copy.element_stride || copy.element_stride >= copy.vector_stride * columns) &&
         driver_copy_extent(uniform, copy) <= size_t(storage.data() + storage.size() - copy.data) * word_bytes;
}

// Whether the copy lies wholly in the parameter storage of one of the program's stages. Copies that a program
// binary brings have nothing else to vouch for them.
bool fits_in_a_stage(const shader_program& program, const uniform_storage& uniform, const uniform_driver_copy& copy) {
  return std::ranges::any_of(program.linked_shaders, [&](const std::unique_ptr<linked_shader>& linked) {
    return linked && fits(uniform, copy, linked->program->parameters.storage);
  });
}

}  // namespace

// Gives the uniforms used by one stage a place in that stage's parameter storage. For each it
// works out the driver's strides, records a driver copy once it is known to fit, points bindless
// entries at their values, and writes the present values into place so that later setters can rely
// on the copies being current.
void associate_uniform_storage(gl_context& ctx, shader_program& program, gl_program& stage) {
  // The driver copies and bindless entries made below hold raw pointers into this storage, which
  // would dangle if it moved.
  disallow_parameter_storage_realloc(stage.parameters);
  std::vector<uniform_storage>& uniforms = program.data->uniforms;
  const bool packed = ctx.consts.packed_driver_uniform_storage && !stage.info.use_legacy_math_rules;
  int last = -1;
  for (const program_parameter& parameter : stage.parameters.entries) {
    if (parameter.type != register_file::uniform) continue;
    const uint32_t index = parameter.uniform_storage_index;
    // Neighbouring parameters may belong to one uniform; the first gives the offset for the whole
    // of it and the others are skipped.
    if (index >= uniforms.size() || int(index) == last) continue;
    uniform_storage& uniform = uniforms[index];
    if (uniform.builtin) continue;
    last = int(index);

    const glsl_type& type = *uniform.type;
    const unsigned vector = type.vector_elements;
    // Strides are in bytes: a packed vector takes 4 for each component, and otherwise it fills a
    // slot of four words.
    unsigned stride = packed ? 4 * vector : 16;
    unsigned element_stride = stride;
    bool as_floats = false;
    switch (type.base_type) {
      case GLSL_TYPE_DOUBLE:
        // In 16-byte slots a dvec2 fills one exactly, while the 24 bytes of a dvec3 need two, so
        // its stride becomes 32.
        if (vector > 2) stride *= 2;
        element_stride = stride * type.matrix_columns;
        break;
      case GLSL_TYPE_FLOAT:
      // A matrix holds one stride for each column: an unpacked mat3 has an element stride of 16 ×
      // 3 = 48 bytes.
      case GLSL_TYPE_FLOAT16: element_stride = stride * type.matrix_columns; break;
      case GLSL_TYPE_UINT64:
        if (vector > 2) stride *= 2;
        element_stride = stride;
        break;
      case GLSL_TYPE_INT64:
        if (vector > 2) stride *= 2;
        element_stride = stride;
        as_floats = !ctx.consts.native_integers;
        break;
      case GLSL_TYPE_INT:
      case GLSL_TYPE_INT8:
      case GLSL_TYPE_INT16: as_floats = !ctx.consts.native_integers; break;
      case GLSL_TYPE_UINT:
      case GLSL_TYPE_UINT8:
      case GLSL_TYPE_UINT16:
      case GLSL_TYPE_BOOL:
      case GLSL_TYPE_SAMPLER:
      case GLSL_TYPE_TEXTURE:
      case GLSL_TYPE_IMAGE:
      case GLSL_TYPE_SUBROUTINE: break;
      // Types without a driver layout get a zero stride, which copy_to_driver takes as an
      // instruction to write nothing.
      default: element_stride = 0; break;
    }
    constant_value* data = stage.parameters.storage.data() + parameter.value_offset;
    // The strides are kept in a byte each; a dmat4, with four columns of 32 bytes, comes to 128
    // and fits.
    const uniform_driver_copy copy = {.element_stride = uint8_t(element_stride),
                                      .vector_stride = uint8_t(stride),
                                      .integers_as_floats = as_floats,
                                      .data = data};
    const std::span<const constant_value> rest = std::span(stage.parameters.storage).subspan(parameter.value_offset);
    // A packed copy is also written directly in the canonical layout, so that size has to fit from
    // the parameter's offset on, besides the extent given by the strides. A uniform that fails
    // either test gets no copy in this stage.
    if (!fits(uniform, copy, rest) || (packed && uniform.element_count() * element_words(uniform) > rest.size()))
      continue;
    uniform.driver_copies.push_back(copy);
    // Copies that were in the list beforehand are tested too, because the propagation further down
    // writes through every one of them.
    std::erase_if(uniform.driver_copies,
                  [&](const uniform_driver_copy& each) { return !fits_in_a_stage(program, uniform, each); });

    if (uniform.is_bindless) {
      const opaque_slot& slot = uniform.opaque[stage.stage()];
      // Elements past the stage's handles have none to point at; a damaged binary may claim billions of them.
      const size_t handles = std::max(type.is_sampler() ? stage.linked.bindless_samplers.size() : 0,
                                      type.is_image() ? stage.linked.bindless_images.size() : 0);
      // Counts the entries left from the slot's base on. With 8 handles and a base of 6, an array
      // of 16 gets 2; the inner minimum makes a base of 9 give 0 instead of wrapping round.
      const size_t elements =
          std::min<size_t>(uniform.element_count(), handles - std::min<size_t>(handles, slot.index));
      for (size_t j = 0; j < elements; ++j) {
        const size_t entry = slot.index + j;
        constexpr unsigned words_per_slot = 4;
        if (type.is_sampler() && entry < stage.linked.bindless_samplers.size())
          stage.linked.bindless_samplers[entry].data = data + words_per_slot * j;
        if (type.is_image() && entry < stage.linked.bindless_images.size())
          stage.linked.bindless_images[entry].data = data + words_per_slot * j;
      }
    }

    // With no canonical storage there are no values to carry over, though the copy stays on
    // record.
    if (!uniform.storage) continue;
    // The same choice as in writes_driver_copies: these copies use the canonical layout, so the
    // words go over unconverted. Other copies are written through their strides.
    if (packed && (uniform.is_bindless || !holds_opaque(uniform)))
      std::copy_n(uniform.storage, uniform.element_count() * element_words(uniform), data);
    else
      propagate_uniform_to_driver_copies(uniform, 0, uniform.element_count());
  }
}

// Reads one element of a uniform, converted to the type asked for. When the stored form already is
// that type the words are copied whole; otherwise each component is widened and then narrowed to
// the result by the rules of its kind.
void get_uniform_values(gl_context& ctx, GLuint program_name, GLint location, GLsizei buffer_size,
                        glsl_base_type return_type, void* values) {
  const held_program program = lookup_shader_program_checked(ctx, program_name, "glGetUniformfv");
  unsigned array_index = 0;
  const uniform_storage* uniform =
      validate_uniform_location(ctx, program.get(), location, 1, array_index, "glGetUniform");
  if (!uniform) {
    // The lookup passes over -1 silently, as setters need, but reading from it is an error in GL.
    if (location == -1) gl_record_error(ctx, GL_INVALID_OPERATION, "glGetUniform(location=%d)", location);
    return;
  }
  const glsl_type& type = *uniform->type;
  const unsigned elements = type.components();
  // Words for each component returned, against `d` words for each one stored; the two differ when,
  // say, a double is read as a float.
  const unsigned r = is_64bit_base(return_type) ? 2 : 1;
  const unsigned d = component_words(*uniform);
  // Reads from wherever the setters keep the value current. Packed driver copies share the
  // canonical layout, so one offset serves both; before a driver copy exists, the canonical
  // storage has the value.
  const constant_value* source = writes_driver_copies(ctx, *uniform) && !uniform->driver_copies.empty()
                                     ? uniform->driver_copies.front().data + array_index * element_words(*uniform)
                                     : uniform->storage + array_index * element_words(*uniform);
  // The size is that of the result, not of the storage: a mat3 read as doubles needs 4 × 9 × 2 =
  // 72 bytes. It is checked before the first write, so a short buffer is left untouched.
  const unsigned bytes = 4 * elements * r;
  if (buffer_size < 0 || unsigned(buffer_size) < bytes)
    return gl_record_error(ctx, GL_INVALID_OPERATION,
                           "glGetnUniform*vARB(out of bounds: bufSize is %d, but %u bytes are required)", buffer_size,
                           bytes);
  const glsl_base_type source_type = type.base_type;
  // A unit number reads as int or uint without change, and a bindless handle as a 64-bit integer.
  // Half floats are excluded below even if the types match, since they are stored two to a word
  // and with padding.
  const bool same =
      return_type == source_type ||
      ((return_type == GLSL_TYPE_INT || return_type == GLSL_TYPE_UINT) && type.is_handle() && !uniform->is_bindless) ||
      (return_type == GLSL_TYPE_UINT64 && uniform->is_bindless);
  if (same && !type.is_16bit()) {
    std::memcpy(values, source, bytes);
    return;
  }

  const unsigned padded = (type.vector_elements + 1) & ~1u;
  for (unsigned i = 0; i < elements; ++i) {
    // The source as the widest value of its kind.
    double real = 0;
    int64_t integer = 0;
    uint64_t unsigned_integer = 0;
    bool is_real = false, is_unsigned = false;
    const constant_value* word = source + i * d;
    switch (source_type) {
      case GLSL_TYPE_FLOAT: real = word->f, is_real = true; break;
      case GLSL_TYPE_FLOAT16: {
        const uint16_t* halves = reinterpret_cast<const uint16_t*>(source);
        // Undoes the column padding: in a 3 × 3 half matrix, component 4 is row 1 of column 1 and
        // sits at half 1 × 4 + 1 = 5.
        real = half_to_float(halves[i / type.vector_elements * padded + i % type.vector_elements]);
        is_real = true;
        break;
      }
      case GLSL_TYPE_DOUBLE: std::memcpy(&real, word, sizeof real), is_real = true; break;
      case GLSL_TYPE_UINT: unsigned_integer = word->u, is_unsigned = true; break;
      // The driver's pattern for true is reduced to 1, so the application does not see it.
      case GLSL_TYPE_BOOL: unsigned_integer = word->u != 0, is_unsigned = true; break;
      case GLSL_TYPE_UINT64: std::memcpy(&unsigned_integer, word, 8), is_unsigned = true; break;
      case GLSL_TYPE_INT64: std::memcpy(&integer, word, 8); break;
      case GLSL_TYPE_INT:
      case GLSL_TYPE_SAMPLER:
      case GLSL_TYPE_IMAGE: integer = word->i; break;
      // A component of another type is passed over, and its place in the result keeps what it
      // held.
      default: continue;
    }
    if (source_type == GLSL_TYPE_BOOL && (return_type == GLSL_TYPE_FLOAT || return_type == GLSL_TYPE_DOUBLE))
      real = double(unsigned_integer), is_real = true;

    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
    const auto rounded = [&] { return std::round(real); };
    // The value's type fixes how many bytes are written, so callers must pass exactly the result
    // type; hence the 0u and uint64_t(0) below. Copying bytes also spares `values` any alignment
    // demand.
    const auto store = [&]<class T>(T value) {
      std::memcpy(static_cast<char*>(values) + i * r * 4, &value, sizeof value);
    };
    // Comparison comes before the cast because converting an out-of-range double to an integer is
    // undefined. The largest int64_t rounds up to 2^63 as a double, so the test must be >= to
    // catch 2^63 itself.
    const auto clamp_real = [&]<class T>(double value) {
      constexpr double low = double(std::numeric_limits<T>::min()), high = double(std::numeric_limits<T>::max());
      return value <= low ? std::numeric_limits<T>::min() : value >= high ? std::numeric_limits<T>::max() : T(value);
    };
    switch (return_type) {
      case GLSL_TYPE_FLOAT:
        store(is_real ? float(real) : is_unsigned ? float(unsigned_integer) : float(integer));
        break;
      case GLSL_TYPE_DOUBLE: store(is_real ? real : is_unsigned ? double(unsigned_integer) : double(integer)); break;
      case GLSL_TYPE_INT:
        // Only real values are clamped here. Integers keep their low 32 bits, so the uint
        // 4294967295 reads back as -1.
        store(is_real       ? clamp_real.operator()<int32_t>(rounded())
              : is_unsigned ? int32_t(uint32_t(unsigned_integer))
                            : int32_t(integer));
        break;
      case GLSL_TYPE_UINT:
        // Negative values become 0, and too large a real or unsigned value becomes the maximum:
        // the uint64 value 2^32 reads as 4294967295.
        if (is_real)
          store(real < 0 ? 0u : clamp_real.operator()<uint32_t>(rounded()));
        else if (is_unsigned)
          store(uint32_t(std::min<uint64_t>(unsigned_integer, std::numeric_limits<uint32_t>::max())));
        else
          store(integer < 0 ? 0u : uint32_t(integer));
        break;
      case GLSL_TYPE_INT64:
        // A uint64 above the largest int64 is held at that maximum, so it does not turn negative.
        if (is_real)
          store(clamp_real.operator()<int64_t>(rounded()));
        else if (is_unsigned)
          store(int64_t(std::min<uint64_t>(unsigned_integer, std::numeric_limits<int64_t>::max())));
        else
          store(integer);
        break;
      case GLSL_TYPE_UINT64:
        // Negative reals and negative signed integers both read as 0, where a plain conversion of
        // -1 would give the largest uint64.
        if (is_real)
          store(real < 0 ? uint64_t(0) : clamp_real.operator()<uint64_t>(rounded()));
        else if (is_unsigned)
          store(unsigned_integer);
        else
          store(integer < 0 ? uint64_t(0) : uint64_t(integer));
        break;
      default: break;
    }
  }
}

}  // namespace brelind
