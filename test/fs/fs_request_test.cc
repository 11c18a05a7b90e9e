// The shape every file-system method shares: stat records, the three call
// forms and what each delivers, requests that libuv refuses at once, and the
// lifetime of requests (collected when never dispatched, finished at
// tear-down when in flight).
#include "fs/fs_request.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fs_test.h"

namespace fesk {
namespace fs {
namespace {

using FsRequestTest = FsTest;

// One uv_stat_t is written at offset kStatRecordFieldCount into a double array and a 64-bit
// integer array, both sized for two records, so the checks cover the values, the field order and
// the offset together.
TEST_F(FsRequestTest, StatRecordsKeepLargeNumbersAndTimesBefore1970) {
  uv_stat_t stat = {};
  stat.st_mode = 0100644;
  // Doubles from 2^63 up to 2^64 are 2048 apart, so adding 4096 still gives an exactly
  // representable size and the double array can be compared with plain equality.
  stat.st_size = (uint64_t{1} << 63) + 4096;
  stat.st_uid = 70000;
  stat.st_atim = {-86400, 5};          // a day before 1970
  // Seconds round down and nanoseconds count forward from them, so this pair is one nanosecond
  // before 1970, not almost two seconds before it.
  stat.st_mtim = {-1, 999999999};
  stat.st_ctim = {1700000000, 1};
  stat.st_birthtim = {int64_t{1} << 40, 0};  // beyond 32 bits
  SharedFloat64Array numbers(isolate(), 2 * kStatRecordFieldCount);
  SharedBigInt64Array bigints(isolate(), 2 * kStatRecordFieldCount);
  WriteStatRecord(&numbers, kStatRecordFieldCount, &stat);
  WriteStatRecord(&bigints, kStatRecordFieldCount, &stat);
  const size_t o = kStatRecordFieldCount;

  EXPECT_EQ(numbers[o + 1], 0100644);
  EXPECT_EQ(numbers[o + 3], 70000);
  EXPECT_EQ(numbers[o + 8], std::ldexp(1.0, 63) + 4096);
  // The signed 64-bit element cannot hold 2^63 + 4096, so the expected value is the same bits read
  // as signed, which is -2^63 + 4096. The double array keeps the positive value.
  EXPECT_EQ(bigints[o + 8], static_cast<int64_t>((uint64_t{1} << 63) + 4096));
  // Each time takes two fields, seconds then nanoseconds, in the order access, modification,
  // change, birth. With i from 0 to 7 they fill fields 10 to 17, so i = 3 checks 999999999 at
  // field 13.
  const double times[] = {-86400, 5, -1, 999999999, 1700000000, 1, std::ldexp(1.0, 40), 0};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(numbers[o + 10 + i], times[i]) << i;
    EXPECT_EQ(bigints[o + 10 + i], static_cast<int64_t>(times[i])) << i;
  }
  EXPECT_EQ(numbers[0], 0) << "the first record is untouched";
}

// GetPositionArg gives -1 for whatever IsSafeInteger refuses, so -1 as a position can mean a real
// -1 or a refused value. 2 ** 53 - 1 is the last accepted integer; BigInts and numeric strings are
// refused, not converted.
TEST_F(FsRequestTest, SafeIntegersAndPositions) {
  struct Case {
    const char* value;
    bool safe;
    int64_t position;
  } cases[] = {
      {"0", true, 0},          {"-1", true, -1},
      {"2 ** 53 - 1", true, 9007199254740991},
      {"2 ** 53", false, -1},  {"1.5", false, -1},
      {"NaN", false, -1},      {"Infinity", false, -1},
      {"10n", false, -1},      {"'5'", false, -1},
      {"undefined", false, -1},
  };
  for (const Case& c : cases) {
    engine::Local<engine::Value> value = RunChecked(c.value);
    EXPECT_EQ(IsSafeInteger(value), c.safe) << c.value;
    EXPECT_EQ(GetPositionArg(value), c.position) << c.value;
  }
}

// The completion can be given to the constructor (where the binding reads
// it without a property look-up) or put on `oncomplete`; a constructor
// argument that is no function leaves the property in charge, and the
// constructor's completion runs with the request as its receiver.
TEST_F(FsRequestTest, TheConstructorsCompletionOrElseTheProperty) {
  WriteFile("a", "abc");
  SetGlobal("file", Str(Path("a").c_str()));
  RunChecked(
      "const given = new fs.FsCallbackReq(false, function(...args) {"
      "  results.push(['given', this === given, ...args]); });"
      "given.oncomplete = () => results.push(['property of given']);"
      "fs.open(file, 0, 0, given);"
      "const notFunction = new fs.FsCallbackReq(false, 5);"
      "notFunction.oncomplete = (...args) => results.push(['property', ...args]);"
      "fs.access(file + '-missing', 0, notFunction);");
  RunLoop();
  // Two entries for two requests also show that the property set on `given` was never called,
  // since it would have pushed a third.
  EXPECT_EQ(Eval("results.length"), "2");
  // Entries are found by their tag because the two requests may finish in either order. For
  // `given` the entry is its tag, the receiver check, a null error that joins as empty text, and
  // the descriptor, hence "4,true,,number".
  EXPECT_EQ(Eval("((g) => [g.length, g[1], g[2], typeof g[3]].join())("
                 "results.find((r) => r[0] === 'given'))"),
            "4,true,,number");
  EXPECT_EQ(Eval("results.find((r) => r[0] === 'property')[1].code"), "ENOENT");
}

TEST_F(FsRequestTest, CallbacksGetNullAloneOrNullAndAValue) {
  WriteFile("a", "abc");
  SetGlobal("file", Str(Path("a").c_str()));
  RunChecked(
      "fs.access(file, 0, req());"
      "fs.open(file, 0, 0, req());"
      "fs.access(file + '-missing', 0, req());"
      "const dropped = new fs.FsCallbackReq(false); dropped.oncomplete = 5;"
      "fs.access(file, 0, dropped);");
  // The request whose `oncomplete` is 5 is dispatched and counted like the others. It must also
  // leave the count after the loop has run, although it adds nothing to `results`, which ends with
  // three entries.
  EXPECT_EQ(env()->resources().requests_in_flight(), 4);
  RunLoop();
  EXPECT_EQ(env()->resources().requests_in_flight(), 0);
  EXPECT_EQ(Eval("results.length"), "3");
  // The lengths are sorted because completion order is not fixed: the successful access delivers
  // [null], the failed one [error], and open delivers [null, descriptor].
  EXPECT_EQ(Eval("results.map((r) => r.length).sort().join()"), "1,1,2");
  EXPECT_EQ(Eval("results.find((r) => r.length === 2)[0]"), "null");
  EXPECT_EQ(Eval("typeof results.find((r) => r.length === 2)[1]"), "number");
  EXPECT_EQ(Eval("results.filter((r) => r[0] !== null).map((r) => [r[0].code, r[0].syscall,"
                 " r[0].path === file + '-missing', r[0].errno < 0].join())[0]"),
            "ENOENT,access,true,true");
}

TEST_F(FsRequestTest, CallbackStatsShareOneArray) {
  WriteFile("one", "1");
  WriteFile("two", "22");
  SetGlobal("one", Str(Path("one").c_str()));
  SetGlobal("two", Str(Path("two").c_str()));
  // `keep` stores both the array and a copy of its size field at completion time, so a later
  // overwrite of the shared array can be told apart from the value first delivered.
  RunChecked(
      "var arrays = [];"
      "const keep = (r) => { r.oncomplete = (error, array) => arrays.push([array, array[8]]);"
      "  return r; };"
      "fs.stat(one, false, keep(new fs.FsCallbackReq(false)));");
  // The loop must run before the second stat is issued; with both in flight, the order in which
  // they write the shared array would be open and the sizes below could swap.
  RunLoop();
  RunChecked("fs.stat(two, false, keep(new fs.FsCallbackReq(false)));");
  RunLoop();
  EXPECT_EQ(Eval("arrays[0][0] === arrays[1][0] && arrays[0][0] === fs.statRecordArray"), "true");
  // The copies are 1 and 2, the sizes of the two files, but reading through the first callback's
  // array now gives 2 because the second stat wrote over the same record.
  EXPECT_EQ(Eval("[arrays[0][1], arrays[1][1], arrays[0][0][8]].join()"), "1,2,2");
  RunChecked("fs.stat(one, true, keep(new fs.FsCallbackReq(true)));");
  RunLoop();
  EXPECT_EQ(Eval("arrays[2][0] === fs.statRecordArrayBigInt && arrays[2][1] === 1n"), "true");
}

TEST_F(FsRequestTest, SynchronousCallsReportOnTheirContext) {
  WriteFile("a", "abc");
  SetGlobal("file", Str(Path("a").c_str()));
  EXPECT_EQ(Eval("(() => { const c = ctx(); const r = fs.stat(file, false, undefined, c);"
                 "  return [r === fs.statRecordArray, r[8], Object.keys(c).length].join(); })()"),
            "true,3,0");
  // A failed stat returns undefined, which joins as empty text, and leaves the shared array alone:
  // field 8 is still 3 from the successful call above.
  EXPECT_EQ(Eval("(() => { const c = ctx(); const r = fs.stat(file + 'x', false, undefined, c);"
                 "  return [r, c.errno < 0, c.syscall, fs.statRecordArray[8]].join(); })()"),
            ",true,stat,3");
  // Unlike stat, a failed synchronous open returns the negative libuv error code itself, besides
  // filling in the context.
  EXPECT_EQ(Eval("(() => { const c = ctx(); return [fs.open(file + 'x', 0, 0, undefined, c),"
                 "  c.syscall].join(); })()"),
            std::to_string(UV_ENOENT) + ",open");
}

// A path with a NUL byte in it never reaches the system, where it would
// name the file before the NUL (which exists here): stat and lstat refuse
// it in every form.
TEST_F(FsRequestTest, StatRefusesAPathWithANulByte) {
  WriteFile("a", "abc");
  SetGlobal("file", Str(Path("a").c_str()));
  // The doubled backslash lets the script see \0x, a NUL followed by x. Each name yields an
  // undefined result, the error number and the syscall, with the two groups separated by a space.
  EXPECT_EQ(Eval("['stat', 'lstat'].map((name) => { const c = ctx();"
                 "  const r = fs[name](file + '\\0x', false, undefined, c);"
                 "  return [r, c.errno, c.syscall].join(); }).join(' ')"),
            "," + std::to_string(UV_EINVAL) + ",stat ," + std::to_string(UV_EINVAL) + ",lstat");
  RunChecked(
      "var settled = [];"
      "fs.stat(file + '\\0', false, fs.promiseMarker).then(() => settled.push('fulfilled'),"
      "  (e) => settled.push(e.code + ' ' + e.syscall));"
      "fs.lstat(file + '\\0', true, req());");
  RunLoop();
  // Promise reactions run from the microtask queue, so it is drained explicitly before `settled`
  // is read.
  context()->GetMicrotaskQueue()->PerformCheckpoint(isolate());
  EXPECT_EQ(Eval("[settled.join(), results[0][0].code, results[0][0].syscall].join()"),
            "EINVAL stat,EINVAL,lstat");
}

TEST_F(FsRequestTest, APromiseCallThatLibuvRefusesReturnsItsRejectedPromise) {
  WriteFile("a", "abc");
  SetGlobal("file", Str(Path("a").c_str()));
  // A read into no buffers is refused before it is queued.
  RunChecked(
      "var fd = fs.open(file, 0, 0, undefined, {});"
      "var settled = [];"
      "var p = fs.readVector(fd, [], -1, fs.promiseMarker);"
      "var isPromise = p instanceof Promise;"
      "p.then(() => settled.push('fulfilled'), (e) => settled.push(e.code + ' ' + e.syscall));"
      "fs.readVector(fd, [], -1, req());"
      "var calledBeforeReturn = results.length === 1;");
  // Nothing was queued, so the loop is not run here; the microtask checkpoint alone has to deliver
  // the rejection to the handler.
  EXPECT_EQ(env()->resources().requests_in_flight(), 0);
  context()->GetMicrotaskQueue()->PerformCheckpoint(isolate());
  // The third value shows that a callback request refused at once has its completion called inside
  // fs.readVector, before that call returns, so callers must be ready for it to run that early.
  EXPECT_EQ(Eval("[isPromise, settled.join(), calledBeforeReturn, results[0][0].code].join()"),
            "true,EINVAL read,true,EINVAL");
  RunChecked("fs.close(fd, undefined, {})");
}

TEST_F(FsRequestTest, ARequestNeverDispatchedIsCollected) {
  // Counts are compared with this baseline because the environment may already own binding objects
  // of its own.
  const uint64_t before = env()->resources().live_binding_objects();
  {
    // Handles made while the script runs end with this scope, so none of them can keep the request
    // alive when the collection below runs.
    engine::HandleScope scope(isolate());
    RunChecked("(() => { new fs.FsCallbackReq(false); })()");
  }
  EXPECT_EQ(env()->resources().live_binding_objects(), before + 1);
  FullGC();
  EXPECT_EQ(env()->resources().live_binding_objects(), before);
}

TEST_F(FsRequestTest, RequestsInFlightFinishWhenTheEnvironmentGoes) {
  SetGlobal("file", Str(tmp().c_str()));
  RunChecked(
      "fs.stat(tmp, false, fs.promiseMarker);"
      "fs.scandir(tmp, 'utf8', true, req());"
      "fs.mkdir(tmp + '/a/b/c', 0o777, true, fs.promiseMarker);");
  // The loop has not run since the calls, so no completion can have been delivered and all three,
  // two with promises and one with a callback, are still counted when the environment is
  // destroyed.
  EXPECT_EQ(env()->resources().requests_in_flight(), 3);
  // Tear-down cancels or drains them; an unfinished promise request would
  // be an assertion failure here.
  DestroyEnvironment();
}

}  // namespace
}  // namespace fs
}  // namespace fesk
