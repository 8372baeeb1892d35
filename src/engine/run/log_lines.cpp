/*
 * Builds the texts of the job logs and of dry-run plans; nothing here writes or shows them, the
 * caller does. A line made of fixed text and one name goes through NameLine, one that also gives a
 * reason through ReasonLine, and the three run headers share LogHeader. Names and paths pass
 * through EscapeForLog on their way into a line, while FlushFailedText and CaseCollisionReason
 * return raw text without a line feed, to be escaped by the function that puts it into a line. No
 * state is kept apart from a few constant strings built on first use, so the functions can be
 * called in any order. ComposeClosingBlock is the one place where the facts of a run decide which
 * lines appear.
 */
#include "engine/run/log_lines.h"

#include "engine/run/job_log.h"
#include "engine/run/job_notice.h"

namespace {

// Counts bytes of the raw message, before ThrownLine escapes it.
constexpr size_t kMaxErrorText = 511;

// A negative count reads as "0", so the closing block never shows a minus sign.
std::string CountText(int count) { return count > 0 ? std::to_string(count) : "0"; }

// `prefix` + the escaped `name` + "\n".
std::string NameLine(std::string_view prefix, std::string_view name) {
  // Only the name is escaped. The prefix goes in as it is, so it must be fixed text or something
  // built here, such as the count in VerifiedLine.
  std::string line(prefix);
  line += EscapeForLog(name);
  line += '\n';
  return line;
}

// `prefix` + the escaped `name` + " \t **Reason:" + `reason` + "\n".
std::string ReasonLine(std::string_view prefix, std::string_view name, std::string_view reason) {
  // The reason is appended as given, so callers escape it first; escaping it here as well would do
  // it twice.
  std::string line(prefix);
  line += EscapeForLog(name);
  line += " \t **Reason:";
  line += reason;
  line += '\n';
  return line;
}

}  // namespace

// The leading line feed sets the separator apart from whatever the log holds before it. The text
// is 104 characters long: line feed, 101 "=", "|", line feed.
const std::string& LogSeparator() {
  static const std::string separator = "\n" + LogSeparatorLine() + "\n";
  return separator;
}

// Built on first use: other files' static objects (tests' expected texts) are made from it.
const std::string& LogSeparatorLine() {
  // A function's static is initialized once, on the first call, even when several threads arrive
  // together. A namespace-level string could still be unbuilt when another file's static object
  // asks for it.
  static const std::string line = std::string(101, '=') + "|";
  return line;
}

std::string LogHeader(std::string_view jobName, std::string_view startLabel, const DateTimeStamp& start) {
  std::string text = LogSeparator();
  text += "Job Name : ";
  text += EscapeForLog(jobName);
  text += "\n";
  // The time follows the label directly, so any blank between them has to be part of startLabel.
  // The label is not escaped, being one of the fixed texts of the three callers below.
  text += startLabel;
  text += FormatStamp(start);
  text += "\n";
  return text;
}

std::string BackupLogHeader(std::string_view jobName, const DateTimeStamp& start) {
  return LogHeader(jobName, "Backup Job Start :", start);
}

std::string RestoreLogHeader(std::string_view jobName, const DateTimeStamp& start) {
  return LogHeader(jobName, "Restore Job Start : ", start);
}

std::string SynchronizeLogHeader(std::string_view jobName, const DateTimeStamp& start, std::string_view firstFolder,
                                 std::string_view secondFolder) {
  std::string text = LogHeader(jobName, "Synchronize Job Start : ", start);
  text += "1st Folder Location : ";
  text += EscapeForLog(firstFolder);
  text += "\n2st Folder Location : ";
  text += EscapeForLog(secondFolder);
  text += "\n";
  return text;
}

std::string ProgramLine(bool after, std::string_view commandLine, const DateTimeStamp& ended) {
  std::string line = after ? "[POST] Application " : "[PRE] Application ";
  line += EscapeForLog(commandLine) + " terminated at " + FormatStamp(ended) + "\n";
  return line;
}

std::string ThrownLine(std::string_view message) {
  // The message is cut first and escaped afterwards, so the cut cannot fall inside an escape
  // sequence. What escaping adds is not counted, and the line can therefore be longer than the
  // limit plus its prefix.
  return "** Error : " + EscapeForLog(CutOnCharBoundary(message, kMaxErrorText)) + "\n";
}

