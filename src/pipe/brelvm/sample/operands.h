// The operands of a request as one ordered list, from which a function's signature, the arguments of a call to it and
// its own view of the request all follow.
#pragma once

#include <vector>

#include "pipe/brelvm/core/function.h"
#include "pipe/brelvm/sample/request.h"

namespace brelind {

// Refers to the fields of the request, which must outlive it.
class brelvm_operands {
 public:
  explicit brelvm_operands(brelvm_sample_params& params);
  explicit brelvm_operands(brelvm_image_params& params);

  // Makes each field a vector of its role's type; one that did not exist becomes zero.
  void normalize(jit_module_state& state) const;
  // `leading`, then the type of each operand.
  std::vector<brelvm_vec_type> types_after(std::vector<brelvm_vec_type> leading) const;
  // `leading`, then each operand in `length` lanes from lane `first` on. Lanes past the operand's are zero.
  std::vector<jit_value> values_after(std::vector<jit_value> leading, unsigned length, unsigned first = 0) const;
  // Sets the fields to the function's parameters from `first` on.
  void bind(const jit_function& function, unsigned first) const;

 private:
  struct operand {
    jit_value* field;
    brelvm_vec_type type;
  };
  void add(std::span<jit_value> fields, brelvm_vec_type element);
  void add(jit_value& field, brelvm_vec_type element) { add({&field, 1}, element); }

  unsigned length_;
  std::vector<operand> operands_;
};

// `length` lanes of `vector` from lane `first` on; lanes past its own are zero.
jit_value brelvm_lanes_from(const jit_value& vector, unsigned length, unsigned first);

// Four components and the residency, as the results of a function.
std::vector<brelvm_vec_type> brelvm_texel_types(unsigned length);
std::vector<jit_value> brelvm_texel_values(const brelvm_texels& texels);
brelvm_texels brelvm_texels_from(std::span<const jit_value> values);

}  // namespace brelind
