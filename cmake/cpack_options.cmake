# Per-generator CPack settings: the Debian package installs under /usr, the
# archive holds bin/ and share/ at its top so it can be unpacked anywhere.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()
