/*
 * Restores linked programs from the disk cache and stores new ones there. `program_cache_read`
 * hashes a text of the link's inputs into a key, keeps it in the program's data and looks it up. A
 * hit fills the program; a miss or an unreadable entry compiles the shaders, so that a normal link
 * can follow. `program_cache_write` reuses the stored key, so the read must come first, with the
 * link's inputs unchanged in between.
 */
#include "compiler/glsl/link/cache/program_cache.h"

#include <cstdio>
#include <cstdlib>

#include "compiler/glsl/compile_shader.h"
#include "compiler/glsl/link/cache/serialize.h"
#include "compiler/glsl/link/messages.h"
#include "util/cache/disk_cache.h"
#include "util/debug/log.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Everything that the outcome of a link depends on, besides the sources, which the shaders' own keys stand for.
std::string program_key_text(const glsl_context& ctx, const shader_program& program) {
  std::string text;
  // An attribute `pos` bound to 3 yields `vb: pos:3,`. The labels keep equal entries of different
  // maps apart.
  auto append_bindings = [&](const char* label, const binding_map& map) {
    text += label;
    for (const auto& [name, binding] : map) string_buffer_printf(text, "%s:%u,", name.c_str(), binding);
  };
  append_bindings("vb: ", program.attribute_bindings);
  append_bindings("fb: ", program.frag_data_bindings);
  append_bindings("fbi: ", program.frag_data_index_bindings);
  string_buffer_printf(text, "tf: %d ", int(program.xfb_buffer_mode));
  // The names go in as listed, so the same varyings in another order make another key.
  for (const std::string& name : program.xfb_varying_names) string_buffer_printf(text, "%s ", name.c_str());
  string_buffer_printf(text, "sso: %s\n", program.separable ? "T" : "F");
  string_buffer_printf(text, "api: %d glsl: %d fglsl: %d\n", int(ctx.extensions.api), int(ctx.constants.glsl_version),
                       int(ctx.constants.force_glsl_version));
  // An override can change which extensions the shaders see, so it is part of the key; when unset
  // it adds nothing.
  if (const char* override = std::getenv("VORL_EXTENSION_OVERRIDE")) string_buffer_printf(text, "ext:%s", override);
  text += sha1_format_hex(ctx.constants.options_sha1);
  for (const ref<shader_object>& shader : program.shaders)
    string_buffer_printf(text, "%s: %s\n", shader_stage_abbrev(shader->stage),
                         sha1_format_hex(shader->disk_cache_sha1).c_str());
  return text;
}

void report(const glsl_context& ctx, const char* event, const sha1_digest& key) {
  if (ctx.debug_flags & GLSL_DEBUG_CACHE_INFO)
    print_message(message_stream::standard_error, "%s: %s\n", event, sha1_format_hex(key).c_str());
}

// The compiles that the cache let glCompileShader put off. Any that fails fails the link.
void compile_deferred_shaders(const glsl_context& ctx, shader_program& program) {
  for (const ref<shader_object>& shader : program.shaders) {
    glsl_compile_shader(ctx, *shader, {.force_recompile = true});
    // The message is added only while the program still counts as linked. The loop goes on after a
    // failure, so the remaining shaders are compiled too.
    if (shader->compile_status != shader_compile_status::compiled && program.data->is_linked())
      linker_error_message(program, "linking with uncompiled/unspecialized shader");
  }
}

}  // namespace

bool program_cache_read(const glsl_context& ctx, shader_program& program) {
  if (program.name == 0 || program.data->spirv || !ctx.cache) return false;
  const std::string text = program_key_text(ctx, program);
  // Stored before the lookup, so that after a miss `program_cache_write` can file the new link
  // under the same key.
  program.data->cache_key = disk_cache_compute_key(*ctx.cache, bytes_of(text));
  const sha1_digest key = program.data->cache_key;

  const std::optional<std::vector<uint8_t>> entry = disk_cache_get(*ctx.cache, key);
  if (!entry) {
    compile_deferred_shaders(ctx, program);
    return false;
  }
  report(ctx, "loading shader program meta data from cache", key);
  byte_reader reader(*entry);
  // The entry has to be used up exactly: bytes left over, or a read past its end, make it invalid
  // even if the deserializer succeeded.
  if (deserialize_linked_program(reader, program) && reader.at_end() && !reader.overrun()) return true;

  if (ctx.debug_flags & GLSL_DEBUG_CACHE_INFO)
    print_message(message_stream::standard_error, "Error reading program from cache (invalid GLSL cache item)\n");
  // Removing the bad entry keeps the next run from hitting it again. The return value is then the
  // same as for a miss, and the caller links as usual.
  disk_cache_remove(*ctx.cache, key);
  compile_deferred_shaders(ctx, program);
  return false;
}

void program_cache_write(const glsl_context& ctx, const shader_program& program) {
  const shader_program_data& data = *program.data;
  // Failed links are not stored, so a later attempt runs the linker again and gets its messages.
  if (!ctx.cache || !disk_cache_takes_writes(*ctx.cache) || data.cache_key == sha1_digest{} ||
      data.link_status != program_link_status::linked)
    return;
  byte_writer writer;
  serialize_linked_program(writer, program);
  // After a failed allocation the bytes are incomplete. Giving up loses only the cache entry, not
  // the linked program.
  if (writer.out_of_memory()) return;
  std::vector<disk_cache_key> sources;
  for (const ref<shader_object>& shader : program.shaders) sources.push_back(shader->disk_cache_sha1);
  disk_cache_put(*ctx.cache, data.cache_key, writer.bytes(), sources);
  report(ctx, "putting program metadata in cache", data.cache_key);
}

}  // namespace brelind
