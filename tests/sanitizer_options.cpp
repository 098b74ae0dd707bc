// Sanitizer options of every test program. They are compiled in rather than
// set in the environment, because ctest hands a discovered test only the
// first entry of an environment list.
//
// The user-interface tests run Qt, whose font and toolkit libraries keep
// allocations until exit: the committed suppression file names them.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=1:abort_on_error=1";
}
extern "C" const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}
extern "C" const char* __lsan_default_options() {
  return "suppressions=" KESTRIX_TEST_DATA_DIR "/../lsan.supp";
}
