#include "pipe/brelvm/format/decoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <span>
#include <vector>

#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/core/exit_gate.h"
#include "pipe/brelvm/core/flow.h"
#include "pipe/brelvm/core/function.h"
#include "pipe/brelvm/core/host_call.h"
#include "pipe/brelvm/format/channels.h"
#include "util/format/queries.h"
#include "util/os/cpu_caps.h"
#include "util/os/fp_control.h"
#include "util/threads/work_queue.h"

namespace brelind {
namespace {

constexpr unsigned word_bytes = sizeof(uint32_t), components = 4;
// What a decoder writes for one call.
constexpr unsigned decoded_words = components * brelvm_decoder_lanes;

// What the code around a format's decoding depends on.
struct format_kind {
  unsigned block_width, block_height, block_bits;
  brelvm_vec_type results;
  std::array<uint8_t, components> constants;  // FORMAT_SWIZZLE_0 or _1 where a component is one, else 0
  bool clamps_reference;

  bool operator==(const format_kind&) const = default;
};

format_kind kind_of(const format_description& format) {
  format_kind kind = {format.block_width, format.block_height, format.block_bits,
                      brelvm_vec_type_for_format(format, 1)};
  const swizzle4 swizzle = brelvm_format_swizzle(format);
  for (unsigned c = 0; c < components; ++c) kind.constants[c] = swizzle[c] > FORMAT_SWIZZLE_W ? swizzle[c] : 0;
  kind.clamps_reference = format.channel[format.swizzle[0] % components].type != FORMAT_TYPE_FLOAT;
  return kind;
}

bool decodes_apart(const format_description& format) {
  return format.name && format.block_bits && format.format != PIPE_FORMAT_NONE && !format_is_rgba8_variant(format);
}

const std::array<pipe_format, PIPE_FORMAT_COUNT>& stand_ins() {
  static const auto table = [] {
    std::array<pipe_format, PIPE_FORMAT_COUNT> formats{};
    for (unsigned f = 0; f < PIPE_FORMAT_COUNT; ++f) {
      const format_description& format = pixel_format_description(pipe_format(f));
      if (!decodes_apart(format)) continue;
      const format_kind kind = kind_of(format);
      for (unsigned earlier = 0; earlier <= f && !formats[f]; ++earlier)
        if (earlier == f || (formats[earlier] == pipe_format(earlier) &&
                             kind_of(pixel_format_description(pipe_format(earlier))) == kind))
          formats[f] = pipe_format(earlier);
    }
    return formats;
  }();
  return table;
}

// The decoders of the process, each made once and kept to its end.
class decoder_registry {
 public:
  static decoder_registry& get() {
    static decoder_registry* registry = new decoder_registry;
    return *registry;
  }

  brelvm_texel_decoder* decoder(pipe_format format) {
    entry& slot = entries_[format];
    if (brelvm_texel_decoder* made = slot.decoder.load(std::memory_order_acquire)) return made;
    const std::lock_guard lock(slot.mutex);
    if (!slot.tried) {
      slot.tried = true;
      make(format, slot);
    }
    return slot.decoder.load(std::memory_order_relaxed);
  }

  void prepare(pipe_format format) {
    entry& slot = entries_[format];
    if (slot.queued.exchange(true, std::memory_order_relaxed)) return;
    const auto make_job = [](void* job, void* registry, int) {
      static_cast<decoder_registry*>(registry)->decoder(pipe_format(reinterpret_cast<uintptr_t>(job)));
    };
    std::call_once(started_, [&] {
      ready_.store(queue_.init("decoders", PIPE_FORMAT_COUNT, cpu_caps_get().nr_cpus, {}, this),
                   std::memory_order_release);
    });
    if (!ready_.load(std::memory_order_acquire) ||
        !queue_.add_job(reinterpret_cast<void*>(uintptr_t(format)), nullptr, make_job))
      slot.queued.store(false, std::memory_order_relaxed);
  }

