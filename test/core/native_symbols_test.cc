/*
 * Turns native addresses into readable text and checks the result against facts the running
 * process can supply itself. Symbols are first tested as plain records, then as the resolver fills
 * them from real function addresses. The remaining tests probe memory pages, read back a printed
 * backtrace and list the loaded modules. Expected paths come from /proc/self/exe, and libuv has to
 * be loaded as a shared library. Each test makes what it needs, so their order does not matter.
 */
#include "core/native_symbols.h"

#include <gtest/gtest.h>
#include <uv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>

#include "core/assert.h"
#include "core/formatter.h"

namespace fesk {
namespace {

std::string ExecutablePath() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length; a
  // failure returns -1 and gives an empty path.
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
  return std::string(path, length > 0 ? static_cast<size_t>(length) : 0);
}

TEST(NativeSymbol, DisplayShowsOnlyWhatIsKnown) {
  struct Case {
    NativeSymbol symbol;
    const char* expected;
  };
  const Case cases[] = {
      {{"", "", 0, 0}, ""},
      {{"f()", "", 0, 0}, "f()"},
      {{"f()", "", 0, 12}, "f()+12"},
      {{"f()", "/lib/m.so", 0, 0}, "f() [/lib/m.so]"},
      {{"", "/lib/m.so", 0, 0}, " [/lib/m.so]"},
      {{"f()", "/src/a.cc", 42, 3}, "f()+3 [/src/a.cc]:42"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.symbol.Display(), c.expected);
}

TEST(NativeSymbolResolver, NamesExportedFunctionsWithTheirModule) {
  auto resolver = NativeSymbolResolver::Create();
  // A char pointer makes the later +4 a step of four bytes, which still lies inside the function.
  const char* start = reinterpret_cast<const char*>(&AbortWithBacktrace);
  NativeSymbol at_start = resolver->ResolveAddress(start);
  // The C++ name comes back demangled, with its namespace and parameter list.
  EXPECT_EQ(at_start.name, "fesk::AbortWithBacktrace()");
  EXPECT_EQ(at_start.displacement, 0u);
  EXPECT_EQ(at_start.file_name, ExecutablePath());
  EXPECT_EQ(at_start.line, 0u);
  EXPECT_EQ(resolver->ResolveAddress(start + 4).Display(),
            "fesk::AbortWithBacktrace()+4 [" + ExecutablePath() + "]");
  // A C function of a shared library keeps its plain name.
  NativeSymbol in_libuv = resolver->ResolveAddress(reinterpret_cast<const void*>(&uv_loop_init));
  EXPECT_EQ(in_libuv.name, "uv_loop_init");
  EXPECT_NE(in_libuv.file_name.find("/libuv"), std::string::npos);
  EXPECT_EQ(resolver->ResolveAddress(nullptr).Display(), "");
}

TEST(NativeSymbolResolver, CommittedAddressesAreReadableOnes) {
  auto resolver = NativeSymbolResolver::Create();
  int on_stack = 0;
  EXPECT_TRUE(resolver->IsCommittedAddress(&on_stack));
  EXPECT_FALSE(resolver->IsCommittedAddress(nullptr));
  long page = sysconf(_SC_PAGESIZE);
  char* pages = static_cast<char*>(
      mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  // Closing the second page gives a known border between readable and unreadable memory.
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  EXPECT_TRUE(resolver->IsCommittedAddress(pages));
  // A word that runs into the inaccessible page cannot be read whole.
  EXPECT_FALSE(resolver->IsCommittedAddress(pages + page - 4));
  EXPECT_FALSE(resolver->IsCommittedAddress(pages + page));
  munmap(pages, 2 * page);
  EXPECT_FALSE(resolver->IsCommittedAddress(pages));
}

TEST(PrintNativeBacktrace, NumbersFramesFromOne) {
  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  PrintNativeBacktrace(out);
  // A stream that was written must be repositioned before it is read.
  rewind(out);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), out)) > 0) text.append(buffer, n);
  fclose(out);

  std::istringstream lines(text);
  std::string line;
  int expected = 1;
  while (std::getline(lines, line)) {
    // The number must begin at the first character that is not a space, at index 4 or lower. For
    // frame 1, a line starting "11: 0x" fails: "1: 0x" is found at index 1, but the text starts at
    // 0.
    EXPECT_EQ(line.rfind(FormatString("%d: 0x", expected), 4), line.find_first_not_of(' '))
        << line;
    ++expected;
  }
  // The counter starts at 1 and moves on after each line, so this asks for at least three frames.
  EXPECT_GT(expected, 3);
  EXPECT_NE(text.find("testing::Test::Run()"), std::string::npos) << text;
}

TEST(ListLoadedModules, GivesFullPathsExecutableFirst) {
  std::vector<std::string> modules = ListLoadedModules();
  ASSERT_FALSE(modules.empty());
  EXPECT_EQ(modules[0], ExecutablePath());
  bool found_libuv = false;
  for (const std::string& path : modules) {
    if (path.find("libuv") != std::string::npos) {
      found_libuv = true;
      // The loader may know a library by a bare name; a leading slash shows that the full path is
      // listed.
      EXPECT_EQ(path[0], '/') << path;
    }
  }
  EXPECT_TRUE(found_libuv);
}

}  // namespace
}  // namespace fesk
