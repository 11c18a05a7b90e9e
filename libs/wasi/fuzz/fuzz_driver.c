/* Runs the path-lookup fuzz target without libFuzzer: a bounded number of
 * inputs from a fixed pseudo-random sequence, so every run checks the same
 * paths. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  long rounds = argc > 1 ? atol(argv[1]) : 20000;
  uint64_t x = 0x2545f4914f6cdd1dull;
  uint8_t input[24];
  for (long r = 0; r < rounds; r++) {
    size_t size = 1 + (size_t)(r % (sizeof input - 1));
    for (size_t i = 0; i < size; i++) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      input[i] = (uint8_t)(x >> 24);
    }
    LLVMFuzzerTestOneInput(input, size);
  }
  printf("%ld paths\n", rounds);
  return 0;
}
