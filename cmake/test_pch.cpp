// Hosts the test programs' precompiled GoogleTest header (cmake/Zanvil.cmake);
// a program so that it is compiled as they are.
int main() { return 0; }
