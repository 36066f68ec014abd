// Saving a file whole or not at all: the writers of meshes, spaces, integration methods
// and matrix files write under a temporary name and give the file its name only once it
// is complete, so that a failed save leaves the old file (or none), never part of one.
#ifndef LAVO_FILE_SAVE_H
#define LAVO_FILE_SAVE_H

#include <functional>
#include <string>

namespace lavo {

/// Calls write(path), which must write the whole file at path and throw when it fails.
/// A new file or a regular one (a link is followed to it) is written at a temporary path
/// in its folder, given the old file's permissions, then renamed over name; when write
/// throws, the temporary file is removed. Anything else (a device, a pipe), or a folder
/// where no file can be created, is written in place. Returns false when the complete
/// file could not be renamed (the temporary file is then removed): the caller reports it.
bool save_whole_file(const std::string &name, const std::function<void(const std::string &path)> &write);

} // namespace lavo

#endif
