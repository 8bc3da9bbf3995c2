/*
 * Entry point: hands the arguments to cli_main and returns its result as the exit status.
 */
#include "cli.h"

int main(int argc, char** argv) { return brimvale::cli_main(argc, argv); }
