/*
 * Asks the terminal driver for its size; a failed call or zero columns gives 80.
 */
#include "terminal_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

int terminal_width(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}
