// Test-only: a read that the system serves from the device, not from its cache, as a listing of a directory
// that is not in the cache is.
#pragma once

#include <string>

namespace testsupport {

// Drops the file's cached pages and reads it again on the calling thread. True when the system counted the
// read as the thread's read from a device; false where it cannot tell or does not count such reads (Windows,
// a file system without a device).
bool ReadFromTheDevice(const std::string& path);

}  // namespace testsupport
