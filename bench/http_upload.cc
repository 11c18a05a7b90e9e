// A chunked HTTP upload, in one run: an http.request writes 256 MiB as a
// chunked body to an http server in the same process, first in 64 KiB
// writes (the reference), then in 1 MiB writes: once from one buffer, then
// with a fresh buffer for each write, as a program that reads what it sends
// would have (whose cost is mostly the new memory's first touch). The server
// counts what arrives; the time runs from the first write to the answer.
// A large write must cost no more per byte than a small one: the parser
// reads the socket in blocks of its own size whatever the writer's chunks.
// Medians of three rounds taken by turns; the ratio is the 64 KiB time over
// the 1 MiB time (1.0 means as fast).
//
// Usage: bench_http_upload [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"

namespace {

constexpr char kScript[] = R"JS('use strict';
const http = require('http');
const size = Number(process.argv[2]);
const fresh = process.argv[3] === 'fresh';
const block = Buffer.alloc(size, 'x');
const TOTAL = 256 * 2 ** 20;
const server = http.createServer((req, res) => {
  let received = 0;
  req.on('data', (data) => { received += data.length; });
  req.on('end', () => res.end(String(received)));
});
server.listen(0, '127.0.0.1', () => {
  const started = process.hrtime.bigint();
  const req = http.request({ port: server.address().port, host: '127.0.0.1', method: 'POST' },
                           (res) => {
    let answer = '';
    res.setEncoding('latin1').on('data', (text) => { answer += text; });
    res.on('end', () => {
      if (Number(answer) !== TOTAL) throw new Error(`only ${answer} bytes arrived`);
      console.log(`${Number(process.hrtime.bigint() - started) / 1e6}`);
      process.exit(0);
    });
  });
  let sent = 0;
  const pump = () => {
    while (sent < TOTAL) {
      sent += size;
      if (!req.write(fresh ? Buffer.alloc(size, sent & 0xff) : block)) return;
    }
    req.end();
  };
  req.on('drain', pump);
  pump();
});
)JS";

double Upload(const std::string& script, const char* size, const char* buffers) {
  return atof(fesk_bench::RunProcess({FESK_EXECUTABLE, script, size, buffers}).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  fesk_bench::TempDir dir("http-upload");
  const std::string script = dir.Write("upload.js", kScript);
  struct Case {
    const char* name;
    const char* buffers;
  } cases[] = {{"256 MiB, one buffer", "one"}, {"256 MiB, a fresh buffer a write", "fresh"}};
  printf("%-34s %12s %12s %8s\n", "", "64 KiB ms", "1 MiB ms", "ratio");
  for (const Case& c : cases) {
    const fesk_bench::Medians ms = fesk_bench::Alternate(
        rounds, [&] { return Upload(script, "65536", c.buffers); },
        [&] { return Upload(script, "1048576", c.buffers); });
    printf("%-34s %12.1f %12.1f %7.2fx   (%.0f vs %.0f MiB/s)\n", c.name, ms.reference, ms.fesk,
           ms.reference / ms.fesk, 256 / (ms.reference / 1000), 256 / (ms.fesk / 1000));
  }
  return 0;
}
