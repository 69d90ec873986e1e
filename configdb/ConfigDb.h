// Configuration directory service: where the maker's components keep their
// programs, configuration, logs and data, which version is installed, and a few
// facts about the machine. Every answer starts in the local machine's registry
// (32-bit view, read only) and falls back to shell folders and the temporary
// directory. Directory results are narrow texts that end with a backslash when
// they are not empty. Nothing here throws.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Modules.h"

// The product itself; its layout lives under the product key.
constexpr char kProductComponentId[] = "Z3310804";

// Result codes of the caller-buffer forms.
constexpr unsigned CDB_RESULT_OK = 0;
constexpr unsigned CDB_RESULT_NULL_POINTER = 1001;
constexpr unsigned CDB_RESULT_BUFFER_TOO_SMALL = 1002;
constexpr unsigned CDB_RESULT_NOT_FOUND = 1003;

// Message callback: level (low byte 0 INFO, 1 ERROR) and the wide message.
using CDB_TraceCallbackW = void (*)(int level, const char16_t* text);

// Shell folders for CDB_GetSpecialFolderPath.
enum ConfigDBDirType : unsigned {
  ConfigDBDirUserLog = 0,
  ConfigDBDirUserLocal = 1,
  ConfigDBDirUserConfig = 2,
  ConfigDBDirMachineData = 3,
  ConfigDBDirMachineConfig = 4,
  ConfigDBDirProgramDefault = 5,
};

// --- registry layout and component lookup ---------------------------------------------
std::string CDB_GetProgDir(const std::string& compId, bool useDefault);
std::u16string CDB_GetProgDir(const std::u16string& compId, bool useDefault);
unsigned CDB_GetProgDir(const char* pszCompID, char* pszDir, unsigned length, std::uint8_t useDefault);
std::string CDB_GetSystemDir(int mode);
std::string CDB_GetVersion(const std::string& compId, int versionKind);
bool CDB_IsComponentInstalled(const char* compId);

// --- directory resolution --------------------------------------------------------------
std::string CDB_GetKonfigDir(const std::string& compId);
std::string CDB_GetKonfigDirCurrentUser(const std::string& compId, bool create);
std::string CDB_GetLogDir(const std::string& compId, bool create);
std::u16string CDB_GetLogDir(const std::u16string& compId, bool create);
unsigned CDB_GetLogDir(const char16_t* pszCompID, char16_t* pszDir, unsigned length, std::uint8_t create);
std::string CDB_GetDataDir(const std::string& compId, bool create, const std::string& dataSet,
                           const std::string& version);
std::string CDB_GetSpecialFolderPath(unsigned dirType);
bool CDB_CreateDirectory(const std::string& path);

// --- system facts ----------------------------------------------------------------------
int CDB_GetOsVersion();
std::u16string CDB_GetOsBuildNr(const std::u16string& fileName);
bool CDB_IsRemoteSession();
bool CDB_IsWTSServer();
std::string CBD_GetTempDir();
// Directory of a loaded module (None: the process executable).
std::string CDB_GetModuleDir(platform::ModuleHandle module);
std::string CDB_GetThisDllDir();
std::u16string _GetThisModuleFileName();
bool _GetFileVersionFromFile(const std::u16string& fileName, int* p1, int* p2, int* p3, int* p4);
bool _PathExists(const std::string& path);
bool _PathExists(const std::u16string& path);
bool _IsFullPath(const std::string& path);
bool _IsFullPath(const std::u16string& path);
std::u16string _ConvertToUnicode(const std::string& text);
std::string _ConvertToUnicode(const std::u16string& text);

// --- start-up and messages -------------------------------------------------------------
CDB_TraceCallbackW CDB_SetTraceCallbackW(CDB_TraceCallbackW callback);
bool CDB_IsTraceCallbackSet();

namespace configdb {
// Forgets the service state (started flag, switches, caches, callback): tests only.
void ResetForTests();
}  // namespace configdb
