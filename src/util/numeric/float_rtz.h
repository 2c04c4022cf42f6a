// IEEE 754 arithmetic rounded toward zero, whatever the thread's own mode, for folding constants under a shader's
// float controls. Overflow gives the largest finite value. The first NaN operand is returned unchanged.
#pragma once

namespace brelind {

double double_add_rtz(double a, double b);
double double_sub_rtz(double a, double b);
double double_mul_rtz(double a, double b);

// a * b + c, truncated once.
double double_fma_rtz(double a, double b, double c);
float float_fma_rtz(float a, float b, float c);

float double_to_float_rtz(double value);

}  // namespace brelind
