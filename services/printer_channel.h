// The printer channel: print statements to the first parallel port "LPT1".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include "statement_place.h"

#include "print_item.h"

namespace PrinterChannel {

constexpr uint8_t printerWidth = 80;

// Program-wide channel state.
extern uint8_t printerColumn;  // positions used on the current printer line, 0..79
extern bool lastByteWasCarriageReturn;
extern bool isOpen;

// Back to the state of program start: closed, column 0.
void prepare();

void print(std::span<const PrintItem> items, bool endsLine, StatementPlace where = StatementPlace::here());
void print(std::initializer_list<PrintItem> items, bool endsLine, StatementPlace where = StatementPlace::here());
// Called before every key wait: where the printer takes jobs, the bytes since the last one
// become a job, printed before this returns. Raises RunError when the job fails.
void finishJob();
// Closes the port if it was opened; sends nothing of its own. The run error the close
// ended with when the printer has not taken every byte, else 0.
int close();
// Closes the port at the end of a run that has failed already, without waiting for the
// printer to confirm what it was sent.
void closeAfterFailure();

}  // namespace PrinterChannel

// The one-character text of byte n; RunError 5 outside 0..255.
Text charText(int n, StatementPlace where = StatementPlace::here());