  void lend(const brelvm_decoder_disk_cache& cache) {
    const std::lock_guard lock(cache_mutex_);
    cache_ = cache;
  }
  // The decoders still being made go to the cache first.
  void forget(const void* cookie) {
    if (ready_.load(std::memory_order_acquire)) queue_.finish();
    const std::lock_guard lock(cache_mutex_);
    if (cache_.cookie == cookie) cache_ = {};
  }

 private:
  struct entry {
    std::mutex mutex;  // guards the making
    bool tried = false;
    std::atomic<bool> queued = false;  // for making ahead of its first use
    std::atomic<brelvm_texel_decoder*> decoder = nullptr;
    std::unique_ptr<jit_module_state> module;
  };

  static sha1_digest digest_of(const char* name) {
    sha1_context hash;
    const uint32_t lanes = brelvm_decoder_lanes;
    sha1_update(hash, name, std::strlen(name));
    sha1_update(hash, &lanes, sizeof lanes);
    return sha1_final(hash);
  }

  // Optimised code: made quickly, these decoders cost more at the first frame, for they are no cheaper to make and
  // would have to be made again.
  void make(pipe_format format, entry& slot) {
    const decoder_name name(format);
    const sha1_digest digest = digest_of(name);
    brelvm_cached_code cached;
    {
      const std::shared_lock lock(cache_mutex_);
      if (cache_.find) cache_.find(cache_.cookie, cached, digest);
    }
    const bool was_cached = !cached.object.empty();
    slot.module = build(format, cached);
    if (!slot.module) return;
    if (!was_cached && !cached.do_not_store) {
      const std::shared_lock lock(cache_mutex_);
      if (cache_.insert) cache_.insert(cache_.cookie, cached, digest);
    }
    slot.decoder.store(reinterpret_cast<brelvm_texel_decoder*>(slot.module->symbol_address(name)),
                       std::memory_order_release);
  }

  static std::unique_ptr<jit_module_state> build(pipe_format format, brelvm_cached_code& cached) {
    const format_description& description = pixel_format_description(format);
    const decoder_name name(format);
    exit_gate& gate = exit_gate::get();
    if (!gate.enter()) return nullptr;
    // The code must not depend on the thread that makes it, and LLVM folds some constants in host arithmetic.
    const uint32_t control = fp_control_get();
    fp_control_set(default_fp_control);
    brelvm_built_module built;
    try {
      built =
          brelvm_load_or_compile(name, cached, [&](jit_module_state& module) { define(module, description, name); });
    } catch (const std::bad_alloc&) {
    }
    fp_control_set(control);
    gate.leave(false, built.fresh);
    if (!built.compiled) return nullptr;
    built.module->free_ir();
    return std::move(built.module);
  }

  struct decoder_name {
    char text[64];
    explicit decoder_name(pipe_format format) {
      std::snprintf(text, sizeof text, "decode_%s", pixel_format_description(format).short_name);
    }
    operator const char*() const { return text; }
  };

  static void define(jit_module_state& state, const format_description& format, const char* name) {
    jit_function function(state, name, jit_signature_of<brelvm_texel_decoder>());
    function.mark_pointers_noalias();
    const auto [base, offsets, i, j, texels] = function.parameters<5>();
    const brelvm_vec_type lanes = jit_i32.lanes(brelvm_decoder_lanes);
    brelvm_texel_address at{base, offsets.load(lanes, word_bytes)};
    if (format.block_width > 1 || format.block_height > 1)
      at.i = i.load(lanes, word_bytes), at.j = j.load(lanes, word_bytes);
    const jit_vec4 colors = brelvm_fetch_texels_soa(format, at);
    for (unsigned c = 0; c < components; ++c)
      (texels + c * brelvm_decoder_lanes * word_bytes)
          .store(colors[c].as(jit_u32.lanes(brelvm_decoder_lanes)), word_bytes);
  }

  static constexpr uint32_t default_fp_control = 0x1f80;  // every exception masked, rounding to nearest

