// One QApplication for all the tests of this program.
#include "support/WidgetTestMain.h"

int main(int argc, char** argv) { return RunWidgetTests(argc, argv); }
