// printf-style formatting into a std::string, for messages built from the class library's
// format texts ("Impossible d'ouvrir le fichier %s").
#pragma once

#include <cstdarg>
#include <string>

namespace sv {

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, std::va_list args);

} // namespace sv
