// The commands that the GL thread records, one id each. Ids never leave the process, so their order is free; the
// list also names each command's replay function, `unmarshal_` and the command's name.
#pragma once

#include <cstdint>

#include "gl/glthread/generated_command_ids.inc"

namespace brelind {

// The commands whose marshal functions are written by hand, then those that tools/gl/generate_marshal.py makes.
#define BRELIND_GLTHREAD_COMMANDS(X) BRELIND_GLTHREAD_HAND_COMMANDS(X) BRELIND_GLTHREAD_GENERATED_COMMANDS(X)

#define BRELIND_GLTHREAD_HAND_COMMANDS(X)              \
  X(InternalSetError)                                  \
  X(BindBuffer)                                        \
  X(BufferData)                                        \
  X(BufferSubData)                                     \
  X(InternalBufferSubDataCopyVORL)                     \
  X(DrawArraysInstanced)                               \
  X(DrawArraysInstancedBaseInstanceDrawID)             \
  X(DrawArraysUserBuf)                                 \
  X(MultiDrawArraysUserBuf)                            \
  X(DrawElements)                                      \
  X(DrawElementsPacked)                                \
  X(DrawElementsInstancedBaseVertex)                   \
  X(DrawElementsInstancedBaseInstance)                 \
  X(DrawElementsInstancedBaseVertexBaseInstanceDrawID) \
  X(DrawElementsUserBuf)                               \
  X(DrawElementsUserBufPacked)                         \
  X(MultiDrawElementsUserBuf)                          \
  X(DrawArraysIndirect)                                \
  X(DrawElementsIndirect)                              \
  X(MultiDrawArraysIndirect)                           \
  X(MultiDrawElementsIndirect)                         \
  X(MultiDrawArraysIndirectCount)                      \
  X(MultiDrawElementsIndirectCount)                    \
  X(PushMatrix)                                        \
  X(PopMatrix)                                         \
  X(MultMatrixf)                                       \
  X(Bitmap)                                            \
  X(DrawPixels)                                        \
  X(CallList)                                          \
  X(Enable)                                            \
  X(Disable)                                           \
  X(MatrixMode)                                        \
  X(ActiveTexture)                                     \
  X(ClientActiveTexture)                               \
  X(PushAttrib)                                        \
  X(PopAttrib)                                         \
  X(Enablei)                                           \
  X(Disablei)

enum class glthread_command_id : uint16_t {
#define BRELIND_GLTHREAD_COMMAND_ID(name) name,
  BRELIND_GLTHREAD_COMMANDS(BRELIND_GLTHREAD_COMMAND_ID)
#undef BRELIND_GLTHREAD_COMMAND_ID
      end_marker,  // follows the last record of a submitted batch; it has no replay function
};

inline constexpr unsigned glthread_command_count = unsigned(glthread_command_id::end_marker);

}  // namespace brelind
