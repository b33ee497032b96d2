/*
 * Forwards a study's reads and writes to the platform layer and rethrows its FileError as
 * OutputError with the same message. Clean-up of leftovers instead takes error codes and reports
 * nothing.
 */
#include "study/durable_file.h"

#include <system_error>

namespace fs = std::filesystem;

PendingFile::PendingFile(fs::path path) {
  try {
    // Built here, not in an initializer list, so that the try block catches what opening throws.
    file_.emplace(std::move(path));
  } catch (const platform::FileError& e) {
    throw OutputError(e.what());
  }
}

void PendingFile::Write(std::string_view text) {
  try {
    file_->Write(text);
  } catch (const platform::FileError& e) {
    throw OutputError(e.what());
  }
}

void PendingFile::Commit(FolderSync folderSync) {
  try {
    file_->Commit(folderSync == FolderSync::Now ? platform::DurableFile::FolderFlush::Now
                                                : platform::DurableFile::FolderFlush::Later);
  } catch (const platform::FileError& e) {
    throw OutputError(e.what());
  }
}

void WriteFileAtomically(const fs::path& path, std::string_view text) {
  PendingFile file(path);
  file.Write(text);
  file.Commit();
}

std::string ReadFileBounded(const fs::path& path, std::size_t limit) {
  try {
    return platform::ReadRegularFile(path, limit);
  } catch (const platform::FileError& e) {
    throw OutputError(e.what());
  }
}

void RemoveTemporaryFiles(const fs::path& folder, bool alone, std::string_view prefix) {
  std::error_code error;
  // A folder that is missing or can't be listed ends the loop quietly.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Compares after the leading '.': prefix "a" matches ".ab…", and an empty one matches every
    // temporary name.
    if (!platform::IsTemporaryName(name) || name.compare(1, prefix.size(), prefix) != 0) continue;
    if (!alone && !platform::IsStaleTemporaryName(name)) continue;
    // Kept apart from `error`, which would end the loop after one failed removal.
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}
