file(REMOVE_RECURSE
  "CMakeFiles/zelt"
  "python/zelt/__init__.py"
  "python/zelt/__init__.pyi"
  "python/zelt/_zelt.pyi"
  "python/zelt/analysis.py"
  "python/zelt/analysis.pyi"
  "python/zelt/calculator.py"
  "python/zelt/calculator.pyi"
  "python/zelt/dask_backend.py"
  "python/zelt/lammps_dump.py"
  "python/zelt/msd.py"
  "python/zelt/msd.pyi"
  "python/zelt/progress.py"
  "python/zelt/py.typed"
  "python/zelt/rdf.py"
  "python/zelt/rdf.pyi"
  "python/zelt/results.py"
  "python/zelt/results.pyi"
  "python/zelt/sources.py"
)

# Per-language clean rules from dependency scanning.
foreach(lang )
  include(CMakeFiles/zelt.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
