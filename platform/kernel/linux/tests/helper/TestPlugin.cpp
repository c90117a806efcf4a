// A shared object that does nothing: tests load copies of it from places they choose, as a program would load
// a plug-in or a preloaded library.

extern "C" int fw_test_plugin_answer() { return 42; }
