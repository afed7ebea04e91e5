// A shared library that exports nothing a host looks for.
#ifdef _WIN32
extern "C" __declspec(dllexport) int not_a_plugin() { return 1; }
#else
extern "C" __attribute__((visibility("default"))) int not_a_plugin() { return 1; }
#endif
