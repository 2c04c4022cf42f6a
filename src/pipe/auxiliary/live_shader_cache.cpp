/*
 * Shares driver shaders between contexts by hashing the template, looking the digest up and
 * creating an object only on a miss. The table holds plain pointers without a reference, so an
 * entry lasts as long as someone outside holds one. Lookup, insertion and the final release take
 * the same lock, while creation and destruction run outside it. Two threads may therefore create
 * the same shader at once, and the later one to insert gives up its own object.
 */
#include "pipe/auxiliary/live_shader_cache.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "compiler/nir/core/serialize.h"
#include "compiler/tgsi/stream.h"
#include "util/byte_stream.h"
#include "util/memory/tree_alloc.h"

namespace brelind {
namespace {

// Stages whose transform-feedback layout is part of the shader.
bool captures_stream_output(gl_shader_stage stage) {
  return stage == VORL_SHADER_VERTEX || stage == VORL_SHADER_TESS_EVAL || stage == VORL_SHADER_GEOMETRY;
}

std::optional<sha1_digest> digest_of(const pipe_shader_state& state) {
  sha1_context context;
  gl_shader_stage stage;
  if (state.type == PIPE_SHADER_IR_TGSI) {
    const std::span<const tgsi_token> tokens = tgsi_tokens_span(state.tokens);
    stage = tgsi_tokens_processor(state.tokens);
    sha1_update(context, tokens.data(), tokens.size_bytes());
  } else if (state.type == PIPE_SHADER_IR_NIR) {
    byte_writer writer;
    if (!nir_serialize(writer, state.ir.get(), true)) return std::nullopt;
    stage = state.ir->info.stage;
    sha1_update(context, writer.data(), writer.size());
  } else {
    return std::nullopt;
  }
  // Equal code with different capture layouts must not share an object. For other stages, or with
  // no outputs, the layout is left out, so that it cannot split equal shaders.
  if (captures_stream_output(stage) && state.stream_output.num_outputs)
    sha1_update(context, &state.stream_output, sizeof state.stream_output);
  return sha1_final(context);
}

}  // namespace

size_t live_shader_cache::digest_hash::operator()(const sha1_digest& digest) const {
  uint32_t first;
  std::memcpy(&first, digest.data(), sizeof first);
  return first;
}

ref<live_shader> live_shader_cache::get(pipe_context& pipe, pipe_shader_state state, bool* cache_hit) {
  const std::optional<sha1_digest> digest = digest_of(state);
  if (!digest) return nullptr;

  ref<live_shader> found;
  {
    const std::lock_guard guard(lock);
    if (const auto entry = table_.find(*digest); entry != table_.end()) {
      found.reset(entry->second);
      ++hits;
    }
  }
  // Settled before creation, so a thread that loses the race below still reports a miss.
  if (cache_hit) *cache_hit = found != nullptr;
  if (found) return found;

  live_shader* const created = create_shader(&pipe, std::move(state));
  if (!created) return nullptr;
  // Both fields must be set before the object enters the table, where other threads can find it;
  // drop needs them to erase the entry and to reach the cache.
  created->sha1 = *digest;
  created->cache = this;
  {
    const std::lock_guard guard(lock);
    ++misses;
    const auto [entry, inserted] = table_.try_emplace(*digest, created);
    if (inserted) return ref<live_shader>::adopt(created);
    found.reset(entry->second);
  }
  destroy_shader(&pipe, created);  // another context made the same shader meanwhile; no one else saw this one
  return found;
}

void live_shader_cache::release(pipe_context& pipe, ref<live_shader> shader) {
  // Detaching hands the reference over uncounted, and drop then releases it exactly once.
  if (shader) drop(shader.detach(), &pipe);
}

void live_shader_cache::drop(live_shader* shader, pipe_context* releaser) {
  {
    const std::lock_guard guard(lock);
    if (!shader->reference.release()) return;
    table_.erase(shader->sha1);
  }
  destroy_shader(releaser, shader);
}

void ref_release(live_shader* shader) { shader->cache->drop(shader, nullptr); }

}  // namespace brelind
