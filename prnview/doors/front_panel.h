// The printer's front panel: ON LINE, the paper, form feed and the speed. It starts as the
// command line sets it (--offline, --cps) and can be pressed while the printer runs, from
// another thread (the web page's buttons). The print server reads the switches where it takes
// bytes; what needs the printer itself (paper out, load paper, form feed) waits as a press for
// the print server to act on, and wakeDescriptor wakes it.
#pragma once

#include <cstdint>

namespace FrontPanel {

void start(bool offline, int cps);

bool offline();
void setOffline(bool offline);

// Bytes a second taken; 0: as fast as they come.
int cps();
void setCps(int cps);

enum Press : unsigned { paperOut = 1, loadPaper = 2, formFeed = 4 };

void press(Press press);

// The presses since the last call (Press bits), for the print server alone.
unsigned takePresses();

// Readable when the panel changed since takePresses; -1 when there is no such descriptor.
int wakeDescriptor();

}  // namespace FrontPanel
