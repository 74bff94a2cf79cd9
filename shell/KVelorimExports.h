/* The entry points of libKVelorim.so, as a host calls them (C linkage).
 *
 * Strings are UTF-16. Two forms:
 *  - null-terminated: `const char16_t*` ending with a 0 character (the W forms of the start
 *    entry point; the results of the W identity queries and of MdlLastError);
 *  - counted: a pointer to the characters, with a 32-bit signed length IN BYTES stored in the
 *    4 bytes just before them and a 0 character after them. A null
 *    pointer is the empty text. kv::CountedString (shell/CountedString.h) makes them.
 *
 * The module never throws across these functions. A call that fails leaves its message,
 * in the system's words, for MdlLastError(); a call that succeeds empties it.
 */
#pragma once

#include <stdint.h>

#if defined(__cplusplus)
#define KV_EXPORT_C extern "C" __attribute__((visibility("default")))
#else
#define KV_EXPORT_C __attribute__((visibility("default")))
#endif

/* The native handle of the module's catalogue window (0 while the module has no windows). */
typedef uintptr_t KvWindowHandle;

/* Start: stores the session values (parameters 2-9: protocol, first login value, server,
 * user, second login value, company and user type, filter, "version;date"), connects, logs
 * in and creates the module's windows. Parameter 1 is not read. Returns the catalogue
 * window's handle; 0 and MdlLastError() non-empty when the start failed. */
KV_EXPORT_C KvWindowHandle MdlLoadDll(int32_t p1, const char16_t* p2, const char16_t* p3, const char16_t* p4,
                                      const char16_t* p5, const char16_t* p6, const char16_t* p7,
                                      const char16_t* p8, const char16_t* p9); /* counted strings */
KV_EXPORT_C KvWindowHandle MdlLoadDllW(int32_t p1, const char16_t* p2, const char16_t* p3, const char16_t* p4,
                                       const char16_t* p5, const char16_t* p6, const char16_t* p7,
                                       const char16_t* p8, const char16_t* p9); /* null-terminated */

/* Tear-down: frees the windows and the connection; a second call does nothing. */
KV_EXPORT_C void MdlUnLoadDll(void);

/* Identity of the local bridge. The plain forms return a counted string owned by the module
 * (static: the caller must neither change nor free it). The W forms store into *out (when
 * out is not null) the address of a static null-terminated copy and return that address,
 * the same on every call. Both may be called before or without a start. */
KV_EXPORT_C const char16_t* getServerGuidNet(void);
KV_EXPORT_C const char16_t* getServerNameNet(void);
KV_EXPORT_C const char16_t* getServerPublicT(void);
KV_EXPORT_C const char16_t* getServerGuidNetW(const char16_t** out);
KV_EXPORT_C const char16_t* getServerNameNetW(const char16_t** out);
KV_EXPORT_C const char16_t* getServerPublicTW(const char16_t** out);

/* Size of the catalogue window in the host's area (meaningful while started). CambiarTamanoW
 * takes decimal texts in the counted form; a text that is not a decimal 32-bit integer
 * changes nothing and leaves "'<text>' is not a valid integer value" for MdlLastError(). */
KV_EXPORT_C void CambiarTamano(int32_t Alto, int32_t Ancho);
KV_EXPORT_C void CambiarTamanoW(const char16_t* Alto, const char16_t* Ancho);
KV_EXPORT_C void CambiarAltura(int32_t Alto);

/* The message of the last failed entry-point call, null-terminated; empty after a call that
 * succeeded. Owned by the module, valid until the next entry-point call. */
KV_EXPORT_C const char16_t* MdlLastError(void);
