// A linear scan over the pending instructions. Control flow is structured, so a temporary is live from its first
// mention to its last, except that a loop's back edge may carry it round the whole loop.

#include "compiler/tgsi/from_nir/context.h"

namespace brelind {
namespace {

// Instruction numbers, inclusive.
struct interval {
  unsigned start = UINT32_MAX;
  unsigned end = 0;

  void include(interval other) { *this = {std::min(start, other.start), std::max(end, other.end)}; }
};

// Sources come first. `visit` gets the number of each virtual temporary, and returns the one that replaces it.
void rewrite_temporaries(const n2t_context& c, tgsi_inst_record& instruction, auto visit) {
  const auto rewrite = [&](auto& reg) {
    if (reg.file == TGSI_FILE_TEMP && reg.index >= int(c.first_non_array_temp)) reg.index = visit(unsigned(reg.index));
  };
  for (tgsi_src_operand& source : instruction.sources()) rewrite(source.reg);
  for (tgsi_texture_offset& offset : instruction.offsets()) rewrite(offset);
  for (tgsi_dst_operand& destination : instruction.destinations()) rewrite(destination.reg);
}

// Inner loops come before those around them.
std::vector<interval> find_loops(std::span<const tgsi_inst_record> instructions) {
  std::vector<interval> loops;
  std::vector<unsigned> open;
  for (unsigned ip = 0; ip < instructions.size(); ip++) {
    if (instructions[ip].head.opcode == TGSI_OPCODE_BGNLOOP) open.push_back(ip);
    if (instructions[ip].head.opcode != TGSI_OPCODE_ENDLOOP) continue;
    loops.push_back({open.back(), ip});
    open.pop_back();
  }
  return loops;
}

std::vector<interval> live_intervals(n2t_context& c) {
  std::vector<interval> intervals(c.temp_count);
  for (unsigned ip = 0; ip < c.pending.size(); ip++)
    rewrite_temporaries(c, c.pending[ip], [&](unsigned temp) {
      intervals[temp].include({ip, ip});
      return temp;
    });

  // A value is written before it is read in every iteration, so it crosses a back edge only if it comes from outside
  // the loop. A register may cross any.
  for (const interval loop : find_loops(c.pending)) {
    for (unsigned temp = c.first_non_array_temp; temp < c.temp_count; temp++) {
      interval& live = intervals[temp];
      const bool overlaps = live.start <= loop.end && loop.start <= live.end;
      if (overlaps && (c.is_register_temp[temp] || live.start < loop.start)) live.include(loop);
    }
  }
  return intervals;
}

}  // namespace

void n2t_allocate_registers(n2t_context& c) {
  const std::vector<interval> intervals = live_intervals(c);
  std::vector<std::vector<unsigned>> starting(c.pending.size()), ending(c.pending.size());
  for (unsigned temp = c.first_non_array_temp; temp < c.temp_count; temp++) {
    if (intervals[temp].start > intervals[temp].end) continue;
    starting[intervals[temp].start].push_back(temp);
    ending[intervals[temp].end].push_back(temp);
  }

  std::vector<ureg_dst> assigned(c.temp_count);
  for (unsigned ip = 0; ip < c.pending.size(); ip++) {
    const auto release = [&](bool started_here) {
      for (unsigned temp : ending[ip])
        if ((intervals[temp].start == ip) == started_here) ureg_release_temporary(c.builder, assigned[temp]);
    };
    // An instruction reads all its sources before it writes, so its result may take the register of one that dies.
    release(false);
    for (unsigned temp : starting[ip]) assigned[temp] = ureg_declare_temporary(c.builder);
    release(true);
    rewrite_temporaries(c, c.pending[ip], [&](unsigned temp) { return assigned[temp].index(); });
  }
}

}  // namespace brelind
