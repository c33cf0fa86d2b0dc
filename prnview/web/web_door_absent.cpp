// prnview built without its web page (KORVANEX_WEB=OFF, or libmicrohttpd not found): --web
// is refused at the start, and the print server's calls cost nothing.
#include "web_door.h"

namespace WebDoor {

bool start(const Options::Settings& settings, PrinterFaults::Live&, std::string& error) {
    if (settings.web.empty()) return true;
    error = "--web: this prnview was built without its web page (libmicrohttpd)";
    return false;
}

void jobStarted(int, const std::string&) {}
void fed(const uint8_t*, size_t, bool) {}
void jobEnded(int, JobEnd) {}
void stop() {}

}  // namespace WebDoor
