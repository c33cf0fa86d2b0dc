// The page's files, all served by prnview itself: the page works with no network at all.
#pragma once

namespace PageAssets {

struct Asset {
    const char* path;
    const char* type;
    const char* text;
};

extern const Asset assets[3];

}  // namespace PageAssets
