/* The suite's note-printing library, libMdlNota.so, as the notes window calls it (C linkage).
 *
 * PImprimirNota opens `commandText` through the provider "DtsPGnNotas" of `server` (the notes
 * dataset's application server), binding each parameter the text names from the values
 * passed: the form, user, field and content upper-cased (with LIKE wildcards escaped for the
 * parameters compared with LIKE), as the notes window binds them. It writes the notes into one
 * PDF file, "Notas <form> <date-time>.pdf", in the folder of the setting
 * KVELORIM_NOTE_PDF_DIR (default: the user's documents), and opens it with the desktop's opener
 * unless KVELORIM_NOTE_PDF_OPEN is "N". Texts are null-terminated UTF-16; a null text is empty.
 * Nothing thrown inside crosses the call; a failure is written to standard error.
 */
#pragma once

#include <stdint.h>

#if defined(__cplusplus)
#define KV_MDLNOTA_API extern "C" __attribute__((visibility("default")))
namespace kv {
class AppServer;
}
typedef kv::AppServer KvAppServer;
#else
#define KV_MDLNOTA_API __attribute__((visibility("default")))
typedef struct KvAppServer KvAppServer;
#endif

#define KV_MDLNOTA_FILE "libMdlNota.so"

typedef void (*PImprimirNotaFn)(uintptr_t window, KvAppServer* server, const char16_t* user, const char16_t* form,
                                const char16_t* field, const char16_t* content, const char16_t* alias,
                                const char16_t* commandText);

KV_MDLNOTA_API void PImprimirNota(uintptr_t window, KvAppServer* server, const char16_t* user, const char16_t* form,
                                  const char16_t* field, const char16_t* content, const char16_t* alias,
                                  const char16_t* commandText);

/* The file the last call wrote (empty when it wrote none): for the suite's checks. */
KV_MDLNOTA_API const char16_t* MdlNotaUltimoArchivo(void);