  std::array<entry, PIPE_FORMAT_COUNT> entries_;
  std::once_flag started_;
  std::atomic<bool> ready_ = false;  // once the queue's threads have started
  work_queue queue_;
  std::shared_mutex cache_mutex_;  // guards `cache_`, and is shared while it is used
  brelvm_decoder_disk_cache cache_;
};

// The lanes of several vectors, one after another.
jit_value join(std::span<const jit_value> parts) {
  jit_value joined = parts[0];
  for (size_t k = 1; k < parts.size(); ++k) {
    const unsigned length = joined.length() + parts[k].length();
    joined = brelvm_shuffle(joined, parts[k], length, [](unsigned lane) { return int(lane); });
  }
  return joined;
}

}  // namespace

pipe_format brelvm_decoder_stand_in(pipe_format format) {
  return format < PIPE_FORMAT_COUNT ? stand_ins()[format] : PIPE_FORMAT_NONE;
}

jit_vec4 brelvm_decode_texels(const jit_value& format, pipe_format stand_in, const brelvm_texel_address& at) {
  jit_module_state& state = at.base.state();
  const unsigned length = at.offsets.length();
  const unsigned calls = (length + brelvm_decoder_lanes - 1) / brelvm_decoder_lanes;
  const unsigned padded = calls * brelvm_decoder_lanes;
  // Padding lanes read the first lane's texel, which lies inside.
  const auto in_memory = [&](const jit_value& lanes) {
    const jit_value value = lanes.exists() ? lanes.as_int() : at.offsets.like(0).as_int();
    return jit_var(brelvm_shuffle(value, padded, [&](unsigned lane) { return int(lane < length ? lane : 0); }));
  };
  const jit_var offsets = in_memory(at.offsets), i = in_memory(at.i), j = in_memory(at.j);
  const jit_var texels(state, jit_u32.lanes(calls * decoded_words));
  for (unsigned call = 0; call < calls; ++call) {
    const unsigned lanes = call * brelvm_decoder_lanes * word_bytes;
    brelvm_call_host(state, host_routine::decode_texels, jit_void,
                     {format.to(jit_u32), state.u32(stand_in), at.base, offsets.address() + lanes, i.address() + lanes,
                      j.address() + lanes, texels.address() + call * decoded_words * word_bytes});
  }
  const brelvm_vec_type type = brelvm_vec_type_for_format(pixel_format_description(stand_in), length);
  return jit_vec4_of([&](unsigned c) {
    std::vector<jit_value> parts;
    for (unsigned call = 0; call < calls; ++call) {
      const jit_value row = texels.address() + (call * decoded_words + c * brelvm_decoder_lanes) * word_bytes;
      parts.push_back(
          row.load(jit_u32.lanes(std::min(brelvm_decoder_lanes, length - call * brelvm_decoder_lanes)), word_bytes));
    }
    return join(parts).as(type);
  });
}

jit_entry<brelvm_texel_decoder> brelvm_texel_decoder_of(pipe_format format) {
  if (format >= PIPE_FORMAT_COUNT || !decodes_apart(pixel_format_description(format))) return {};
  return decoder_registry::get().decoder(format);
}

void brelvm_prepare_texel_decoder(pipe_format format) {
  if (format < PIPE_FORMAT_COUNT && decodes_apart(pixel_format_description(format)))
    decoder_registry::get().prepare(format);
}

void brelvm_lend_decoder_disk_cache(const brelvm_decoder_disk_cache& cache) { decoder_registry::get().lend(cache); }

void brelvm_forget_decoder_disk_cache(const void* cookie) { decoder_registry::get().forget(cookie); }

void brelvm_host_decode_texels(uint32_t format, uint32_t stand_in, const uint8_t* base, const int32_t* offsets,
                               const int32_t* i, const int32_t* j, uint32_t* texels) {
  const bool fits = format < PIPE_FORMAT_COUNT && stand_in != PIPE_FORMAT_NONE &&
                    brelvm_decoder_stand_in(pipe_format(format)) == pipe_format(stand_in);
  if (const jit_entry<brelvm_texel_decoder> decoder = fits ? brelvm_texel_decoder_of(pipe_format(format)) : nullptr)
    return decoder(base, offsets, i, j, texels);
  std::fill_n(texels, decoded_words, 0);
}

}  // namespace brelind
