// Folder and path helpers, the product data folder, and the helpers for
// variant key values.
//
// Folder texts end with "/". The tree operations work on the folder they
// are given, whatever characters its name holds, and never follow symbolic
// links out of it.
#pragma once

#include "host/engine/base/Un_Collections.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace engine {

// Set by the main data module; empty until then. (The handle of the global
// log is kept by the log manager.)
extern std::string ProductDataFolder;

// As GetPersonalPath and GetCommonAppDataPath, but a missing folder gives an empty text.
std::string GetPersonalFolder();
std::string GetCommonAppDataFolder();
// Where reports, backups and export files are saved by default.
std::string GetUserDocumentsFolder();
// GetCommonAppDataFolder + "Vantor 1/", created when missing (a failure is ignored).
std::string GetProductDataFolder();

// A path with a file extension is taken as a file name and its folder used.
std::string PathFolderWithDelimiter(const std::string& path);
std::string PathFolderWithoutDelimiter(const std::string& path);

// The low 32 bits of the space the file takes on disk; 0 when it cannot be read.
std::uint32_t GetCompressedSize(const std::filesystem::path& fileName);

// Deletes Folder with everything inside it; every failure is ignored.
void DeleteFolderTree(const std::filesystem::path& folder);
// Moves every file of Source to the same place under Target (an existing
// target file is not replaced), then removes the emptied folders. False when
// Source is missing or any file was not moved; unmoved files stay in Source.
bool MoveFolderTree(const std::filesystem::path& source, const std::filesystem::path& target);

// The integer value of a variant; def when it is empty, null, an array or a
// text that is no integer. Floats round to the nearest integer.
std::int32_t VarToIntDef(const TVariant& value, std::int32_t def);

// Scalars: two empty values are equal, two nulls are equal, empty or null
// against anything else is unequal, numbers compare by value, texts exactly.
// An array against a scalar is unequal; two arrays are equal when they have
// the same count and every pair of elements is equal by the scalar rule.
bool VarsEqual(const TVariant& a, const TVariant& b);

}  // namespace engine
