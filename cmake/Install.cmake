# What `cmake --install` puts where (a Linux file-system layout under the prefix):
#   bin/                                  the programs
#   lib/kvelorim/                         the module, the suite's libraries and the contract library
#   share/kvelorim/                       language documents, the schema as SQL, the JSON output schemas
#   lib/systemd/system/                   the network server's units (paths of this prefix)
#   share/doc/kvelorim/                   README, docs/, the guides, the server's example settings
#   share/man/man1/                       one page per program (from its --help)
#   share/bash-completion/completions/    completion of kvelorim
# Programs find the libraries through an $ORIGIN-relative RUNPATH, and the data folder relative to
# their own file (kv::dataFolder), so an installed tree works without the build folder.
include(GNUInstallDirs)

set(KV_INSTALL_LIBDIR lib/kvelorim)
set(KV_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/kvelorim)
set(KV_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/kvelorim)
set(KV_INSTALL_UNITDIR lib/systemd/system)

set(kv_programs kvelorim kvelorim-host kvelorim-server kvelorim-translation-service kvelorim-sample-api)
set(kv_libraries KVelorim MdlError MdlNota kv_proto)

# The package each file belongs to (CPack components): kvelorim-server and
# kvelorim-translation-service are packages of their own; the rest is the kvelorim package.
set_property(GLOBAL PROPERTY KV_COMPONENT_kvelorim-host kvelorim)
set_property(GLOBAL PROPERTY KV_COMPONENT_kvelorim-sample-api kvelorim)
foreach(t ${kv_programs})
  if(TARGET ${t})
    get_property(component GLOBAL PROPERTY KV_COMPONENT_${t})
    if(NOT component)
      set(component ${t})
    endif()
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/../${KV_INSTALL_LIBDIR}")
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  endif()
endforeach()
# Libraries find each other in their own folder.
foreach(t ${kv_libraries})
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endforeach()
install(TARGETS KVelorim MdlError MdlNota LIBRARY DESTINATION ${KV_INSTALL_LIBDIR} COMPONENT kvelorim)
# The contract library is used by the command line, the module and the server (whose package
# depends on kvelorim: its database is set up with `kvelorim db init`).
install(TARGETS kv_proto LIBRARY DESTINATION ${KV_INSTALL_LIBDIR} COMPONENT kvelorim)

# The data folder, also staged in the build folder (build/share/kvelorim) so that the programs of
# a build find it the same way, relative to their own file.
set(KV_BUILD_DATADIR ${PROJECT_BINARY_DIR}/share/kvelorim)
file(MAKE_DIRECTORY ${KV_BUILD_DATADIR})
add_custom_target(kv_data_folder ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources/language ${KV_BUILD_DATADIR}/language
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources/json-schema ${KV_BUILD_DATADIR}/json-schema
  COMMENT "Data folder of the build (share/kvelorim)")
install(DIRECTORY resources/language/ DESTINATION ${KV_INSTALL_DATADIR}/language COMPONENT kvelorim-translation-service
        PATTERN README.md EXCLUDE)
install(DIRECTORY resources/json-schema/ DESTINATION ${KV_INSTALL_DATADIR}/json-schema COMPONENT kvelorim)

# The schema as SQL, one file per backend, written by the schema's own code.
if(TARGET kv_appserver)
  add_executable(kv_schema_sql appserver/tools/SchemaSql.cpp)
  target_link_libraries(kv_schema_sql PRIVATE kv_appserver)
  foreach(backend sqlite postgresql)
    add_custom_command(OUTPUT ${KV_BUILD_DATADIR}/schema/${backend}.sql
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_BUILD_DATADIR}/schema
      COMMAND kv_schema_sql ${backend} ${KV_BUILD_DATADIR}/schema/${backend}.sql
      DEPENDS kv_schema_sql VERBATIM)
    list(APPEND kv_schema_files ${KV_BUILD_DATADIR}/schema/${backend}.sql)
  endforeach()
  add_custom_target(kv_schema_files ALL DEPENDS ${kv_schema_files})
  install(FILES ${kv_schema_files} DESTINATION ${KV_INSTALL_DATADIR}/schema COMPONENT kvelorim)
endif()

# systemd units: the source files name /usr/bin and /usr/share/doc; the installed ones name this
# prefix's folders, read when the install runs (cmake --install --prefix P gives P's paths).
foreach(unit kvelorim-server.service kvelorim-server@.service)
  install(CODE "
    file(READ \"${PROJECT_SOURCE_DIR}/apps/kvelorim-server/${unit}\" text)
    string(REPLACE \"/usr/bin/\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\" text \"\${text}\")
    string(REPLACE \"/usr/share/doc/kvelorim/\" \"\${CMAKE_INSTALL_PREFIX}/${KV_INSTALL_DOCDIR}/\" text \"\${text}\")
    file(WRITE \"${PROJECT_BINARY_DIR}/units/${unit}\" \"\${text}\")
    file(INSTALL \"${PROJECT_BINARY_DIR}/units/${unit}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${KV_INSTALL_UNITDIR}\"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  " COMPONENT kvelorim-server)
endforeach()
install(FILES apps/kvelorim-server/kvelorim-server.ini.example DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kvelorim-server/examples
        COMPONENT kvelorim-server)

# Documentation.
install(FILES README.md DESTINATION ${KV_INSTALL_DOCDIR} COMPONENT kvelorim)
install(DIRECTORY docs/ DESTINATION ${KV_INSTALL_DOCDIR} COMPONENT kvelorim)

# Manual pages, from each program's Spanish --help (scripts/help2roff).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(kv_man_dir ${PROJECT_BINARY_DIR}/man)
  file(MAKE_DIRECTORY ${kv_man_dir})
  set(kv_man_pages)
  foreach(t ${kv_programs})
    if(TARGET ${t})
      get_property(component GLOBAL PROPERTY KV_COMPONENT_${t})
      if(NOT component)
        set(component ${t})
      endif()
      # Compressed as Debian installs manual pages (man reads both forms).
      add_custom_command(OUTPUT ${kv_man_dir}/${t}.1 ${kv_man_dir}/${t}.1.gz
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/help2roff $<TARGET_FILE:${t}> ${kv_man_dir}/${t}.1
        COMMAND gzip -9n -f -k ${kv_man_dir}/${t}.1
        DEPENDS ${t} ${PROJECT_SOURCE_DIR}/scripts/help2roff VERBATIM
        COMMENT "Manual page ${t}.1")
      list(APPEND kv_man_pages ${kv_man_dir}/${t}.1.gz)
      install(FILES ${kv_man_dir}/${t}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    endif()
  endforeach()
  add_custom_target(kv_man_pages ALL DEPENDS ${kv_man_pages})
endif()

# Bash completion of kvelorim (commands and options come from the program itself).
install(FILES scripts/completion/kvelorim DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        COMPONENT kvelorim)
