/*
 * Groups the atomic counters of all linked stages by buffer binding, then either records the
 * buffers or checks them against the limits. Both entry points gather anew from the uniform
 * variables, so neither needs the other's result, but both identify a counter by its variable's
 * location, which must be assigned by then. Recording goes in two passes: first the program's
 * buffers and the uniform storage, then each stage's list, which points into the finished buffers.
 */
#include "compiler/glsl/link/atomic_buffers.h"

#include <algorithm>
#include <map>
#include <vector>

#include "compiler/glsl/link/messages.h"
#include "compiler/nir/core/shader.h"
#include "compiler/program/context_constants.h"
#include "compiler/program/shader_program.h"

namespace brelind {
namespace {

struct gathered_counter {
  unsigned uniform;  // its uniform storage entry
  // The declaration from the first stage that listed the counter; it supplies the name for
  // messages.
  const nir_variable* var;
  unsigned offset;  // bytes, of this element of an array of arrays
  unsigned size;    // bytes, of that element
};

struct gathered_buffer {
  std::vector<gathered_counter> counters;
  // Counts single counters, not uniforms: an array of 4 adds 4 to each stage that declares it.
  std::array<unsigned, VORL_SHADER_STAGES> stage_counters{};
  unsigned size = 0;  // bytes
};

// By binding. A counter declared in several stages is one uniform, and is listed once.
std::map<unsigned, gathered_buffer> gather_atomic_buffers(const context_constants& constants,
                                                          const shader_program& program) {
  // The map is ordered, so buffers are numbered by ascending binding, whatever order the stages
  // declare them in.
  std::map<unsigned, gathered_buffer> buffers;
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders) {
    if (!linked) continue;
    for (const nir_variable& var : linked->program->nir->variables_of(nir_var_uniform)) {
      if (!glsl_type_is_atomic_or_array_of(var.type) || var.data.binding >= constants.max_atomic_buffer_bindings)
        continue;
      gathered_buffer& buffer = buffers[var.data.binding];
      // Arrays of arrays are one uniform entry for each element of their outer dimensions.
      const glsl_type* type = var.type;
      // For `atomic_uint c[2][3]` at offset 8 the loop ends with 2 entries of type
      // `atomic_uint[3]`. With 4 bytes to a counter, `size` is 12, the entries lie at 8 and 20,
      // and the buffer needs at least 32 bytes. The stage's count grows by 3 for each entry, 6 in
      // all.
      unsigned entries = 1;
      while (type->is_array_of_arrays()) {
        entries *= glsl_type_length_of(type);
        type = type->array_element;
      }
      const unsigned size = glsl_type_atomic_size(type);
      const unsigned elements = type->is_array() ? glsl_type_length_of(type) : 1;
      for (unsigned i = 0; i < entries; i++) {
        const unsigned uniform = unsigned(var.data.location) + i;
        const unsigned offset = var.data.offset + i * size;
        // Comes before the test for duplicates, because a counter that another stage has listed
        // still counts towards this stage's limit.
        buffer.stage_counters[linked->stage] += elements;
        buffer.size = std::max(buffer.size, offset + size);
        const bool listed = std::ranges::any_of(buffer.counters, [&](auto& c) { return c.uniform == uniform; });
        if (!listed) buffer.counters.push_back({uniform, &var, offset, size});
      }
    }
  }
  return buffers;
}

}  // namespace

