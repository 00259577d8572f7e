/* The entry points of the TinyCC adapter library, as the translator calls
 * them. They behave as libtcc's functions of the same names, with these
 * fixed points whatever TinyCC version sits inside:
 *   - output types: 1 in memory, 3 object file, 4 shared library;
 *   - tcc_relocate takes only the state and keeps the code in it until
 *     tcc_delete;
 *   - tcc_set_options returns 0, or a negative value on failure.
 * `qorv_tcc_abi` returns QORV_TCC_ABI_VERSION; a loader refuses any other
 * value. Shared by the adapter (C) and its loader (C++). */
#ifndef QORV_TCC_ABI_H
#define QORV_TCC_ABI_H

#ifdef __cplusplus
extern "C" {
#endif

#define QORV_TCC_ABI_VERSION 1

#define QORV_TCC_OUTPUT_MEMORY 1
#define QORV_TCC_OUTPUT_EXE 2
#define QORV_TCC_OUTPUT_OBJ 3
#define QORV_TCC_OUTPUT_DLL 4

struct TCCState;
typedef void (*QorvTccErrorFn)(void* opaque, const char* message);

typedef int (*QorvTccAbiFn)(void);
typedef struct TCCState* (*QorvTccNewFn)(void);
typedef void (*QorvTccDeleteFn)(struct TCCState* s);
typedef void (*QorvTccSetErrorFuncFn)(struct TCCState* s, void* opaque, QorvTccErrorFn fn);
typedef int (*QorvTccSetOptionsFn)(struct TCCState* s, const char* options);
typedef int (*QorvTccSetOutputTypeFn)(struct TCCState* s, int type);
typedef int (*QorvTccCompileStringFn)(struct TCCState* s, const char* text);
typedef int (*QorvTccOutputFileFn)(struct TCCState* s, const char* path);
typedef int (*QorvTccAddFileFn)(struct TCCState* s, const char* path);
typedef int (*QorvTccRelocateFn)(struct TCCState* s);
typedef void* (*QorvTccGetSymbolFn)(struct TCCState* s, const char* name);
typedef void (*QorvTccSetLibPathFn)(struct TCCState* s, const char* path);
typedef int (*QorvTccAddSysincludePathFn)(struct TCCState* s, const char* path);

#ifdef __cplusplus
}
#endif

#endif
