#pragma once

// Ctrl-C (SIGINT). A command ends at once with status 130, unless it asked to
// wind down: then the first Ctrl-C only raises a flag that its threads and
// requests notice, so that it can release what it holds on the servers and
// say how to resume; a second Ctrl-C ends it at once all the same.
namespace interruption {

// Installs the handler; without winding down, Ctrl-C ends the process.
void install();
// From now on the first Ctrl-C raises the flag instead of ending the process.
void wind_down_on_interrupt();
// Whether Ctrl-C was pressed in a command that winds down.
bool requested();

}  // namespace interruption
