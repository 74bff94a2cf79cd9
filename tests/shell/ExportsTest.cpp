// The module file as a host sees it: libKVelorim.so loaded with dlopen, its entry points
// looked up by name and called with both string forms.
#include "shell/CountedString.h"
#include "shell/KVelorimExports.h"

#if KV_TEST_WITH_BRIDGE
#include "appserver/Admin.h"
#endif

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

class ModuleFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        handle = dlopen(KV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    template <typename F> static F sym(const char* name) {
        void* p = dlsym(handle, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }
    static QString lastError() { return QString::fromUtf16(sym<LastError>("MdlLastError")()); }
    static const char16_t* u(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

    static inline void* handle = nullptr;
};

TEST_F(ModuleFile, ExportsTheTwelveEntryPoints) {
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
    const char16_t* r1 = guidW(&first);
    const char16_t* r2 = guidW(&second);
    EXPECT_EQ(r1, first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(QString::fromUtf16(first), "{C6813A22-9651-4318-8E2A-641F26B2FDBA}");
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
    EXPECT_EQ(kv::CountedString::toQString(guid), "{C6813A22-9651-4318-8E2A-641F26B2FDBA}");
    EXPECT_EQ(guid, sym<Identity>("getServerGuidNet")());
    EXPECT_EQ(kv::CountedString::toQString(sym<Identity>("getServerNameNet")()), "KVelorimBD.KVelorim");
    EXPECT_EQ(kv::CountedString::toQString(sym<Identity>("getServerPublicT")()), "9a2d5c7e3b1f8046");
}

TEST_F(ModuleFile, SizeTextThatIsNotDecimalFails) {
    auto resizeW = sym<ResizeW>("CambiarTamanoW");
    const kv::CountedString alto("480"), ancho("64O"), bad("0x1F");
    resizeW(alto.data(), ancho.data());
    EXPECT_EQ(lastError(), "'64O' is not a valid integer value");
    resizeW(bad.data(), alto.data());
    EXPECT_EQ(lastError(), "'0x1F' is not a valid integer value");
    resizeW(alto.data(), alto.data());
    EXPECT_EQ(lastError(), "");
    sym<Resize>("CambiarTamano")(480, 640); // no windows yet: nothing to size
    sym<Height>("CambiarAltura")(480);
    EXPECT_EQ(lastError(), "");
}

TEST_F(ModuleFile, StartWithAnInvalidUserTypeReportsTheError) {
    const QString p2 = "SQLITE", p3 = "", p4 = "/nonexistent/kv.db", p5 = "ANA", p6 = "x", p7 = "12X",
                  p8 = "", p9 = "7.0";
    const KvWindowHandle h =
        sym<LoadW>("MdlLoadDllW")(12345, u(p2), u(p3), u(p4), u(p5), u(p6), u(p7), u(p8), u(p9));
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(lastError(), QString::fromUtf8("Tipo de Usuario Inválido"));
    sym<Unload>("MdlUnLoadDll")();
    sym<Unload>("MdlUnLoadDll")();
    EXPECT_EQ(lastError(), "");
}

#if KV_TEST_WITH_BRIDGE
class ModuleFileWithServer : public ModuleFile {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        dbPath = dir.filePath("kv.db");
        kv::server::Admin admin(dbPath);
        admin.addCompany(3, "Empresa Tres");
        admin.addUser("ANA", "Ana", "secreta", 1000);
        admin.grantAccess("ANA", 3, "C", "SS");
    }
    QTemporaryDir dir;
    QString dbPath;
};

TEST_F(ModuleFileWithServer, StartLogsInThroughTheWideForm) {
    const QString p2 = "SQLITE", p3 = "", p5 = "ANA", p6 = "secreta", p7 = "3CSS", p8 = "",
                  p9 = "7.0;2024-03-15";
    const KvWindowHandle h =
        sym<LoadW>("MdlLoadDllW")(0, u(p2), u(p3), u(dbPath), u(p5), u(p6), u(p7), u(p8), u(p9));
    EXPECT_EQ(h, 0u); // no windows yet
    EXPECT_EQ(lastError(), "");
    sym<Unload>("MdlUnLoadDll")();
    EXPECT_EQ(lastError(), "");
    // The tear-down told the server the program ended.
    kv::server::Admin admin(dbPath);
    QSqlQuery q = admin.database().prepare("SELECT COUNT(*) FROM GN_SESIO WHERE COD_USUA = :P_USER AND "
                                           "NOM_PROG = :P_PROG AND FEC_SALI IS NOT NULL",
                                           [] {
                                               kv::Params p;
                                               p.setValue("P_USER", "ANA");
                                               p.setValue("P_PROG", "KVelorim");
                                               return p;
                                           }());
    admin.database().exec(q);
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
}

TEST_F(ModuleFileWithServer, StartThroughTheCountedFormReportsARefusedLogin) {
    const kv::CountedString p2("SQLITE"), p3(""), p4(dbPath), p5("ANA"), p6("mala"), p7("3CSS"), p8(""),
        p9("7.0");
    using Load = LoadW; // same signature, counted strings
    const KvWindowHandle h = sym<Load>("MdlLoadDll")(0, p2.data(), p3.data(), p4.data(), p5.data(), p6.data(),
                                                     p7.data(), p8.data(), p9.data());
    EXPECT_EQ(h, 0u);
    EXPECT_TRUE(lastError().startsWith(QString::fromUtf8("Error al iniciar sesión: ")))
        << lastError().toStdString();
}
#endif

} // namespace
