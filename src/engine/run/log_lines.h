// The lines of the job logs: every line a run writes to its log (and shows in the log pane) is
// built here, so their texts are found in one place. Each function takes the names as they are
// and escapes them (EscapeForLog); reasons are taken as given unless a function says otherwise.
// Every line ends with its line feed unless its comment says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/date_time_stamp.h"
#include "store/job_records.h"

// ---- Lines of every run

// "\n" + 101 "=" + "|\n": the line that opens every run.
const std::string& LogSeparator();
// The separator line itself: 101 "=" and "|", without line feeds.
const std::string& LogSeparatorLine();

// The header of a run: separator, "Job Name : " line and the start line.
// `startLabel` is "Backup Job Start :", "Restore Job Start : " or "Synchronize Job Start : ".
std::string LogHeader(std::string_view jobName, std::string_view startLabel, const DateTimeStamp& start);
std::string BackupLogHeader(std::string_view jobName, const DateTimeStamp& start);
std::string RestoreLogHeader(std::string_view jobName, const DateTimeStamp& start);
// With the two folders as stored ("1st Folder Location : ", "2st Folder Location : ").
std::string SynchronizeLogHeader(std::string_view jobName, const DateTimeStamp& start, std::string_view firstFolder,
                                 std::string_view secondFolder);

// "[PRE] Application " or "[POST] Application " + the command line + " terminated at " + the time.
std::string ProgramLine(bool after, std::string_view commandLine, const DateTimeStamp& ended);

// "** Error : " + an exception's message (at most 511 bytes, cut on a character boundary).
std::string ThrownLine(std::string_view message);

// "** Error : The job's settings file cannot be used, the job did not run : " + the problem (which
// names the file and the line or the reason).
std::string JobExtrasProblemLine(std::string_view problem);

// A backup whose setting zip.encryption holds `value`, which is neither "aes256" nor
// "traditional": it writes no archive rather than guess how to encrypt it.
std::string ZipEncryptionSettingLine(std::string_view value);

// The "[EMAIL] " line of a mail step that threw.
std::string MailThrewLine(std::string_view message);

// "No files matched the Folder/File list\n".
const std::string& NoFilesLine();

// "** Error: Cannot access folder : " / "** Error: Cannot access file : " + the path.
std::string CannotAccessFolderLine(std::string_view folder);
std::string CannotAccessFileLine(std::string_view path);

// A backup or restore whose password flag is set but whose password came back empty (the
// credential store was locked or had no entry): such a run never touches an archive.
std::string NoPasswordLine();

// The files of a run were put in place but their last flush to the disk failed: they may not
// survive a crash, so the run has an error.
std::string FlushFailedLine(const std::string& folder, const std::string& reason);
// The same without "** Error : " and the line feed, for an exception that ends the run.
std::string FlushFailedText(const std::string& folder, const std::string& reason);

// The reason of a file not copied because the destination ignores case and already holds, under
// the path `earlier` that differs only in case, a file that this run wrote or keeps there.
std::string CaseCollisionReason(const std::string& earlier);

// The note of a file that grew while it was read: it was saved as far as it reached before.
std::string SourceGrewLine(const std::string& path);

// What the closing block is made of.
struct ClosingFacts {
  int nJobType = JOB_BACKUP;
  int nOutcome = 0;
  int nProcessed = 0;
  int nErrors = 0;
  bool bStopRequested = false;
  DateTimeStamp dtFinish = DateTimeStamp::NoDate();
};
// The closing block of a run, from "Files processed: " to the "Job finished at " line.
std::string ComposeClosingBlock(const ClosingFacts& facts);

// ---- Backup

// "Backup File : " + the archive; "Backup Folder : " + the backup folder.
std::string BackupFileLine(std::string_view archive);
std::string BackupFolderLine(std::string_view folder);

// The detail line of a saved file: "   Copy " (no compression) or "   Compress " + the source.
std::string SavedLine(bool compressed, std::string_view source);

// "** Cannot copy " + source + " ==> " + destination + " \t **Reason:" + reason.
std::string CannotCopyLine(std::string_view source, std::string_view destination, std::string_view reason);
// The reason of a file logged as compressed into a single archive that was never completed.
constexpr std::string_view kArchiveNotCompleted = "The archive could not be completed";

// Why the backup folder was not erased (JOBOPT_ERASE_DESTINATION).
enum class EraseRefusal {
  HoldsSources,   // it is, or holds, a folder that is backed up
  InsideSources,  // it lies inside a folder that is backed up
  NotCompared,    // it could not be compared with the sources
};
std::string EraseRefusedLine(EraseRefusal why, std::string_view folder);
// The backup folder was to be erased, but not everything in it could be deleted.
std::string EraseFailedLine(std::string_view folder);

