// quarnelburn: the QuarnelBurn! desktop program.
#include "ProgramMain.h"

int main(int argc, char **argv) {
    return qb::RunQuarnelBurn(argc, argv);
}
