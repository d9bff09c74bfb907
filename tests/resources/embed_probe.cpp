// Nothing but a symbol: the library exists to carry an embedded fork.
extern "C" __attribute__((visibility("default"))) int velumarEmbedProbe() { return 0; }
