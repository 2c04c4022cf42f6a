// SPIR-V modules as glShaderBinary receives them. The first byte picks the stage; the rest, in whole words, is the
// module, which glSpecializeShader's check and the translator must refuse or translate, never fault on.

#include <cstring>
#include <vector>

#include "compiler/spirv/module/spirv_to_nir.h"
#include "util/memory/tree_alloc.h"

using namespace brelind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto stage = gl_shader_stage(data[0] % VORL_SHADER_STAGES);
  std::vector<uint32_t> words((size - 1) / sizeof(uint32_t));
  if (!words.empty()) std::memcpy(words.data(), data + 1, words.size() * sizeof(uint32_t));

  spirv_specialization entries[] = {{.id = 0, .value = 1}, {.id = 1, .value = 2}};
  gl_spirv_validate(words, entries, stage, "main");
  const spirv_translation_options options{.environment = spirv_environment::opengl};
  tree_free(spirv_module_to_nir(words, entries, stage, "main", options, nullptr));
  return 0;
}
