// The per-environment values and class templates, by id.
//
// Each environment caches script values (hook and callback functions that
// script registers, constructors, the process object) and the function
// template of every native class in two arrays of persistent handles. The
// ids are positions in those arrays and are fixed: other code refers to
// them, and they must not be renumbered. Slots marked reserved are kept so
// that the ids of the others stay as they are; nothing sets them.
#ifndef FESK_CORE_ENV_VALUES_H_
#define FESK_CORE_ENV_VALUES_H_

// V(accessor, type): id = position in the list.
#define FESK_ENV_VALUES(V)                                            \
  V(async_hooks_after_function, Function)             /* 0 */        \
  V(async_hooks_before_function, Function)            /* 1 */        \
  V(async_hooks_callback_trampoline, Function)        /* 2 */        \
  V(async_hooks_binding, Object)                      /* 3 */        \
  V(async_hooks_destroy_function, Function)           /* 4 */        \
  V(async_hooks_init_function, Function)              /* 5 */        \
  V(async_hooks_promise_resolve_function, Function)   /* 6 */        \
  V(buffer_prototype_object, Object)                  /* 7 */        \
  V(coded_error_function, Function)                   /* 8 */        \
  V(crypto_key_handle_constructor, Function)          /* 9 */        \
  V(crypto_secret_key_constructor, Function)          /* 10 */       \
  V(crypto_public_key_constructor, Function)          /* 11 */       \
  V(crypto_private_key_constructor, Function)         /* 12 */       \
  V(prepare_stack_trace_callback, Function)           /* 13 */       \
  V(prepare_fatal_stack_function, Function)           /* 14 */       \
  V(finish_fatal_stack_function, Function)            /* 15 */       \
  V(fs_promise_marker, Value)                         /* 16 */       \
  V(module_import_callback, Function)                 /* 17 */       \
  V(module_meta_callback, Function)                   /* 18 */       \
  V(http2_session_on_altsvc, Function)                /* 19 */       \
  V(http2_session_on_error, Function)                 /* 20 */       \
  V(http2_session_on_frame_error, Function)           /* 21 */       \
  V(http2_session_on_goaway_data, Function)           /* 22 */       \
  V(http2_session_on_headers, Function)               /* 23 */       \
  V(http2_session_on_origin, Function)                /* 24 */       \
  V(http2_session_on_ping, Function)                  /* 25 */       \
  V(http2_session_on_priority, Function)              /* 26 */       \
  V(http2_session_on_settings, Function)              /* 27 */       \
  V(http2_session_on_stream_close, Function)          /* 28 */       \
  V(http2_session_on_stream_trailers, Function)       /* 29 */       \
  V(internal_binding_loader, Function)                /* 30 */       \
  V(immediate_callback_function, Function)            /* 31 */       \
  V(messaging_emit_function, Function)                /* 32 */       \
  V(messaging_clone_error_function, Function)         /* 33 */       \
  V(messaging_transfer_factory, Function)             /* 34 */       \
  V(environment_message_port, Object)                 /* 35 */       \
  V(reserved_value_36, Value)                         /* 36 */       \
  V(builtin_require_function, Function)               /* 37 */       \
  V(performance_entry_callback, Function)             /* 38 */       \
  V(performance_binding, Object)                      /* 39 */       \
  V(error_source_value, Value)                        /* 40 */       \
  V(process_object, Object)                           /* 41 */       \
  V(intrinsics, Object)                               /* 42 */       \
  V(guarded_map_prototype, Object)                    /* 43 */       \
  V(guarded_set_prototype, Object)                    /* 44 */       \
  V(guarded_weak_map_prototype, Object)               /* 45 */       \
  V(guarded_weak_set_prototype, Object)               /* 46 */       \
  V(env_vars_object, Object)                          /* 47 */       \
  V(promise_reject_callback, Function)                /* 48 */       \
  V(script_context_constructor, Function)             /* 49 */       \
  V(reserved_value_50, Value)                         /* 50 */       \
  V(tick_callback_function, Function)                 /* 51 */       \
  V(timers_callback_function, Function)               /* 52 */       \
  V(tls_wrap_constructor_function, Function)          /* 53 */       \
  V(trace_category_state_function, Function)          /* 54 */       \
  V(udp_send_request_constructor, Function)           /* 55 */       \
  V(url_callback_function, Function)                  /* 56 */       \
  V(wasm_streaming_callback, Function)                /* 57 */       \
  V(wasm_streaming_wrapper_constructor, Function)     /* 58 */

