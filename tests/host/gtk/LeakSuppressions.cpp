// Libraries that keep process-lifetime allocations past exit (the JavaScript engine's
// threads; font and bus caches once a display is open). They are not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk\n"
         "leak:libfontconfig\n"
         "leak:libdbus-1\n"
         "leak:libgtk-3\n"
         "leak:libgdk-3\n";
}

// Those libraries are built without frame pointers: only a full unwind sees them in the
// allocation's stack, so the suppressions above can match.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
