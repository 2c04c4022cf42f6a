// The driver objects that have been made from templates of one kind, found again by the template's bytes.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "pipe/interface/context.h"
#include "util/scope_exit.h"

namespace brelind {

template <class Handle>
class state_object_cache {
 public:
  static constexpr size_t max_size = 4096;
  using delete_operation = void (*pipe_context::*)(pipe_context*, Handle);

  state_object_cache(pipe_context& pipe, delete_operation delete_object) : pipe_(pipe), delete_object_(delete_object) {}
  state_object_cache(const state_object_cache&) = delete;
  ~state_object_cache() {
    for (const auto& [key, object] : objects_) (pipe_.*delete_object_)(&pipe_, object);
  }

  // Null when `create` fails. A creation that fails or throws leaves nothing behind, so that the template can be made
  // again. A full cache first drops a quarter of its objects, sparing those that are `in_use`.
  template <class Create, class InUse>
  Handle find_or_create(const void* key, size_t key_size, Create create, InUse in_use) {
    const std::string_view bytes(static_cast<const char*>(key), key_size);
    if (const auto found = objects_.find(bytes); found != objects_.end()) return found->second;
    if (objects_.size() >= max_size) trim(in_use);

    const auto entry = objects_.emplace(bytes, nullptr).first;
    const scope_exit forget_failure([&] {
      if (!entry->second) objects_.erase(entry);
    });
    return entry->second = create();
  }

 private:
  struct bytes_hash : std::hash<std::string_view> {
    using is_transparent = void;
  };

  template <class InUse>
  void trim(InUse in_use) {
    std::erase_if(objects_, [&, left = max_size / 4](const auto& entry) mutable {
      if (left == 0 || in_use(entry.second)) return false;
      (pipe_.*delete_object_)(&pipe_, entry.second);
      --left;
      return true;
    });
  }

  pipe_context& pipe_;
  const delete_operation delete_object_;
  std::unordered_map<std::string, Handle, bytes_hash, std::equal_to<>> objects_;
};

}  // namespace brelind
