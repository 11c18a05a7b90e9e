// PerIsolateData: what every environment of one engine isolate shares: the
// isolate, its loop, allocator and task platform, the per-isolate options,
// the worker that owns the isolate (null on the main thread), and 352
// values made once per isolate: 8 private keys, 12 symbols, 275 property
// names and the 57 provider-type names.
//
// The slot order of the values is fixed (private keys 0-7, symbols 8-19,
// strings 20-294, provider names 295-351) because other code names some of
// them by slot. The texts are ours; the built-in scripts and the bindings
// agree on them through these tables. Every string is internalised, so keys
// compare by identity inside the engine. Private keys are engine Private
// keys: scripts can neither see nor reach them.
//
// A PerIsolateData must outlive every environment of its isolate.
#ifndef FESK_CORE_PER_ISOLATE_DATA_H_
#define FESK_CORE_PER_ISOLATE_DATA_H_

#include <uv.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/memory_graph.h"
#include "core/provider_types.h"
#include "engine/engine.h"

namespace fesk {

// Keeps one isolate's shared state and a fixed set of engine values that native code fetches by
// accessor instead of building anew. Three macro lists drive the work: they declare the accessors
// here and, in the source file, produce the slot enums, the text tables, the accessor bodies and
// most of the memory report. The constructor stores its pointers, copies the process options under
// their lock and then fills the arrays of eternal handles. Accessors afterwards only index an
// array and read the handle through the stored isolate. Worker code adds its own options and its
// thread pointer after construction.
class BufferAllocator;
// An incomplete type is enough for this one: the shared_ptr takes its deleter where the object is
// made, which is the constructor in the source file, where options.h is included.
class PerIsolateOptions;
class TaskPlatform;
class ChildThread;

// Slots 0-7. Each V(accessor, text) gives accessor() returning the key.
#define FESK_PER_ISOLATE_PRIVATE_SYMBOLS(V)                          \
  V(tls_buffer_view_private_symbol, "fesk:tls_buffer_view")     /* 0 */ \
  V(arrow_message_private_symbol, "fesk:arrow_message")         /* 1 */ \
  V(sandbox_context_private_symbol, "fesk:sandbox_context")     /* 2 */ \
  V(script_context_private_symbol, "fesk:script_context")       /* 3 */ \
  V(decorated_private_symbol, "fesk:decorated")                 /* 4 */ \
  V(addon_type_tag_private_symbol, "fesk:addon_type_tag")       /* 5 */ \
  V(addon_wrapper_private_symbol, "fesk:addon_wrapper")         /* 6 */ \
  V(external_buffer_private_symbol, "fesk:external_buffer")     /* 7 */

// Slots 8-19. The symbols binding hands each to script under its description.
#define FESK_PER_ISOLATE_SYMBOLS(V)                                          \
  V(async_id_symbol, "async_id_symbol")                               /* 8 */  \
  V(handle_onclose_symbol, "handle_onclose")                          /* 9 */  \
  V(messaging_deserialize_symbol, "messaging_deserialize_symbol")     /* 10 */ \
  V(messaging_transfer_symbol, "messaging_transfer_symbol")           /* 11 */ \
  V(messaging_clone_symbol, "messaging_clone_symbol")                 /* 12 */ \
  V(messaging_transfer_list_symbol, "messaging_transfer_list_symbol") /* 13 */ \
  V(no_message_symbol, "no_message_symbol")                           /* 14 */ \
  V(oninit_symbol, "oninit")                                          /* 15 */ \
  V(owner_symbol, "owner_symbol")                                     /* 16 */ \
  V(tls_handle_symbol, "tls_handle_symbol")                           /* 17 */ \
  V(resource_symbol, "resource_symbol")                               /* 18 */ \
  V(trigger_async_id_symbol, "trigger_async_id_symbol")               /* 19 */

// Slots 20-294. Code elsewhere relies on these slots: 25 the id stack of the
// async-hooks binding, 40 code, 57 dest, 58 destroyed, 85 errno, 154 length,
// 161 message, 203 path, 214 the intrinsics key of the per-context exports,
// 248 stack, 259 syscall.
#define FESK_PER_ISOLATE_STRINGS(V) \
  V(address_string, "address")  /* 20 */ \
  V(aliases_string, "aliases")  /* 21 */ \
  V(args_string, "args")  /* 22 */ \
  V(asn1_curve_string, "asn1_curve")  /* 23 */ \
  V(async_string, "async")  /* 24 */ \
  V(async_ids_stack_string, "async_ids_stack")  /* 25 */ \
  V(attributes_string, "attributes")  /* 26 */ \
  V(backup_string, "backup")  /* 27 */ \
  V(bits_string, "bits")  /* 28 */ \
  V(block_list_string, "block_list")  /* 29 */ \
  V(buffer_string, "buffer")  /* 30 */ \
  V(bytes_parsed_string, "bytes_parsed")  /* 31 */ \
  V(bytes_read_string, "bytes_read")  /* 32 */ \
  V(bytes_written_string, "bytes_written")  /* 33 */ \
  V(cached_data_string, "cached_data")  /* 34 */ \
  V(cached_data_produced_string, "cached_data_produced")  /* 35 */ \
  V(cached_data_rejected_string, "cached_data_rejected")  /* 36 */ \
  V(change_string, "change")  /* 37 */ \
  V(channel_string, "channel")  /* 38 */ \
  V(chunks_sent_string, "chunks_sent")  /* 39 */ \
  V(code_string, "code")  /* 40 */ \
  V(cipher_string, "cipher")  /* 41 */ \
  V(commonjs_string, "commonjs")  /* 42 */ \
  V(config_string, "config")  /* 43 */ \
  V(constants_string, "constants")  /* 44 */ \
  V(context_string, "context")  /* 45 */ \
  V(crypto_dh_string, "crypto_dh")  /* 46 */ \
  V(crypto_dsa_string, "crypto_dsa")  /* 47 */ \
  V(crypto_ec_string, "crypto_ec")  /* 48 */ \
  V(crypto_ed25519_string, "crypto_ed25519")  /* 49 */ \
  V(crypto_ed448_string, "crypto_ed448")  /* 50 */ \
  V(crypto_rsa_string, "crypto_rsa")  /* 51 */ \
  V(crypto_x25519_string, "crypto_x25519")  /* 52 */ \
  V(crypto_x448_string, "crypto_x448")  /* 53 */ \
  V(cwd_string, "cwd")  /* 54 */ \
  V(data_string, "data")  /* 55 */ \
  V(default_is_true_string, "default_is_true")  /* 56 */ \
  V(dest_string, "dest")  /* 57 */ \
  V(destroyed_string, "destroyed")  /* 58 */ \
  V(defaults_string, "defaults")  /* 59 */ \
  V(delete_string, "delete")  /* 60 */ \
  V(detached_string, "detached")  /* 61 */ \
  V(dev_string, "dev")  /* 62 */ \
  V(dh_string, "dh")  /* 63 */ \
  V(dns_string, "dns")  /* 64 */ \
  V(domain_string, "domain")  /* 65 */ \
  V(done_string, "done")  /* 66 */ \
  V(duration_string, "duration")  /* 67 */ \
  V(ecdh_string, "ecdh")  /* 68 */ \
  V(emit_warning_string, "emit_warning")  /* 69 */ \
  V(encoding_string, "encoding")  /* 70 */ \
  V(end_string, "end")  /* 71 */ \
  V(enter_with_debugger_string, "enter_with_debugger")  /* 72 */ \
  V(entries_string, "entries")  /* 73 */ \
  V(enumerable_string, "enumerable")  /* 74 */ \
  V(env_pairs_string, "env_pairs")  /* 75 */ \
  V(env_var_settings_string, "env_var_settings")  /* 76 */ \
  V(errors_string, "errors")  /* 77 */ \
  V(exchange_string, "exchange")  /* 78 */ \
  V(exit_code_string, "exitCode")  /* 79 */ \
  V(expire_string, "expire")  /* 80 */ \
  V(exponent_string, "exponent")  /* 81 */ \
  V(exports_string, "exports")  /* 82 */ \
  V(ext_key_usage_string, "ext_key_usage")  /* 83 */ \
  V(external_stream_string, "external_stream")  /* 84 */ \
  V(errno_string, "errno")  /* 85 */ \
  V(family_string, "family")  /* 86 */ \
  V(fatal_exception_string, "fatal_exception")  /* 87 */ \
  V(fd_string, "fd")  /* 88 */ \
  V(fields_string, "fields")  /* 89 */ \
  V(file_string, "file")  /* 90 */ \
  V(filename_string, "filename")  /* 91 */ \
  V(fingerprint_string, "fingerprint")  /* 92 */ \
  V(fingerprint256_string, "fingerprint256")  /* 93 */ \
  V(fingerprint512_string, "fingerprint512")  /* 94 */ \
  V(flags_string, "flags")  /* 95 */ \
  V(flow_label_string, "flow_label")  /* 96 */ \
  V(frames_string, "frames")  /* 97 */ \
  V(function_string, "function")  /* 98 */ \
  V(get_string, "get")  /* 99 */ \
  V(gid_string, "gid")  /* 100 */ \
  V(handle_string, "handle")  /* 101 */ \
  V(handshake_string, "handshake")  /* 102 */ \
  V(headers_string, "headers")  /* 103 */ \
  V(heap_limit_string, "heap_limit")  /* 104 */ \
  V(host_string, "host")  /* 105 */ \
  V(hostmaster_string, "hostmaster")  /* 106 */ \
  V(href_string, "href")  /* 107 */ \
  V(id_string, "id")  /* 108 */ \
  V(ignore_string, "ignore")  /* 109 */ \
  V(import_string, "import")  /* 110 */ \
  V(infoaccess_string, "infoaccess")  /* 111 */ \
  V(inherit_string, "inherit")  /* 112 */ \
  V(input_string, "input")  /* 113 */ \
  V(internal_binding_string, "internalBinding")  /* 114 */ \
  V(ipv4_string, "ipv4")  /* 115 */ \
  V(ipv6_string, "ipv6")  /* 116 */ \
  V(is_ca_string, "is_ca")  /* 117 */ \
  V(issuer_string, "issuer")  /* 118 */ \
  V(issuer_certificate_string, "issuer_certificate")  /* 119 */ \
  V(jwk_crv_string, "jwk_crv")  /* 120 */ \
  V(jwk_d_string, "jwk_d")  /* 121 */ \
  V(jwk_dp_string, "jwk_dp")  /* 122 */ \
  V(jwk_dq_string, "jwk_dq")  /* 123 */ \
  V(jwk_e_string, "jwk_e")  /* 124 */ \
  V(jwk_k_string, "jwk_k")  /* 125 */ \
  V(jwk_n_string, "jwk_n")  /* 126 */ \
  V(jwk_p_string, "jwk_p")  /* 127 */ \
  V(jwk_q_string, "jwk_q")  /* 128 */ \
  V(jwk_qi_string, "jwk_qi")  /* 129 */ \
  V(jwk_x_string, "jwk_x")  /* 130 */ \
  V(jwk_y_string, "jwk_y")  /* 131 */ \
  V(kill_signal_string, "kill_signal")  /* 132 */ \
  V(kind_string, "kind")  /* 133 */ \
  V(library_string, "library")  /* 134 */ \
  V(mac_string, "mac")  /* 135 */ \
  V(mailbox_string, "mailbox")  /* 136 */ \
  V(main_string, "main")  /* 137 */ \
  V(max_buffer_string, "max_buffer")  /* 138 */ \
  V(maxttl_string, "maxttl")  /* 139 */ \
  V(message_port_string, "message_port")  /* 140 */ \
  V(message_port_constructor_string, "message_port_constructor")  /* 141 */ \
  V(minttl_string, "minttl")  /* 142 */ \
  V(mode_string, "mode")  /* 143 */ \
  V(modulus_string, "modulus")  /* 144 */ \
  V(name_string, "name")  /* 145 */ \
  V(netmask_string, "netmask")  /* 146 */ \
  V(networks_string, "networks")  /* 147 */ \
  V(next_string, "next")  /* 148 */ \
  V(nistcurve_string, "nistcurve")  /* 149 */ \
  V(fesk_string, "fesk")  /* 150 */ \
  V(ocsp_request_string, "ocsp_request")  /* 151 */ \
  V(onchange_string, "onchange")  /* 152 */ \
  V(onclienthello_string, "onclienthello")  /* 153 */ \
  V(length_string, "length")  /* 154 */ \
  V(oncomplete_string, "oncomplete")  /* 155 */ \
  V(onconnection_string, "onconnection")  /* 156 */ \
  V(onerror_string, "onerror")  /* 157 */ \
  V(onexit_string, "onexit")  /* 158 */ \
  V(onhandshakedone_string, "onhandshakedone")  /* 159 */ \
  V(onhandshakestart_string, "onhandshakestart")  /* 160 */ \
  V(message_string, "message")  /* 161 */ \
  V(onheaders_string, "onheaders")  /* 162 */ \
  V(onmessage_string, "onmessage")  /* 163 */ \
  V(onnewsession_string, "onnewsession")  /* 164 */ \
  V(onocspresponse_string, "onocspresponse")  /* 165 */ \
  V(onread_string, "onread")  /* 166 */ \
  V(onreadstart_string, "onreadstart")  /* 167 */ \
  V(onreadstop_string, "onreadstop")  /* 168 */ \
  V(onselect_string, "onselect")  /* 169 */ \
  V(onshutdown_string, "onshutdown")  /* 170 */ \
  V(onsignal_string, "onsignal")  /* 171 */ \
  V(onstop_string, "onstop")  /* 172 */ \
  V(ontimeout_string, "ontimeout")  /* 173 */ \
  V(onunpipe_string, "onunpipe")  /* 174 */ \
  V(onwrite_string, "onwrite")  /* 175 */ \
  V(openssl_error_stack_string, "openssl_error_stack")  /* 176 */ \
  V(original_string, "original")  /* 177 */ \
  V(output_string, "output")  /* 178 */ \
  V(owner_string, "owner")  /* 179 */ \
  V(parse_error_string, "parse_error")  /* 180 */ \
  V(password_string, "password")  /* 181 */ \
  V(pem_private_key_string, "pem_private_key")  /* 182 */ \
  V(pem_public_key_string, "pem_public_key")  /* 183 */ \
  V(pid_string, "pid")  /* 184 */ \
  V(pipe_string, "pipe")  /* 185 */ \
  V(pipe_source_string, "pipe_source")  /* 186 */ \
  V(pipe_target_string, "pipe_target")  /* 187 */ \
  V(platform_string, "platform")  /* 188 */ \
  V(port_string, "port")  /* 189 */ \
  V(preference_string, "preference")  /* 190 */ \
  V(prime_string, "prime")  /* 191 */ \
  V(priority_string, "priority")  /* 192 */ \
  V(process_string, "process")  /* 193 */ \
  V(protocol_string, "protocol")  /* 194 */ \
  V(ptr_string, "ptr")  /* 195 */ \
  V(pubkey_string, "pubkey")  /* 196 */ \
  V(raw_string, "raw")  /* 197 */ \
  V(read_host_object_string, "read_host_object")  /* 198 */ \
  V(readable_string, "readable")  /* 199 */ \
  V(ready_string, "ready")  /* 200 */ \
  V(refresh_string, "refresh")  /* 201 */ \
  V(regexp_string, "regexp")  /* 202 */ \
  V(path_string, "path")  /* 203 */ \
  V(rename_string, "rename")  /* 204 */ \
  V(replacement_string, "replacement")  /* 205 */ \
  V(require_string, "require")  /* 206 */ \
  V(resource_string, "resource")  /* 207 */ \
  V(retry_string, "retry")  /* 208 */ \
  V(rss_string, "rss")  /* 209 */ \
  V(scopeid_string, "scopeid")  /* 210 */ \
  V(scriptid_string, "scriptid")  /* 211 */ \
  V(serial_number_string, "serial_number")  /* 212 */ \
  V(servername_string, "servername")  /* 213 */ \
  V(intrinsics_string, "intrinsics")  /* 214 */ \
  V(session_id_string, "session_id")  /* 215 */ \
  V(set_string, "set")  /* 216 */ \
  V(shell_string, "shell")  /* 217 */ \
  V(signal_string, "signal")  /* 218 */ \
  V(sink_string, "sink")  /* 219 */ \
  V(size_string, "size")  /* 220 */ \
  V(sni_context_string, "sni_context")  /* 221 */ \
  V(source_string, "source")  /* 222 */ \
  V(standard_input_string, "standard_input")  /* 223 */ \
  V(start_time_string, "start_time")  /* 224 */ \
  V(stats_string, "stats")  /* 225 */ \
  V(status_string, "status")  /* 226 */ \
  V(stdio_string, "stdio")  /* 227 */ \
  V(subject_string, "subject")  /* 228 */ \
  V(subjectaltname_string, "subjectaltname")  /* 229 */ \
  V(target_string, "target")  /* 230 */ \
  V(thread_id_string, "thread_id")  /* 231 */ \
  V(ticketkeycallback_string, "ticketkeycallback")  /* 232 */ \
  V(timeout_string, "timeout")  /* 233 */ \
  V(title_string, "title")  /* 234 */ \
  V(tls_ticket_string, "tls_ticket")  /* 235 */ \
  V(transfer_string, "transfer")  /* 236 */ \
  V(ttl_string, "ttl")  /* 237 */ \
  V(type_string, "type")  /* 238 */ \
  V(uid_string, "uid")  /* 239 */ \
  V(unknown_string, "unknown")  /* 240 */ \
  V(url_string, "url")  /* 241 */ \
  V(username_string, "username")  /* 242 */ \
  V(valid_from_string, "valid_from")  /* 243 */ \
  V(valid_to_string, "valid_to")  /* 244 */ \
  V(value_string, "value")  /* 245 */ \
  V(verify_error_string, "verify_error")  /* 246 */ \
  V(version_string, "version")  /* 247 */ \
  V(stack_string, "stack")  /* 248 */ \
  V(weight_string, "weight")  /* 249 */ \
  V(windows_hide_string, "windows_hide")  /* 250 */ \
  V(windows_verbatim_arguments_string, "windows_verbatim_arguments")  /* 251 */ \
  V(wrap_string, "wrap")  /* 252 */ \
  V(writable_string, "writable")  /* 253 */ \
  V(write_host_object_string, "write_host_object")  /* 254 */ \
  V(write_queue_size_string, "write_queue_size")  /* 255 */ \
  V(x_forwarded_for_string, "x_forwarded_for")  /* 256 */ \
  V(zero_return_string, "zero_return")  /* 257 */ \
  V(aborted_string, "aborted")  /* 258 */ \
  V(syscall_string, "syscall")  /* 259 */ \
  V(accept_string, "accept")  /* 260 */ \
  V(address_family_string, "address_family")  /* 261 */ \
  V(alpn_protocol_string, "alpn_protocol")  /* 262 */ \
  V(atime_string, "atime")  /* 263 */ \
  V(backlog_string, "backlog")  /* 264 */ \
  V(birthtime_string, "birthtime")  /* 265 */ \
  V(blksize_string, "blksize")  /* 266 */ \
  V(blocks_string, "blocks")  /* 267 */ \
  V(bubbles_string, "bubbles")  /* 268 */ \
  V(capacity_string, "capacity")  /* 269 */ \
  V(cert_usage_string, "cert_usage")  /* 270 */ \
  V(close_callback_string, "close_callback")  /* 271 */ \
  V(columns_string, "columns")  /* 272 */ \
  V(compressed_string, "compressed")  /* 273 */ \
  V(ctime_string, "ctime")  /* 274 */ \
  V(detail_string, "detail")  /* 275 */ \
  V(dirent_string, "dirent")  /* 276 */ \
  V(dirname_string, "dirname")  /* 277 */ \
  V(entry_type_string, "entry_type")  /* 278 */ \
  V(errmsg_string, "errmsg")  /* 279 */ \
  V(exit_string, "exit")  /* 280 */ \
  V(family_name_string, "family_name")  /* 281 */ \
  V(fatal_string, "fatal")  /* 282 */ \
  V(fingerprint_algorithm_string, "fingerprint_algorithm")  /* 283 */ \
  V(frame_type_string, "frame_type")  /* 284 */ \
  V(gc_type_string, "gc_type")  /* 285 */ \
  V(headers_list_string, "headers_list")  /* 286 */ \
  V(hostname_string, "hostname")  /* 287 */ \
  V(ino_string, "ino")  /* 288 */ \
  V(isolate_string, "isolate")  /* 289 */ \
  V(last_error_string, "last_error")  /* 290 */ \
  V(local_address_string, "local_address")  /* 291 */ \
  V(local_port_string, "local_port")  /* 292 */ \
  V(lookup_string, "lookup")  /* 293 */ \
  V(max_header_size_string, "max_header_size")  /* 294 */

// One record serves one isolate. The engine values sit inline in four arrays, while the isolate,
// loop, allocator, platform and worker are plain pointers that the record does not delete. As a
// HeapRetainer it describes itself to the memory graph through the three overrides below.
class PerIsolateData : public HeapRetainer {
 public:
  // These three counts are written by hand and size the handle arrays, the fill loops and the
  // range checks. Static asserts in the source file compare each with the length of its macro
  // list, so a list and its count must change together.
  static constexpr int kPrivateSymbolCount = 8;
  // Together with the private keys this puts the first string at slot 8 + 12 = 20. The slot
  // asserts in the source file spell that 20 out, so a change to either count means changing the
  // number there too.
  static constexpr int kSymbolCount = 12;
  // Slots 20 to 294 inclusive give 294 - 20 + 1 = 275. Add new strings at the end of the list: one
  // inserted before "code" would move it from slot 40 to 41, and the slot asserts in the source
  // file would stop the build.
  static constexpr int kStringCount = 275;
  // The sum is 8 + 12 + 275 + 57 = 352. The last term is not set by this class; it follows the
  // number of async provider types.
  static constexpr int kValueCount =
      kPrivateSymbolCount + kSymbolCount + kStringCount + kAsyncProviderTypeCount;
  // Pins the provider count as well as the lists. With a 58th provider type the sum becomes 353
  // and the build stops here, which is the cue to update the total and the slot ranges given in
  // the comments.
  static_assert(kValueCount == 352, "352 per-isolate values");

