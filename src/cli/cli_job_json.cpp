/*
 * Turns jobs into the JSON text of an export and reads such a text back into jobs. Both directions
 * walk the table of CliFields(), so names, kinds and setters come from one place. Reading settles
 * a job's type first, because the type decides which fields exist; then each value passes through
 * ValueText and SetCliField, items and extras follow, and the rules of the whole job are checked
 * last. Problems gather in one shared list, each named with its place, such as "jobs[2].items[0]",
 * so that one run can report several.
 */
#include "cli/cli_job_json.h"

#include <nlohmann/json.hpp>

#include "cli/cli_jobs.h"

using nlohmann::ordered_json;

// Both pointers of a pair are dereferenced and must not be null. ordered_json keeps keys in the
// order they are added, so the fields come out in the order of the table.
std::string JobsToJson(const std::vector<std::pair<const JobListRecord*, const CliJob*>>& jobs) {
  ordered_json list = ordered_json::array();
  for (const auto& [entry, job] : jobs) {
    ordered_json object;
    object["id"] = entry->nJobId;
    // A field's types are a bit mask: with types 6 (bits 2 and 4) it is written for job types 1
    // and 2 and left out for type 0.
    for (const CliField& field : CliFields())
      if (field.types & (1u << job->Settings().nJobType)) {
        const std::string text = GetCliField(field, *job, entry);
        // A yes/no text becomes a JSON boolean only when it is exactly "yes" or "no"; another text
        // is written as it stands. A Number field goes through std::stoll, which throws on text
        // without a number, so its getter has to give digits.
        if (field.kind == CliValueKind::YesNo && (text == "yes" || text == "no")) object[field.name] = text == "yes";
        else if (field.kind == CliValueKind::Number) object[field.name] = std::stoll(text);
        else object[field.name] = text;
      }
    ordered_json items = ordered_json::array();
    for (const auto& item : job->items) {
      // Each inner pair starts with a string, so the library makes one object of the list. The
      // folder bit alone decides the kind: an item without it is written as "file".
      items.push_back({{"path", item->strPath},
                       {"include", (item->dwFlags & ITEM_INCLUDE) != 0},
                       {"kind", (item->dwFlags & ITEM_FOLDER) ? "folder" : "file"},
                       {"subfolders", (item->dwFlags & ITEM_SUBFOLDERS) != 0}});
    }
    object["items"] = std::move(items);
    ordered_json extras = ordered_json::object();
    for (const auto& [key, value] : job->extras.Values()) extras[key] = value;
    object["extras"] = std::move(extras);
    list.push_back(std::move(object));
  }
  ordered_json document;
  document["ostrana-jobs"] = CLI_JOBS_FORMAT;
  document["jobs"] = std::move(list);
  // With the strict handler, text that is not valid UTF-8 makes dump throw instead of being
  // replaced or dropped, so no path or name is changed silently in the export.
  return document.dump(2, ' ', false, ordered_json::error_handler_t::strict) + "\n";
}

