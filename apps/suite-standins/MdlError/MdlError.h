/* The suite's error-display library, libMdlError.so, as the module calls it (C linkage).
 *
 * PGnMostrarError shows one error in a message box owned by the widget whose native handle
 * is `window` (none when 0 or unknown) and logs one line: time, title, category, class and
 * message to standard error and to the file named by
 * the environment setting KVELORIM_ERROR_LOG when set. Texts are null-terminated UTF-16;
 * a null text is empty. Passwords in addresses (user:password@) are masked in the box and
 * the log. Nothing thrown inside crosses the call.
 *
 * Categories: "R" out of system resources, "D" database, "C" conversion, "X" any other
 * error, "G" an error without an object.
 */
#pragma once

#include <stdint.h>

#if defined(__cplusplus)
#define KV_MDLERROR_API extern "C" __attribute__((visibility("default")))
#else
#define KV_MDLERROR_API __attribute__((visibility("default")))
#endif

#define KV_MDLERROR_FILE "libMdlError.so"

typedef void (*PGnMostrarErrorFn)(uintptr_t window, const char16_t* title, const char16_t* category,
                                  int32_t number, const char16_t* errorClass, const char16_t* message);

KV_MDLERROR_API void PGnMostrarError(uintptr_t window, const char16_t* title, const char16_t* category,
                                     int32_t number, const char16_t* errorClass, const char16_t* message);
