// Stands in for a program that the dynamic loader cannot start: whatever its
// arguments, it says what the loader says when a library is missing and ends
// with the loader's status 127. It carries a version note like the system's
// programs, so that a deployment compares it and copies it.
#include <cstdio>

int main(int, char** argv) {
    std::fprintf(stderr,
                 "%s: error while loading shared libraries: libQt6Widgets.so.6: cannot open shared object file: No "
                 "such file or directory\n",
                 argv[0]);
    return 127;
}
