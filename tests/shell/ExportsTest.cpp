// The module file as a host sees it: libKVelorim.so loaded with dlopen, its entry points
// looked up by name and called with both string forms.
#include "shell/CountedString.h"
#include "shell/KVelorimExports.h"

#include <QTemporaryDir>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

using LoadW = KvWindowHandle (*)(int32_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                 const char16_t*, const char16_t*, const char16_t*, const char16_t*);
using Identity = const char16_t* (*)();
using IdentityW = const char16_t* (*)(const char16_t**);
using Resize = void (*)(int32_t, int32_t);
using ResizeW = void (*)(const char16_t*, const char16_t*);
using Height = void (*)(int32_t);
using Unload = void (*)();
using LastError = const char16_t* (*)();

// Loads the module once for the whole suite and never unloads it here, so the tests share its
// state, such as the last error. They therefore check the error right after the call that sets it.
class ModuleFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // RTLD_NOW resolves function references at load, so a missing dependency fails here and
        // not in the middle of a later call. RTLD_LOCAL keeps the module's symbols out of the
        // global scope, so lookups have to go through this handle.
        handle = dlopen(KV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    template <typename F> static F sym(const char* name) {
        // The cast is unchecked: F must match the exported signature exactly. A missing name is
        // reported as a failure but does not stop the caller, since ASSERT cannot be used in a
        // function that returns a value.
        void* p = dlsym(handle, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }
    static QString lastError() { return QString::fromUtf16(sym<LastError>("MdlLastError")()); }
    // The pointer refers to the string's own buffer, so the QString must stay alive and unchanged
    // while it is used.
    static const char16_t* u(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

    static inline void* handle = nullptr;
};

TEST_F(ModuleFile, ExportsTheTwelveEntryPoints) {
    // The names are looked up as plain text, so they must be exported without C++ name mangling.
    for (const char* name :
         {"MdlLoadDll", "MdlLoadDllW", "MdlUnLoadDll", "getServerGuidNet", "getServerNameNet",
          "getServerPublicT", "getServerGuidNetW", "getServerNameNetW", "getServerPublicTW", "CambiarTamano",
          "CambiarTamanoW", "CambiarAltura", "MdlLastError"})
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    // Our own code stays inside the module.
    EXPECT_EQ(dlsym(handle, "_ZN2kv11ParseFilterER7QString"), nullptr);
}

TEST_F(ModuleFile, WideIdentityQueriesAnswerTheSameStaticAddress) {
    auto guidW = sym<IdentityW>("getServerGuidNetW");
    const char16_t* first = nullptr;
    const char16_t* second = nullptr;
    // The wide form answers twice, through the return value and through the out pointer, and both
    // must give the same address.
    const char16_t* r1 = guidW(&first);
    const char16_t* r2 = guidW(&second);
    EXPECT_EQ(r1, first);
    EXPECT_EQ(first, second);
    // Equal addresses across calls mean static storage: a host may keep the pointer and must not
    // free it.
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(QString::fromUtf16(first), "{C6813A22-9651-4318-8E2A-641F26B2FDBA}");
    // The out pointer is optional; null still gets the returned address.
    EXPECT_EQ(guidW(nullptr), first);
    const char16_t* name = nullptr;
    sym<IdentityW>("getServerNameNetW")(&name);
    EXPECT_EQ(QString::fromUtf16(name), "KVelorimBD.KVelorim");
    const char16_t* token = nullptr;
    sym<IdentityW>("getServerPublicTW")(&token);
    EXPECT_EQ(QString::fromUtf16(token), "9a2d5c7e3b1f8046");
}

TEST_F(ModuleFile, CountedIdentityQueriesCarryTheirLength) {
    const char16_t* guid = sym<Identity>("getServerGuidNet")();
    // The length travels with the counted string, so toQString needs only the pointer.
    EXPECT_EQ(kv::CountedString::toQString(guid), "{C6813A22-9651-4318-8E2A-641F26B2FDBA}");
    EXPECT_EQ(guid, sym<Identity>("getServerGuidNet")());
    EXPECT_EQ(kv::CountedString::toQString(sym<Identity>("getServerNameNet")()), "KVelorimBD.KVelorim");
    EXPECT_EQ(kv::CountedString::toQString(sym<Identity>("getServerPublicT")()), "9a2d5c7e3b1f8046");
}

TEST_F(ModuleFile, SizeTextThatIsNotDecimalFails) {
    auto resizeW = sym<ResizeW>("CambiarTamanoW");
    // "64O" ends in the letter O, not a zero, and "0x1F" is hexadecimal; both must be refused
    // because only decimal text is accepted.
    const kv::CountedString alto("480"), ancho("64O"), bad("0x1F");
    // The first argument is valid, so the error has to name the second one. The next call swaps
    // the roles.
    resizeW(alto.data(), ancho.data());
    EXPECT_EQ(lastError(), "'64O' is not a valid integer value");
    resizeW(bad.data(), alto.data());
    EXPECT_EQ(lastError(), "'0x1F' is not a valid integer value");
    // A call that succeeds clears the error left by the previous one, so an empty text means the
    // latest call worked.
    resizeW(alto.data(), alto.data());
    EXPECT_EQ(lastError(), "");
    sym<Resize>("CambiarTamano")(480, 640); // no windows yet: nothing to size
    sym<Height>("CambiarAltura")(480);
    EXPECT_EQ(lastError(), "");
}

// The windows need the host's widget application on the calling thread; without one the
// start refuses before anything is created, and the tear-down has nothing to free. (The
// starts with a widget application are tested against the real server in
// tests/windows/module.)
TEST_F(ModuleFile, StartWithoutAWidgetApplicationCreatesNothing) {
    // Named variables instead of temporaries, because u() hands out pointers into them that must
    // last through the call.
    const QString p2 = "SQLITE", p3 = "", p4 = "/nonexistent/kv.db", p5 = "ANA", p6 = "x", p7 = "12C",
                  p8 = "", p9 = "7.0";
    const KvWindowHandle h =
        sym<LoadW>("MdlLoadDllW")(12345, u(p2), u(p3), u(p4), u(p5), u(p6), u(p7), u(p8), u(p9));
    // A handle of 0 means that no window was created; the reason is found in MdlLastError.
    EXPECT_EQ(h, 0u);
    EXPECT_TRUE(lastError().contains("QApplication")) << lastError().toStdString();
    EXPECT_TRUE(lastError().contains(QString::fromUtf8("no se creó nada"))) << lastError().toStdString();
    // Tear-down can be repeated, also when nothing was started, and it clears the error of the
    // failed start.
    sym<Unload>("MdlUnLoadDll")();
    sym<Unload>("MdlUnLoadDll")();
    EXPECT_EQ(lastError(), "");
}

} // namespace
