// `devicectl scan`: runs one emulator scan of this PC and prints what it finds.
#pragma once

// argv[0] is "scan"; returns the process exit code (0 found or not, 1 the scan
// failed, 2 bad arguments).
int devicectl_scan(int argc, char** argv);
