# pelvan_man_page(<template> <output> <prefix> <datadir> <docdir> <version>):
# writes the manual page for an install under <prefix>, so that the paths it
# names (the programs for other systems, the documentation) are where that
# install puts them. <datadir> and <docdir> are relative to <prefix> unless
# absolute. Used at configure time and again at install time, where the
# prefix may be another one (cmake --install --prefix).
function(pelvan_man_page template output prefix datadir docdir version)
  cmake_path(ABSOLUTE_PATH datadir BASE_DIRECTORY "${prefix}" NORMALIZE OUTPUT_VARIABLE data)
  cmake_path(ABSOLUTE_PATH docdir BASE_DIRECTORY "${prefix}" NORMALIZE OUTPUT_VARIABLE PELVAN_DOC_DIR)
  set(PELVAN_PROGRAM_DIR "${data}/pelvan")
  set(PELVAN_VERSION "${version}")
  # A page left by an install as another user is replaced, not written into.
  file(REMOVE "${output}")
  configure_file("${template}" "${output}" @ONLY)
endfunction()
