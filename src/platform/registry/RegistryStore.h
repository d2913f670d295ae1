#pragma once
// The registry store: a small text store that stands in for the Windows registry, so that
// the program's keys and values keep their Windows names.
//
// One INI file per hive. A section is a key, named by its path; an entry is a string value:
//
//     [SOFTWARE\Norvane\Norvane Tidewell]
//     custom=japan
//
// - HKEY_LOCAL_MACHINE lives in /etc/tidewell/registry.ini, HKEY_CURRENT_USER in
//   "registry.ini" of the configuration folder. When TIDEWELL_REGISTRY_DIR is set, that
//   folder holds both instead, as "HKLM.ini" and "HKCU.ini" (tests, portable copies).
// - Key paths and value names are compared without regard to (ASCII) case; leading and
//   trailing backslashes of a key path are ignored ("\Software\X" is "SOFTWARE\X").
// - A key exists when its section exists or when a key below it does (parents are implied).
// - The default (unnamed) value of a key is stored under the name "@".
// - Every call reads the hive's file anew; every change rewrites the whole file through the
//   platform's atomic writer (new file, flush, rename), keeping comments and other lines.
//   Two programs changing one hive at the same moment may lose one of the two changes.
//
// Reading never fails: a missing file, key or value is "not found". Writing answers with a
// status; a write the file system refuses for lack of rights is AccessDenied, which callers
// that write only where they may (the installer's keys, HKEY_LOCAL_MACHINE) drop silently.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::platform::registry {

enum class Hive { LocalMachine, CurrentUser };

enum class Status {
    Ok,
    NotFound,      // the key (or the value to delete) does not exist; nothing was written
    AccessDenied,  // the hive's file or folder may not be written (or read) by this user
    Invalid,       // a key path or value name the store cannot hold (see validKeyPath)
    Failed,        // any other failure of the file system; nothing was changed
};

/// The environment variable whose folder holds both hives, as "HKLM.ini" and "HKCU.ini".
inline constexpr const char* kRegistryDirVariable = "TIDEWELL_REGISTRY_DIR";
/// The file of HKEY_LOCAL_MACHINE when the variable is not set.
inline constexpr const char* kLocalMachineFile = "/etc/tidewell/registry.ini";
/// The name of the HKEY_CURRENT_USER file in the configuration folder.
inline constexpr const char* kCurrentUserFileName = "registry.ini";
/// The name under which a key's default (unnamed) value is stored.
inline constexpr const char* kDefaultValueName = "@";

/// The full path of the file that holds the hive.
std::string hiveFile(Hive hive);

/// A key path as stored: outer backslashes removed. Empty when the path names the root.
std::string normalizeKeyPath(std::string_view keyPath);

/// True when the path can name a key: no empty component, no '[' or ']', no control
/// characters, no blank at either end of a component.
bool validKeyPath(std::string_view keyPath);

/// True when the name can name a value: no '=', no control characters, no blank at either
/// end, and not starting with ';' or '['. The empty name is the default value.
bool validValueName(std::string_view valueName);

/// True when the key (or a key below it) exists; the root always exists.
bool keyExists(Hive hive, std::string_view keyPath);

/// True when the key holds a value of that name.
bool valueExists(Hive hive, std::string_view keyPath, std::string_view valueName);

/// The string value, or nothing when the file, the key or the value is missing.
std::optional<std::string> readString(Hive hive, std::string_view keyPath, std::string_view valueName);

/// The names of the key's values, in file order.
std::vector<std::string> valueNames(Hive hive, std::string_view keyPath);

/// The names of the keys directly below the key, in file order, each once.
std::vector<std::string> subkeyNames(Hive hive, std::string_view keyPath);

/// Creates the key (its parents are implied); Ok when it existed already.
Status createKey(Hive hive, std::string_view keyPath);

/// Writes a string value. With createKey false the key must exist (NotFound otherwise), as
/// when a Windows key is opened without creating it.
Status writeString(Hive hive, std::string_view keyPath, std::string_view valueName, std::string_view value, bool createKey);

/// Removes a value; NotFound when it was not there.
Status deleteValue(Hive hive, std::string_view keyPath, std::string_view valueName);

/// Removes a key with every key below it and all their values; NotFound when it was not there.
Status deleteKey(Hive hive, std::string_view keyPath);

/// A short English name of the status, for diagnostics and test output.
const char* statusName(Status status);

}  // namespace tidewell::platform::registry
