/* The TinyCC adapter library: the libtcc entry points the translator uses,
 * with the fixed behaviour described in qorv_tcc_abi.h, over the TinyCC
 * archive linked into this library.
 *
 * The archive is built as position-dependent code for executables, so it can
 * only go into a shared library when none of its symbols can be preempted:
 * the build renames its public functions (to qorv_libtcc_*, declared by the
 * generated libtcc_renamed.h) and the few C library variables it reads
 * directly, and exports nothing but the wrappers below. Every other symbol of
 * TinyCC stays local to this library.
 *
 * TinyCC keeps compiler state in process-wide variables, so its callers
 * serialise every use of a compiler state; nothing here locks. */
#include <stdio.h>

#include "libtcc_renamed.h"
#include "qorv_tcc_abi.h"

#define QORV_EXPORT __attribute__((visibility("default")))
#define QORV_LOCAL __attribute__((visibility("hidden")))

/* The archive's direct reads of these C library variables, renamed at build
 * time. Their values are fixed for the life of the process by the time any
 * compiler state exists. */
QORV_LOCAL FILE* qorv_libtcc_stdout;
QORV_LOCAL FILE* qorv_libtcc_stderr;
QORV_LOCAL char** qorv_libtcc_environ;
extern char** environ;

__attribute__((constructor)) static void qorv_libtcc_bind_globals(void) {
    qorv_libtcc_stdout = stdout;
    qorv_libtcc_stderr = stderr;
    qorv_libtcc_environ = environ;
}

QORV_EXPORT int qorv_tcc_abi(void) {
    return QORV_TCC_ABI_VERSION;
}

QORV_EXPORT TCCState* tcc_new(void) {
    return qorv_libtcc_new();
}

QORV_EXPORT void tcc_delete(TCCState* s) {
    qorv_libtcc_delete(s);
}

QORV_EXPORT void tcc_set_error_func(TCCState* s, void* opaque, QorvTccErrorFn fn) {
    qorv_libtcc_set_error_func(s, opaque, fn);
}

/* This TinyCC version reports nothing back; an option it does not know ends
 * the process, so callers pass fixed option texts only. */
QORV_EXPORT int tcc_set_options(TCCState* s, const char* options) {
    qorv_libtcc_set_options(s, options);
    return 0;
}

QORV_EXPORT int tcc_set_output_type(TCCState* s, int type) {
    switch (type) {
        case QORV_TCC_OUTPUT_MEMORY:
            return qorv_libtcc_set_output_type(s, TCC_OUTPUT_MEMORY);
        case QORV_TCC_OUTPUT_EXE:
            return qorv_libtcc_set_output_type(s, TCC_OUTPUT_EXE);
        case QORV_TCC_OUTPUT_OBJ:
            return qorv_libtcc_set_output_type(s, TCC_OUTPUT_OBJ);
        case QORV_TCC_OUTPUT_DLL:
            return qorv_libtcc_set_output_type(s, TCC_OUTPUT_DLL);
        default:
            return -1;
    }
}

QORV_EXPORT int tcc_compile_string(TCCState* s, const char* text) {
    return qorv_libtcc_compile_string(s, text);
}

QORV_EXPORT int tcc_output_file(TCCState* s, const char* path) {
    return qorv_libtcc_output_file(s, path);
}

QORV_EXPORT int tcc_add_file(TCCState* s, const char* path) {
    return qorv_libtcc_add_file(s, path);
}

/* TinyCC allocates the code and frees it in tcc_delete. */
QORV_EXPORT int tcc_relocate(TCCState* s) {
    return qorv_libtcc_relocate(s, TCC_RELOCATE_AUTO);
}

QORV_EXPORT void* tcc_get_symbol(TCCState* s, const char* name) {
    return qorv_libtcc_get_symbol(s, name);
}

QORV_EXPORT void tcc_set_lib_path(TCCState* s, const char* path) {
    qorv_libtcc_set_lib_path(s, path);
}

QORV_EXPORT int tcc_add_sysinclude_path(TCCState* s, const char* path) {
    return qorv_libtcc_add_sysinclude_path(s, path);
}
