/*
 * Indexes a linked program's resources by interface and name and by interface and index, storing
 * pointers into `data.resources`, so that list must not reallocate afterwards.
 */
#include "gl/main/shaders/link_results.h"

#include "compiler/program/shader_program.h"
#include "gl/main/shaders/program_resources.h"

namespace brelind {

void create_program_resource_hash(shader_program& program) {
  shader_program_data& data = *program.data;
  data.resources_by_name.clear();
  data.resources_by_index.clear();
  for (const program_resource& resource : data.resources) {
    // On duplicate names the first resource stays.
    if (program_resource_name(resource))
      data.resources_by_name[resource.interface].try_emplace(program_resource_name_string(resource), &resource);
    std::vector<const program_resource*>& by_index = data.resources_by_index[resource.interface];
    const GLuint index = natural_resource_index(data, resource, GLuint(by_index.size()));
    // Index 5 in an empty list grows it to six, leaving null gaps.
    if (index >= by_index.size()) by_index.resize(index + 1);
    by_index[index] = &resource;
  }
}

}  // namespace brelind
