# What `cmake --install` puts under the prefix: the programs, the suite's shared libraries,
# the data the programs read at run time, a desktop entry and its icon, the software
# centre's description and the manual pages. The programs find the libraries through a run
# path relative to themselves ($ORIGIN), so an installed or copied prefix never reaches
# back into the build folder. Test-only programs and plugins (the scenario probe, the fake
# libraries) stay out.
#
# Every program goes into the suite's own program folder (MLW_INSTALL_PROGRAMDIR), where
# each finds the helpers it starts beside itself, as in build/bin; bin/ holds links to
# the programs a user starts, so that generic names (unmount, topc, addsong…) clash with
# no other package. The private libraries go into MLW_INSTALL_LIBRARYDIR.

set(MLW_PROGRAMS
  mellowin quillane stowfold brindle quenchor probemark kestrelin kestrelout
  topc toipod addsong getcover unmount autoupdator nmsaccess nmsaccessu)
# What a user types: the suite, the backup wizard and the radio station. The rest are
# started by the suite with its own arguments (job files, drive letters, work files).
set(MLW_USER_PROGRAMS mellowin stowfold brindle)
set(MLW_MAN_PAGES
  ${CMAKE_SOURCE_DIR}/main/app/data/mellowin.1
  ${CMAKE_SOURCE_DIR}/backup/program/stowfold.1
  ${CMAKE_SOURCE_DIR}/stream-server/brindle.1)
# The tag and codec libraries are bound by file name at run time, the control library is
# linked.
set(MLW_SHARED_LIBRARIES corvalen tagwell mlw_in_mp3 mlw_mp4v2 mlw_audiogenie2 mlw_media_codec mlw_media_audio)

foreach(program ${MLW_PROGRAMS})
  # Every program answers --help and --version, and refuses a wrong argument, by one rule.
  target_link_libraries(${program} PRIVATE mlw_platform_cli)
endforeach()
# A library finds the libraries it needs beside itself.
set_target_properties(${MLW_SHARED_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ${MLW_PROGRAMS} RUNTIME DESTINATION ${MLW_INSTALL_PROGRAMDIR})
install(TARGETS ${MLW_SHARED_LIBRARIES} LIBRARY DESTINATION ${MLW_INSTALL_LIBRARYDIR}
        NAMELINK_SKIP)
# Relative links, made here and installed as links: the prefix can still be moved whole.
file(RELATIVE_PATH programs_from_bin ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${MLW_INSTALL_PROGRAMDIR})
foreach(program ${MLW_USER_PROGRAMS})
  set(link ${CMAKE_BINARY_DIR}/install-links/${program})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
  file(CREATE_LINK ${programs_from_bin}/${program} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
install(FILES ${MLW_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Both named after the component id, as software centres look them up.
install(FILES ${CMAKE_SOURCE_DIR}/main/app/data/org.mellowin.Mellowin.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Read through platform::fs::programDataNative: beside the program in the build tree, under
# share/mellowin once installed.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/stream-server/web DESTINATION ${MLW_INSTALL_DATADIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/main/app/data/help DESTINATION ${MLW_INSTALL_DATADIR})
install(FILES ${CMAKE_SOURCE_DIR}/main/app/data/org.mellowin.Mellowin.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/main/app/data/mellowin.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The suite installed into a fresh prefix and started from a copy of it with the build
# folder out of reach.
add_test(NAME install_test COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-install ${CMAKE_BINARY_DIR})
mlw_test_timeout(install_timeout 300)
set_tests_properties(install_test PROPERTIES TIMEOUT ${install_timeout} ENVIRONMENT
  "MELLOWIN_MOUNTS=/dev/null;MELLOWIN_AUDIO=null;MELLOWIN_PROCESS_SCOPE=install_test@${CMAKE_BINARY_DIR};MLW_CHECK_INSTALL_PLAIN=configure")
