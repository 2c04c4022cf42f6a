/*
 * Ties each host routine's enum value to a name and an address through one table. Emitting a call
 * uses the name alone and leaves an external declaration in the module, so no host address enters
 * the IR; the lookup by name supplies the address separately.
 */
#include "pipe/brelvm/core/host_call.h"

#include <cstdlib>

#include "pipe/brelvm/core/function.h"
#include "pipe/brelvm/format/decoder.h"
#include "pipe/brelvm/format/host_fetch.h"
#include "util/os/os_time.h"

namespace brelind {
namespace {

void* allocate_frames(uint64_t size) {
  constexpr size_t alignment = 4096;
  void* frames = nullptr;
  // The memory is released by plain free, which coro_free maps to and which accepts
  // posix_memalign's blocks. Failure gives the generated code a null pointer.
  return posix_memalign(&frames, alignment, size) == 0 ? frames : nullptr;
}

struct routine_entry {
  const char* name;
  const void* address;
};

// In the order of host_routine.
const routine_entry routines[] = {
    {"coro_malloc", reinterpret_cast<const void*>(&allocate_frames)},
    {"coro_free", reinterpret_cast<const void*>(&free)},
    {"get_time_hook", reinterpret_cast<const void*>(&os_time_get_nano)},
    {"fetch_texels_float", reinterpret_cast<const void*>(&brelvm_host_fetch_float)},
    {"fetch_texels_rgba8", reinterpret_cast<const void*>(&brelvm_host_fetch_rgba8)},
    {"decode_texels", reinterpret_cast<const void*>(&brelvm_host_decode_texels)},
    {"decode_texels_at", reinterpret_cast<const void*>(&brelvm_host_decode_texels_at)},
    {"decode_rgba8_at", reinterpret_cast<const void*>(&brelvm_host_decode_rgba8_at)},
};

}  // namespace

jit_value brelvm_call_host(jit_module_state& state, host_routine routine, brelvm_vec_type result,
                           jit_list<jit_value> arguments) {
  const char* name = routines[int(routine)].name;
  // The first call in a module fixes the declaration's type from its own arguments. Later calls
  // reuse that declaration, so they should pass the same types.
  LLVMValueRef function = LLVMGetNamedFunction(state.module(), name);
  if (!function)
    function = LLVMAddFunction(state.module(), name, brelvm_function_type(state, {result}, jit_types_of(arguments)));
  // One result type is passed even when it is jit_void, so element 0 exists.
  return brelvm_call({state, function}, {result}, arguments)[0];
}

const void* brelvm_host_routine_address(std::string_view name) {
  for (const routine_entry& routine : routines)
    if (name == routine.name) return routine.address;
  return nullptr;
}

}  // namespace brelind
