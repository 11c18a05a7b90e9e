/* Runs the fuzz target without libFuzzer, for compilers that lack it: a
 * bounded number of inputs made by mutating a few seed messages with a fixed
 * pseudo-random sequence, so every run checks the same inputs. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static const char* const kSeeds[] = {
    "\x10GET /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabcGET / HTTP/1.1\r\n\r\n",
    "\x20POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;e=1\r\nhello\r\n0\r\nT: v\r\n\r\n",
    "\x31HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
    "\x41HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nbody to the end",
    "\x52GET /ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: ws\r\n\r\nraw",
    "\x63HTTP/1.1 101 Switching\r\nUpgrade: ws\r\n\r\nraw",
};

int main(int argc, char** argv) {
  long rounds = argc > 1 ? atol(argv[1]) : 200000;
  uint64_t x = 0x9e3779b97f4a7c15ull;
  uint8_t buf[512];
  for (long r = 0; r < rounds; r++) {
    const char* seed = kSeeds[r % (sizeof kSeeds / sizeof kSeeds[0])];
    size_t n = strlen(seed);
    memcpy(buf, seed, n);
    int edits = 1 + (int)(r % 4);
    for (int e = 0; e < edits; e++) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      size_t at = (size_t)(x % n);
      switch ((x >> 32) % 3) {
        case 0: buf[at] = (uint8_t)(x >> 40); break;                     /* change a byte */
        case 1: if (n < sizeof buf) { memmove(buf + at + 1, buf + at, n - at); buf[at] = (uint8_t)(x >> 48); n++; } break;
        default: if (n > 2) { memmove(buf + at, buf + at + 1, n - at - 1); n--; } break;
      }
    }
    LLVMFuzzerTestOneInput(buf, n);
  }
  printf("%ld inputs\n", rounds);
  return 0;
}
