// Shared ownership of objects that carry their own count. `ref<T>` is one pointer wide, null when zero-filled, and
// can be made from a plain pointer at any time, which std::shared_ptr cannot.
#pragma once

#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace brelind {

// A thread-safe count that starts at one, the creator's reference. It is trivially copyable so that a counted
// record can double as the template for a new one; `reset` the copy.
class reference_count {
 public:
  constexpr reference_count() = default;
  constexpr explicit reference_count(int32_t count) : count_(count) {}

  void acquire(int32_t references = 1) const { __atomic_fetch_add(&count_, references, __ATOMIC_RELAXED); }

  // True when the last reference has gone, and the caller must destroy the object.
  [[nodiscard]] bool release(int32_t references = 1) const {
    const int32_t left = __atomic_sub_fetch(&count_, references, __ATOMIC_ACQ_REL);
    assert(left >= 0);
    return left == 0;
  }

  // Takes a reference unless the last one has gone, for a lookup that may meet an object being destroyed: an
  // object whose count reached zero must not come back.
  [[nodiscard]] bool try_acquire() const {
    int32_t seen = __atomic_load_n(&count_, __ATOMIC_RELAXED);
    while (seen > 0)
      if (__atomic_compare_exchange_n(&count_, &seen, seen + 1, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return true;
    return false;
  }

  int32_t count() const { return __atomic_load_n(&count_, __ATOMIC_RELAXED); }
  void reset(int32_t count = 1) { count_ = count; }

 private:
  mutable int32_t count_ = 1;
};

// Base class of objects made with `new` (see `make_ref`) and deleted with their last reference. Any other kind of
// object joins `ref<T>` by declaring these two functions beside its type; then T may even be incomplete.
template <typename T>
struct ref_counted {
  reference_count reference;

  friend void ref_acquire(const T* object) { object->reference.acquire(); }
  friend void ref_release(const T* object) {
    if (object->reference.release()) delete object;
  }
};

template <typename T>
class ref {
 public:
  constexpr ref() = default;
  constexpr ref(std::nullptr_t) {}

  // Takes a new reference; see `adopt` for taking over the caller's.
  explicit ref(T* object) : object_(object) {
    if (object_) ref_acquire(object_);
  }
  ref(const ref& other) : ref(other.object_) {}
  ref(ref&& other) noexcept : object_(other.detach()) {}
  template <std::derived_from<T> Derived>
  ref(ref<Derived> other) : object_(other.detach()) {}
  ~ref() {
    if (object_) ref_release(object_);
  }

  [[nodiscard]] static ref adopt(T* object) {
    ref result;
    result.object_ = object;
    return result;
  }

  ref& operator=(const ref& other) {
    reset(other.object_);
    return *this;
  }
  ref& operator=(ref&& other) noexcept {
    ref(std::move(other)).swap(*this);
    return *this;
  }

  // Refers to `object` instead. Rebinding the same object, the usual case for state, touches no count.
  void reset(T* object = nullptr) {
    if (object != object_) ref(object).swap(*this);
  }

  // Hands the reference to the caller.
  [[nodiscard]] T* detach() { return std::exchange(object_, nullptr); }
  void swap(ref& other) noexcept { std::swap(object_, other.object_); }

  T* get() const { return object_; }
  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  bool operator==(const ref&) const = default;
  bool operator==(const T* object) const { return object_ == object; }

 private:
  T* object_ = nullptr;
};

template <typename T>
inline constexpr bool is_ref_v = false;
template <typename T>
inline constexpr bool is_ref_v<ref<T>> = true;

// Moves the reference to the derived type that the caller knows the object to be, as static_cast does.
template <typename Derived, typename Base>
  requires std::derived_from<Derived, Base>
[[nodiscard]] ref<Derived> static_ref_cast(ref<Base>&& object) {
  return ref<Derived>::adopt(static_cast<Derived*>(object.detach()));
}

template <typename T, typename... Args>
ref<T> make_ref(Args&&... args) {
  return ref<T>::adopt(new T(std::forward<Args>(args)...));
}

}  // namespace brelind
