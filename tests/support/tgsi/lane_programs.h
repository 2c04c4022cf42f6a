// TGSI program bodies that more than one test runs lane by lane. IN[0].x is the lane's number and IMM[0] is
// {0, 1, 2, 3}; the declarations around a body are the test's own.
#pragma once

namespace brelind {

// Divergent flow: a loop that each lane leaves after its own number of rounds, with a skipped round.
inline constexpr char divergent_loop_body[] = R"(MOV TEMP[0], IMM[0].xxxx
   BGNLOOP
     USGE TEMP[1], TEMP[0], IN[0] UIF TEMP[1].xxxx BRK ENDIF
     UADD TEMP[0], TEMP[0], IMM[0].yyyy
     USEQ TEMP[1], TEMP[0], IMM[0].zzzz UIF TEMP[1].xxxx CONT ENDIF
     UADD OUT[0], OUT[0], TEMP[0]
   ENDLOOP
   AND TEMP[2], IN[0], IMM[0].yyyy UIF TEMP[2].xxxx MOV OUT[1], IN[1] ELSE MOV OUT[1], IN[2] ENDIF)";

}  // namespace brelind
