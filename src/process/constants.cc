// The constants object; see constants.h.
//
// Every value comes from this platform's headers (the C library's, libuv's
// and OpenSSL's as installed), so the numbers are Linux's: EAGAIN and
// EWOULDBLOCK are one number here, and O_APPEND is 0x400. Scripts compare
// names, never numbers.
//
// Choices:
//  - errno: the POSIX error names in ASCII order, as a portable runtime
//    publishes them;
//  - signals: every signal of this platform's signal header (SIGBREAK does
//    not exist here);
//  - fs: libuv's flags, the access modes, and the platform's whole
//    categories of open flags, file-type bits and permission bits;
//  - the Winsock error codes of the errno group do not exist on this
//    platform, so the group has none;
//  - the compression group is filled by the compression streams' own
//    definer (encoding/compression_constants.h).
#include "process/constants.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/dh.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uv.h>

#include "core/assert.h"
#include "core/binding_methods.h"
#include "core/environment.h"
#include "core/options.h"
#include "encoding/compression_constants.h"

namespace fesk {

namespace {

// Builds the object through which scripts read platform constants. Tables of name and number pairs
// are copied into groups with a null prototype, each constant as a read-only property.
// BuildConstantsObject fills the os group at once, and for each row of kLazyGroups installs a
// getter that builds its group when it is first read. RegisterConstantsExternals walks the same
// rows, so the getters that are installed and those that are registered stay the same set.
struct NumericConstant {
  const char* name;
  // A double holds integers exactly up to 2^53, so the flag words and version numbers in these
  // tables lose nothing, and negative values keep their sign.
  double value;
};

// The # operator takes the argument as spelled, while the second use expands it, so
// FESK_CONSTANT(EAGAIN) becomes the text "EAGAIN" beside its number. Wrapping this in another
// macro would expand the argument first and turn the name into digits.
#define FESK_CONSTANT(name) {#name, static_cast<double>(name)}

// Rows have no #ifdef, so a name missing from the platform's headers stops the build and does not
// silently vanish from the group. Some names share a number on Linux, such as ENOTSUP and
// EOPNOTSUPP, so a lookup from number to name has more than one answer.
const NumericConstant kErrnoConstants[] = {
    FESK_CONSTANT(E2BIG),          FESK_CONSTANT(EACCES),        FESK_CONSTANT(EADDRINUSE),
    FESK_CONSTANT(EADDRNOTAVAIL),  FESK_CONSTANT(EAFNOSUPPORT),  FESK_CONSTANT(EAGAIN),
    FESK_CONSTANT(EALREADY),       FESK_CONSTANT(EBADF),         FESK_CONSTANT(EBADMSG),
    FESK_CONSTANT(EBUSY),          FESK_CONSTANT(ECANCELED),     FESK_CONSTANT(ECHILD),
    FESK_CONSTANT(ECONNABORTED),   FESK_CONSTANT(ECONNREFUSED),  FESK_CONSTANT(ECONNRESET),
    FESK_CONSTANT(EDEADLK),        FESK_CONSTANT(EDESTADDRREQ),  FESK_CONSTANT(EDOM),
    FESK_CONSTANT(EEXIST),         FESK_CONSTANT(EFAULT),        FESK_CONSTANT(EFBIG),
    FESK_CONSTANT(EHOSTUNREACH),   FESK_CONSTANT(EIDRM),         FESK_CONSTANT(EILSEQ),
    FESK_CONSTANT(EINPROGRESS),    FESK_CONSTANT(EINTR),         FESK_CONSTANT(EINVAL),
    FESK_CONSTANT(EIO),            FESK_CONSTANT(EISCONN),       FESK_CONSTANT(EISDIR),
    FESK_CONSTANT(ELOOP),          FESK_CONSTANT(EMFILE),        FESK_CONSTANT(EMLINK),
    FESK_CONSTANT(EMSGSIZE),       FESK_CONSTANT(ENAMETOOLONG),  FESK_CONSTANT(ENETDOWN),
    FESK_CONSTANT(ENETRESET),      FESK_CONSTANT(ENETUNREACH),   FESK_CONSTANT(ENFILE),
    FESK_CONSTANT(ENOBUFS),        FESK_CONSTANT(ENODATA),       FESK_CONSTANT(ENODEV),
    FESK_CONSTANT(ENOENT),         FESK_CONSTANT(ENOEXEC),       FESK_CONSTANT(ENOLCK),
    FESK_CONSTANT(ENOLINK),        FESK_CONSTANT(ENOMEM),        FESK_CONSTANT(ENOMSG),
    FESK_CONSTANT(ENOPROTOOPT),    FESK_CONSTANT(ENOSPC),        FESK_CONSTANT(ENOSR),
    FESK_CONSTANT(ENOSTR),         FESK_CONSTANT(ENOSYS),        FESK_CONSTANT(ENOTCONN),
    FESK_CONSTANT(ENOTDIR),        FESK_CONSTANT(ENOTEMPTY),     FESK_CONSTANT(ENOTSOCK),
    FESK_CONSTANT(ENOTSUP),        FESK_CONSTANT(ENOTTY),        FESK_CONSTANT(ENXIO),
    FESK_CONSTANT(EOPNOTSUPP),     FESK_CONSTANT(EOVERFLOW),     FESK_CONSTANT(EPERM),
    FESK_CONSTANT(EPIPE),          FESK_CONSTANT(EPROTO),        FESK_CONSTANT(EPROTONOSUPPORT),
    FESK_CONSTANT(EPROTOTYPE),     FESK_CONSTANT(ERANGE),        FESK_CONSTANT(EROFS),
    FESK_CONSTANT(ESPIPE),         FESK_CONSTANT(ESRCH),         FESK_CONSTANT(ETIME),
    FESK_CONSTANT(ETIMEDOUT),      FESK_CONSTANT(ETXTBSY),       FESK_CONSTANT(EWOULDBLOCK),
    FESK_CONSTANT(EXDEV),
};

// SIGABRT and SIGIOT are one signal on Linux, as are SIGIO and SIGPOLL. Both spellings are listed,
// so code that inverts this group into a map by number keeps just one name of each pair.
const NumericConstant kSignalConstants[] = {
    FESK_CONSTANT(SIGHUP),    FESK_CONSTANT(SIGINT),    FESK_CONSTANT(SIGQUIT),
    FESK_CONSTANT(SIGILL),    FESK_CONSTANT(SIGTRAP),   FESK_CONSTANT(SIGABRT),
    FESK_CONSTANT(SIGIOT),    FESK_CONSTANT(SIGBUS),    FESK_CONSTANT(SIGFPE),
    FESK_CONSTANT(SIGKILL),   FESK_CONSTANT(SIGUSR1),   FESK_CONSTANT(SIGSEGV),
    FESK_CONSTANT(SIGUSR2),   FESK_CONSTANT(SIGPIPE),   FESK_CONSTANT(SIGALRM),
    FESK_CONSTANT(SIGTERM),   FESK_CONSTANT(SIGSTKFLT), FESK_CONSTANT(SIGCHLD),
    FESK_CONSTANT(SIGCONT),   FESK_CONSTANT(SIGSTOP),   FESK_CONSTANT(SIGTSTP),
    FESK_CONSTANT(SIGTTIN),   FESK_CONSTANT(SIGTTOU),   FESK_CONSTANT(SIGURG),
    FESK_CONSTANT(SIGXCPU),   FESK_CONSTANT(SIGXFSZ),   FESK_CONSTANT(SIGVTALRM),
    FESK_CONSTANT(SIGPROF),   FESK_CONSTANT(SIGWINCH),  FESK_CONSTANT(SIGIO),
    FESK_CONSTANT(SIGPOLL),   FESK_CONSTANT(SIGPWR),    FESK_CONSTANT(SIGSYS),
};

// These are nice values, so the scale runs backwards: UV_PRIORITY_LOW is the largest number and
// UV_PRIORITY_HIGHEST is negative. Comparing them as if larger meant more urgent gives the wrong
// order.
const NumericConstant kPriorityConstants[] = {
    FESK_CONSTANT(UV_PRIORITY_LOW),          FESK_CONSTANT(UV_PRIORITY_BELOW_NORMAL),
    FESK_CONSTANT(UV_PRIORITY_NORMAL),       FESK_CONSTANT(UV_PRIORITY_ABOVE_NORMAL),
    FESK_CONSTANT(UV_PRIORITY_HIGH),         FESK_CONSTANT(UV_PRIORITY_HIGHEST),
};

// Not every entry is a bit to test with &. O_RDONLY and F_OK are 0, and the S_IF types are values
// to compare after masking a mode with S_IFMT. The S_IRWX entries are unions: S_IRWXU is 0700,
// that is 0400, 0200 and 0100 together. The copy flags appear under both their libuv names and
// shorter ones, each pair taken from the same macro so that the two cannot drift apart.
const NumericConstant kFsConstants[] = {
    FESK_CONSTANT(UV_FS_SYMLINK_DIR),
    FESK_CONSTANT(UV_FS_SYMLINK_JUNCTION),
    FESK_CONSTANT(O_RDONLY),
    FESK_CONSTANT(O_WRONLY),
    FESK_CONSTANT(O_RDWR),
    FESK_CONSTANT(UV_DIRENT_UNKNOWN),
    FESK_CONSTANT(UV_DIRENT_FILE),
    FESK_CONSTANT(UV_DIRENT_DIR),
    FESK_CONSTANT(UV_DIRENT_LINK),
    FESK_CONSTANT(UV_DIRENT_FIFO),
    FESK_CONSTANT(UV_DIRENT_SOCKET),
    FESK_CONSTANT(UV_DIRENT_CHAR),
    FESK_CONSTANT(UV_DIRENT_BLOCK),
    FESK_CONSTANT(S_IFMT),
    FESK_CONSTANT(S_IFREG),
    FESK_CONSTANT(S_IFDIR),
    FESK_CONSTANT(S_IFCHR),
    FESK_CONSTANT(S_IFBLK),
    FESK_CONSTANT(S_IFIFO),
    FESK_CONSTANT(S_IFLNK),
    FESK_CONSTANT(S_IFSOCK),
    FESK_CONSTANT(O_CREAT),
    FESK_CONSTANT(O_EXCL),
    FESK_CONSTANT(UV_FS_O_FILEMAP),
    FESK_CONSTANT(O_NOCTTY),
    FESK_CONSTANT(O_TRUNC),
    FESK_CONSTANT(O_APPEND),
    FESK_CONSTANT(O_DIRECTORY),
    FESK_CONSTANT(O_NOATIME),
    FESK_CONSTANT(O_NOFOLLOW),
    FESK_CONSTANT(O_SYNC),
    FESK_CONSTANT(O_DSYNC),
    FESK_CONSTANT(O_DIRECT),
    FESK_CONSTANT(O_NONBLOCK),
    FESK_CONSTANT(S_IRWXU),
    FESK_CONSTANT(S_IRUSR),
    FESK_CONSTANT(S_IWUSR),
    FESK_CONSTANT(S_IXUSR),
    FESK_CONSTANT(S_IRWXG),
    FESK_CONSTANT(S_IRGRP),
    FESK_CONSTANT(S_IWGRP),
    FESK_CONSTANT(S_IXGRP),
    FESK_CONSTANT(S_IRWXO),
    FESK_CONSTANT(S_IROTH),
    FESK_CONSTANT(S_IWOTH),
    FESK_CONSTANT(S_IXOTH),
    FESK_CONSTANT(F_OK),
    FESK_CONSTANT(R_OK),
    FESK_CONSTANT(W_OK),
    FESK_CONSTANT(X_OK),
    FESK_CONSTANT(UV_FS_COPYFILE_EXCL),
    {"COPYFILE_EXCL", UV_FS_COPYFILE_EXCL},
    FESK_CONSTANT(UV_FS_COPYFILE_FICLONE),
    {"COPYFILE_FICLONE", UV_FS_COPYFILE_FICLONE},
    FESK_CONSTANT(UV_FS_COPYFILE_FICLONE_FORCE),
    {"COPYFILE_FICLONE_FORCE", UV_FS_COPYFILE_FICLONE_FORCE},
};

// The TLS option bits in ASCII order of their names, then the rest.
const NumericConstant kCryptoConstantsBeforeCipherList[] = {
    FESK_CONSTANT(OPENSSL_VERSION_NUMBER),
    FESK_CONSTANT(SSL_OP_ALL),
    FESK_CONSTANT(SSL_OP_ALLOW_NO_DHE_KEX),
    FESK_CONSTANT(SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION),
    FESK_CONSTANT(SSL_OP_CIPHER_SERVER_PREFERENCE),
    FESK_CONSTANT(SSL_OP_CISCO_ANYCONNECT),
    FESK_CONSTANT(SSL_OP_COOKIE_EXCHANGE),
    FESK_CONSTANT(SSL_OP_CRYPTOPRO_TLSEXT_BUG),
    FESK_CONSTANT(SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS),
    FESK_CONSTANT(SSL_OP_EPHEMERAL_RSA),
    FESK_CONSTANT(SSL_OP_LEGACY_SERVER_CONNECT),
    FESK_CONSTANT(SSL_OP_MICROSOFT_BIG_SSLV3_BUFFER),
    FESK_CONSTANT(SSL_OP_MICROSOFT_SESS_ID_BUG),
    FESK_CONSTANT(SSL_OP_MSIE_SSLV2_RSA_PADDING),
    FESK_CONSTANT(SSL_OP_NETSCAPE_CA_DN_BUG),
    FESK_CONSTANT(SSL_OP_NETSCAPE_CHALLENGE_BUG),
    FESK_CONSTANT(SSL_OP_NETSCAPE_DEMO_CIPHER_CHANGE_BUG),
    FESK_CONSTANT(SSL_OP_NETSCAPE_REUSE_CIPHER_CHANGE_BUG),
    FESK_CONSTANT(SSL_OP_NO_COMPRESSION),
    FESK_CONSTANT(SSL_OP_NO_ENCRYPT_THEN_MAC),
    FESK_CONSTANT(SSL_OP_NO_QUERY_MTU),
    FESK_CONSTANT(SSL_OP_NO_RENEGOTIATION),
    FESK_CONSTANT(SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION),
    FESK_CONSTANT(SSL_OP_NO_SSLv2),
    FESK_CONSTANT(SSL_OP_NO_SSLv3),
    FESK_CONSTANT(SSL_OP_NO_TICKET),
    FESK_CONSTANT(SSL_OP_NO_TLSv1),
    FESK_CONSTANT(SSL_OP_NO_TLSv1_1),
    FESK_CONSTANT(SSL_OP_NO_TLSv1_2),
    FESK_CONSTANT(SSL_OP_NO_TLSv1_3),
    FESK_CONSTANT(SSL_OP_PKCS1_CHECK_1),
    FESK_CONSTANT(SSL_OP_PKCS1_CHECK_2),
    FESK_CONSTANT(SSL_OP_PRIORITIZE_CHACHA),
    FESK_CONSTANT(SSL_OP_SINGLE_DH_USE),
    FESK_CONSTANT(SSL_OP_SINGLE_ECDH_USE),
    FESK_CONSTANT(SSL_OP_SSLEAY_080_CLIENT_DH_BUG),
    FESK_CONSTANT(SSL_OP_SSLREF2_REUSE_CERT_TYPE_BUG),
    FESK_CONSTANT(SSL_OP_TLS_BLOCK_PADDING_BUG),
    FESK_CONSTANT(SSL_OP_TLS_D5_BUG),
    FESK_CONSTANT(SSL_OP_TLS_ROLLBACK_BUG),
    FESK_CONSTANT(ENGINE_METHOD_RSA),
    FESK_CONSTANT(ENGINE_METHOD_DSA),
    FESK_CONSTANT(ENGINE_METHOD_DH),
    FESK_CONSTANT(ENGINE_METHOD_RAND),
    FESK_CONSTANT(ENGINE_METHOD_EC),
    FESK_CONSTANT(ENGINE_METHOD_CIPHERS),
    FESK_CONSTANT(ENGINE_METHOD_DIGESTS),
    FESK_CONSTANT(ENGINE_METHOD_PKEY_METHS),
    FESK_CONSTANT(ENGINE_METHOD_PKEY_ASN1_METHS),
    FESK_CONSTANT(ENGINE_METHOD_ALL),
    FESK_CONSTANT(ENGINE_METHOD_NONE),
    FESK_CONSTANT(DH_CHECK_P_NOT_SAFE_PRIME),
    FESK_CONSTANT(DH_CHECK_P_NOT_PRIME),
    FESK_CONSTANT(DH_UNABLE_TO_CHECK_GENERATOR),
    FESK_CONSTANT(DH_NOT_SUITABLE_GENERATOR),
    // Protocol negotiation (ALPN) is always built in.
    {"ALPN_AVAILABLE", 1},
    FESK_CONSTANT(RSA_PKCS1_PADDING),
    FESK_CONSTANT(RSA_NO_PADDING),
    FESK_CONSTANT(RSA_PKCS1_OAEP_PADDING),
    FESK_CONSTANT(RSA_X931_PADDING),
    FESK_CONSTANT(RSA_PKCS1_PSS_PADDING),
    FESK_CONSTANT(RSA_PSS_SALTLEN_DIGEST),
    FESK_CONSTANT(RSA_PSS_SALTLEN_MAX_SIGN),
    FESK_CONSTANT(RSA_PSS_SALTLEN_AUTO),
};

// Kept apart from the first crypto table because defaultCipherList, a string that a numeric row
// cannot hold, is defined between the two. A constant added here therefore comes after that string
// in the group's property order.
const NumericConstant kCryptoConstantsAfterCipherList[] = {
    FESK_CONSTANT(TLS1_VERSION),
    FESK_CONSTANT(TLS1_1_VERSION),
    FESK_CONSTANT(TLS1_2_VERSION),
    FESK_CONSTANT(TLS1_3_VERSION),
    FESK_CONSTANT(POINT_CONVERSION_COMPRESSED),
    FESK_CONSTANT(POINT_CONVERSION_UNCOMPRESSED),
    FESK_CONSTANT(POINT_CONVERSION_HYBRID),
};

#undef FESK_CONSTANT

// The phase characters of the trace-event format, valued by their codes.
const struct {
  const char* name;
  // Stored as a character so the table reads like the trace format; DefineTraceConstants turns it
  // into a number.
  char phase;
} kTraceConstants[] = {
    {"TRACE_EVENT_PHASE_BEGIN", 'B'},
    {"TRACE_EVENT_PHASE_END", 'E'},
    {"TRACE_EVENT_PHASE_COMPLETE", 'X'},
    {"TRACE_EVENT_PHASE_INSTANT", 'I'},
    {"TRACE_EVENT_PHASE_ASYNC_BEGIN", 'S'},
    {"TRACE_EVENT_PHASE_ASYNC_STEP_INTO", 'T'},
    {"TRACE_EVENT_PHASE_ASYNC_STEP_PAST", 'p'},
    {"TRACE_EVENT_PHASE_ASYNC_END", 'F'},
    {"TRACE_EVENT_PHASE_NESTABLE_ASYNC_BEGIN", 'b'},
    {"TRACE_EVENT_PHASE_NESTABLE_ASYNC_END", 'e'},
    {"TRACE_EVENT_PHASE_NESTABLE_ASYNC_INSTANT", 'n'},
    {"TRACE_EVENT_PHASE_FLOW_BEGIN", 's'},
    {"TRACE_EVENT_PHASE_FLOW_STEP", 't'},
    {"TRACE_EVENT_PHASE_FLOW_END", 'f'},
    {"TRACE_EVENT_PHASE_METADATA", 'M'},
    {"TRACE_EVENT_PHASE_COUNTER", 'C'},
    {"TRACE_EVENT_PHASE_SAMPLE", 'P'},
    {"TRACE_EVENT_PHASE_CREATE_OBJECT", 'N'},
    {"TRACE_EVENT_PHASE_SNAPSHOT_OBJECT", 'O'},
    {"TRACE_EVENT_PHASE_DELETE_OBJECT", 'D'},
    {"TRACE_EVENT_PHASE_MEMORY_DUMP", 'v'},
    {"TRACE_EVENT_PHASE_MARK", 'R'},
    {"TRACE_EVENT_PHASE_CLOCK_SYNC", 'c'},
    {"TRACE_EVENT_PHASE_ENTER_CONTEXT", '('},
    {"TRACE_EVENT_PHASE_LEAVE_CONTEXT", ')'},
    {"TRACE_EVENT_PHASE_LINK_IDS", '='},
};

// Takes the isolate and context from the current thread, so the caller must have entered a
// context. That keeps the signature short enough for the table loops and lets the Fill functions
// take the group alone.
void DefineConstant(engine::Local<engine::Object> group, const char* name, double value) {
  engine::Isolate* isolate = engine::Isolate::GetCurrent();
  DefineReadOnlyProperty(isolate->GetCurrentContext(), group, name,
                         engine::Number::New(isolate, value));
}

// The table is taken by reference to an array, so its length is deduced from its type. Rows can be
// added without touching a count, and passing a plain pointer does not compile.
template <size_t N>
void DefineConstants(engine::Local<engine::Object> group, const NumericConstant (&table)[N]) {
  for (const NumericConstant& constant : table) DefineConstant(group, constant.name, constant.value);
}

// Properties are created in call order: the first table, then the cipher list, then the second
// table. Swapping the calls would change the order scripts see when they enumerate the group.
void DefineCryptoConstants(engine::Local<engine::Object> group) {
  DefineConstants(group, kCryptoConstantsBeforeCipherList);
  engine::Isolate* isolate = engine::Isolate::GetCurrent();
  engine::Local<engine::Context> context = isolate->GetCurrentContext();
  // ReadOnly and DontDelete stop scripts from replacing or removing the list, but the property
  // stays enumerable because DontEnum is not set. Check aborts the process if the engine reports
  // an exception here.
  group
      ->DefineOwnProperty(
          context, engine::String::NewFromUtf8(isolate, "defaultCipherList").ToLocalChecked(),
          engine::String::NewFromUtf8(isolate, PerProcessOptions::kDefaultCipherList)
              .ToLocalChecked(),
          static_cast<engine::PropertyAttribute>(engine::ReadOnly | engine::DontDelete))
      .Check();
  DefineConstants(group, kCryptoConstantsAfterCipherList);
}

void DefineTraceConstants(engine::Local<engine::Object> group) {
  for (const auto& constant : kTraceConstants) {
    // Scripts receive the character code as a number, so 'B' is published as 66. Going through
    // unsigned char keeps a code above 127 from turning negative on platforms where char is
    // signed.
    DefineConstant(group, constant.name, static_cast<unsigned char>(constant.phase));
  }
}

// A new group with a null prototype.
engine::Local<engine::Object> NewGroup(Environment* env) {
  engine::Isolate* isolate = env->isolate();
  engine::Local<engine::Object> group = engine::Object::New(isolate);
  // Without a prototype, looking up a name such as "toString" or "constructor" in a group finds
  // nothing, so a test for whether a constant exists is not fooled by inherited members. The call
  // sits inside CHECK because it must run and must succeed.
  CHECK(group->SetPrototype(env->context(), engine::Null(isolate)).FromMaybe(false));
  return group;
}

// Uses an ordinary Set, so the link itself is a writable property, unlike the constants inside the
// group. A script can replace os.signals as a whole but cannot change a number within it.
void Link(Environment* env, engine::Local<engine::Object> holder, const char* key,
          engine::Local<engine::Object> group) {
  holder
      ->Set(env->context(), engine::String::NewFromUtf8(env->isolate(), key).ToLocalChecked(),
            group)
      .Check();
}

// The groups only some modules read are made on first read: start-up reads
// the signals alone. Each getter makes its group in the reader's context.
template <void (*Fill)(engine::Local<engine::Object>)>
void LazyGroup(engine::Local<engine::Name>,
               const engine::PropertyCallbackInfo<engine::Value>& info) {
  // The getter receives no pointer of its own to the environment, so it finds it through the
  // isolate, and aborts if there is none.
  Environment* env = GetIsolateEnvironment(info.GetIsolate());
  CHECK_NOT_NULL(env);
  engine::Local<engine::Object> group = NewGroup(env);
  // Fill is a template argument, not data passed at run time, so each group gets its own plain
  // function. That gives every getter a distinct address, which is what the lazy property and the
  // external reference list both need.
  Fill(group);
  info.GetReturnValue().Set(group);
}

// Adapts the table to the signature LazyGroup expects: DefineConstants also wants a table and so
// cannot be named as the Fill argument directly.
void FillFsGroup(engine::Local<engine::Object> group) { DefineConstants(group, kFsConstants); }

// The one list of groups made on demand. A row here is both installed by BuildConstantsObject and
// registered by RegisterConstantsExternals; a getter installed anywhere else would have to be
// registered separately.
const struct {
  // The property name on the target object, and so the name scripts use to reach the group.
  const char* name;
  engine::AccessorNameGetterCallback getter;
} kLazyGroups[] = {
    {"fs", LazyGroup<FillFsGroup>},
    {"crypto", LazyGroup<DefineCryptoConstants>},
    {"zlib", LazyGroup<DefineCompressionConstants>},
    {"trace", LazyGroup<DefineTraceConstants>},
};

}  // namespace

// Expects an entered context, because DefineConstant uses the isolate's current one while Link and
// NewGroup use the environment's. The two should be the same context, or the groups and their
// properties would be made in different ones.
void BuildConstantsObject(engine::Isolate* isolate, engine::Local<engine::Object> target) {
  Environment* env = GetIsolateEnvironment(isolate);
  CHECK_NOT_NULL(env);
  // Releases the local handles made below when the function returns. The objects themselves live
  // on because they are reachable from target by then.
  engine::HandleScope scope(isolate);

  engine::Local<engine::Object> os = NewGroup(env);
  engine::Local<engine::Object> errno_group = NewGroup(env);
  engine::Local<engine::Object> signals = NewGroup(env);
  engine::Local<engine::Object> priority = NewGroup(env);
  engine::Local<engine::Object> addon_load = NewGroup(env);

  // These tables are small and filled straight away, while the long fs and crypto tables wait for
  // a reader.
  DefineConstants(errno_group, kErrnoConstants);
  DefineConstants(signals, kSignalConstants);
  DefineConstants(priority, kPriorityConstants);

  // A constant that sits directly on os, beside the nested groups. It is defined first, so it also
  // comes first when os is enumerated.
  DefineConstant(os, "UV_UDP_REUSEADDR", UV_UDP_REUSEADDR);
  Link(env, os, "dlopen", addon_load);
  Link(env, os, "errno", errno_group);
  Link(env, os, "signals", signals);
  Link(env, os, "priority", priority);

  // From here on os is reachable from target. The inner groups hang off os, so this one link
  // publishes them all.
  Link(env, target, "os", os);
  for (const auto& group : kLazyGroups) {
    // Puts a getter in place of a value: the first read runs it, and the engine then keeps the
    // result as a plain data property. Later reads therefore return the same object and do not
    // build the group again.
    target
        ->SetLazyDataProperty(env->context(),
                              engine::String::NewFromUtf8(isolate, group.name).ToLocalChecked(),
                              group.getter)
        .Check();
  }
}

// Records the getter addresses in the external reference list. It needs no environment or context,
// because it reads a constant table and creates no script objects.
void RegisterConstantsExternals(ExternalRefRegistry* registry) {
  for (const auto& group : kLazyGroups) registry->Push(group.getter);
}

}  // namespace fesk
