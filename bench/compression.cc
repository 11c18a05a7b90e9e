// Whole-buffer compression of 64 MiB, fesk's synchronous calls against a
// plain C loop over the same libraries:
//  - plain C: zlib's deflate and inflate (level 6, 15-bit window, memory
//    level 8) and Brotli's encoder (quality 5, a level a server would use
//    on the fly; the default 11 runs at about 1 MB/s) and decoder, into
//    16 KiB output chunks copied out as they fill, the way fesk's loop
//    collects its chunks;
//  - fesk: deflateSync, inflateSync, brotliCompressSync and
//    brotliDecompressSync with the same settings in a fesk process, timed by
//    its script around the calls alone (start-up and reading the file
//    excluded).
// The data is made once into a temporary file that both read: words from a
// small vocabulary with pseudo-random numbers between them, so that it
// compresses about 3:1, like text or JSON. Best of three rounds each, as
// MB/s of uncompressed bytes. Build with CMAKE_BUILD_TYPE=Release for figures.
//
// Usage: bench_compression [runs]
#include <unistd.h>
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using fesk_bench::Clock;
using Bytes = std::vector<unsigned char>;

constexpr size_t kSize = size_t{64} << 20;
constexpr size_t kChunk = 16 << 10;
constexpr int kBrotliQuality = 5;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs `step` until it reports the end, collecting 16 KiB chunks.
Bytes CollectChunks(z_stream* stream, int (*step)(z_streamp, int)) {
  Bytes out;
  std::vector<unsigned char> chunk(kChunk);
  int status;
  do {
    stream->next_out = chunk.data();
    stream->avail_out = kChunk;
    status = step(stream, Z_FINISH);
    out.insert(out.end(), chunk.data(), chunk.data() + (kChunk - stream->avail_out));
  } while (stream->avail_out == 0 && status != Z_STREAM_END);
  if (status != Z_STREAM_END) {
    fprintf(stderr, "zlib failed: %d\n", status);
    exit(1);
  }
  return out;
}

Bytes PlainDeflate(const Bytes& in) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  stream.next_in = const_cast<unsigned char*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  Bytes out = CollectChunks(&stream, deflate);
  deflateEnd(&stream);
  return out;
}

Bytes PlainInflate(const Bytes& in) {
  z_stream stream{};
  inflateInit2(&stream, 15);
  stream.next_in = const_cast<unsigned char*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  Bytes out = CollectChunks(&stream, inflate);
  inflateEnd(&stream);
  return out;
}

Bytes PlainBrotliCompress(const Bytes& in) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, kBrotliQuality);
  Bytes out;
  std::vector<unsigned char> chunk(kChunk);
  const uint8_t* next_in = in.data();
  size_t avail_in = in.size();
  do {
    uint8_t* next_out = chunk.data();
    size_t avail_out = kChunk;
    if (!BrotliEncoderCompressStream(state, BROTLI_OPERATION_FINISH, &avail_in, &next_in,
                                     &avail_out, &next_out, nullptr)) {
      fprintf(stderr, "brotli failed\n");
      exit(1);
    }
    out.insert(out.end(), chunk.data(), next_out);
  } while (!BrotliEncoderIsFinished(state));
  BrotliEncoderDestroyInstance(state);
  return out;
}

Bytes PlainBrotliDecompress(const Bytes& in) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  Bytes out;
  std::vector<unsigned char> chunk(kChunk);
  const uint8_t* next_in = in.data();
  size_t avail_in = in.size();
  BrotliDecoderResult result;
  do {
    uint8_t* next_out = chunk.data();
    size_t avail_out = kChunk;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out,
                                           nullptr);
    out.insert(out.end(), chunk.data(), next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    fprintf(stderr, "brotli decoding failed\n");
    exit(1);
  }
  return out;
}

double Best(int runs, const std::function<void()>& fn) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    best = std::min(best, Seconds(Clock::now() - start));
  }
  return best;
}

// The fesk side: prints "<name> <seconds>" per operation, best of `runs`.
constexpr char kScript[] = R"JS('use strict';
const fs = require('fs');
const zlib = require('zlib');
const [file, runs] = [process.argv[2], Number(process.argv[3])];
const data = fs.readFileSync(file);
const best = (name, fn) => {
  let best = Infinity, result;
  for (let i = 0; i < runs; i++) {
    const start = Date.now();
    result = fn();
    best = Math.min(best, (Date.now() - start) / 1000);
  }
  console.log(`${name} ${best}`);
  return result;
};
const packed = best('deflate', () => zlib.deflateSync(data));
const back = best('inflate', () => zlib.inflateSync(packed));
if (!back.equals(data)) throw new Error('round trip failed');
const options = { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 5 } };
const brotli = best('brotli compress', () => zlib.brotliCompressSync(data, options));
const brotliBack = best('brotli decompress', () => zlib.brotliDecompressSync(brotli));
if (!brotliBack.equals(data)) throw new Error('brotli round trip failed');
)JS";

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 3;
  fesk_bench::TempDir dir("compression");
  const std::string text = fesk_bench::TextLikeData(kSize);
  const Bytes data(text.begin(), text.end());
  const std::string data_file = dir.Write("data", data.data(), data.size());
  const std::string script = dir.Write("compress.js", kScript);

  // Plain and fesk rounds alternate, so that a change in the machine's load
  // reaches both sides alike.
  Bytes packed, back, brotli;
  double deflate_s = 1e30, inflate_s = 1e30, brotli_s = 1e30, unbrotli_s = 1e30;
  std::vector<std::string> outputs;
  for (int round = 0; round < runs; ++round) {
    deflate_s = std::min(deflate_s, Best(1, [&] { packed = PlainDeflate(data); }));
    inflate_s = std::min(inflate_s, Best(1, [&] { back = PlainInflate(packed); }));
    if (back != data) {
      fprintf(stderr, "plain round trip failed\n");
      return 1;
    }
    brotli_s = std::min(brotli_s, Best(1, [&] { brotli = PlainBrotliCompress(data); }));
    unbrotli_s = std::min(unbrotli_s, Best(1, [&] { back = PlainBrotliDecompress(brotli); }));
    if (back != data) {
      fprintf(stderr, "plain Brotli round trip failed\n");
      return 1;
    }
    outputs.push_back(fesk_bench::RunProcess({FESK_EXECUTABLE, script, data_file, "1"}));
  }

  const double mb = static_cast<double>(kSize) / 1e6;
  printf("%zu MiB, compressed to %.1f MiB by zlib level 6 and %.1f MiB by Brotli quality %d;\n"
         "MB/s of uncompressed bytes, best of %d\n",
         kSize >> 20, packed.size() / 1048576.0, brotli.size() / 1048576.0, kBrotliQuality, runs);
  printf("%-18s %10s %10s %8s\n", "operation", "plain C", "fesk", "ratio");
  const struct {
    const char* name;
    double plain;
  } rows[] = {{"deflate", deflate_s},
              {"inflate", inflate_s},
              {"brotli compress", brotli_s},
              {"brotli decompress", unbrotli_s}};
  for (const auto& row : rows) {
    double fesk = 1e30;
    for (const std::string& output : outputs) {
      fesk = std::min(fesk, fesk_bench::FeskFigure(output, row.name, -1));
    }
    printf("%-18s %10.1f %10.1f %8.2f\n", row.name, mb / row.plain, mb / fesk,
           row.plain / fesk);
  }
  return 0;
}
