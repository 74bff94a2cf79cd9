# Debian packages through CPack (scripts/package builds them):
#   kvelorim                      the command line, the launcher, the module, the suite's libraries,
#                                 the sample API, man pages, completion, docs
#   kvelorim-server               the network server and its systemd units; postinst makes the
#                                 system account kvelorim; nothing is enabled or started
#   kvelorim-translation-service  the translation service and the demo's language documents
# Dependencies on Debian's libraries come from dpkg-shlibdeps; the server's on the kvelorim
# package (its contract library, and `kvelorim db init` to set up its database).
set(KV_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)

# Each package's copyright and changelog (Debian policy), and compressed man pages.
foreach(component kvelorim kvelorim-server kvelorim-translation-service)
  install(FILES ${KV_PACKAGING_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${component}
          COMPONENT ${component})
endforeach()
set(VERSION ${PROJECT_VERSION})
configure_file(${KV_PACKAGING_DIR}/changelog ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/packaging/changelog > ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(kv_package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
foreach(component kvelorim kvelorim-server kvelorim-translation-service)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${component}
          COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvelorim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KVelorim")
set(CPACK_PACKAGE_CONTACT "KVelorim <equipo@kvelorim.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENTS_ALL kvelorim kvelorim-server kvelorim-translation-service)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kvelorim.invalid/")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/proto)
# The programs of kvelorim are found beside their libraries through the RUNPATH.

set(CPACK_DEBIAN_KVELORIM_PACKAGE_NAME kvelorim)
set(CPACK_COMPONENT_KVELORIM_DESCRIPTION
    "API consumption module of the payroll suite: command line and launcher\n"
    "The module Cliente Runtime Consumo APIS x Demanda (libKVelorim.so),\n"
    "its launcher kvelorim-host, the command line kvelorim (site set-up,\n"
    "headless consumption, the transaction log), the suite's libraries the\n"
    "module loads and the demo's sample API.")
set(CPACK_DEBIAN_KVELORIM_PACKAGE_DEPENDS "libqt6sql6-sqlite, libqt6sql6-psql")
set(CPACK_DEBIAN_KVELORIM_PACKAGE_RECOMMENDS "qt6-translations-l10n, xdg-utils")
set(CPACK_DEBIAN_KVELORIM_PACKAGE_SUGGESTS "kvelorim-server, kvelorim-translation-service")

set(CPACK_DEBIAN_KVELORIM-SERVER_PACKAGE_NAME kvelorim-server)
set(CPACK_COMPONENT_KVELORIM-SERVER_DESCRIPTION
    "network application server of the KVelorim module (gRPC over TLS)\n"
    "kvelorim-server serves the application server's methods to the clients\n"
    "of protocol DCOM over one PostgreSQL database. The package installs its\n"
    "systemd units and the system account kvelorim; it enables and starts\n"
    "nothing.")
set(CPACK_COMPONENT_KVELORIM-SERVER_DEPENDS kvelorim)
set(CPACK_DEBIAN_KVELORIM-SERVER_PACKAGE_DEPENDS "adduser, libqt6sql6-psql")
set(CPACK_DEBIAN_KVELORIM-SERVER_PACKAGE_CONTROL_EXTRA
    "${KV_PACKAGING_DIR}/kvelorim-server/postinst;${KV_PACKAGING_DIR}/kvelorim-server/prerm;${KV_PACKAGING_DIR}/kvelorim-server/postrm")
set(CPACK_DEBIAN_KVELORIM-SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_KVELORIM-TRANSLATION-SERVICE_PACKAGE_NAME kvelorim-translation-service)
set(CPACK_COMPONENT_KVELORIM-TRANSLATION-SERVICE_DESCRIPTION
    "translation service of the KVelorim windows (SOAP)\n"
    "kvelorim-translation-service serves language documents from a folder\n"
    "to the module's windows, for sites without a translation service of\n"
    "their own, with the English document of the demo.")
include(CPack)
