// No Compression: every file is copied into the backup folder, under its root and sub-folders.
// The file layer's copy writes a temporary file beside the copy and renames it over the old one,
// so a failed copy leaves the previous backup's copy as it was.
#pragma once

#include "engine/backup_temp_files.h"
#include "engine/backup_writer.h"

class CCopyModeWriter : public CBackupWriter {
 public:
  CCopyModeWriter(CBackupLayout& layout, BackupWriterSettings settings)
      : m_layout(layout), m_settings(std::move(settings)) {}

  SavedFile SaveFile(const std::string& sourcePath) override;
  bool SavesDurably() const override { return true; }
  const char* DetailLabel() const override { return "   Copy "; }

 private:
  CBackupLayout& m_layout;
  BackupWriterSettings m_settings;
  CLeftoverSweeper m_sweeper;
};