  // Makes every per-isolate value on `isolate`, which must be entered.
  // `allocator` is the runtime's own allocator of the isolate, or null when
  // an embedder supplied another.
  PerIsolateData(engine::Isolate* isolate, uv_loop_t* loop, TaskPlatform* platform = nullptr,
                 BufferAllocator* allocator = nullptr);
  // Defaulted in the source file. It gives up this record's share of the options and leaves the
  // objects behind the raw pointers alone, so their owners must still dispose of them.
  ~PerIsolateData() override;
  // Environments share this record by address. A copy would drift from it, since set_options or
  // set_worker_context on one would not reach the other. Deleting the copy operations also keeps
  // the compiler from supplying moves.
  PerIsolateData(const PerIsolateData&) = delete;
  PerIsolateData& operator=(const PerIsolateData&) = delete;

  // Fixed at construction, with no setter, because the stored handles are both made on this
  // isolate and read back through it.
  engine::Isolate* isolate() const { return isolate_; }
  uv_loop_t* event_loop() const { return event_loop_; }
  // Null when the constructor was called without a platform, since that argument defaults to null.
  TaskPlatform* platform() const { return platform_; }
  // May be null, so test it before use, as MemoryInfo does.
  BufferAllocator* allocator() const { return allocator_; }
  // Returns a reference to the member, not a copy. After set_options the same reference shows the
  // new options, and the old ones are gone if nobody else holds them. A caller that needs one set
  // to stay alive should copy the shared_ptr.
  const std::shared_ptr<PerIsolateOptions>& options() const { return options_; }
  // A worker's own options (parsed from its runtime arguments), set before
  // any environment of the isolate is made.
  void set_options(std::shared_ptr<PerIsolateOptions> options) { options_ = std::move(options); }
  // Stays null until set_worker_context runs, so on a worker's isolate that call must come before
  // any code that uses this to tell a worker from the main thread.
  ChildThread* worker_context() const { return worker_context_; }
  // Set once, by the worker code, for the isolate of a worker thread.
  void set_worker_context(ChildThread* worker);
  // Reads 1 until the setter is called. The value is only stored here: it plays no part in
  // construction, in the engine values or in the memory report.
  size_t max_young_gen_size() const { return max_young_gen_size_; }
  void set_max_young_gen_size(size_t size) { max_young_gen_size_ = size; }

// V is defined again before each list because the return type differs. For example V(code_string,
// "code") declares code_string() returning a Local String. The text is unused in these
// declarations; the source file uses it to make the value, and defines each accessor as a read of
// its array at the enum position of the same name.
#define V(accessor, text) engine::Local<engine::Private> accessor() const;
  // All three lists declare into this one class, and functions cannot differ by return type alone,
  // so accessor names must be unique across the lists and among the other members. The suffixes
  // see to that: owner_symbol and owner_string can both exist, and platform_string does not
  // collide with platform().
  FESK_PER_ISOLATE_PRIVATE_SYMBOLS(V)
#undef V
#define V(accessor, text) engine::Local<engine::Symbol> accessor() const;
  FESK_PER_ISOLATE_SYMBOLS(V)
#undef V
#define V(accessor, text) engine::Local<engine::String> accessor() const;
  FESK_PER_ISOLATE_STRINGS(V)
#undef V
  // The name of provider type `type` (0..56).
  engine::Local<engine::String> async_provider_name(int32_t type) const;
  // The twelve symbols, in slot order, for the symbols binding.
  engine::Local<engine::Symbol> symbol_at(int index) const;

