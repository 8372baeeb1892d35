# What the program brings beside its executables: the build tree's program folder, the install
# rules and the Debian package.

# The build tree is a program folder: the marker beside the executables makes it one
# (platform/fs/program_folders.h), and the tips file and the manual lie beside them as they do in
# an installation. Copied at build time, so that they come back when bin/ is removed.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/ostrana-program-folder.in
  CONTENT "This folder is an Ostrana program folder: Data/ and Logs/ beside the executables.\n")
set(program_folder_sources ${CMAKE_BINARY_DIR}/ostrana-program-folder.in ${PROJECT_SOURCE_DIR}/data/tips.txt)
set(program_folder_files ${OSTRANA_BIN_DIR}/ostrana-program-folder ${OSTRANA_BIN_DIR}/tips.txt)
file(GLOB manual_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/manual/*.html ${PROJECT_SOURCE_DIR}/doc/manual/*.css)
# The manual shows the program's own images.
file(GLOB program_images CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/app/ui/icons/*.svg)
foreach(manual_file ${manual_files})
  get_filename_component(name ${manual_file} NAME)
  list(APPEND program_folder_sources ${manual_file})
  list(APPEND program_folder_files ${OSTRANA_BIN_DIR}/manual/${name})
endforeach()
foreach(image ${program_images})
  get_filename_component(name ${image} NAME)
  list(APPEND program_folder_sources ${image})
  list(APPEND program_folder_files ${OSTRANA_BIN_DIR}/manual/images/${name})
endforeach()
set(copy_commands "")
foreach(source target IN ZIP_LISTS program_folder_sources program_folder_files)
  list(APPEND copy_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${target})
endforeach()
add_custom_command(OUTPUT ${program_folder_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OSTRANA_BIN_DIR}/manual/images
  ${copy_commands}
  DEPENDS ${program_folder_sources}
  COMMENT "Copying the marker, the tips and the manual into the program folder ${OSTRANA_BIN_DIR}")
add_custom_target(ostrana_program_folder ALL DEPENDS ${program_folder_files})

# Installation, in the usual places under the prefix. An installed program keeps its program
# folder per user, in $XDG_DATA_HOME/ostrana, made at its first start.
include(GNUInstallDirs)
install(TARGETS ostrana-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET ostrana)
  install(TARGETS ostrana RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/data/ostrana.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/src/app/ui/icons/ostrana.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/tips.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/ostrana)
# The manual page of ostrana-cli, and its bash completion under the command's name, where
# bash-completion loads it on first use.
install(FILES ${PROJECT_SOURCE_DIR}/doc/ostrana-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/data/ostrana-cli.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ostrana-cli)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/doc/manual/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrana/manual)
install(FILES ${program_images} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrana/manual/images)

# The Debian package: cpack -G DEB in the build tree.
set(OSTRANA_PACKAGE_MAINTAINER "Ostrana developers <ostrana@localhost>" CACHE STRING
  "Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME ostrana)
set(CPACK_PACKAGE_VENDOR Merrowby)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${OSTRANA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "backup, restore and folder synchronisation for the desktop")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME ostrana)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${OSTRANA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET ostrana)
  set(package_programs "the desktop program ostrana and the command-line runner ostrana-cli")
else()
  set(package_programs "the command-line runner ostrana-cli")
endif()
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Ostrana backs up chosen files and folders to a copy folder or to ZIP archives
(one archive, or one per file; full, differential or incremental) with an
index file, restores files from such a backup, and synchronizes two folders.
Jobs run when started or on a schedule, can run programs before and after,
mail a report and log every run. The package holds
${package_programs}.")
# What the shared libraries do not name: the desktop program loads Qt's platform plugins and its
# SVG images through plugins.
if(TARGET ostrana)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, gnome-keyring")
include(CPack)
