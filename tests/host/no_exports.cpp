// A shared library that exports nothing a host looks for.
extern "C" __attribute__((visibility("default"))) int not_a_plugin() { return 1; }