// "** Error : Cannot write the index file " + the path + " : " + the reason.
std::string IndexFailedLine(std::string_view indexPath, std::string_view reason);

// A source that is to be deleted (JOBOPT_DELETE_SOURCE) but is kept: it changed during the backup,
// or its deletion failed for `reason`.
std::string SourceChangedLine(std::string_view source);
std::string SourceNotDeletedLine(std::string_view source, std::string_view reason);

// Verified backups: a saved file that did not read back from the disk as it was written.
// "** Cannot verify " + the entry + " in " + the archive + " \t **Reason:" + the reason; for a copy,
// "** Cannot verify " + the copy + " \t **Reason:" + the reason.
std::string EntryNotVerifiedLine(std::string_view archive, std::string_view entry, std::string_view reason);
std::string CopyNotVerifiedLine(std::string_view copy, std::string_view reason);
// The detail line of a backup whose files all read back sound: "   Verified " + the count +
// " files of " + the archive or backup folder.
std::string VerifiedLine(std::string_view backup, size_t count);
// A stop ended the checks: "** Verification stopped, not checked: " + the count + " files (their
// sources are kept as they are)".
std::string VerifyStoppedLine(size_t count);

// ---- Restore

// "Restore TOC File Location : " + the index path.
std::string TocLocationLine(std::string_view indexPath);
// "   Restore " + restore-as; "** Cannot restore " + restore-as + " \t **Reason:" + the reason,
// with its CR and LF removed.
std::string RestoredLine(std::string_view restoreAs);
std::string CannotRestoreLine(std::string_view restoreAs, const std::string& reason);
// The one line of a restore whose entries were refused for a wrong or missing password.
const std::string& ExtractionErrorLine();

// ---- Synchronize

// "   Copy/Update " + the source; "** Cannot copy " + the source, and " \t **Reason:" + the reason
// when one is given.
std::string CopiedOrUpdatedLine(std::string_view source);
std::string SyncCannotCopyLine(std::string_view source, std::string_view reason);
// "   Deleted " + the extra file deleted from the destination; "** Cannot delete " + the file +
// " \t **Reason:" + the reason for one that stays.
std::string DeletedLine(std::string_view path);
std::string CannotDeleteLine(std::string_view path, std::string_view reason);

// ---- The destination's disk (backup and synchronize)

// The folder lies on another file system than the one the job remembered: the run writes nothing.
// `expected` and `found` are readable texts of the two file systems (DestinationIdentityText).
std::string WrongDiskLine(std::string_view folder, std::string_view expected, std::string_view found);
// The file system of the folder (or of the nearest folder above it that exists) cannot be told.
std::string DiskUnknownLine(std::string_view folder, std::string_view reason);
// The remembered identity is not one this program wrote (an edited file).
std::string DiskIdentityDamagedLine(std::string_view key);
// The file system of the folder was remembered after this run; or could not be.
std::string DiskRememberedLine(std::string_view folder, std::string_view identity);
std::string DiskNotRememberedLine(std::string_view folder, std::string_view problem);

// ---- Retention of old backups

// An old backup of the job (its folder or archive, or the index file beside it) was deleted; or
// could not be, for `reason`.
std::string OldBackupDeletedLine(std::string_view path);
std::string OldBackupNotDeletedLine(std::string_view path, std::string_view reason);
// The retention settings hold a value that cannot be used: nothing is deleted.
std::string RetentionSettingsLine(std::string_view problem);
// The backup of this run is not complete: old backups are all kept.
std::string RetentionSkippedLine();

// ---- A plan (a dry run): what the run would do, one line each; never written to a log

std::string PlanCreateFolderLine(std::string_view folder);  // "Create folder : %s"
std::string PlanEmptyFolderLine(std::string_view folder);   // the backup folder is emptied first
std::string PlanIndexLine(std::string_view indexPath);      // "Index file : %s"
// A backup takes `source` to `where`: the copy's path, the entry name in the one archive, or the
// file's own archive and its entry name.
std::string PlanTakeLine(std::string_view source, std::string_view where);
std::string PlanDeleteSourcesLine();
std::string PlanClearArchiveLine();
// A synchronize copies `from` over (or to) `to`; deletes the extra file `path`.
std::string PlanCopyLine(std::string_view from, std::string_view to);
std::string PlanDeleteLine(std::string_view path);
// A restore brings `restoreAs` back out of `from`; or keeps it, since it exists and the job does
// not overwrite.
std::string PlanRestoreLine(std::string_view restoreAs, std::string_view from);
std::string PlanKeepLine(std::string_view restoreAs);
// The program before or after the job.
std::string PlanProgramLine(bool after, std::string_view commandLine, bool wait);
// An old backup that retention would delete once this backup is complete.
std::string PlanOldBackupLine(std::string_view path);
