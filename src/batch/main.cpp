/*
 * Passes the command line to batch_main and returns its result.
 */
#include "batch/batch.h"

int main(int argc, char** argv) { return batch::batch_main(argc, argv); }
