// Start-up and the three ways a program ends: normal, error report, break.
#pragma once

#include <string_view>

// Start-up before a program's first statement: the "NO87" echo, the console taking over
// the screen, the printer channel prepared, and the error report put behind RunError::raise.
void startServices(std::string_view moduleName);

// The normal end of a program.
[[noreturn]] void endProgram();
// The break end; reached only through RunError::raise(RunError::breakMark).
[[noreturn]] void endOnBreak();

// The last error reported, 0 while none is.
int currentErrorNumber();
