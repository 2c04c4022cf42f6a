// Checks that an emulated shader becomes a valid Vulkan 1.3 module, as the compile back end would make it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "compiler/nir/lower/leave_ssa.h"
#include "drivers/zarn/compiler/nir_to_spirv.h"
#include "drivers/zarn/draw/push_constants.h"
#include "support/spirv/module_builder.h"

namespace brelind {

// Without spirv-val there is nothing to check against.
inline void expect_valid_spirv(nir_shader* shader) {
  if (std::system("command -v spirv-val >/dev/null 2>&1") != 0) return;
  zarn_add_gfx_push_constant_block(shader);
  nir_leave_ssa(shader);
  zarn_spirv_target target;
  target.spirv_version = zarn_spirv_version(1, 6);
  target.demote_to_helper = true;
  const std::unique_ptr<spirv_shader> module = nir_to_spirv(*shader, {}, target);
  ASSERT_TRUE(module);
  EXPECT_EQ(spirv_validation_errors(module->words, "vulkan1.3"), "");
}

}  // namespace brelind
