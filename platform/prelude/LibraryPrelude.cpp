// Compiles the libraries' shared precompiled header; it has no code of its own.
