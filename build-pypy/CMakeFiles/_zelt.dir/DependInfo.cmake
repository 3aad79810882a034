
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/tmp/wt-solvate30/src/python/analysis.cpp" "CMakeFiles/_zelt.dir/src/python/analysis.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/analysis.cpp.o.d"
  "/tmp/wt-solvate30/src/python/analysis_state.cpp" "CMakeFiles/_zelt.dir/src/python/analysis_state.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/analysis_state.cpp.o.d"
  "/tmp/wt-solvate30/src/python/arguments.cpp" "CMakeFiles/_zelt.dir/src/python/arguments.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/arguments.cpp.o.d"
  "/tmp/wt-solvate30/src/python/builder.cpp" "CMakeFiles/_zelt.dir/src/python/builder.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/builder.cpp.o.d"
  "/tmp/wt-solvate30/src/python/charges.cpp" "CMakeFiles/_zelt.dir/src/python/charges.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/charges.cpp.o.d"
  "/tmp/wt-solvate30/src/python/engine.cpp" "CMakeFiles/_zelt.dir/src/python/engine.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/engine.cpp.o.d"
  "/tmp/wt-solvate30/src/python/errors.cpp" "CMakeFiles/_zelt.dir/src/python/errors.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/errors.cpp.o.d"
  "/tmp/wt-solvate30/src/python/file_formats.cpp" "CMakeFiles/_zelt.dir/src/python/file_formats.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/file_formats.cpp.o.d"
  "/tmp/wt-solvate30/src/python/files.cpp" "CMakeFiles/_zelt.dir/src/python/files.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/files.cpp.o.d"
  "/tmp/wt-solvate30/src/python/module.cpp" "CMakeFiles/_zelt.dir/src/python/module.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/module.cpp.o.d"
  "/tmp/wt-solvate30/src/python/molecule.cpp" "CMakeFiles/_zelt.dir/src/python/molecule.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/molecule.cpp.o.d"
  "/tmp/wt-solvate30/src/python/molecule_energy.cpp" "CMakeFiles/_zelt.dir/src/python/molecule_energy.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/molecule_energy.cpp.o.d"
  "/tmp/wt-solvate30/src/python/numpy_arrays.cpp" "CMakeFiles/_zelt.dir/src/python/numpy_arrays.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/numpy_arrays.cpp.o.d"
  "/tmp/wt-solvate30/src/python/pickling.cpp" "CMakeFiles/_zelt.dir/src/python/pickling.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/pickling.cpp.o.d"
  "/tmp/wt-solvate30/src/python/rdkit_template.cpp" "CMakeFiles/_zelt.dir/src/python/rdkit_template.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/rdkit_template.cpp.o.d"
  "/tmp/wt-solvate30/src/python/recipe_state.cpp" "CMakeFiles/_zelt.dir/src/python/recipe_state.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/recipe_state.cpp.o.d"
  "/tmp/wt-solvate30/src/python/region.cpp" "CMakeFiles/_zelt.dir/src/python/region.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/region.cpp.o.d"
  "/tmp/wt-solvate30/src/python/relax_options.cpp" "CMakeFiles/_zelt.dir/src/python/relax_options.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/relax_options.cpp.o.d"
  "/tmp/wt-solvate30/src/python/signatures.cpp" "CMakeFiles/_zelt.dir/src/python/signatures.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/signatures.cpp.o.d"
  "/tmp/wt-solvate30/src/python/solvate.cpp" "CMakeFiles/_zelt.dir/src/python/solvate.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/solvate.cpp.o.d"
  "/tmp/wt-solvate30/src/python/system.cpp" "CMakeFiles/_zelt.dir/src/python/system.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/system.cpp.o.d"
  "/tmp/wt-solvate30/src/python/system_arrays.cpp" "CMakeFiles/_zelt.dir/src/python/system_arrays.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/system_arrays.cpp.o.d"
  "/tmp/wt-solvate30/src/python/system_energy.cpp" "CMakeFiles/_zelt.dir/src/python/system_energy.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/system_energy.cpp.o.d"
  "/tmp/wt-solvate30/src/python/system_exchange.cpp" "CMakeFiles/_zelt.dir/src/python/system_exchange.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/system_exchange.cpp.o.d"
  "/tmp/wt-solvate30/src/python/system_geometry.cpp" "CMakeFiles/_zelt.dir/src/python/system_geometry.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/system_geometry.cpp.o.d"
  "/tmp/wt-solvate30/src/python/system_relax.cpp" "CMakeFiles/_zelt.dir/src/python/system_relax.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/system_relax.cpp.o.d"
  "/tmp/wt-solvate30/src/python/trajectory.cpp" "CMakeFiles/_zelt.dir/src/python/trajectory.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/trajectory.cpp.o.d"
  "/tmp/wt-solvate30/src/python/watched_run.cpp" "CMakeFiles/_zelt.dir/src/python/watched_run.cpp.o" "gcc" "CMakeFiles/_zelt.dir/src/python/watched_run.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
