// Splits a path into drive, folder, file name and extension. On POSIX there is no drive: the
// drive part is always empty and the folder keeps its trailing "/".
#pragma once

#include <string>
#include <string_view>

class CPathSplitter {
 public:
  CPathSplitter() = default;
  explicit CPathSplitter(std::string_view path) { Split(path); }

  void Split(std::string_view path);

  const std::string& Drive() const { return m_drive; }    // always "" on POSIX
  const std::string& Folder() const { return m_folder; }  // up to and with the last "/", or ""
  const std::string& FileName() const { return m_fileName; }
  const std::string& Extension() const { return m_extension; }  // without the dot

  std::string DriveAndFolder() const { return m_drive + m_folder; }
  // File name, then "." and the extension when there is an extension.
  std::string FileNameWithExtension() const;

 private:
  std::string m_drive;
  std::string m_folder;
  std::string m_fileName;
  std::string m_extension;
};
