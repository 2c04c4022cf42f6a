#include "compiler/glsl/builtins/builtin_functions.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "compiler/glsl/builtins/function_builder.h"
#include "util/threads/simple_mutex.h"

namespace brelind {
namespace {

using namespace builtins;

// The functions that have been looked up so far.
struct builtin_library {
  glsl_type_cache_reference types;
  std::unordered_map<std::string_view, const ir_function*> functions;  // the keys are the functions' own names
  tree_ptr<void> memory = make_tree_context();
};

// Guards the two below, but not the functions, which are complete before anybody else sees them.
constinit simple_mutex library_mutex;
// Not destroyed at exit: threads that outlive main, or contexts still current then, may still be compiling.
[[clang::no_destroy]] constinit std::unique_ptr<builtin_library> library;
constinit unsigned library_users = 0;

const ir_function* build_function(std::string_view name) {
  tree_ptr<void> memory = make_tree_context(library->memory.get());
  function_builder function(name, memory.get());
  for (auto add_overloads :
       {add_math_overloads, add_vector_overloads, add_bit_overloads, add_stage_overloads, add_texture_overloads,
        add_legacy_texture_overloads, add_memory_overloads, add_subgroup_overloads})
    add_overloads(function);
  if (!function.result()) return nullptr;
  library->functions.emplace(function.result()->name, function.result());
  memory.release();
  return function.result();
}

}  // namespace

void builtin_functions_init_or_ref() {
  const std::lock_guard guard(library_mutex);
  const glsl_type_scope_guard library_types(nullptr);
  if (!library) library = std::make_unique<builtin_library>();
  ++library_users;
}

void builtin_functions_release() {
  const std::lock_guard guard(library_mutex);
  assert(library_users > 0);
  if (--library_users == 0) library.reset();
}

const ir_function* builtin_find_function(std::string_view name) {
  const std::lock_guard guard(library_mutex);
  // The library outlives the compile that asks for a function first.
  const glsl_type_scope_guard library_types(nullptr);
  assert(library);
  const auto known = library->functions.find(name);
  return known != library->functions.end() ? known->second : build_function(name);
}

ir_function_signature* builtin_find_signature(glsl_parse_state& state, std::string_view name,
                                              const intrusive_list<ir_rvalue>& arguments) {
  state.uses_builtin_functions = true;
  const ir_function* function = builtin_find_function(name);
  if (!function) return nullptr;
  return ir_function_matching_signature(function, &state, arguments, state.has_implicit_conversions(),
                                        state.has_implicit_int_to_uint_conversion(), /*allow_builtins=*/true);
}

bool builtin_function_is_available(const glsl_parse_state& state, std::string_view name) {
  const ir_function* function = builtin_find_function(name);
  return function && std::ranges::any_of(function->signatures, [&](const ir_function_signature& signature) {
           return signature.builtin_avail(&state);
         });
}

}  // namespace brelind