std::string JobExtrasProblemLine(std::string_view problem) {
  return "** Error : The job's settings file cannot be used, the job did not run : " + EscapeForLog(problem) + "\n";
}

std::string ZipEncryptionSettingLine(std::string_view value) {
  return "** Error : The job setting zip.encryption is \"" + EscapeForLog(value) +
         "\", which is neither aes256 nor traditional, the job did not run\n";
}

std::string MailThrewLine(std::string_view message) {
  return "[EMAIL] * Cannot send Email * : " + EscapeForLog(message) + "\n";
}

const std::string& NoFilesLine() {
  static const std::string line = "No files matched the Folder/File list\n";
  return line;
}

std::string CannotAccessFolderLine(std::string_view folder) {
  return NameLine("** Error: Cannot access folder : ", folder);
}

std::string CannotAccessFileLine(std::string_view path) { return NameLine("** Error: Cannot access file : ", path); }

std::string NoPasswordLine() {
  return "** Error : The backup is password protected but no password is available (the credential store may be "
         "locked).\n";
}

// Stays raw because it may travel as an exception's message: ThrownLine escapes that message, and
// FlushFailedLine escapes the whole text for its own line.
std::string FlushFailedText(const std::string& folder, const std::string& reason) {
  return "The files written to " + folder + " could not be flushed to the disk : " + reason;
}

std::string FlushFailedLine(const std::string& folder, const std::string& reason) {
  return "** Error : " + EscapeForLog(FlushFailedText(folder, reason)) + "\n";
}

// Raw text for the reason parameter of CannotCopyLine or SyncCannotCopyLine, both of which escape
// it together with the path inside it.
std::string CaseCollisionReason(const std::string& earlier) {
  return "Same file as " + earlier + " on this destination, which does not tell upper from lower case";
}

std::string SourceGrewLine(const std::string& path) {
  return NameLine("** File grew while it was read, saved at its earlier size : ", path);
}

// For example, a synchronize with OUTCOME_ERRORS, 3 processed and 2 errors gives "Files processed:
// 3", "Files with errors: 2", "** Error: Folders NOT synchronized.", "Files copied during
// synchronation : 3" and "Job finished at ... with * ERRORS *".
std::string ComposeClosingBlock(const ClosingFacts& f) {
  std::string text = "Files processed: " + CountText(f.nProcessed) + "\n";
  // The outcome decides, not nErrors: a run that failed without counting a file still gets the
  // line, with 0, and a count above 0 under another outcome is not shown.
  const bool errors = f.nOutcome == OUTCOME_ERRORS;
  if (errors) text += "Files with errors: " + CountText(f.nErrors) + "\n";
  // The hint appears only when not one file came back. A restore that processed even one file has
  // read its index, so its errors have other causes.
  if (f.nJobType == JOB_RESTORE && errors && f.nProcessed <= 0) {
    text += "** The TOC file may be password protected, please verify your password. Also check that your "
            "backup file exists.\n";
  }
  // A synchronize without errors that found no files, or that was stopped, gets neither verdict on
  // its folders.
  if (f.nJobType == JOB_SYNCHRONIZE) {
    if (errors) {
      text += "** Error: Folders NOT synchronized.\n";
      if (f.nProcessed > 0) text += "Files copied during synchronation : " + std::to_string(f.nProcessed) + "\n";
    } else if (f.nOutcome == OUTCOME_CLEAN && !f.bStopRequested) {
      text += "Folders synchronized.\n";  // a stopped run is not in line
    }
  }
  // A stop adds this line but does not change the ending below: a stopped run with a clean outcome
  // reads "Job cancelled" and then "Job finished at ... without errors".
  if (f.bStopRequested) text += "\nJob cancelled\n";
  text += "Job finished at " + FormatStamp(f.dtFinish);
  // Each branch supplies the line feed that ends the block. An outcome other than the two named
  // here counts as free of errors.
  switch (f.nOutcome) {
    case OUTCOME_NOFILES: text += "\n"; break;
    case OUTCOME_ERRORS: text += " with * ERRORS *\n"; break;
    default: text += " without errors\n"; break;
  }
  return text;
}

