// A relocatable object linked into one mapping of its own, so that destroying it gives the pages back at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace brelind {

class loaded_object {
 public:
  struct function {
    std::string name;
    std::span<uint8_t> code;
  };

  // Null, with the reason in `error`, if the bytes are no object or name a routine that the host does not have.
  static std::unique_ptr<loaded_object> load(std::span<const uint8_t> object, std::string& error);

  loaded_object() = default;
  ~loaded_object();
  loaded_object(const loaded_object&) = delete;
  loaded_object& operator=(const loaded_object&) = delete;

  std::span<const function> functions() const { return functions_; }

 private:
  std::span<uint8_t> mapping_;
  std::vector<function> functions_;
};

}  // namespace brelind
