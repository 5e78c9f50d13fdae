#pragma once

#include <cstdio>

// The columns of the terminal behind `stream`, asked anew at each call so
// that a resized window is followed; 80 when the stream is no terminal or
// the terminal does not say.
int terminal_width(std::FILE* stream);
