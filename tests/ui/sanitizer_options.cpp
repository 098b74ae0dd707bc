// The user-interface tests run Qt, whose font and toolkit libraries keep
// allocations until exit. The committed suppression file names them; it is
// given here because the test runner's environment list reaches the tests
// only in part (its first entry).
extern "C" const char* __lsan_default_options() {
  return "suppressions=" KESTRIX_TEST_DATA_DIR "/../lsan.supp";
}
