// The map from an application's names to the objects of one kind. A name_table owns none of them and never looks
// inside; an owning_name_table holds each of its objects, as their owner or by a counted reference, until the object
// leaves it.
// For several steps on a shared table, hold `std::lock_guard lock(table)` and use the unlocked operations.
#pragma once

#include <memory>
#include <span>

#include "khronos/gl.h"
#include "util/containers/sparse_array.h"
#include "util/function_ref.h"
#include "util/memory/idalloc.h"
#include "util/memory/ref.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

// The part that does not depend on the kind of object. Growth throws std::bad_alloc.
class untyped_name_table {
 public:
  untyped_name_table() { used_.reserve(0); }

  // Before first use. With reuse the lowest free name is handed out; without, names keep growing.
  void set_reuse_names(bool reuse) { reuse_names_ = reuse; }

  void lock() const { mutex_.lock(); }
  void unlock() const { mutex_.unlock(); }

  // These two take no lock, and fail (0, false) when no names are left. The caller inserts an object or a placeholder
  // under each name before it unlocks the table, or the name may be handed out again.
  GLuint find_free_key_block(GLuint count);
  bool gen_names(std::span<GLuint> names);

  void remove_unlocked(GLuint name);
  void remove(GLuint name) {
    std::lock_guard guard(*this);
    remove_unlocked(name);
  }

 protected:
  void* find(GLuint name) const {
    void* const* slot = objects_.find(name);
    return slot ? *slot : nullptr;
  }
  void store(GLuint name, void* object);
  // In ascending order of names. The visitor may remove any name with remove_unlocked, but insert none.
  void for_each(function_ref<void(GLuint, void*)> visit) const;

 private:
  static constexpr size_t node_size = 1024;

  sparse_array<void*, node_size> objects_;
  util_idalloc_sparse used_;
  mutable simple_mutex mutex_;
  GLuint max_key_ = 0;  // the largest name ever inserted
  bool reuse_names_ = true;
};

// Name 0 is never stored, so looking it up gives null.
template <class T>
class name_table : public untyped_name_table {
 public:
  T* lookup_unlocked(GLuint name) const { return static_cast<T*>(find(name)); }
  T* lookup(GLuint name) const {
    std::lock_guard guard(*this);
    return lookup_unlocked(name);
  }

  void insert_unlocked(GLuint name, T* object) { store(name, object); }
  void insert(GLuint name, T* object) {
    std::lock_guard guard(*this);
    store(name, object);
  }

  // In ascending order of names. The visitor may remove any name with remove_unlocked, but insert none.
  void walk_unlocked(function_ref<void(T*)> visit) const {
    for_each([&](GLuint, void* object) { visit(static_cast<T*>(object)); });
  }
  void walk(function_ref<void(T*)> visit) const {
    std::lock_guard guard(*this);
    walk_unlocked(visit);
  }
};

template <class Holder>
struct name_table_hold;
template <class T>
struct name_table_hold<std::unique_ptr<T>> {
  static std::unique_ptr<T> adopt(T* object) { return std::unique_ptr<T>(object); }
  static T* give_up(std::unique_ptr<T>& holder) { return holder.release(); }
};
template <class T>
struct name_table_hold<ref<T>> {
  static ref<T> adopt(T* object) { return ref<T>::adopt(object); }
  static T* give_up(ref<T>& holder) { return holder.detach(); }
};

// Lookups and walks see the objects; they come in and go out only in their holders. A name leaves through
// take_unlocked, never remove_unlocked. A name may also be reserved: generated, with no object until it is first used.
template <class T, class Holder = std::unique_ptr<T>>
class owning_name_table : public untyped_name_table {
  using hold = name_table_hold<Holder>;

 public:
  owning_name_table() = default;
  owning_name_table(const owning_name_table&) = delete;
  ~owning_name_table() { clear_unlocked(); }

  // Null for a reserved name as for a free one.
  T* lookup_unlocked(GLuint name) const { return object_of(find(name)); }
  T* lookup(GLuint name) const {
    std::lock_guard guard(*this);
    return lookup_unlocked(name);
  }
  // Whether the name has an object or is reserved.
  bool contains(GLuint name) const {
    std::lock_guard guard(*this);
    return find(name) != nullptr;
  }
  bool contains_unlocked(GLuint name) const { return find(name) != nullptr; }

  // Makes the table's room for the name, so that inserting under it later allocates nothing.
  void reserve_unlocked(GLuint name) { store(name, reserved_entry()); }

  // Gives back the object that had the name. If growth throws, `object` is dropped and the table is as it was.
  Holder insert_unlocked(GLuint name, Holder object) {
    T* const old = lookup_unlocked(name);
    store(name, object.get());
    hold::give_up(object);
    return hold::adopt(old);
  }

  // Frees the name, reserved or not, and gives back its object if it had one.
  Holder take_unlocked(GLuint name) {
    void* const entry = find(name);
    if (entry) remove_unlocked(name);
    return hold::adopt(object_of(entry));
  }
  // The object is let go by the caller, once the table is unlocked.
  Holder take(GLuint name) {
    std::lock_guard guard(*this);
    return take_unlocked(name);
  }

  void clear_unlocked() {
    for_each([this](GLuint name, void* entry) {
      remove_unlocked(name);
      const Holder dropped = hold::adopt(object_of(entry));
    });
  }

  // In ascending order of names, passing over reserved ones. The visitor may take any name, but insert none.
  void walk_unlocked(function_ref<void(T*)> visit) const {
    for_each([&](GLuint, void* entry) {
      if (T* object = object_of(entry)) visit(object);
    });
  }
  void walk(function_ref<void(T*)> visit) const {
    std::lock_guard guard(*this);
    walk_unlocked(visit);
  }

 private:
  // What a reserved name maps to: an address that no object has.
  static void* reserved_entry() {
    static constinit char marker = 0;
    return &marker;
  }
  static T* object_of(void* entry) { return entry == reserved_entry() ? nullptr : static_cast<T*>(entry); }
};

}  // namespace brelind
