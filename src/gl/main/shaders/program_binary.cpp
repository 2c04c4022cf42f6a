// A binary is a header of our own, then the program as the program cache serialises it. The header names the driver
// build, and a CRC-32 catches damage on the way; the reader checks every bound regardless, since the CRC proves
// nothing about where the bytes came from.
#include "gl/main/shaders/program_binary.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "compiler/glsl/link/cache/serialize.h"
#include "compiler/program/gl_program.h"
#include "compiler/program/shader_program.h"
#include "gl/glapi/commands.h"
#include "gl/main/shaders/link_results.h"
#include "gl/main/shaders/pipeline_commands.h"
#include "gl/main/shaders/shader_lookup.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/shaders/pipeline.h"
#include "gl/state_tracker/shaders/program.h"
#include "pipe/interface/screen.h"
#include "util/hash/digest.h"
#include "util/os/os_process.h"

namespace brelind {
namespace {

// Stored files and peers read this layout.
struct binary_header {
  uint32_t version;
  sha1_digest driver;
  uint32_t payload_size;
  uint32_t payload_crc;
};
static_assert(sizeof(binary_header) == 32 && offsetof(binary_header, payload_size) == 24);

constexpr uint32_t binary_version = 0;

// The same whether or not the disk cache is enabled: this library's build and the driver that it runs on.
sha1_digest driver_digest(gl_context& ctx) {
  sha1_context sha1;
  const std::span<const uint8_t> build = build_id_for_address(reinterpret_cast<const void*>(&driver_digest));
  sha1_update(sha1, build.data(), build.size());
  const char* name = ctx.screen && ctx.screen->get_name ? ctx.screen->get_name(ctx.screen) : "";
  sha1_update(sha1, name, std::strlen(name) + 1);
  return sha1_final(sha1);
}

std::vector<gl_program*> linked_stages(const shader_program& program) {
  std::vector<gl_program*> stages;
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders)
    if (linked) stages.push_back(linked->program.get());
  return stages;
}

void write_payload(byte_writer& writer, shader_program& program) {
  const std::vector<gl_program*> stages = linked_stages(program);
  for (gl_program* stage : stages) st_serialize_program(*stage);
  writer.write_uint32(program.separable);
  serialize_linked_program(writer, program);
  for (gl_program* stage : stages) stage->cache_blob = {};
}

struct bound_locations {
  binding_map attributes, fragment_data, fragment_data_indices;
};

// Only what glBindAttribLocation and glBindFragDataLocationIndexed accept in this context.
bool bindings_fit(const gl_context& ctx, const shader_program& program) {
  const auto all_below = [](const binding_map& map, unsigned first, unsigned count) {
    return std::ranges::all_of(map, [&](const auto& entry) { return entry.second - first < count; });
  };
  const unsigned outputs = std::max(ctx.consts.max_draw_buffers, ctx.consts.max_dual_source_draw_buffers);
  return all_below(program.attribute_bindings, VERT_ATTRIB_GENERIC0,
                   ctx.consts.stage[VORL_SHADER_VERTEX].max_attribs) &&
         all_below(program.frag_data_bindings, FRAG_RESULT_DATA0, outputs);
}

bool load_program_binary(gl_context& ctx, shader_program& program, const void* binary, GLsizei length) {
  if (!binary || size_t(length) < sizeof(binary_header)) return false;
  binary_header header;
  std::memcpy(&header, binary, sizeof header);
  const uint8_t* payload = static_cast<const uint8_t*>(binary) + sizeof header;
  if (header.version != binary_version || header.driver != driver_digest(ctx) ||
      header.payload_size > size_t(length) - sizeof header ||
      crc32_checksum(payload, header.payload_size) != header.payload_crc)
    return false;

  // As a link's, the loaded records and stages hold the types that they are read with.
  const ref<glsl_type_scope> types = glsl_type_scope_create();
  const glsl_type_scope_guard current_types(types.get());
  byte_reader reader(payload, header.payload_size);
  const uint32_t separable = reader.read_uint32();
  // The binary brings the bindings that it was linked with; a binary that is refused leaves the program's own.
  bound_locations kept{program.attribute_bindings, program.frag_data_bindings, program.frag_data_index_bindings};
  if (reader.overrun() || separable > 1 || !deserialize_linked_program(reader, program) || reader.overrun())
    return false;
  program.data->type_scope = types;
  program.separable = separable;
  if (!bindings_fit(ctx, program) || !st_restore_program(ctx, program)) {
    clear_shader_program_data(program);
    program.attribute_bindings = std::move(kept.attributes);
    program.frag_data_bindings = std::move(kept.fragment_data);
    program.frag_data_index_bindings = std::move(kept.fragment_data_indices);
    return false;
  }
  create_program_resource_hash(program);
  // As after a link, every pipeline that uses the program draws with what was loaded.
  install_new_link_results(ctx, program);
  return true;
}

}  // namespace

size_t program_binary_size(gl_context& ctx, shader_program& program) {
  byte_writer counter = byte_writer::counting();
  write_payload(counter, program);
  return counter.size() + sizeof(binary_header);
}

void glGetProgramBinary(GLuint name, GLsizei buffer_size, GLsizei* length, GLenum* format, void* binary) {
  gl_context& ctx = current_context();
  if (buffer_size < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glGetProgramBinary(bufSize < 0)");
  const held_program program = lookup_shader_program_checked(ctx, name, "glGetProgramBinary");
  if (!program) return;
  GLsizei ignored;
  if (!length) length = &ignored;
  *length = 0;
  if (!program->data->is_linked())
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glGetProgramBinary(program %u not linked)", name);
  if (!ctx.consts.num_program_binary_formats)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glGetProgramBinary(driver supports zero binary formats)");

  byte_writer writer;
  write_payload(writer, *program);
  const size_t size = writer.size() + sizeof(binary_header);
  if (writer.out_of_memory() || size_t(buffer_size) < size)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glGetProgramBinary(buffer too small)");
  const binary_header header{.version = binary_version,
                             .driver = driver_digest(ctx),
                             .payload_size = uint32_t(writer.size()),
                             .payload_crc = crc32_checksum(writer.data(), writer.size())};
  std::memcpy(binary, &header, sizeof header);
  std::memcpy(static_cast<uint8_t*>(binary) + sizeof header, writer.data(), writer.size());
  *format = GL_PROGRAM_BINARY_FORMAT_VORL;
  *length = GLsizei(size);
}

void glProgramBinary(GLuint name, GLenum format, const void* binary, GLsizei length) {
  gl_context& ctx = current_context();
  const ref<shader_program> program = lookup_program_reference(ctx, name, "glProgramBinary");
  if (!program) return;
  // Held vertices are drawn with the old results, and before the lock: a draw reads the program under it.
  flush_vertices(ctx);
  // The other contexts of the group wait to use the program until the binary's results are whole.
  const std::unique_lock link_lock(program->link_lock);
  // Refused before anything changes: a bad length is an error of the call, not a failed link.
  if (length < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glProgramBinary(length < 0)");
  clear_shader_program_data(*program);
  if (!ctx.consts.num_program_binary_formats || format != GL_PROGRAM_BINARY_FORMAT_VORL)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glProgramBinary");
  if (!load_program_binary(ctx, *program, binary, length)) program->data->link_status = program_link_status::failed;
}

}  // namespace brelind