  // Symbols and strings are reported one by one under their accessor names through the macro
  // lists, so new list entries appear without further work. Provider names go in as one array. The
  // allocator gets a fixed 24-byte vertex when present, and the platform counts as the size of a
  // pointer. A new member of any other kind must be added by hand.
  void MemoryInfo(MemoryGraph* graph) const override;
  const char* MemoryInfoName() const override { return "PerIsolateData"; }
  // Includes the 352 eternal handles, since their arrays lie inside the object, but not the engine
  // values they refer to nor the options object behind the shared_ptr.
  size_t SelfSize() const override { return sizeof(*this); }

 private:
  // Called last in the constructor, because it needs isolate_ to be set. One handle scope covers
  // the temporary locals of all four loops. Each text is measured with strlen and read as one-byte
  // characters, so texts must be plain ASCII with no embedded zero. For private keys and symbols
  // the string becomes the name of the new key. ToLocalChecked ends the process if a string cannot
  // be made, so no half-filled record is left behind.
  void CreateEternals();

  // The starting value is 1, not 0, so a reader cannot take zero to mean that nothing was set.
  size_t max_young_gen_size_ = 1;
  // Index and slot are the same number here, 0 to 7, as this block comes first.
  engine::Eternal<engine::Private> private_symbols_[kPrivateSymbolCount];
  // The index is the slot minus 8: owner_symbol is slot 16 and sits at index 8. symbol_at takes
  // this index, 0 to 11, not the slot, and checks the range.
  engine::Eternal<engine::Symbol> symbols_[kSymbolCount];
  // The index is the slot minus 20: code is slot 40 and sits at index 20, errno is slot 85 and
  // sits at index 65.
  engine::Eternal<engine::String> strings_[kStringCount];
  // Indexed directly by provider type, so type 0 is slot 295 and type 56 is slot 351.
  // async_provider_name checks the range before it reads.
  engine::Eternal<engine::String> provider_names_[kAsyncProviderTypeCount];
  // The constructor's initialiser list follows the order of these four pointers, and members are
  // initialised in declaration order, so keep the two in step when adding or moving one.
  engine::Isolate* isolate_;
  uv_loop_t* event_loop_;
  BufferAllocator* allocator_;
  TaskPlatform* platform_;
  // Starts as a fresh copy of the process's isolate options, so replacing a field in it does not
  // alter the process-wide record. set_options swaps the whole pointer and does not merge the two
  // sets.
  std::shared_ptr<PerIsolateOptions> options_;
  // Must still be null when set_worker_context is called; a second call fails its CHECK, so the
  // owner cannot be swapped.
  ChildThread* worker_context_ = nullptr;
};

}  // namespace fesk

#endif  // FESK_CORE_PER_ISOLATE_DATA_H_
