# Every extension module and Python layer goes into one import root in the
# build tree, so that tests and the demo import exactly what was built.
set(PY_IMPORT_ROOT "${CMAKE_BINARY_DIR}/python")

# Installed where the interpreter looks for locally installed modules
# (/usr/local/... on Debian), never over files that packages own.
execute_process(
  COMMAND "${Python3_EXECUTABLE}" -c "import sysconfig; print(sysconfig.get_path('platlib'))"
  OUTPUT_VARIABLE _platlib OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(PY_INSTALL_DIR "${_platlib}" CACHE PATH "Where make install puts the modules")

# add_python_extension(NAME SOURCES ... [LIBRARIES ...] [STUB file.pyi])
# STUB is the module's type stub: it goes beside the module, as NAME.pyi,
# in PY_IMPORT_ROOT and in the install, where editors and a MYPYPATH look
# for it.  The install also gets it as the stub-only package NAME-stubs:
# in site-packages mypy takes stubs from packages only (a lone NAME.pyi
# there it passes over).
function(add_python_extension name)
  cmake_parse_arguments(ARG "" "STUB" "SOURCES;LIBRARIES" ${ARGN})
  Python3_add_library(${name} MODULE WITH_SOABI ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${PY_IMPORT_ROOT}")
  install(TARGETS ${name} LIBRARY DESTINATION "${PY_INSTALL_DIR}")
  if(ARG_STUB)
    get_filename_component(stub "${ARG_STUB}" ABSOLUTE)
    set(out "${PY_IMPORT_ROOT}/${name}.pyi")
    add_custom_command(OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -E copy "${stub}" "${out}"
      DEPENDS "${stub}" VERBATIM)
    add_custom_target(pystub_${name} ALL DEPENDS "${out}")
    install(FILES "${stub}" DESTINATION "${PY_INSTALL_DIR}" RENAME "${name}.pyi")
    install(FILES "${stub}" DESTINATION "${PY_INSTALL_DIR}/${name}-stubs" RENAME "__init__.pyi")
  endif()
  set_property(GLOBAL APPEND PROPERTY QUILLON_DELIVERABLES ${name})
endfunction()

# add_python_package(NAME SOURCE_DIR [MODULES dotted.name ...])
# Copies the pure-Python package in SOURCE_DIR (its *.py and *.pyi files and py.typed
# markers, keeping subdirectories) to PY_IMPORT_ROOT/NAME at build time and
# installs it.
# NAME and every name in MODULES go into the guard's manifest; list there
# the submodules that tests import, so that each is proven to be ours.
function(add_python_package name source_dir)
  cmake_parse_arguments(ARG "" "" "MODULES" ${ARGN})
  get_filename_component(source_dir "${source_dir}" ABSOLUTE)
  file(GLOB_RECURSE files RELATIVE "${source_dir}" CONFIGURE_DEPENDS
       "${source_dir}/*.py" "${source_dir}/*.pyi" "${source_dir}/py.typed")
  set(outputs)
  foreach(f ${files})
    set(out "${PY_IMPORT_ROOT}/${name}/${f}")
    add_custom_command(OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -E copy "${source_dir}/${f}" "${out}"
      DEPENDS "${source_dir}/${f}" VERBATIM)
    list(APPEND outputs "${out}")
  endforeach()
  add_custom_target(pypackage_${name} ALL DEPENDS ${outputs})
  install(DIRECTORY "${source_dir}/" DESTINATION "${PY_INSTALL_DIR}/${name}"
          FILES_MATCHING PATTERN "*.py" PATTERN "*.pyi" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
  set_property(GLOBAL APPEND PROPERTY QUILLON_DELIVERABLES ${name} ${ARG_MODULES})
endfunction()

# The test guard reads this list: every name in it must import from
# PY_IMPORT_ROOT.
function(write_deliverables_manifest)
  get_property(names GLOBAL PROPERTY QUILLON_DELIVERABLES)
  list(JOIN names "\n" text)
  file(WRITE "${CMAKE_BINARY_DIR}/deliverables.txt" "${text}\n")
endfunction()
