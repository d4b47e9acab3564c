#pragma once
/// An output that is never seen half-written under its final name: it is written to an
/// anonymous (or hidden) temporary file in the destination folder and linked to its final
/// name only when complete, without ever replacing an existing file.

#include <functional>
#include <memory>
#include <string>

#include "formats/stream.h"

namespace quodra::platform {

class TOutputFile {
 public:
  TOutputFile() = default;
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  /// Creates the temporary file in the folder of `finalPath`. False with `Error()` set.
  bool Create(const std::string& finalPath);
  TIEFileStream& Stream() { return *m_stream; }

  /// Flushes and gives the file its final name. When that name is taken, `nextName` (if
  /// set) is asked for another one. Returns the name used, or "" with `Error()` set; the
  /// temporary file is removed on failure.
  std::string Commit(const std::string& finalPath, const std::function<std::string()>& nextName);
  /// Removes the temporary file.
  void Discard();

  const std::string& Error() const { return m_error; }

 private:
  bool LinkTo(const std::string& path, int* err);

  std::unique_ptr<TIEFileStream> m_stream;
  std::string m_tempPath;  // empty for an anonymous file
  std::string m_error;
};

}  // namespace quodra::platform
