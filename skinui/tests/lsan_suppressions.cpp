// LeakSanitizer's suppressions for programs that draw text with the toolkit (its tests,
// the installer window's tests, skin-preview). Fontconfig keeps its configuration,
// patterns and match caches for the life of the process (Pango's font map holds them);
// they are reachable from nowhere LeakSanitizer can see at exit, so it reports them.
// Nothing of ours is suppressed. Only a sanitizer build calls this hook.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
