# Finds every library fesk links against through pkg-config. A missing one stops
# configuration with the Debian package that provides it (tools/setup installs them all).

find_package(PkgConfig)
if(NOT PKG_CONFIG_FOUND)
  message(FATAL_ERROR "pkg-config not found: install the Debian package 'pkg-config' (or run tools/setup)")
endif()

function(fesk_require target module package)
  pkg_check_modules(${target} QUIET IMPORTED_TARGET GLOBAL ${module})
  if(NOT ${target}_FOUND)
    message(FATAL_ERROR "Library '${module}' not found: install the Debian package '${package}' (or run tools/setup)")
  endif()
endfunction()

fesk_require(MOZJS mozjs-102 libmozjs-102-dev)
fesk_require(LIBUV libuv libuv1-dev)
fesk_require(OPENSSL openssl libssl-dev)
fesk_require(ZLIB zlib zlib1g-dev)
fesk_require(BROTLIENC libbrotlienc libbrotli-dev)
fesk_require(BROTLIDEC libbrotlidec libbrotli-dev)
fesk_require(NGHTTP2 libnghttp2 libnghttp2-dev)
fesk_require(CARES libcares libc-ares-dev)
fesk_require(ICU icu-uc libicu-dev)
fesk_require(ICUI18N icu-i18n libicu-dev)

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_FOUND)
  message(FATAL_ERROR "python3 not found: install the Debian package 'python3' (or run tools/setup)")
endif()

find_package(Threads REQUIRED)
