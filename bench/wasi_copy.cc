// Copying a 256 MiB file in 64 KiB chunks, in one run: one C program
// (test/fixtures/wasi/copy.c) built natively and run as a process, and built
// for wasm32-wasi and run as a WASI guest by fesk, with the file's folder as
// its preopen. The file is made in a fresh temporary directory at the start
// (written out, so it is not sparse) and both copies read it from the page
// cache after a first untimed round of each: the figures are the cost of the
// calls and of the guest's copying through its memory, not of the disk.
// fesk's time is the whole process (start-up and compiling the guest
// included) and, beside it, what its script measured around start() alone;
// the ratios set each against the native process. Medians of the rounds.
//
// Usage: bench_wasi_copy [rounds]
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using fesk_bench::Median;
using fesk_bench::RunProcess;

constexpr size_t kFileSize = size_t{256} << 20;

off_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 5;
  fesk_bench::TempDir dir("wasi-copy");
  std::vector<char> data(kFileSize);
  for (size_t i = 0; i < kFileSize; ++i) data[i] = static_cast<char>(i * 131 + (i >> 16));
  const std::string in = dir.Write("in", data.data(), data.size());
  data = std::vector<char>();
  const std::string out = dir.path() + "/out";
  const std::string script = dir.Write("copy.js", R"(
    const { WASI } = require('wasi');
    const fs = require('fs');
    const [guest, folder] = process.argv.slice(2);
    const wasi = new WASI({ args: ['copy', '/d/in', '/d/out'], preopens: { '/d': folder } });
    const compiled = new WebAssembly.Module(fs.readFileSync(guest));
    const instance = new WebAssembly.Instance(compiled, wasi.getImportObject());
    const start = process.hrtime.bigint();
    const code = wasi.start(instance);
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    if (code !== 0) throw new Error(`the guest exited with ${code}`);
    console.log(`copy ${ms}`);
  )");

  auto native = [&] {
    double ms;
    RunProcess({FESK_WASI_COPY_NATIVE, in, out}, &ms);
    return ms;
  };
  std::vector<double> script_ms;
  auto guest = [&] {
    double ms;
    std::string output =
        RunProcess({FESK_EXECUTABLE, "--wasi", script, FESK_WASI_COPY_GUEST, dir.path()}, &ms);
    script_ms.push_back(fesk_bench::FeskFigure(output, "copy", -1));
    return ms;
  };
  native();
  guest();
  script_ms.clear();
  if (SizeOf(out) != static_cast<off_t>(kFileSize)) {
    fprintf(stderr, "the copy is %lld bytes, not %zu\n", static_cast<long long>(SizeOf(out)),
            kFileSize);
    return 1;
  }
  const fesk_bench::Medians medians = fesk_bench::Alternate(rounds, native, guest);
  const double in_script = Median(script_ms);
  unlink(out.c_str());

  printf("copying 256 MiB in 64 KiB chunks, medians of %d rounds\n", rounds);
  printf("  native process           %8.1f ms\n", medians.reference);
  printf("  fesk, WASI guest         %8.1f ms   (start() alone: %.1f ms)\n", medians.fesk,
         in_script);
  printf("  ratio, whole process     %8.2f\n", medians.fesk / medians.reference);
  printf("  ratio, start() alone     %8.2f\n", in_script / medians.reference);
  return 0;
}
