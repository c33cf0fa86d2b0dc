// The typewriter program: one visit of the typewriter mode, then the normal end.
#include "run_error.h"
#include "typewriter_mode.h"

namespace TypewriterProgram {

[[noreturn]] void start() {
    TypewriterMode::run(TypewriterVariant::StandAlone);
    endProgram();
}

}  // namespace TypewriterProgram

int main() {
    startServices("BALDRIXO");
    TypewriterProgram::start();
}
