// The twelve entry points of the module (and MdlLastError), with C linkage. Nothing thrown
// inside the module crosses them: each call records its failure for MdlLastError.
#include "shell/KVelorimExports.h"

#include "platform/text/Error.h"
#include "shell/CountedString.h"
#include "shell/ModuleHooks.h"

#include <functional>
#include <string>

namespace {

// One message for the whole module, not one per thread. It is empty after a guarded call that
// succeeded.
std::u16string g_lastError;

// counted() tells these three arrays apart by address, so callers must pass the arrays themselves
// and not copies of their text.
const char16_t kGuidNet[] = u"{C6813A22-9651-4318-8E2A-641F26B2FDBA}";
const char16_t kNameNet[] = u"KVelorimBD.KVelorim";
const char16_t kPublicToken[] = u"9a2d5c7e3b1f8046";

QString nullTerminated(const char16_t* s) {
    return s ? QString::fromUtf16(s) : QString();
}

void setLastError(const QString& message) {
    g_lastError = message.toStdU16String();
}

// Runs one entry point's work; true when it succeeded.
bool guarded(const std::function<void()>& work) noexcept {
    try {
        // Clearing first means a message found afterwards belongs to this call and not to an
        // earlier one.
        g_lastError.clear();
        work();
        return true;
    } catch (const kv::Error& e) {
        setLastError(e.message());
    } catch (const std::exception& e) {
        // what() is read as UTF-8, so text in another encoding would come out garbled.
        setLastError(QString::fromUtf8(e.what()));
    } catch (...) {
        setLastError(QStringLiteral("Unknown error"));
    }
    return false;
}

// Common end of both load entry points, which differ only in how they read their strings. A host
// sees 0 when moduleLoad throws, with the reason in the last error.
KvWindowHandle load(const QString& p2, const QString& p3, const QString& p4, const QString& p5,
                    const QString& p6, const QString& p7, const QString& p8, const QString& p9) noexcept {
    KvWindowHandle handle = 0;
    if (!guarded([&] { handle = KvWindowHandle(kv::moduleLoad(p2, p3, p4, p5, p6, p7, p8, p9)); })) return 0;
    return handle;
}

const char16_t* counted(const char16_t* text) {
    // One module-owned counted copy per constant, made on first use and never freed.
    static const kv::CountedString guid(QString::fromUtf16(kGuidNet));
    static const kv::CountedString name(QString::fromUtf16(kNameNet));
    static const kv::CountedString token(QString::fromUtf16(kPublicToken));
    return text == kGuidNet ? guid.data() : text == kNameNet ? name.data() : token.data();
}

// Hands out the constant itself, which the caller must not free; `out` may be null, and the return
// value carries the same pointer.
const char16_t* storeInto(const char16_t** out, const char16_t* text) {
    g_lastError.clear();
    if (out) *out = text;
    return text;
}

} // namespace

// Each string needs its byte length in the four bytes before the pointer: a length of 6 reads 3
// characters. A merely null-terminated string must go to MdlLoadDllW instead. The first argument
// is ignored in both.
KV_EXPORT_C KvWindowHandle MdlLoadDll(int32_t, const char16_t* p2, const char16_t* p3, const char16_t* p4,
                                      const char16_t* p5, const char16_t* p6, const char16_t* p7,
                                      const char16_t* p8, const char16_t* p9) {
    using kv::CountedString;
    return load(CountedString::toQString(p2), CountedString::toQString(p3), CountedString::toQString(p4),
                CountedString::toQString(p5), CountedString::toQString(p6), CountedString::toQString(p7),
                CountedString::toQString(p8), CountedString::toQString(p9));
}

KV_EXPORT_C KvWindowHandle MdlLoadDllW(int32_t, const char16_t* p2, const char16_t* p3, const char16_t* p4,
                                       const char16_t* p5, const char16_t* p6, const char16_t* p7,
                                       const char16_t* p8, const char16_t* p9) {
    return load(nullTerminated(p2), nullTerminated(p3), nullTerminated(p4), nullTerminated(p5),
                nullTerminated(p6), nullTerminated(p7), nullTerminated(p8), nullTerminated(p9));
}

KV_EXPORT_C void MdlUnLoadDll(void) {
    // Nothing is returned, so a failed unload shows only through MdlLastError.
    guarded([] { kv::moduleUnload(); });
}

KV_EXPORT_C const char16_t* getServerGuidNet(void) {
    // Unlike the W variants, the counted getters leave the last error as it was.
    return counted(kGuidNet);
}
KV_EXPORT_C const char16_t* getServerNameNet(void) {
    return counted(kNameNet);
}
KV_EXPORT_C const char16_t* getServerPublicT(void) {
    return counted(kPublicToken);
}

KV_EXPORT_C const char16_t* getServerGuidNetW(const char16_t** out) {
    return storeInto(out, kGuidNet);
}
KV_EXPORT_C const char16_t* getServerNameNetW(const char16_t** out) {
    return storeInto(out, kNameNet);
}
KV_EXPORT_C const char16_t* getServerPublicTW(const char16_t** out) {
    return storeInto(out, kPublicToken);
}

KV_EXPORT_C void CambiarTamano(int32_t Alto, int32_t Ancho) {
    guarded([&] {
        // The hook may be unset; the call then does nothing and still counts as a success.
        if (kv::moduleHooks().cambiarTamano) kv::moduleHooks().cambiarTamano(Alto, Ancho);
    });
}

// Despite the W, both arguments are counted strings here, not null-terminated ones as in
// MdlLoadDllW.
KV_EXPORT_C void CambiarTamanoW(const char16_t* Alto, const char16_t* Ancho) {
    guarded([&] {
        kv::moduleCambiarTamanoText(kv::CountedString::toQString(Alto), kv::CountedString::toQString(Ancho));
    });
}

KV_EXPORT_C void CambiarAltura(int32_t Alto) {
    guarded([&] {
        if (kv::moduleHooks().cambiarAltura) kv::moduleHooks().cambiarAltura(Alto);
    });
}

KV_EXPORT_C const char16_t* MdlLastError(void) {
    // The pointer leads into g_lastError, so a host must copy the text before its next call, which
    // may clear or replace it. It is never null.
    return g_lastError.c_str();
}
