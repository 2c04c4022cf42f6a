// A program found by name, held for one command: against its deletion by another context, and against a link in
// another context replacing its results while the command reads them, or, for a command that changes the program,
// against every other command that reads or changes it.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "compiler/program/shader_program.h"
#include "util/memory/ref.h"

namespace brelind {

// What a command does with a program: it reads it, or it changes what the next link takes (attached shaders,
// locations bound by name, varyings, parameters, block bindings).
enum class program_access : bool { read, change };

class held_program {
 public:
  held_program() = default;
  held_program(std::nullptr_t) {}
  explicit held_program(ref<shader_program> program, program_access access = program_access::read)
      : program_(std::move(program)) {
    if (!program_) return;
    if (access == program_access::read)
      lock_ = std::shared_lock(program_->link_lock);
    else
      sole_lock_ = std::unique_lock(program_->link_lock);
  }
  held_program(held_program&&) noexcept = default;
  // The lock goes before the reference, which may be the last.
  held_program& operator=(held_program&& other) noexcept {
    held_program old(std::move(*this));
    program_ = std::move(other.program_);
    lock_ = std::move(other.lock_);
    sole_lock_ = std::move(other.sole_lock_);
    return *this;
  }

  shader_program* get() const { return program_.get(); }
  shader_program* operator->() const { return program_.get(); }
  shader_program& operator*() const { return *program_; }
  explicit operator bool() const { return bool(program_); }

 private:
  ref<shader_program> program_;  // declared first, so that the lock goes first
  std::shared_lock<std::shared_mutex> lock_;
  std::unique_lock<std::shared_mutex> sole_lock_;  // instead, for a change
};

}  // namespace brelind
