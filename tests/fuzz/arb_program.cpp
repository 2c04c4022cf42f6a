// Assembly programs: the first byte picks the vertex or the fragment target, the rest is the program text. Each
// ends in a program or in GL_INVALID_OPERATION with a position, never a fault.

#include "fuzz_context.h"

using namespace brelind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test_context& context = fuzz_context();
  fuzz_input input({data, size});
  static constexpr GLenum targets[] = {GL_VERTEX_PROGRAM_ARB, GL_FRAGMENT_PROGRAM_ARB};
  const GLenum target = input.pick(targets);
  const std::span<const uint8_t> text = input.rest();

  GLuint program = 0;
  gl().GenProgramsARB(1, &program);
  gl().BindProgramARB(target, program);
  gl().ProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(text.size()), text.data());
  if (context.take_error() == GL_NO_ERROR) {
    gl().Enable(target);
    gl().Begin(GL_TRIANGLES);
    for (float corner : {-1.0f, 0.0f, 1.0f}) gl().Vertex2f(corner, corner * corner);
    gl().End();
    gl().Finish();
    gl().Disable(target);
  }
  gl().DeleteProgramsARB(1, &program);
  context.take_error();
  return 0;
}
