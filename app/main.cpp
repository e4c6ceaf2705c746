// kestu: the desktop program. Everything happens in run_program (app/entry.h).
#include "app/entry.h"

int main(int argc, char** argv) { kestu::app::run_program(argc, argv); }
