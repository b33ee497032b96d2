// Devices that tests write to, checked to be what they seem: a container
// or a sandbox may put a regular file, or nothing, at their names.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

// Whether /dev/full is the device that fails every write with ENOSPC (the
// character device 1, 7 on Linux).
inline bool IsTheFullDevice() {
  struct stat status;
  return ::stat("/dev/full", &status) == 0 && S_ISCHR(status.st_mode) && ::major(status.st_rdev) == 1 &&
         ::minor(status.st_rdev) == 7;
}
