// Buffer objects: named, shareable blocks of bytes, each stored in a driver resource.
// They are held through ref<gl_buffer_object>, which costs no atomic operation in the context that made the buffer.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "brelind/dispatch.h"
#include "khronos/gl.h"
#include "pipe/interface/resource.h"
#include "util/memory/prepaid_ref.h"
#include "util/memory/ref.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

struct gl_context;
struct index_bounds_cache;
struct pipe_context;
struct pipe_resource;
struct pipe_transfer;

// The bits of gl_buffer_object::usage_history.
enum buffer_use : uint32_t {
  USAGE_UNIFORM_BUFFER = 1 << 0,
  USAGE_TEXTURE_BUFFER = 1 << 1,
  USAGE_ATOMIC_COUNTER_BUFFER = 1 << 2,
  USAGE_SHADER_STORAGE_BUFFER = 1 << 3,
  USAGE_TRANSFORM_FEEDBACK_BUFFER = 1 << 4,
  USAGE_PIXEL_PACK_BUFFER = 1 << 5,  // or as the destination of query results
  USAGE_VERTEX_BUFFER = 1 << 6,
  USAGE_NO_MINMAX_CACHE = 1 << 8,
  USAGE_SHARED_EXTERNALLY = 1 << 9,  // another API holds the store, which is then never swapped or forgotten
};

// A buffer can be mapped for the application, for the library and for the GL thread's uploads at the same time.
enum buffer_map_slot : uint8_t { MAP_USER, MAP_INTERNAL, MAP_GL_THREAD, MAP_SLOT_COUNT };

// Access and storage bits that only the library passes.
inline constexpr GLbitfield MAP_NO_WAIT_BIT = 1 << 14, MAP_THREAD_SAFE_BIT = 1 << 15, MAP_ONCE_BIT = 1 << 16;
inline constexpr GLbitfield VERTEX_STATE_STORAGE_BIT = 1 << 17;

// The name of buffers that the library makes for itself.
inline constexpr GLuint INTERNAL_BUFFER_NAME = ~0u;

struct buffer_mapping {
  GLbitfield access = 0;
  void* pointer = nullptr;
  GLintptr offset = 0;
  GLsizeiptr length = 0;
  pipe_transfer* transfer = nullptr;
  // The driver context that made the transfer, which alone may end it: a buffer is shared, its mapping is not.
  pipe_context* pipe = nullptr;
};

// A buffer's count. The context that made the buffer, its owner, counts its own references in a plain integer, and
// everyone else in an atomic one; the references are the sum. While there is an owner the atomic count carries a
// bias larger than other threads can ever release on the owner's behalf, so any thread may release any reference.
class buffer_reference_count {
 public:
  buffer_reference_count() = default;
  explicit buffer_reference_count(const gl_context* owner) : shared_(owner ? 1 + owner_bias : 1), owner_(owner) {}
  buffer_reference_count(const buffer_reference_count&) = delete;

  const gl_context* owner() const { return owner_.load(std::memory_order_relaxed); }

  void acquire() {
    if (is_owned_by_current_context())
      ++owner_count_;
    else
      shared_.fetch_add(1, std::memory_order_relaxed);
  }

  // References bought in advance by a thread that then hands them out one by one without atomic operations (see
  // prepaid_ref). Only for a buffer without an owner; the second is true when the last reference has gone.
  void acquire(int64_t count) { shared_.fetch_add(count, std::memory_order_relaxed); }
  [[nodiscard]] bool release(int64_t count) { return shared_.fetch_sub(count, std::memory_order_acq_rel) == count; }

  // True when the last reference has gone.
  [[nodiscard]] bool release() {
    if (is_owned_by_current_context()) {
      --owner_count_;
      return false;
    }
    return shared_.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }

  // Moves the owner's references to the atomic count, and ends the owner's. Only the owner may call it, and it holds
  // one more reference, which it gives up through release.
  void close_owner_account() {
    owner_ = nullptr;
    shared_.fetch_add(std::exchange(owner_count_, 0) - owner_bias + 1, std::memory_order_acq_rel);
  }

  // For tests.
  int64_t owner_count() const { return owner_count_; }
  int64_t shared_count() const { return shared_.load(std::memory_order_relaxed); }

 private:
  static constexpr int64_t owner_bias = int64_t{1} << 60;

  bool is_owned_by_current_context() const {
    const gl_context* owner = this->owner();
    return owner && owner == _vorl_glapi_tls_Context;
  }

  std::atomic<int64_t> shared_ = 1;
  int64_t owner_count_ = 0;  // used only on the thread that the owner is current on
  std::atomic<const gl_context*> owner_ = nullptr;
};

// Whether [offset, offset + size) lies in [0, limit), for any values.
constexpr bool range_fits(int64_t offset, int64_t size, int64_t limit) {
  return offset >= 0 && size >= 0 && size <= limit && offset <= limit - size;
}

struct gl_buffer_object {
  // `owner` is the context that made it, or null when it belongs to no context.
  explicit gl_buffer_object(GLuint name = INTERNAL_BUFFER_NAME, const gl_context* owner = nullptr);
  ~gl_buffer_object();  // unmaps through the current context

