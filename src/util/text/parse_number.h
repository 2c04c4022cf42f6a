// strtod and strtof with a full stop as the decimal separator, whatever locale the application has set.
#pragma once

namespace brelind {

double strtod_c_locale(const char* text, char** end = nullptr);
float strtof_c_locale(const char* text, char** end = nullptr);

}  // namespace brelind