std::string BackupFileLine(std::string_view archive) { return NameLine("Backup File : ", archive); }

std::string BackupFolderLine(std::string_view folder) { return NameLine("Backup Folder : ", folder); }

std::string SavedLine(bool compressed, std::string_view source) {
  return NameLine(compressed ? "   Compress " : "   Copy ", source);
}

// The reason is escaped here, unlike in ReasonLine, so callers pass it raw.
std::string CannotCopyLine(std::string_view source, std::string_view destination, std::string_view reason) {
  return "** Cannot copy " + EscapeForLog(source) + " ==> " + EscapeForLog(destination) + " \t **Reason:" +
         EscapeForLog(reason) + "\n";
}

// The text names the entry before the archive, the reverse of the parameters. Both are string
// views, so swapped arguments would still compile.
std::string EntryNotVerifiedLine(std::string_view archive, std::string_view entry, std::string_view reason) {
  return "** Cannot verify " + EscapeForLog(entry) + " in " + EscapeForLog(archive) + " \t **Reason:" +
         EscapeForLog(reason) + "\n";
}

std::string CopyNotVerifiedLine(std::string_view copy, std::string_view reason) {
  return ReasonLine("** Cannot verify ", copy, EscapeForLog(reason));
}

std::string VerifiedLine(std::string_view backup, size_t count) {
  // The count becomes part of the prefix: 12 files give "   Verified 12 files of " followed by the
  // escaped backup path.
  return NameLine("   Verified " + std::to_string(count) + " files of ", backup);
}

std::string VerifyStoppedLine(size_t count) {
  return "** Verification stopped, not checked: " + std::to_string(count) +
         " files (their sources are kept as they are)\n";
}

std::string EraseRefusedLine(EraseRefusal why, std::string_view folder) {
  switch (why) {
    case EraseRefusal::HoldsSources:
      return NameLine("** Error : The backup folder holds files that are backed up, it was not erased : ", folder);
    case EraseRefusal::InsideSources:
      return NameLine("** Error : The backup folder lies inside a folder that is backed up, it was not erased : ",
                      folder);
    // Leaves the switch for the return below, which also serves a value outside the enumeration,
    // so a refusal always gets a line. Without a default, a compiler that checks enum switches can
    // point out an enumerator added later.
    case EraseRefusal::NotCompared: break;
  }
  return NameLine("** Error : The backup folder could not be compared with the sources, it was not erased : ", folder);
}

std::string EraseFailedLine(std::string_view folder) {
  return NameLine("** Error : The backup folder could not be erased completely : ", folder);
}

std::string IndexFailedLine(std::string_view indexPath, std::string_view reason) {
  // Only the path is escaped; the reason goes in as given. It is copied into a string because a
  // string and a string_view cannot be joined with + here.
  return "** Error : Cannot write the index file " + EscapeForLog(indexPath) + " : " + std::string(reason) + "\n";
}

std::string SourceChangedLine(std::string_view source) {
  return NameLine("** Source kept, it changed during the backup : ", source);
}

std::string SourceNotDeletedLine(std::string_view source, std::string_view reason) {
  return ReasonLine("** Source kept, it could not be deleted : ", source, EscapeForLog(reason));
}

std::string TocLocationLine(std::string_view indexPath) { return NameLine("Restore TOC File Location : ", indexPath); }

std::string RestoredLine(std::string_view restoreAs) { return NameLine("   Restore ", restoreAs); }

std::string CannotRestoreLine(std::string_view restoreAs, const std::string& reason) {
  // FailureReason works on the raw reason, and its result is then escaped.
  return ReasonLine("** Cannot restore ", restoreAs, EscapeForLog(FailureReason(reason)));
}

const std::string& ExtractionErrorLine() {
  static const std::string line =
      "** Error : Either the TOC file is missing or your restore password is incorrect.\n";
  return line;
}

std::string CopiedOrUpdatedLine(std::string_view source) { return NameLine("   Copy/Update ", source); }

std::string SyncCannotCopyLine(std::string_view source, std::string_view reason) {
  // Without a reason the line ends after the source, instead of carrying an empty "**Reason:"
  // part.
  if (reason.empty()) return NameLine("** Cannot copy ", source);
  return ReasonLine("** Cannot copy ", source, EscapeForLog(reason));
}

