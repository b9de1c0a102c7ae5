// LeakSanitizer reads this before main(); it points it at the suppressions for one-time
// allocations inside GLib, GTK and fontconfig that are never meant to be freed. The path comes
// from the build, so the test program works from any folder.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return "suppressions=" TAINIK_LSAN_SUPPRESSIONS;
}
