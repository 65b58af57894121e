#pragma once
// Writes a file whole or not at all: to a sibling first, renamed into place, so that a failure
// leaves no partial file and any earlier file at path as it was.
#include <cstdint>
#include <string>
#include <vector>

bool vxWriteFileWhole(const std::string& path, const std::vector<uint8_t>& bytes);
