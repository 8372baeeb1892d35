# What the program brings beside its executables: the build tree's program folder, the install
# rules and the Debian package.

# The build tree is a program folder: the marker beside the executables makes it one
# (platform/fs/program_folders.h), and the tips file and the manual lie beside them as they do
# in an installation.
file(WRITE ${OSTRANA_BIN_DIR}/ostrana-program-folder
  "This folder is an Ostrana program folder: Data/ and Logs/ beside the executables.\n")
configure_file(${PROJECT_SOURCE_DIR}/data/tips.txt ${OSTRANA_BIN_DIR}/tips.txt COPYONLY)
file(GLOB manual_files RELATIVE ${PROJECT_SOURCE_DIR}/doc/manual CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/manual/*)
foreach(manual_file ${manual_files})
  configure_file(${PROJECT_SOURCE_DIR}/doc/manual/${manual_file} ${OSTRANA_BIN_DIR}/manual/${manual_file} COPYONLY)
endforeach()
# The manual shows the program's own images.
file(GLOB program_images CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/app/ui/icons/*.svg)
foreach(image ${program_images})
  get_filename_component(image_name ${image} NAME)
  configure_file(${image} ${OSTRANA_BIN_DIR}/manual/images/${image_name} COPYONLY)
endforeach()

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