// V(accessor): as with the values, the id is the row's position, but there is no type argument.
// The numbers in the row comments are for readers only and the compiler ignores them, so keep them
// in step by hand. A row put in the middle raises the id of every row after it; a new one belongs
// at the end, where it would get id 39. The row before it then needs a trailing backslash, since
// the first line without one ends the macro. Row comments must be in the block form: a line
// comment would swallow the rows joined on after it.
#define FESK_ENV_TEMPLATES(V)                           \
  V(async_resource_wrap_template)       /* 0 */        \
  V(reserved_template_1)                /* 1 */        \
  V(binding_object_template)            /* 2 */        \
  V(binding_data_template)              /* 3 */        \
  V(blob_template)                      /* 4 */        \
  V(socket_address_template)            /* 5 */        \
  V(compiled_function_context_template) /* 6 */        \
  V(dir_handle_template)                /* 7 */        \
  V(file_handle_template)               /* 8 */        \
  V(file_handle_close_req_template)     /* 9 */        \
  V(fs_req_template)                    /* 10 */       \
  V(fs_callback_req_template)           /* 11 */       \
  V(loop_handle_wrap_template)          /* 12 */       \
  V(histogram_template)                 /* 13 */       \
  V(h2_settings_template)               /* 14 */       \
  V(h2_object_template)                 /* 15 */       \
  V(h2_ping_template)                   /* 16 */       \
  V(charset_converter_template)         /* 17 */       \
  V(timer_histogram_template)           /* 18 */       \
  V(uv_stream_wrap_template)            /* 19 */       \
  V(message_port_template)              /* 20 */       \
  V(script_context_template)            /* 21 */       \
  V(pipe_wrap_template)                 /* 22 */       \
  V(microtask_queue_template)           /* 23 */       \
  V(reserved_template_24)               /* 24 */       \
  V(script_context_object_template)     /* 25 */       \
  V(tls_context_template)               /* 26 */       \
  V(shutdown_req_template)              /* 27 */       \
  V(block_list_template)                /* 28 */       \
  V(heap_snapshot_stream_template)      /* 29 */       \
  V(tls_wrap_constructor_template)      /* 30 */       \
  V(tcp_wrap_template)                  /* 31 */       \
  V(tty_wrap_template)                  /* 32 */       \
  V(write_req_template)                 /* 33 */       \
  V(worker_template)                    /* 34 */       \
  V(certificate_handle_template)        /* 35 */       \
  V(udp_wrap_template)                  /* 36 */       \
  V(udp_send_request_template)          /* 37 */       \
  V(worker_heap_snapshot_template)      /* 38 */

namespace fesk {

// No enumerator has an initialiser, so counting starts at 0 and goes up by one per row, which is
// what makes a row's position its id. kCount follows the last row and so equals the number of
// rows, reserved ones included: the last id is 58, so it is 59. The enum is scoped, so an id needs
// a static_cast before it can serve as an int, and names here cannot clash with those of
// EnvTemplateId.
enum class EnvValueId : int {
// Keeps the accessor and drops the type, which plays no part in numbering. The comma belongs to
// the expansion, so kCount can follow the last row directly.
#define V(accessor, type) accessor,
  FESK_ENV_VALUES(V)
#undef V
  kCount
};
// Numbered the same way from the template list: the last id is 38, so kCount is 39. V takes one
// parameter here and took two above, which the preprocessor accepts only because V was undefined
// in between.
enum class EnvTemplateId : int {
#define V(accessor) accessor,
  FESK_ENV_TEMPLATES(V)
#undef V
  kCount
};

// Fails to compile when a row is added or removed, so a change in the number of ids has to be made
// here as well. A count cannot notice two rows that changed places, or one added and another
// removed; the checks of single ids below cover part of that by fixing positions inside the lists.
static_assert(static_cast<int>(EnvValueId::kCount) == 59, "59 per-environment values");
// The same check for the templates; a row appended after id 38 needs 40 here.
static_assert(static_cast<int>(EnvTemplateId::kCount) == 39, "39 class templates");
// Holds only while exactly 41 rows stand before process_object. Deleting reserved_value_36 as
// unused, for example, would move it to 40 and stop the build here.
static_assert(static_cast<int>(EnvValueId::process_object) == 41, "value 41");
// Covers the rows between the two fixed values too. Without reserved_value_50 this id would become
// 50, while process_object would still be 41 and pass its own check.
static_assert(static_cast<int>(EnvValueId::tick_callback_function) == 51, "value 51");
// Fixes the start of the template list: twelve rows, ids 0 to 11, must come before this one.
// Dropping reserved_template_1 would make it 11. Rows after it are held only by the total, so
// their order needs care when the list is edited.
static_assert(static_cast<int>(EnvTemplateId::loop_handle_wrap_template) == 12, "template 12");

}  // namespace fesk

#endif  // FESK_CORE_ENV_VALUES_H_
