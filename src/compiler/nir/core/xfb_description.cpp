/*
 * Prints a transform feedback description as text: the two written masks, a line for each buffer
 * whose bit is set, then a line for each captured output in vector order.
 */
#include "compiler/nir/core/xfb_description.h"

#include "util/numeric/bits.h"

namespace brelind {

void nir_xfb_description_dump(const nir_xfb_description* xfb, FILE* file) {
  fprintf(file, "buffers_written: 0x%x\nstreams_written: 0x%x\n", xfb->buffers_written, xfb->streams_written);
  // Bits from MAX_XFB_BUFFERS up are masked off, because i indexes two arrays of that length.
  for (unsigned i : set_bits(xfb->buffers_written & bit_mask(MAX_XFB_BUFFERS)))
    fprintf(file, "buffer%u: stride=%u varying_count=%u stream=%u\n", i, xfb->buffers[i].stride,
            xfb->buffers[i].varying_count, xfb->buffer_to_stream[i]);

  fprintf(file, "output_count: %zu\n", xfb->outputs.size());
  for (size_t i = 0; i < xfb->outputs.size(); i++) {
    const nir_xfb_output& out = xfb->outputs[i];
    fprintf(file,
            "output%zu: buffer=%u, offset=%u, location=%u, high_16bits=%u, component_offset=%u, component_mask=0x%x\n",
            i, out.buffer, out.offset, out.location, out.high_16bits, out.component_offset, out.component_mask);
  }
}

}  // namespace brelind
