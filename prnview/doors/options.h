// The command line of prnview.
#pragma once

#include <cstdint>
#include <string>

#include "document.h"
#include "printer_faults.h"

namespace Options {

constexpr int defaultDpi = 150;

struct Settings {
    std::string input;  // empty: standard input
    std::string output;
    Document::Format format = Document::Format::Pdf;
    int32_t paperWidth = 8 * 2160 + 2160 / 2;  // 8.5 inches
    int32_t paperHeight = 11 * 2160;
    int dpi = defaultDpi;
    bool dots = true;  // false: smooth outlines (--font)
    bool help = false;
    bool version = false;
    std::string listen;            // [HOST:]PORT; empty: render INPUT once
    int idleTimeout = 30;          // seconds a job may send nothing; 0: no limit
    PrinterFaults::Faults faults;  // at the start; --listen only
    std::string web;               // [HOST:]PORT of the live page; empty: none
};

// Fills settings from the arguments. Returns the empty text when they are good, otherwise
// the message for standard error.
std::string parse(int argc, const char* const* argv, Settings& settings);

// "[HOST:]PORT" into its parts; HOST may be an IPv6 address in brackets. False when the text
// is not of that form.
bool parseAddress(const std::string& text, std::string& host, std::string& port);

// "WIDTHxHEIGHT" in inches, such as "8.5x11", into units of 1/2160 inch.
bool parsePaper(const std::string& text, int32_t& width, int32_t& height);

extern const char* const usage;
extern const char* const version;  // "prnview 1.0.0" and a line end

}  // namespace Options
