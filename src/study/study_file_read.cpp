// Reading a study file from the file system, apart from the rules of its
// text (study_file.cpp), which the browser's study page builds without it.
#include "platform/durable_file.h"
#include "study/study_file.h"

Study ReadStudyFile(const std::filesystem::path& file, const BatchCheck& check) {
  // Read only if it is a regular file of a sensible size, never waiting (a
  // FIFO would block): a device or a folder is refused.
  std::string text;
  try {
    text = platform::ReadRegularFile(file, MaxStudyFileBytes);
  } catch (const platform::FileError& e) {
    throw StudyError(file.string() + ": cannot be read: " + e.reason());
  }
  return ParseStudy(text, file.string(), check);
}
