// The same start as the offscreen dialog tests: one QApplication, offscreen.
#include "../main.cpp"
