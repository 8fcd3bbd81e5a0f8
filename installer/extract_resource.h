// Writes one of the program's own resources to a file.
#pragma once

// Finds the resource `name` of type `type` among the program's resources and writes its bytes
// to `path`, replacing whatever file is there. 1 when the whole resource has been written,
// otherwise 0 (no such resource, the file cannot be opened, a write error; a partly written
// file stays).
int ExtractResource(const char* name, const char* type, const char* path);
