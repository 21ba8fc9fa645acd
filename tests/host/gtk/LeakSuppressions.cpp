// The JavaScript engine keeps allocations of its own threads past exit; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk\n"; }
