#pragma once

#include <ctime>
#include <string>

// strftime in the C locale: English day and month names whatever locale the
// application set. The result is cut at 127 characters.
std::string FormatTimeC(const std::tm& time, const char* pattern);
