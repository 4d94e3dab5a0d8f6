// Reference figures of the codec rows: speeds at 32 bpp on the reference machine, compression
// ratios alone and with each entropy back-end, and two quality figures of the lossy codecs.
// Codec selection weighs codecs with them; the benchmarks print ratios against the speeds.
#include "quarlin_internal.h"

namespace quarlin {

namespace {

// Each row gives the encode speed and then the decode speed, which quarlin_reference_speed reads
// back in that order, followed by the ratio and quality groups. Rows are indexed by codec row, 0
// to QUARLIN_ROWS-1.
const reference_row references[QUARLIN_ROWS] = {
    {186810248, 93167085, {0.75f, 2.21f, 1, 1.43f}, {0, 0}},
    {28110372, 65718846, {8, 15.93f, 1, 12.03f}, {33.34f, 31.41f}},
    {22256992, 127559471, {18, 22.73f, 1, 22.95f}, {31.74f, 30.89f}},
    {112638188, 91294793, {1.81f, 2.53f, 1, 2.07f}, {0, 0}},
    {34764592, 112732916, {13.16f, 17.98f, 1, 18.17f}, {33.79f, 31.34f}},
    {7680040, 8777036, {4.01f, 4.37f, 1, 4.55f}, {0, 0}},
    {183248054, 85263069, {1, 2.44f, 1, 1.6f}, {0, 0}},
    {1, 1, {1, 1, 1, 1}, {27.75f, 25.66f}},
    {9579258, 10862906, {6.97f, 6.99f, 1, 7.04f}, {0, 0}},
    {1, 1, {1, 1, 1, 1}, {0, 0}},
    {1, 1, {1, 1, 1, 1}, {0, 0}},
    {1, 1, {1, 1, 1, 1}, {0, 0}},
    {1, 1, {1, 1, 1, 1}, {0, 0}},
    {1, 1, {1, 1, 1, 1}, {0, 0}},
    {46338252, 38011815, {41.6f, 45.59f, 1, 42.35f}, {36.38f, 32.82f}},
    {47311810, 39293036, {53.22f, 59.89f, 1, 54.8f}, {35.02f, 31.61f}},
    {47947613, 40210200, {61.36f, 70.18f, 1, 63.8f}, {33.9f, 31.12f}},
    {70305162, 54755198, {70.19f, 78.57f, 1, 72.81f}, {32.87f, 25.98f}},
    {104656205, 92017149, {3.24f, 3.52f, 1, 3.73f}, {0, 0}},
    {1, 1, {1, 1, 1, 1}, {0, 0}},
    {216268369, 26505841, {40.12f, 44.44f, 1, 40.93f}, {36.56f, 32.92f}},
    {228964113, 27456801, {52.29f, 59.27f, 1, 54.08f}, {35.03f, 31.55f}},
    {230827249, 27818320, {61.18f, 69.53f, 1, 62.89f}, {33.89f, 31.04f}},
    {208250790, 9902581, {7.25f, 7.36f, 1, 7.36f}, {0, 0}},
    {1, 1, {1, 1, 1, 1}, {0, 0}},
};

}  // namespace

// Indexed by the slot that entropy_slot returns, with each pair holding encode and then decode
// speed. It sits outside the anonymous namespace, so other files read it directly.
const double entropy_reference_speed[4][2] = {
    {186810248, 93167085}, {40294244, 50203222}, {1, 1}, {22419118, 9784722}};

// No bounds check: row must lie in 0..QUARLIN_ROWS-1, which the exported wrapper below tests
// before calling.
const reference_row& reference(int row) { return references[row]; }

}  // namespace quarlin

extern "C" int quarlin_reference_speed(int row, double* encode, double* decode) noexcept {
  // A row out of range returns 0 and leaves both outputs untouched; either pointer may be null to
  // fetch just one speed.
  if (row < 0 || row >= QUARLIN_ROWS) return 0;
  if (encode) *encode = quarlin::reference(row).encode;
  if (decode) *decode = quarlin::reference(row).decode;
  return 1;
}

extern "C" int quarlin_entropy_reference_speed(uint32_t entropy, double* encode,
                                               double* decode) noexcept {
  // Bits outside QUARLIN_ENTROPY_MASK are dropped before the lookup, so other flags in the word do
  // not change the slot. A negative slot returns 0.
  const int slot = quarlin::entropy_slot(entropy & QUARLIN_ENTROPY_MASK);
  if (slot < 0) return 0;
  if (encode) *encode = quarlin::entropy_reference_speed[slot][0];
  if (decode) *decode = quarlin::entropy_reference_speed[slot][1];
  return 1;
}
