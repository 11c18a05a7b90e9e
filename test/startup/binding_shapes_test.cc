// What script sees of every built-in binding: each exported name in order,
// with its attributes and kind, a class's name, length, parent and its
// prototype's and constructor's own names in order, the names of constant
// objects, down to a few levels. The record is fixtures/binding_shapes.txt;
// a change to how bindings are installed must leave it as it is.
//
// A binding that gains or loses a name on purpose updates the record:
//   FESK_UPDATE_BINDING_SHAPES=1 build/test/startup_tests --gtest_filter='BindingShapes.*'
// and the diff of the record shows the change for review.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/env_test.h"
#include "startup/binding_list.h"

namespace fesk {
namespace {

// Takes the binding as `exports` and its name; returns its lines. Values
// are described by kind only: numbers and texts differ between machines.
// An object with many names (the built-in scripts' texts, a table of error
// names) is recorded by kind only, so that a new entry there is no change
// of shape.
constexpr char kDescribe[] = R"((function (name, exports) {
  const lines = [];
  const seen = new Set();
  const attributes = (d) =>
    (d.enumerable ? 'e' : '-') + (d.configurable ? 'c' : '-') +
    ('value' in d ? (d.writable ? 'w' : '-') : (d.get ? 'g' : '-') + (d.set ? 's' : '-'));
  const keyText = (key) => typeof key === 'symbol' ? `[${key.description}]` : key;
  const walk = (path, object, depth) => {
    if (seen.has(object)) { lines.push(`${path} (seen)`); return; }
    seen.add(object);
    const keys = Reflect.ownKeys(object);
    if (keys.length > 64 && depth > 0) { lines.push(`${path} (many names)`); return; }
    for (const key of keys) {
      const d = Reflect.getOwnPropertyDescriptor(object, key);
      const at = `${path}.${keyText(key)}`;
      if (!('value' in d)) { lines.push(`${at} ${attributes(d)}`); continue; }
      const value = d.value;
      const kind = value === null ? 'null' : typeof value;
      if (kind === 'function') {
        const parent = value.prototype && Object.getPrototypeOf(value.prototype);
        const parentName =
          !parent || parent === Object.prototype ? '' : ` extends ${parent.constructor?.name}`;
        lines.push(`${at} ${attributes(d)} function ${value.name}/${value.length}${parentName}`);
        if (depth < 3 && key !== 'constructor') {
          const own = Reflect.ownKeys(value).filter((k) => !['length', 'name', 'prototype'].includes(k));
          for (const k of own) {
            const od = Reflect.getOwnPropertyDescriptor(value, k);
            lines.push(`${at}.${keyText(k)} ${attributes(od)} ${'value' in od ? typeof od.value : ''}`);
          }
          if (value.prototype !== undefined) walk(`${at}.prototype`, value.prototype, depth + 1);
          // The classes it inherits from, walked where first met.
          for (let p = parent; p && p !== Object.prototype; p = Object.getPrototypeOf(p)) {
            if (!seen.has(p)) walk(`(${p.constructor?.name}).prototype`, p, depth + 1);
          }
        }
      } else {
        lines.push(`${at} ${attributes(d)} ${kind}`);
        if (kind === 'object' && depth < 3 && !ArrayBuffer.isView(value) &&
            !(value instanceof ArrayBuffer)) {
          walk(at, value, depth + 1);
        }
      }
    }
  };
  walk(name, exports, 0);
  return lines.join('\n') + '\n';
}))";

std::string RecordPath() { return FESK_TEST_STARTUP_DIR "/fixtures/binding_shapes.txt"; }

class BindingShapes : public EnvTest {};

TEST_F(BindingShapes, EveryBindingLooksAsRecorded) {
  std::vector<std::string> names;
  for (const char* name : BuiltinBindingNames()) names.emplace_back(name);
  std::sort(names.begin(), names.end());
  engine::Local<engine::Function> describe = Fn(kDescribe);
  std::string shapes;
  for (const std::string& name : names) {
    engine::TryCatch try_catch(isolate());
    engine::Local<engine::Value> argv[] = {Str(name.c_str()), LoadBinding(name.c_str())};
    engine::Local<engine::Value> lines;
    ASSERT_TRUE(describe->Call(context(), engine::Undefined(isolate()), 2, argv).ToLocal(&lines))
        << name;
    engine::String::Utf8Value text(isolate(), lines);
    shapes.append(*text, text.length());
  }
  if (std::getenv("FESK_UPDATE_BINDING_SHAPES") != nullptr) {
    std::ofstream(RecordPath()) << shapes;
    GTEST_SKIP() << "recorded " << RecordPath();
  }
  std::ifstream record(RecordPath());
  ASSERT_TRUE(record.good()) << RecordPath();
  std::stringstream recorded;
  recorded << record.rdbuf();
  // Line by line, so that a failure names the first line that differs.
  std::istringstream want(recorded.str());
  std::istringstream got(shapes);
  std::string want_line;
  std::string got_line;
  int number = 0;
  while (true) {
    const bool more_wanted = static_cast<bool>(std::getline(want, want_line));
    const bool more_got = static_cast<bool>(std::getline(got, got_line));
    ++number;
    if (!more_wanted && !more_got) break;
    ASSERT_EQ(more_wanted ? want_line : "(end)", more_got ? got_line : "(end)")
        << "line " << number << " of " << RecordPath();
  }
}

}  // namespace
}  // namespace fesk