std::string DeletedLine(std::string_view path) { return NameLine("   Deleted ", path); }

std::string CannotDeleteLine(std::string_view path, std::string_view reason) {
  return ReasonLine("** Cannot delete ", path, EscapeForLog(reason));
}

// Uses the same " \t **" mark before each part as ReasonLine, but with two parts, the remembered
// disk first and the one found second.
std::string WrongDiskLine(std::string_view folder, std::string_view expected, std::string_view found) {
  std::string line = "** Error : Wrong disk, nothing was written : " + EscapeForLog(folder);
  line += " \t **Expected: ";
  line += EscapeForLog(expected);
  line += " \t **Found: ";
  line += EscapeForLog(found);
  line += '\n';
  return line;
}

std::string DiskUnknownLine(std::string_view folder, std::string_view reason) {
  return ReasonLine("** Error : Cannot tell which disk holds : ", folder, EscapeForLog(reason));
}

std::string DiskIdentityDamagedLine(std::string_view key) {
  return NameLine("** Error : The remembered disk of the job cannot be read, reset it : ", key);
}

std::string DiskRememberedLine(std::string_view folder, std::string_view identity) {
  return "Disk remembered for " + EscapeForLog(folder) + " : " + EscapeForLog(identity) + "\n";
}

std::string DiskNotRememberedLine(std::string_view folder, std::string_view problem) {
  return ReasonLine("** Error : The disk could not be remembered for : ", folder, EscapeForLog(problem));
}

std::string OldBackupDeletedLine(std::string_view path) { return NameLine("   Deleted old backup ", path); }

std::string OldBackupNotDeletedLine(std::string_view path, std::string_view reason) {
  return ReasonLine("** Cannot delete old backup ", path, EscapeForLog(reason));
}

std::string RetentionSettingsLine(std::string_view problem) {
  return "** Error : The retention settings cannot be used, no old backup was deleted : " + EscapeForLog(problem) +
         "\n";
}

std::string RetentionSkippedLine() { return "Old backups were kept: this backup did not complete\n"; }

std::string PlanCreateFolderLine(std::string_view folder) { return NameLine("Create folder : ", folder); }

std::string PlanEmptyFolderLine(std::string_view folder) { return NameLine("Empty folder first : ", folder); }

std::string PlanIndexLine(std::string_view indexPath) { return NameLine("Index file : ", indexPath); }

std::string PlanTakeLine(std::string_view source, std::string_view where) {
  return "Take " + EscapeForLog(source) + " => " + EscapeForLog(where) + "\n";
}

// Begins with "Then" because it reads on from the PlanTakeLine lines, as does
// PlanClearArchiveLine; callers report it after them.
std::string PlanDeleteSourcesLine() { return "Then delete the source files taken\n"; }

std::string PlanClearArchiveLine() { return "Then clear the archive attribute of the files taken\n"; }

std::string PlanCopyLine(std::string_view from, std::string_view to) {
  return "Copy " + EscapeForLog(from) + " => " + EscapeForLog(to) + "\n";
}

std::string PlanDeleteLine(std::string_view path) { return NameLine("Delete ", path); }

// The arrow points at the file to be written, which comes first here, while PlanCopyLine and
// PlanTakeLine name the source first and use "=>".
std::string PlanRestoreLine(std::string_view restoreAs, std::string_view from) {
  return "Restore " + EscapeForLog(restoreAs) + " <= " + EscapeForLog(from) + "\n";
}

std::string PlanKeepLine(std::string_view restoreAs) {
  return "Keep " + EscapeForLog(restoreAs) + " (it exists and the job does not overwrite)\n";
}

// Both endings carry the line feed. With after false and wait true, the command "prepare" gives
// "Run before the job : prepare (and wait for it)".
std::string PlanProgramLine(bool after, std::string_view commandLine, bool wait) {
  return std::string(after ? "Run after the job : " : "Run before the job : ") + EscapeForLog(commandLine) +
         (wait ? " (and wait for it)\n" : "\n");
}

std::string PlanOldBackupLine(std::string_view path) { return NameLine("Delete old backup : ", path); }
