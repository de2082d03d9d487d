# What `cmake --install` puts under the prefix: the programs, the suite's shared libraries,
# the data the programs read at run time, a desktop entry and its icon. The programs find
# the libraries through a run path relative to themselves ($ORIGIN), so an installed or
# copied prefix never reaches back into the build folder. Test-only programs and plugins
# (the scenario probe, the fake libraries) stay out.

set(MLW_PROGRAMS
  mellowin quillane stowfold brindle quenchor probemark kestrelin kestrelout
  topc toipod addsong getcover unmount autoupdator nmsaccess nmsaccessu)
# The tag and codec libraries are bound by file name at run time, the control library is
# linked.
set(MLW_SHARED_LIBRARIES corvalen tagwell mlw_in_mp3 mlw_mp4v2 mlw_audiogenie2 mlw_media_codec)

foreach(program ${MLW_PROGRAMS})
  # Every program answers --help and --version, and refuses a wrong argument, by one rule.
  target_link_libraries(${program} PRIVATE mlw_platform_cli)
endforeach()
# A library finds the libraries it needs beside itself.
set_target_properties(${MLW_SHARED_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ${MLW_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${MLW_SHARED_LIBRARIES} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        NAMELINK_SKIP)
# Read through platform::fs::programDataNative: beside the program in the build tree, under
# share/mellowin once installed.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/stream-server/web
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mellowin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/main/app/data/help
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mellowin)
install(FILES ${CMAKE_SOURCE_DIR}/main/app/data/mellowin.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/main/app/data/mellowin.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The suite installed into a fresh prefix and started from a copy of it with the build
# folder out of reach.
add_test(NAME install_test COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-install ${CMAKE_BINARY_DIR})
mlw_test_timeout(install_timeout 300)
set_tests_properties(install_test PROPERTIES TIMEOUT ${install_timeout} ENVIRONMENT
  "MELLOWIN_MOUNTS=/dev/null;MELLOWIN_AUDIO=null;MELLOWIN_PROCESS_SCOPE=install_test@${CMAKE_BINARY_DIR}")
