// quavex-demo: the demonstration program on a Linux PC's parallel ports. It takes no options and
// reads no environment of its own (libieee1284 beneath it reads LIBIEEE1284_DEBUG and
// /etc/ieee1284.conf): arguments make no difference.
#include <unistd.h>

#include "app/demo_program.h"
#include "platform/linux/ieee1284_library.h"
#include "platform/linux/parallel_port_io.h"
#include "platform/posix/posix_console.h"

int main() {
  static Ieee1284Library library(STDERR_FILENO);
  static ParallelPortIo ports(library, STDERR_FILENO);
  static PosixConsole console(STDOUT_FILENO, openControllingTerminal(), STDIN_FILENO);
  runDemoProgram(ports, console, soundBuffer);
}
