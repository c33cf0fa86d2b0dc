// The page's HTTP side, on libmicrohttpd's own threads: the page and its assets, the event
// stream, the sheets' pictures, the jobs' PDFs and the panel's buttons.
#pragma once

#include <string>

namespace WebServer {

// Serves [HOST:]PORT (without HOST: 127.0.0.1); where is the page's address. False with
// error set.
bool open(const std::string& address, std::string& where, std::string& error);

// Wakes the event streams waiting for a new frame; heartbeat: also to send a comment when
// there is none, so that browsers that went away are found.
void wakeStreams(bool heartbeat);

void close();

}  // namespace WebServer