namespace {

// Line and column (from 1) of byte `offset` of `text`.
std::string Position(const std::string& text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The text a field's setter takes for a JSON value, or false for a value of another kind.
// Texts everywhere; also true/false for yes/no fields and whole numbers for numeric ones.
bool ValueText(const CliField& field, const ordered_json& value, std::string& text) {
  // A string is passed on for any kind of field, and the field's setter judges it later. 1.5 for a
  // number, or 1 for a yes/no field, is refused here.
  if (value.is_string()) text = value.get<std::string>();
  else if (field.kind == CliValueKind::YesNo && value.is_boolean()) text = value.get<bool>() ? "yes" : "no";
  else if (field.kind == CliValueKind::Number && value.is_number_integer()) text = std::to_string(value.get<int64_t>());
  else return false;
  return true;
}

// Replaces the job's items with those of the list. Reading stops at the first bad item, but all
// bad keys of that item are reported.
bool ReadItems(const ordered_json& items, const std::string& where, CliJob& job, CliProblems& problems) {
  if (!items.is_array()) {
    problems.push_back({where + "items", "must be a list"});
    return false;
  }
  job.items.clear();
  size_t n = 0;
  for (const ordered_json& item : items) {
    const std::string at = where + "items[" + std::to_string(n++) + "]";
    if (!item.is_object()) {
      problems.push_back({at, "must be an object with path, include, kind and subfolders"});
      return false;
    }
    FileItem made;
    bool ok = true;
    for (const auto& [key, value] : item.items()) {
      // Each branch tests the key and its value together, so a known key with an unfit value, an
      // empty path included, falls through to the last branch, which tells it from an unknown key.
      if (key == "path" && value.is_string() && !value.get<std::string>().empty()) made.strPath = value.get<std::string>();
      else if (key == "include" && value.is_boolean()) made.dwFlags |= value.get<bool>() ? ITEM_INCLUDE : 0;
      else if (key == "subfolders" && value.is_boolean()) made.dwFlags |= value.get<bool>() ? ITEM_SUBFOLDERS : 0;
      else if (key == "kind" && value.is_string() && (value == "folder" || value == "file"))
        made.dwFlags |= value == "folder" ? ITEM_FOLDER : ITEM_FILE;
      else {
        problems.push_back({at + "." + key, key == "path" || key == "include" || key == "subfolders" || key == "kind"
                                                ? "has a value of the wrong kind"
                                                : "unknown key"});
        ok = false;
      }
    }
    if (!ok) return false;
    // Path and kind are required; a missing "include" or "subfolders" is no error and just adds no
    // flag.
    if (made.strPath.empty() || !(made.dwFlags & (ITEM_FOLDER | ITEM_FILE))) {
      problems.push_back({at, "needs a path and a kind"});
      return false;
    }
    job.items.push_back(std::make_unique<FileItem>(std::move(made)));
  }
  return true;
}

// Stops at the first bad entry; those before it are already in job.extras, which does no harm
// because ReadJob then fails the job. The string test comes first, so value.get is not reached for
// another kind.
bool ReadExtras(const ordered_json& extras, const std::string& where, CliJob& job, CliProblems& problems) {
  if (!extras.is_object()) {
    problems.push_back({where + "extras", "must be an object of texts"});
    return false;
  }
  for (const auto& [key, value] : extras.items()) {
    if (!value.is_string() || key == "version" || !job.extras.SetString(key, value.get<std::string>())) {
      problems.push_back({where + "extras." + key, "not a key and one-line text of the extra settings"});
      return false;
    }
  }
  return true;
}

// Goes over the object twice: once by its own keys, to find unknown ones and take the id, and once
// by the field table, to set the values.
bool ReadJob(const ordered_json& object, size_t index, ImportedJob& imported, CliProblems& problems) {
  const std::string where = "jobs[" + std::to_string(index) + "].";
  if (!object.is_object()) {
    problems.push_back({"jobs[" + std::to_string(index) + "]", "must be an object"});
    return false;
  }
  const auto type = object.find("type");
  if (type == object.end() || !type->is_string() || ParseCliJobType(type->get<std::string>()) < 0) {
    problems.push_back({where + "type", "must be backup, restore or sync"});
    return false;
  }
  const int32_t nJobType = ParseCliJobType(type->get<std::string>());
  // Fields that the file leaves out keep the defaults of NewCliJob.
  imported.job = NewCliJob(nJobType, "");
  // The list is shared by all jobs, so this job's success is judged by whether the count has
  // grown, not by whether the list is empty.
  const size_t before = problems.size();
  for (const auto& [key, value] : object.items()) {
    if (key == "type" || key == "items" || key == "extras") continue;
    if (key == "id") {
      // 0 is refused because ImportedJob uses it for "no id". -1, "7" and 4294967296 are refused
      // too.
      if (!value.is_number_unsigned() || value.get<uint64_t>() == 0 || value.get<uint64_t>() > UINT32_MAX)
        problems.push_back({where + "id", "must be a job id (1 to 4294967295)"});
      else imported.id = static_cast<uint32_t>(value.get<uint64_t>());
      continue;
    }
    if (!FindCliField(key, nJobType)) problems.push_back({where + key, "no such field of " + type->get<std::string>() + " jobs"});
  }
  // In the table's order, so that a field that depends on another is set after it (mail-when after mail).
  for (const CliField& field : CliFields()) {
    // Fields that are only shown, such as the run times, are passed over without a problem; their
    // values in the file are ignored.
    const auto value = object.find(field.name);
    if (value == object.end() || !(field.types & (1u << nJobType)) || field.access == CliFieldAccess::Shown) continue;
    std::string text;
    if (!ValueText(field, *value, text)) {
      problems.push_back({where + field.name, "has a value of the wrong kind"});
      continue;
    }
    // A separate list lets the job's place be put before each field name.
    CliProblems fieldProblems;
    if (!SetCliField(field, imported.job, text, fieldProblems))
      for (CliProblem& problem : fieldProblems) problems.push_back({where + problem.field, problem.text});
  }
  if (const auto items = object.find("items"); items != object.end()) ReadItems(*items, where, imported.job, problems);
  if (const auto extras = object.find("extras"); extras != object.end()) ReadExtras(*extras, where, imported.job, problems);
  // The rules of the whole job run only when every value was taken; otherwise they would judge
  // defaults left in place of the refused values.
  if (problems.size() != before) return false;
  CliProblems rules;
  // The password counts as not known, since an export carries none.
  if (!CheckCliJob(imported.job, rules, false)) {
    for (CliProblem& problem : rules) problems.push_back({where + problem.field, problem.text});
    return false;
  }
  return true;
}

}  // namespace

// Works in three stages: parse, check the outer object, read the jobs. A failure in the first two
// ends the reading, while a bad job does not keep the next ones from being read and reported.
bool JobsFromJson(const std::string& text, std::vector<ImportedJob>& jobs, CliProblems& problems) {
  ordered_json document;
  try {
    document = ordered_json::parse(text);
  } catch (const ordered_json::parse_error& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 3, column 5: syntax error ..." -> the part after ": ".
    const size_t colon = what.find(": ");
    if (colon != std::string::npos) what = what.substr(colon + 2);
    // The library counts bytes from 1 and Position from 0, so byte 5 becomes offset 4.
    problems.push_back({Position(text, e.byte > 0 ? e.byte - 1 : 0), "not JSON: " + what});
    return false;
  }
  if (!document.is_object() || !document.contains("ostrana-jobs") || !document.contains("jobs")) {
    problems.push_back({"file", "not an export of ostrana-cli (no \"ostrana-jobs\" and \"jobs\")"});
    return false;
  }
  if (document["ostrana-jobs"] != CLI_JOBS_FORMAT) {
    problems.push_back({"ostrana-jobs", "unknown version of the export"});
    return false;
  }
  for (const auto& [key, value] : document.items())
    if (key != "ostrana-jobs" && key != "jobs") problems.push_back({key, "unknown key"});
  const ordered_json& list = document["jobs"];
  if (!list.is_array()) problems.push_back({"jobs", "must be a list"});
  // This tests the whole list, so the caller has to pass `problems` in empty.
  if (!problems.empty()) return false;
  jobs.clear();
  // One slot for each entry, so that jobs[i] matches the "jobs[i]" of the messages even when an
  // earlier job failed.
  jobs.resize(list.size());
  bool ok = true;
  for (size_t i = 0; i < list.size(); ++i)
    if (!ReadJob(list[i], i, jobs[i], problems)) ok = false;
  return ok;
}
