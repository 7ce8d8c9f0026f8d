// SIGINT, SIGTERM and SIGHUP as a request to stop: the handler only notes
// the signal, and the long loops of the tools (an import writing thousands
// of files, a batch reading its manifest) look at the note between two
// steps, clean up what they have begun and end with status 130.
#pragma once

// Installs the handler for the three signals (once; later calls do nothing).
void catch_termination_signals();
// Whether one of them has arrived since the handler was installed.
bool termination_requested();
