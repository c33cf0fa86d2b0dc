// The printer set-up program.
#include "run_error.h"
#include "setup_program.h"

int main() {
    startServices("KORVANEX");
    SetupProgram::start();
}
