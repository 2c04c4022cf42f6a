#include "util/containers/hash_slots.h"

#include "util/memory/out_of_memory.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// Row i holds 2^(i + 1) entries.
constexpr hash_table_size hash_table_sizes[] = {
    {bit(1), 5},           {bit(2), 7},          {bit(3), 13},         {bit(4), 19},         {bit(5), 43},
    {bit(6), 73},          {bit(7), 151},        {bit(8), 283},        {bit(9), 571},        {bit(10), 1153},
    {bit(11), 2269},       {bit(12), 4519},      {bit(13), 9013},      {bit(14), 18043},     {bit(15), 36109},
    {bit(16), 72091},      {bit(17), 144409},    {bit(18), 288361},    {bit(19), 576883},    {bit(20), 1153459},
    {bit(21), 2307163},    {bit(22), 4613893},   {bit(23), 9227641},   {bit(24), 18455029},  {bit(25), 36911011},
    {bit(26), 73819861},   {bit(27), 147639589}, {bit(28), 295279081}, {bit(29), 590559793}, {bit(30), 1181116273},
    {bit(31), 2362232233},
};

}  // namespace

const hash_table_size& hash_table_size_for(size_t entries, const hash_table_size* below) {
  size_t row = std::max(log2_ceil(entries), 1u) - 1;
  if (below) row = std::max(row, size_t(below - hash_table_sizes) + 1);
  if (row >= std::size(hash_table_sizes)) throw_out_of_memory();
  return hash_table_sizes[row];
}

}  // namespace brelind
