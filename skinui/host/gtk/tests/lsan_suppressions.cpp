// LeakSanitizer's suppressions for the GTK host's tests. Fontconfig keeps its
// configuration, patterns and match caches for the life of the process (Pango's font
// map holds them); they are reachable from nowhere LeakSanitizer can see at exit, so
// it reports them. Nothing of ours is suppressed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
