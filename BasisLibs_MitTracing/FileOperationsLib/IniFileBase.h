// One settings file that exists twice: a template in a configuration directory and
// a working copy, the data file, in a data directory. Values are read from the data
// file; the template replaces it when it carries a higher version number or the
// data file is missing.
//
// Every operation traces under the category its owner passes in. The line numbers
// given to MethodTrace are part of the trace format (readers of old logs search
// for them) and stay as they are when this file changes.
#pragma once

#include <cstdint>
#include <string>

namespace FileOperations {

// The number a version text counts as: the integer value of its leading decimal
// digits, after leading blanks and one sign; 0 when there are no digits. "1.9"
// and "1.2" both count as 1. Values beyond the int range are held at its ends.
int VersionNumber(const std::string& version);

class CIniFileBase {
 public:
  // Template and working copy: the data file is the data directory, a backslash
  // when the directory does not end with one, and the file name; the template's
  // path is the configuration directory and its file name joined as they are.
  CIniFileBase(const std::string& category, const std::string& dataDir, const std::string& dataFile,
               const std::string& konfigDir, const std::string& konfigFile, const std::string& versionSection,
               const std::string& versionKey);
  // One file only, taken as the data file; there is no template.
  CIniFileBase(const char16_t* category, const std::string& iniFile, const std::string& versionSection,
               const std::string& versionKey);

  CIniFileBase(const CIniFileBase&) = delete;
  CIniFileBase& operator=(const CIniFileBase&) = delete;

  // Reads section/key of the data file into `destination` (`destinationSize`
  // bytes with the zero). True when a value was read that fits. Otherwise false,
  // and the destination holds the default (the empty text for null) -- except when
  // the data file is missing: then the destination is not touched at all.
  bool GetIniValueString(const char* section, const char* key, char* destination, std::uint32_t destinationSize,
                         const char* defaultValue);
  // The version text of the data file; false (and `version` unchanged, unless the
  // version section or key is empty) when it cannot be read.
  bool GetVersionString(std::string& version);
  // Whether the template is to replace the data file.
  bool IsKonfigFileVersionNewerAsDataFile();
  // Copies the template over the data file when it is to replace it; true when
  // it was copied.
  bool CopyKonfigToDataFile();
  // The data file's path; empty when the path did not fit.
  std::string GetIniFilename();

 private:
  void StoreCategory(const std::u16string& category);
  // Takes `path` as the data file when it fits the 260-byte buffer of the format.
  void SetDataFile(const std::string& path);
  std::string KonfigFilePath() const { return konfigDir_ + konfigFile_; }

  std::string dataFile_;          // at most 259 bytes; empty when the path did not fit
  char16_t category_[256] = {};   // zero-terminated
  std::string konfigDir_;
  std::string konfigFile_;
  std::string versionSection_;
  std::string versionKey_;
  bool categorySet_ = false;
  bool dataFileUsable_ = false;   // false after a path that did not fit
};

}  // namespace FileOperations
