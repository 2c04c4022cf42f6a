// The results of one link. Every link makes a new record, which the program shares with the gl_program of each stage,
// so that a stage that is still bound keeps its uniforms when the program is linked again.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compiler/program/program_interface.h"
#include "util/hash/digest.h"
#include "util/memory/ref.h"

namespace brelind {

enum class program_link_status : uint8_t {
  failed,  // or never linked
  linked,
  restored,  // from a program binary or the cache
};

// Its records point at one another, so an array keeps its size once the linker has filled it.
struct shader_program_data : ref_counted<shader_program_data> {
  bool is_linked() const { return link_status != program_link_status::failed; }

  program_link_status link_status = program_link_status::failed;
  bool validated = false;  // by the last glValidateProgram
  std::string info_log;
  uint32_t linked_stages = 0;  // a mask
  bool spirv = false;
  sha1_digest cache_key{};

  std::vector<uniform_storage> uniforms;
  unsigned num_hidden_uniforms = 0;
  std::vector<constant_value> uniform_data_slots;
  std::vector<constant_value> uniform_data_defaults;  // the slots as the link left them

  std::vector<buffer_block> uniform_blocks, storage_blocks;
  std::vector<atomic_buffer> atomic_buffers;
  std::vector<std::unique_ptr<shader_variable>> variables;  // the inputs and outputs that `resources` lists

  // Holds the derived types of these records and of the link's NIR, for as long as a program or a stage has them.
  ref<glsl_type_scope> type_scope;

  std::vector<program_resource> resources;
  // By interface, then by name. The keys view the names in the records.
  std::unordered_map<GLenum, std::unordered_map<std::string_view, const program_resource*>> resources_by_name;
  // By interface, then by resource index; null where an index has no resource.
  std::unordered_map<GLenum, std::vector<const program_resource*>> resources_by_index;
};

}  // namespace brelind