  bool is_mapped(buffer_map_slot slot = MAP_USER) const { return mappings[slot].pointer != nullptr; }
  // The application has it mapped in a way that keeps GL commands from using it.
  bool is_mapped_exclusively() const { return is_mapped() && !(mappings[MAP_USER].access & GL_MAP_PERSISTENT_BIT); }
  bool is_range_mapped_exclusively(GLintptr offset, GLsizeiptr length) const {
    const buffer_mapping& mapping = mappings[MAP_USER];
    return is_mapped_exclusively() && offset < mapping.offset + mapping.length && mapping.offset < offset + length;
  }
  void mark_contents_changed() { contents_changed.store(true, std::memory_order_relaxed); }

  buffer_reference_count reference;

  GLuint name;
  // buffer_use. Bits are only ever added, by any context that binds the buffer, and read as hints.
  std::atomic<uint32_t> usage_history = 0;

  // Null while the size is 0. Its prepaid references are for the context that made it: see
  // new_buffer_resource_ref.
  prepaid_ref<pipe_resource> resource;
  gl_context* resource_ref_ctx = nullptr;

  GLsizeiptr size = 0;
  GLbitfield storage_flags = 0;
  GLenum16 usage = GL_STATIC_DRAW;
  bool immutable = false;
  bool handle_allocated = false;  // a bindless handle refers to it, so the store stays
  // Its name may now stand for another buffer. Set under the table's lock; read by contexts that have it bound.
  std::atomic<bool> deleted = false;

  std::array<buffer_mapping, MAP_SLOT_COUNT> mappings;
  unsigned subdata_calls = 0, write_map_calls = 0;  // for performance warnings

  std::atomic<bool> contents_changed = false;  // since the cache was last consulted
  simple_mutex minmax_lock;
  std::unique_ptr<index_bounds_cache> minmax_cache;

  std::string label;
};

// Drops the buffer's store.
void release_buffer_resource(gl_buffer_object& buffer);

inline void ref_acquire(gl_buffer_object* buffer) { buffer->reference.acquire(); }

inline void ref_release(gl_buffer_object* buffer) {
  if (buffer->reference.release()) delete buffer;
}

// Ends the owner context's own count of the buffer, when the name goes or the owner is destroyed. Only the owner may
// call it. The account closes as one reference, which is given up here.
inline void close_owner_account(gl_buffer_object* buffer) {
  buffer->reference.close_owner_account();
  const ref<gl_buffer_object> account = ref<gl_buffer_object>::adopt(buffer);
}

// A new reference to the buffer's resource, or null, mostly for a driver call that adopts it. In the context that made
// the resource it comes from a stock, without an atomic operation.
inline ref<pipe_resource> new_buffer_resource_ref(gl_context& ctx, gl_buffer_object& buffer) {
  if (!buffer.resource) [[unlikely]]
    return nullptr;
  if (buffer.resource_ref_ctx != &ctx) [[unlikely]]
    return ref(buffer.resource.get());
  return buffer.resource.new_reference();
}

inline GLuint buffer_name(const ref<gl_buffer_object>& buffer) { return buffer ? buffer->name : 0; }

// Whether a bound buffer is still the one that a name stands for, which spares the lookup.
inline bool is_buffer_named(const gl_buffer_object* buffer, GLuint name) {
  return buffer && buffer->name == name && !buffer->deleted.load(std::memory_order_relaxed);
}

// Null for 0, for a free name and for one that has only been generated. The second form records an error then.
// The reference is taken under the table's lock, so that another context deleting the name cannot free the buffer
// before the caller is done with it.
ref<gl_buffer_object> lookup_buffer_object(gl_context& ctx, GLuint name);

// The buffer of a name other than 0, made on first use. Null after recording an error.
enum class buffer_names : bool { generated_only, any };

// Holds the share group's buffer store lock for a command that reads or replaces a buffer's store or its mappings, so
// that contexts on other threads working on the same buffer take turns. A context may take it again while it holds
// it. A context alone in its group takes it too, uncontended: another may join the group while a command runs.
class buffer_store_lock {
 public:
  explicit buffer_store_lock(gl_context& ctx);
  buffer_store_lock(const buffer_store_lock&) = delete;
  ~buffer_store_lock();

 private:
  gl_context& ctx_;
};

// Holds the share group's buffer table, unless the GL thread's worker holds it for this context already. As the
// texture lock does, it first draws the vertices that immediate mode holds back, unless the store lock is held.
class buffer_table_lock {
 public:
  explicit buffer_table_lock(gl_context& ctx);
  buffer_table_lock(const buffer_table_lock&) = delete;
  ~buffer_table_lock();

  // Looks up element `index` of a multi-bind list: `buffer` comes in as what is bound now, and is null for name 0.
  // False after recording an error.
  bool lookup_in_list(const GLuint* names, unsigned index, gl_buffer_object*& buffer, const char* caller) const;

 private:
  gl_context& ctx_;
};

}  // namespace brelind