void link_assign_atomic_buffers(const context_constants& constants, shader_program& program) {
  shader_program_data& data = *program.data;
  const std::map<unsigned, gathered_buffer> buffers = gather_atomic_buffers(constants, program);
  data.atomic_buffers.clear();
  data.atomic_buffers.reserve(buffers.size());
  for (const auto& [binding, gathered] : buffers) {
    atomic_buffer& buffer = data.atomic_buffers.emplace_back();
    const int index = int(data.atomic_buffers.size() - 1);
    buffer.binding = binding;
    buffer.minimum_size = gathered.size;
    for (const gathered_counter& counter : gathered.counters) {
      // A counter without an entry in the uniform storage gets no record, though its bytes remain
      // in `minimum_size`.
      if (counter.uniform >= data.uniforms.size()) continue;
      buffer.uniforms.push_back(counter.uniform);
      uniform_storage& uniform = data.uniforms[counter.uniform];
      uniform.atomic_buffer_index = index;
      uniform.offset = int(counter.offset);
      uniform.array_stride = uniform.array_elements ? int(glsl_type_atomic_size(uniform.type)) : 0;
      uniform.matrix_stride = 0;
    }
    for (unsigned stage = 0; stage < VORL_SHADER_STAGES; stage++)
      if (gathered.stage_counters[stage]) buffer.stage_mask |= uint8_t(1u << stage);
  }
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders) {
    if (!linked) continue;
    std::vector<atomic_buffer*>& used = linked->program->linked.atomic_buffers;
    used.clear();
    // The stage lists keep pointers to these elements, so the vector must not grow or be rebuilt
    // without filling the lists again.
    for (atomic_buffer& buffer : data.atomic_buffers) {
      if (!(buffer.stage_mask & (1u << linked->stage))) continue;
      // The size before the push is the buffer's place in this stage's own list. With buffers at
      // bindings 0 and 3, a stage that uses only the second gets index 0 here, while
      // `atomic_buffer_index` is 1.
      for (unsigned uniform : buffer.uniforms)
        data.uniforms[uniform].opaque[linked->stage] = {uint16_t(used.size()), true};
      used.push_back(&buffer);
    }
    // The count is kept in two places, the program's info and that of its NIR shader, and they
    // have to agree.
    linked->program->info.num_abos = uint8_t(used.size());
    linked->program->nir->info.num_abos = uint8_t(used.size());
  }
}

void check_atomic_counter_limits(const context_constants& constants, shader_program& program) {
  std::map<unsigned, gathered_buffer> buffers = gather_atomic_buffers(constants, program);
  std::array<unsigned, VORL_SHADER_STAGES> counters{}, stage_buffers{};
  unsigned total_counters = 0, total_buffers = 0;
  for (auto& [_, buffer] : buffers) {
    std::ranges::stable_sort(buffer.counters, {}, &gathered_counter::offset);
    for (size_t i = 1; i < buffer.counters.size(); i++) {
      const gathered_counter& before = buffer.counters[i - 1];
      const gathered_counter& after = buffer.counters[i];
      // A counter of 8 bytes at offset 0 clashes with another name at 4, but not with one at 8.
      // Entries with equal names are let through, since the elements of an array of arrays share
      // their variable's name.
      if (after.offset < before.offset + before.size && std::string_view(before.var->name) != after.var->name)
        linker_error_message(program, "Atomic counter %s declared at offset %d which is already in use.",
                             after.var->name, int(after.offset));
    }
    for (unsigned stage = 0; stage < VORL_SHADER_STAGES; stage++) {
      // A buffer counts once for each stage that uses it, also in the combined totals. One with 3
      // counters, used by two stages, adds 6 counters and 2 buffers.
      if (!buffer.stage_counters[stage]) continue;
      counters[stage] += buffer.stage_counters[stage];
      stage_buffers[stage]++;
      total_counters += buffer.stage_counters[stage];
      total_buffers++;
    }
  }
  // Reaching a limit exactly is allowed. Each check stands alone, so one link can report several
  // of these errors.
  for (unsigned stage = 0; stage < VORL_SHADER_STAGES; stage++) {
    if (counters[stage] > constants.stage[stage].max_atomic_counters)
      linker_error_message(program, "Too many %s shader atomic counters", shader_stage_name(stage));
    if (stage_buffers[stage] > constants.stage[stage].max_atomic_buffers)
      linker_error_message(program, "Too many %s shader atomic counter buffers", shader_stage_name(stage));
  }
  if (total_counters > constants.max_combined_atomic_counters)
    linker_error_message(program, "Too many combined atomic counters");
  if (total_buffers > constants.max_combined_atomic_buffers)
    linker_error_message(program, "Too many combined atomic buffers");
}

}  // namespace brelind
