// The program's entry: everything happens in program_main.
#include "app/program.h"

int main(int argc, char** argv) { talmyr::program_main(argc, argv); }
