# Sourced by .ci/run, .ci/fuzz.sh and .ci/windows.sh: how many compilers,
# tests and fuzz targets CI runs at once, one setting for all three. Give
# JOBS to change it (JOBS=8 bash .ci/run); 4 suits the small machine CI
# must keep its time on.
JOBS="${JOBS:-4}"
export JOBS
