// A library the test driver imports: the loader must find it among the machine's files.
extern "C" __attribute__((visibility("default"))) int TestImportedValue() {
    return 42;
}
