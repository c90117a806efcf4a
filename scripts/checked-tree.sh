# Sourced by scripts/test --sanitize and scripts/fuzz: both use one checked build tree (clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, libFuzzer coverage), so the libraries are compiled once for the sanitizer
# lane's tests and for the fuzz targets. BUILD_DIR overrides build-checked/.
checked_build=${BUILD_DIR:-$top/build-checked}

configure_checked_tree() {
  CC=${FUZZ_CC:-clang} CXX=${FUZZ_CXX:-clang++} \
    cmake -S "$top" -B "$checked_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_SANITIZE=ON -DFW_FUZZ=ON \
    -DFW_CHECKED_OPTIMIZATION="${FW_CHECKED_OPTIMIZATION:-1}"
}

# The fuzz targets named in fuzz/CMakeLists.txt, one per fw_fuzzer() line.
all_fuzz_targets() {
  sed -n 's/^fw_fuzzer(\([A-Za-z0-9_]*\).*/\1/p' "$top/fuzz/CMakeLists.txt"
}
