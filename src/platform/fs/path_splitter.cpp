#include "platform/fs/path_splitter.h"

void CPathSplitter::Split(std::string_view path) {
  m_drive.clear();
  size_t slash = path.rfind('/');
  size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  m_folder.assign(path.substr(0, nameStart));
  std::string_view name = path.substr(nameStart);
  // The extension follows the last dot of the name (".profile": no name, extension "profile").
  // A name ending in a dot keeps it, since "a." and "a" are two files here.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) {
    m_fileName.assign(name);
    m_extension.clear();
  } else {
    m_fileName.assign(name.substr(0, dot));
    m_extension.assign(name.substr(dot + 1));
  }
}

std::string CPathSplitter::FileNameWithExtension() const {
  return m_extension.empty() ? m_fileName : m_fileName + "." + m_extension;
}
