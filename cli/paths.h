// paths.h - what a DOC, OUT or DB argument names on the file system, told apart before use.
//
// "-" stands for standard input as DOC and for standard output as OUT. Whether OUT is a zip
// archive is decided by its name alone (".zip"), never by reading it: OUT may be a pipe, a
// FIFO or a terminal, which must not be read.
#ifndef STRATUS_CLI_PATHS_H_
#define STRATUS_CLI_PATHS_H_

#include <string>
#include <utility>
#include <vector>

namespace cli {

// Whether `path` is "-", standard input or output.
bool IsStandardStream(const std::string& path);

// Whether `a` and `b` name the same existing file, by identity (device and inode), however
// they are spelt: a link, "./", another folder path. False when either does not exist.
bool SameFile(const std::string& a, const std::string& b);

// Whether OUT `out` is the SQLite database `db` or one of its side files (-journal, -wal,
// -shm), by identity. Writing there would destroy the database.
bool IsTheDatabase(const std::string& out, const std::string& db);

// Whether `path` ends in ".zip" (any case).
bool HasZipName(const std::string& path);

// Whether `path` names a stream rather than a file that can be read twice or replaced: "-",
// a FIFO, a terminal or another device, a socket.
bool IsStream(const std::string& path);

// DOC as a file that can be read more than once (the layout is inferred in one pass, the
// records read in another): a plain file as it is; standard input ("-") or a pipe copied
// into a temporary file first, which goes with the object.
class InputSpool {
 public:
  // Throws Failure(kExitFileError) when the copy fails, and Interrupted when SIGINT or
  // SIGTERM comes while it is made (a writer that stops writing included); the copy then
  // goes at once.
  explicit InputSpool(const std::string& doc);
  ~InputSpool();
  InputSpool(const InputSpool&) = delete;
  InputSpool& operator=(const InputSpool&) = delete;

  // Where the document is read from.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool spooled_ = false;
};

// Where export writes OUT. A file (existing or not) is written as the writer does it: a
// temporary file beside it renamed over it once complete. A stream (IsStream) is never read
// nor replaced: the document goes to a temporary file first, and Deliver() writes its bytes
// to the stream. The temporary file goes with the object.
class OutputSpool {
 public:
  explicit OutputSpool(const std::string& out);
  ~OutputSpool();
  OutputSpool(const OutputSpool&) = delete;
  OutputSpool& operator=(const OutputSpool&) = delete;

  // Where the writer writes.
  const std::string& path() const { return path_; }
  // Copies a spooled document to OUT; nothing for a file. Throws Failure(kExitFileError).
  void Deliver() const;

 private:
  std::string out_;
  std::string path_;
  bool spooled_ = false;
};

}  // namespace cli

#endif  // STRATUS_CLI_PATHS_H_
