// Typed pointers to host records. Offsets and types come from the C++ declaration, so generated code cannot disagree
// with the host about a layout: `resources.at(&brelvm_jit_resources::textures)[unit].get(&brelvm_jit_texture::width)`.
#pragma once

#include <bit>
#include <cstddef>

#include "pipe/brelvm/core/module.h"

namespace brelind {

template <typename T>
class jit_ptr {
 public:
  jit_ptr() = default;
  explicit jit_ptr(const jit_value& address) : address_(address) {}

  bool exists() const { return address_.exists(); }
  const jit_value& address() const { return address_; }

  // A pointer to a member.
  template <typename Member, typename Record>
    requires std::is_same_v<Record, std::remove_cv_t<T>>
  jit_ptr<Member> at(Member Record::* member) const {
    // In the Itanium C++ ABI a pointer to a data member is its offset.
    return jit_ptr<Member>(address_ + std::bit_cast<ptrdiff_t>(member));
  }

  // A pointer to an element: of the array, if T is one, else of an array of T.
  jit_ptr<std::remove_extent_t<T>> operator[](const jit_operand& index) const {
    const jit_value wide = index.is_literal() ? index.resolve(address_.state(), jit_i64) : index.value().to_width(64);
    return jit_ptr<std::remove_extent_t<T>>(address_ + wide * sizeof(std::remove_extent_t<T>));
  }

  // An array is loaded and stored as one vector. get() is for what does not change while the function runs.
  jit_value load() const { return address_.load(jit_type_of<T>()); }
  jit_value get() const { return address_.load_invariant(jit_type_of<T>()); }
  void store(const jit_operand& value) const { address_.store(value.resolve(address_.state(), jit_type_of<T>())); }

  jit_value load(auto member) const { return at(member).load(); }
  jit_value get(auto member) const { return at(member).get(); }
  void store(auto member, const jit_operand& value) const { at(member).store(value); }
  // What an unchanging pointer member points to.
  template <typename Pointee, typename Record>
  jit_ptr<std::remove_cv_t<Pointee>> follow(Pointee* Record::* member) const {
    return jit_ptr<std::remove_cv_t<Pointee>>(get(member));
  }

 private:
  jit_value address_;
};

}  // namespace brelind
