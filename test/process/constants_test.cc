// The constants object: its layout, the platform's values by name, and
// that constants cannot be changed while group links can.
#include <errno.h>
#include <fcntl.h>
#include <openssl/opensslv.h>
#include <signal.h>

#include <string>

#include "process/constants.h"
#include "process_test.h"

namespace {

// Each test gets a fresh constants object, filled by BuildConstantsObject in the fixture and bound
// to the script global c, and examines it by evaluating short expressions. The tests cover key
// order and null prototypes, compare values with the C and OpenSSL headers this program is
// compiled against, and then check which properties script may change. Since c is rebuilt for each
// test, one that deletes or overwrites a group leaves the others unaffected.
class ConstantsTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    engine::Local<engine::Object> target = engine::Object::New(isolate());
    // The null prototype that the layout test finds on c itself is set here; those it finds on the
    // groups come from BuildConstantsObject.
    ASSERT_TRUE(target->SetPrototype(context(), engine::Null(isolate())).FromJust());
    fesk::BuildConstantsObject(isolate(), target);
    SetGlobal("c", target);
  }
};

TEST_F(ConstantsTest, GroupsAreLaidOutInOrderWithoutPrototypes) {
  EXPECT_EQ(Text("Object.keys(c).join()"), "os,fs,crypto,zlib,trace");
  EXPECT_EQ(Text("Object.keys(c.os).join()"), "UV_UDP_REUSEADDR,dlopen,errno,signals,priority");
  // Without Object.prototype behind it, a lookup such as o.hasOwnProperty finds nothing, so a name
  // that is not a constant cannot resolve to an inherited method.
  EXPECT_TRUE(Bool("[c, c.os, c.os.dlopen, c.os.errno, c.os.signals, c.os.priority, c.fs,"
                   " c.crypto, c.zlib, c.trace].every((o) => Object.getPrototypeOf(o) === null &&"
                   " o.hasOwnProperty === undefined)"));
  EXPECT_EQ(Number("Object.keys(c.os.dlopen).length"), 0);
  EXPECT_EQ(Number("c.os.UV_UDP_REUSEADDR"), 4);
}

TEST_F(ConstantsTest, ValuesAreThisPlatformsByName) {
  // Values are held as double because script numbers are doubles. The trace phases are character
  // codes, so 'B' is compared as 66.
  const struct {
    const char* path;
    double value;
  } cases[] = {
      {"c.os.errno.E2BIG", E2BIG},
      {"c.os.errno.EAGAIN", EAGAIN},
      {"c.os.errno.EWOULDBLOCK", EWOULDBLOCK},
      {"c.os.errno.ENODEV", ENODEV},
      {"c.os.errno.EXDEV", EXDEV},
      {"c.os.signals.SIGINT", SIGINT},
      {"c.os.signals.SIGUSR1", SIGUSR1},
      {"c.os.signals.SIGWINCH", SIGWINCH},
      {"c.os.priority.UV_PRIORITY_LOW", 19},
      {"c.os.priority.UV_PRIORITY_HIGHEST", -20},
      {"c.fs.O_APPEND", O_APPEND},
      {"c.fs.O_CREAT", O_CREAT},
      {"c.fs.S_IFMT", 0xF000},
      {"c.fs.S_IFLNK", 0xA000},
      {"c.fs.COPYFILE_FICLONE", 2},
      {"c.fs.UV_FS_COPYFILE_FICLONE_FORCE", 4},
      {"c.crypto.OPENSSL_VERSION_NUMBER", OPENSSL_VERSION_NUMBER},
      {"c.crypto.TLS1_3_VERSION", 0x304},
      {"c.crypto.RSA_PSS_SALTLEN_MAX_SIGN", -2},
      {"c.crypto.RSA_PSS_SALTLEN_AUTO", -2},
      {"c.crypto.POINT_CONVERSION_HYBRID", 6},
      {"c.trace.TRACE_EVENT_PHASE_BEGIN", 'B'},
      {"c.trace.TRACE_EVENT_PHASE_LINK_IDS", '='},
  };
  for (const auto& c : cases) EXPECT_EQ(Number(c.path), c.value) << c.path;
  // The counts catch a name added or dropped outside the table above, so a change to a group's set
  // of names has to be matched here.
  EXPECT_EQ(Number("Object.keys(c.os.errno).length"), 76);
  EXPECT_EQ(Text("Object.keys(c.os.errno)[0]"), "E2BIG");
  EXPECT_EQ(Number("Object.keys(c.os.priority).length"), 6);
  EXPECT_EQ(Number("Object.keys(c.trace).length"), 26);
  EXPECT_TRUE(Bool("c.crypto.defaultCipherList.startsWith('TLS_AES_256_GCM_SHA384:')"));
  EXPECT_TRUE(Bool("Object.entries(c.os.priority).every(([, v]) => v >= -20 && v <= 19)"));
}

// The groups after os are made on first read and kept: the same object on
// every read, a plain data property from then on.
TEST_F(ConstantsTest, LaterGroupsAreMadeOnFirstReadAndKept) {
  // The descriptor is taken after the first read on purpose. An accessor's descriptor has no value
  // field, so descriptor.value === first holds only for a data property.
  EXPECT_TRUE(Bool("['fs', 'crypto', 'zlib', 'trace'].every((name) => {"
                   "  const first = c[name];"
                   "  const descriptor = Object.getOwnPropertyDescriptor(c, name);"
                   "  return typeof first === 'object' && c[name] === first &&"
                   "         descriptor.value === first && descriptor.writable;"
                   "})"));
}

TEST_F(ConstantsTest, ConstantsAreFixedButGroupLinksAreNot) {
  // In sloppy mode a write to a read-only property is ignored silently, so the value is read
  // again; the strict script after it gets a TypeError for the same write.
  EXPECT_TRUE(Bool("c.fs.O_CREAT = 0; c.fs.O_CREAT !== 0"));
  EXPECT_EQ(Text("'use strict'; try { c.fs.O_CREAT = 0; 'assigned' } catch (e) {"
                 " e.constructor.name }"),
            "TypeError");
  EXPECT_TRUE(Bool("!delete c.os.errno.EPERM && 'EPERM' in c.os.errno"));
  EXPECT_TRUE(Bool("Object.getOwnPropertyDescriptor(c.crypto, 'defaultCipherList').writable"
                   " === false"));
  // This test has not read trace before, so the delete must also work on a group that has not been
  // made yet.
  EXPECT_TRUE(Bool("delete c.trace && !('trace' in c) && (c.os = 1, c.os === 1)"));
}

}  // namespace
