// One QApplication for all the tests of this program (the control panel's code runs in it).
#include "support/WidgetTestMain.h"

int main(int argc, char** argv) { return RunWidgetTests(argc, argv); }
