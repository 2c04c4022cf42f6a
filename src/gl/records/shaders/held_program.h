// A program found by name, held for one command: against its deletion by another context, and against a link in
// another context replacing its results while the command reads them.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "compiler/program/shader_program.h"
#include "util/memory/ref.h"

namespace brelind {

class held_program {
 public:
  held_program() = default;
  held_program(std::nullptr_t) {}
  explicit held_program(ref<shader_program> program) : program_(std::move(program)) {
    if (program_) lock_ = std::shared_lock(program_->link_lock);
  }
  held_program(held_program&&) noexcept = default;
  // The lock goes before the reference, which may be the last.
  held_program& operator=(held_program&& other) noexcept {
    held_program old(std::move(*this));
    program_ = std::move(other.program_);
    lock_ = std::move(other.lock_);
    return *this;
  }

  shader_program* get() const { return program_.get(); }
  shader_program* operator->() const { return program_.get(); }
  shader_program& operator*() const { return *program_; }
  explicit operator bool() const { return bool(program_); }

 private:
  ref<shader_program> program_;  // declared first, so that the lock goes first
  std::shared_lock<std::shared_mutex> lock_;
};

}  // namespace brelind
